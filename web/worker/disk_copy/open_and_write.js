// A disk image's copy: a chosen file opened through its container,
// its partitions and every FAT volume read and checked, the driver sets in
// them found; later the runs' files written into a copy, which is offered
// only once it is proven. It runs on a function that reads a range of the
// chosen file, in the worker or in a test alike.
import { containerOf } from "../formats/containers.js";
import { answering, readVolume } from "../fat/fat_volume.js";
import { writeIntoVolume } from "../fat/fat_writer.js";
import { partitionsOf } from "../partitions.js";
import { proveCopy } from "./proof.js";
import { cachedReader } from "../bytes/sectors.js";
import {
  CHECKING,
  CONTAINER_UNREADABLE,
  COPY_NOT_OFFERED,
  DISK_UNREADABLE,
  NOTES,
  NOTHING_WRITTEN,
  NOT_FAT_IMAGE,
  READING_SET,
  SET_AMBIGUOUS,
  SET_DAMAGED,
  SET_PLACE,
  VOLUME_UNREADABLE,
  say,
} from "../../shared/words.js";

const noFatImage = (name) => ({ code: NOT_FAT_IMAGE, facts: { name } });

// Opens `name` (`size` bytes, of a `kind` containerOf knows) over
// `readRange`, laid over the container `backing` when it is an overlay.
// Returns { failure } when nothing in it can be read, else { sets, pieces,
// notes, state }: each set's { folder, volume, path, files } or { folder,
// failure }; the files of a set's names but a driver's in folders that
// hold no driver (`pieces`: [{ setName, name, where, damaged, read() }]),
// which a set on another disk chosen with it may lack, as setup disks
// spread one set over several floppies; and the state a later writeDisk
// needs.
export async function openDisk(
  readRange,
  name,
  size,
  kind,
  { setNames, drivers, backing = null },
  progress = () => {},
) {
  // The check, the writer and the proof read the chosen file through one
  // cache of its chunks, the proof a sector at a time: not the browser.
  const readFile = cachedReader(readRange, size);
  const container = await containerOf(kind, readFile, size, backing);
  if (container.failure) return { failure: { code: CONTAINER_UNREADABLE, facts: { name, why: container.failure } } };
  const partitions = await partitionsOf(container.disk);
  if (partitions.volumes.length === 0) {
    return {
      failure: partitions.failure
        ? { code: DISK_UNREADABLE, facts: { name, why: partitions.failure } }
        : noFatImage(name),
    };
  }
  const notes = [];
  const readings = [];
  for (const volume of partitions.volumes) {
    progress({ code: CHECKING, facts: { name, volume: volume.where } });
    const reading = await readVolume(container.disk.readOriginal, volume);
    readings.push(reading);
    if (reading.failure)
      notes.push({ code: VOLUME_UNREADABLE, facts: { name, volume: volume.where, why: reading.failure } });
  }
  if (readings.every((r) => r.failure))
    return { failure: notes.length === 1 ? notes[0] : { code: NOTES, facts: { notes } } };
  const sets = [];
  const pieces = [];
  for (const [v, reading] of readings.entries()) {
    if (reading.failure) continue;
    const folders = setFolders(reading, setNames, drivers);
    for (const folder of folders) sets.push(await setIn(reading, v, folder, name, setNames, progress));
    pieces.push(
      ...piecesOf(
        reading,
        folders,
        setNames.filter((n) => !drivers.includes(n)),
      ),
    );
  }
  const problems = [...(container.unwritable ?? []), ...(partitions.unwritable ?? [])];
  const unwritable = problems.length > 0 ? problems : undefined;
  const order = (a, b) => (a.folder < b.folder ? -1 : a.folder > b.folder ? 1 : 0);
  return {
    sets: sets.sort(order),
    pieces,
    notes,
    state: { name, kind, size, readFile, backing, container, partitions, readings, unwritable },
  };
}

// The set in `folder` of a volume's reading: { folder, volume, path, files }
// with the files read, or { folder, files: [], failure } when a name of the
// set answers to two files or one of them is damaged.
async function setIn(reading, v, folder, name, setNames, progress) {
  const shown = say({ code: SET_PLACE, facts: { volume: reading.where, folder } });
  const members = [];
  for (const setName of setNames) {
    const found = answering(reading, folder, setName).filter((item) => !item.isFolder);
    if (found.length > 1) {
      const facts = { count: found.length, folder, name, volume: reading.where, setName };
      return { folder: shown, files: [], failure: { code: SET_AMBIGUOUS, facts } };
    }
    if (found.length === 1) members.push({ setName, item: found[0] });
  }
  const damaged = members.find((m) => m.item.damaged)?.item;
  if (damaged) {
    return {
      folder: shown,
      files: [],
      failure: { code: SET_DAMAGED, facts: { name, path: damaged.path, why: damaged.damaged } },
    };
  }
  progress({ code: READING_SET, facts: { name, set: shown } });
  const files = [];
  for (const { setName, item } of members) {
    files.push({
      name: item.name.toLowerCase() === setName ? item.name : item.shortName,
      bytes: await reading.read(item),
    });
  }
  return { folder: shown, volume: v, where: reading.where, path: folder, files };
}

// The files of a volume answering to one of `names` outside the set
// folders `setFolders`, as setIn names them.
function piecesOf(reading, setFolders, names) {
  const pieces = [];
  for (const item of reading.files) {
    if (setFolders.includes(item.folder)) continue;
    const setName = names.find((n) => n === item.name.toLowerCase() || n === item.shortName.toLowerCase());
    if (setName === undefined) continue;
    pieces.push({
      setName,
      name: item.name.toLowerCase() === setName ? item.name : item.shortName,
      where: say({ code: SET_PLACE, facts: { volume: reading.where, folder: item.folder } }),
      damaged: item.damaged,
      path: item.path,
      read: () => reading.read(item),
    });
  }
  return pieces;
}

// The folders of a volume where a file answers to one of `drivers`.
function setFolders(reading, setNames, drivers) {
  const folders = new Set();
  for (const item of reading.files) {
    if (drivers.includes(item.name.toLowerCase()) || drivers.includes(item.shortName.toLowerCase()))
      folders.add(item.folder);
  }
  return [...folders];
}

// Writes the runs' files (`written`: [{ volume, path, shown, files }]) into
// the disk of `state`, each into its set's folder, and proves the copy.
// Returns { parts, folders } (the copy as parts of the chosen file and new
// bytes, and the sets' folders as shown), or { failure } ({ code, facts }) saying why no copy is offered.
export async function writeDisk(state, written, when) {
  const { name, container, readings, unwritable } = state;
  if (unwritable) return { failure: { code: NOTHING_WRITTEN, facts: { name, why: unwritable } } };
  const byVolume = new Map();
  for (const { volume, path, files } of written) {
    if (readings[volume].unwritable)
      return { failure: { code: NOTHING_WRITTEN, facts: { name, why: readings[volume].unwritable } } };
    if (!byVolume.has(volume)) byVolume.set(volume, new Map());
    const folders = byVolume.get(volume);
    folders.set(path, [...(folders.get(path) ?? []), ...files]);
  }
  const grouped = [...byVolume].map(([volume, folders]) => ({
    volume,
    writes: [...folders].map(([folder, files]) => ({ folder, files })),
  }));
  for (const { volume, writes } of grouped) {
    const reading = readings[volume];
    const failure = await writeIntoVolume(container.disk, reading, writes, when, name);
    if (failure !== null) return { failure };
  }
  const parts = await container.parts();
  const wrong = await proveCopy(state, parts, grouped);
  if (wrong !== null) return { failure: { code: COPY_NOT_OFFERED, facts: { name, why: wrong } } };
  return { parts, folders: [...new Set(written.map((w) => w.shown))] };
}
