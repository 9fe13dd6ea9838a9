// The worker: one for each selection of the page, ended by the next. It
// opens each container the page hands it (a .zip or a disk image), finds
// and reads the driver sets in it, and later writes the runs' files into a
// proven copy of a disk image. A disk is read through FileReaderSync where
// needed, never whole, so the page stays free and its memory small.
import { ArchiveError, zipSets } from "./archive.js";
import { imageKind } from "./containers.js";
import { notGivenBack, openDisk, writeDisk } from "./disk_door.js";
import { DiskError, blobOfParts } from "./sectors.js";

const opened = new Map();

const progress = (id, text) => postMessage({ id, progress: text });

function readRangeOf(file) {
  const reader = new FileReaderSync();
  return (offset, length) => {
    try {
      return new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, offset + length)));
    } catch (error) {
      throw new DiskError(`the browser could not read it (${error.name})`);
    }
  };
}

async function handle({ id, type, ...data }) {
  if (type === "open") {
    const { file } = data;
    progress(id, `Reading ${file.name}…`);
    const kind = await imageKind(file);
    if (kind === "zip") return { sets: await zipSets(file, data.setNames, data.drivers, data.limit), notes: [] };
    if (kind === null) return { message: `${file.name} is no FAT disk image this page can read.` };
    const found = openDisk(readRangeOf(file), file.name, file.size, kind, data, (text) => progress(id, text));
    if (found.message) return { message: found.message };
    opened.set(id, { file, state: found.state });
    return { sets: found.sets, notes: found.notes, image: id };
  }
  if (type === "write") {
    const { file, state } = opened.get(data.image);
    progress(id, `Writing the new files into ${file.name}…`);
    let back;
    try {
      back = writeDisk(state, data.written, new Date());
    } catch (error) {
      return { message: notGivenBack(`The copy of ${file.name} is not offered: the page met a fault of its own (${error.message}).`) };
    }
    if (back.message) return { message: back.message };
    return { blob: blobOfParts(file, back.parts), folders: back.folders };
  }
  throw new Error(`no such request: ${type}`);
}

onmessage = async ({ data }) => {
  let reply;
  try {
    reply = await handle(data);
  } catch (error) {
    const name = data.file?.name ?? "The image";
    reply = { message: error instanceof ArchiveError ? error.message
      : error instanceof DiskError ? `${name} could not be read: ${error.message}.`
        : `${name} could not be read: the page met a fault of its own (${error}).` };
  }
  postMessage({ id: data.id, done: true, ...reply });
};
