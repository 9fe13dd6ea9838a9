// The worker: one for each selection of the page, ended by the next. It
// opens each container the page hands it (a .zip or a disk image), finds
// and reads the driver sets in it, and later writes the runs' files into a
// copy of a disk image. A disk is read through FileReaderSync where needed,
// never whole, so the page stays free and its memory small.
import * as FatFs from "js-fatfs";
import { ArchiveError, zipSets } from "./archive.js";
import { DiskError, SECTOR, blobOf, diskOver, readVolume, sameBytes, volumesOf } from "./disk.js";
import { imageKind, vhdDisk } from "./vhd.js";
import { writeIntoVolume } from "./volume_writer.js";

let fatfsWasm = null;
let fatfsWasmBase64 = null;
const containers = new Map();

const fatfsBinary = () => {
  fatfsWasm ??= Uint8Array.from(atob(fatfsWasmBase64), (c) => c.charCodeAt(0));
  return fatfsWasm;
};

const progress = (id, text) => postMessage({ id, progress: text });
const noFatImage = (name) => `${name} is no FAT disk image this page can read.`;
// Why an image is not given back; the runs' own files are offered all the same.
const notGivenBack = (text) => ({ message: `${text} Take the files of each run above.` });

function readRangeOf(file) {
  const reader = new FileReaderSync();
  return (offset, length) => {
    try {
      return new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, offset + length)));
    } catch (error) {
      throw new DiskError(`${file.name} could not be read (${error.name})`);
    }
  };
}

// The disk inside an image file: the file itself, or a VHD's disk.
function diskOf(file, kind) {
  const readRange = readRangeOf(file);
  if (kind === "vhd") return vhdDisk(readRange, file.size, file.name);
  return diskOver(readRange, file.size);
}

// A disk image's sets: every FAT volume checked whole, then the files of
// each folder that holds a driver read through their checked chains.
function openImage(id, file, kind, { setNames, drivers }) {
  const disk = diskOf(file, kind);
  if (disk.unreadable) return { message: `${file.name} ${disk.unreadable}.` };
  const { volumes, unwritable, unreadable } = volumesOf(disk);
  if (volumes.length === 0) {
    return { message: unreadable ? `${file.name} cannot be read: ${unreadable}.` : noFatImage(file.name) };
  }
  const notes = [];
  const read = [];
  for (const volume of volumes) {
    progress(id, `Checking ${file.name}${volume.where ? `, ${volume.where}` : ""}…`);
    const checked = readVolume(disk.readOriginal, volume);
    if (checked.unreadable) {
      notes.push(`${file.name}${volume.where ? `, ${volume.where},` : ""} cannot be read: ${checked.unreadable}.`);
      continue;
    }
    read.push(checked);
  }
  if (read.length === 0) return { message: notes.join(" ") || noFatImage(file.name) };
  const sets = [];
  for (const [v, volume] of read.entries()) {
    const folders = new Map();
    for (const item of volume.files) {
      if (!setNames.includes(item.name.toLowerCase())) continue;
      if (!folders.has(item.folder)) folders.set(item.folder, []);
      folders.get(item.folder).push(item);
    }
    for (const [folder, members] of folders) {
      if (!members.some((m) => drivers.includes(m.name.toLowerCase()))) continue;
      const shown = `${volume.where ? `${volume.where}: ` : ""}${folder === "" ? "the root folder" : folder}`;
      const damaged = members.find((m) => m.damaged);
      if (damaged) {
        sets.push({ folder: shown, files: [], refused: `${file.name}: ${damaged.path} is damaged (${damaged.damaged}): ` +
          "no run uses it." });
        continue;
      }
      progress(id, `Reading the set in ${file.name}: ${shown}…`);
      sets.push({ folder: shown, volume: v, path: folder, files: members.map((m) => ({ name: m.name, bytes: volume.read(m) })) });
    }
  }
  containers.set(id, { file, kind, disk, volumes: read, unwritable });
  const order = (a, b) => (a.folder < b.folder ? -1 : a.folder > b.folder ? 1 : 0);
  return { sets: sets.sort(order), notes, image: id };
}

// Writes each run's files into its set's folder; the image given back, or
// the words for why there is none.
async function writeImage(id, image, written) {
  const { file, kind, disk, volumes, unwritable } = containers.get(image);
  if (unwritable) return notGivenBack(`Nothing is written into ${file.name}: ${unwritable}.`);
  const byVolume = new Map();
  for (const { volume, path, files } of written) {
    if (volumes[volume].unwritable) return notGivenBack(`Nothing is written into ${file.name}: ${volumes[volume].unwritable}.`);
    if (!byVolume.has(volume)) byVolume.set(volume, []);
    byVolume.get(volume).push({ folder: path, files });
  }
  for (const [v, writes] of byVolume) {
    progress(id, `Writing the new files into ${file.name}…`);
    const failure = await writeIntoVolume(FatFs, fatfsBinary(), disk, volumes[v], writes, file.name);
    if (failure !== null) return notGivenBack(failure);
  }
  const blob = disk.blobOf ? disk.blobOf(file) : blobOf(file, disk);
  progress(id, `Reading back the copy of ${file.name}…`);
  const wrong = givenBackWrong(new File([blob], file.name), kind, disk, [...byVolume.keys()].map((v) => volumes[v]));
  if (wrong !== null) return notGivenBack(`The copy of ${file.name} did not read back whole (${wrong}): it is not offered.`);
  const folders = [...new Set(written.map((w) => w.shown))].join(", ");
  return { blob, folders };
}

// The image given back, read as a user's next run would read it: the same
// disk, every written sector in place, every written volume whole.
function givenBackWrong(copy, kind, disk, volumes) {
  const back = diskOf(copy, kind);
  if (back.unreadable) return `it ${back.unreadable}`;
  if (back.size !== disk.size) return "its disk changed its size";
  for (const [sector, bytes] of disk.written) {
    if (!sameBytes(back.read(sector * SECTOR, SECTOR), bytes)) return `sector ${sector} reads otherwise`;
  }
  for (const volume of volumes) {
    const checked = readVolume(back.read, volume);
    if (checked.unreadable || checked.unwritable) return checked.unreadable ?? checked.unwritable;
  }
  return null;
}

async function handle({ id, type, ...data }) {
  if (type === "start") {
    fatfsWasmBase64 = data.fatfsWasmBase64;
    return {};
  }
  if (type === "open") {
    progress(id, `Reading ${data.file.name}…`);
    const kind = await imageKind(data.file);
    if (kind === "zip") return { sets: await zipSets(data.file, data.setNames, data.drivers, data.limit), notes: [] };
    if (kind === null) return { message: noFatImage(data.file.name) };
    return openImage(id, data.file, kind, data);
  }
  if (type === "write") return writeImage(id, data.image, data.written);
  throw new Error(`no such request: ${type}`);
}

onmessage = async ({ data }) => {
  let reply;
  try {
    reply = await handle(data);
  } catch (error) {
    const known = error instanceof ArchiveError || error instanceof DiskError;
    reply = { message: known ? error.message : `${data.file?.name ?? "The image"} could not be read: ${error}` };
  }
  postMessage({ id: data.id, done: true, ...reply });
};
