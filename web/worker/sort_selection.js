// A selection sorted, in the worker: the chosen files into a loose set,
// the sets of the folders chosen or dropped, and containers, each with its
// companions and the names it goes by. Nothing is run here.
import { isContainerFile, isContainerName, mayBeImageName } from "./formats/containers.js";
import { largestFile } from "./converter.js";
import { convertedImageName, headsOf, pairedCompanions } from "./multi_file.js";
import { PROGRAMS, SET_NAMES } from "../shared/programs.js";
import { bytesOf } from "./bytes/sectors.js";
import { compressedName, expandedSet } from "./archives/szdd.js";
import { ARCHIVE_FORM, NONE_OF_THESE, SELECTION_FAILED, SZDD_UNREADABLE, TWO_NAMED } from "../shared/words.js";

export const DRIVERS = PROGRAMS.map((p) => p.driver);
// The names a set is found by: its own and a setup disk's compressed ones.
export const FOUND_NAMES = [...SET_NAMES, ...SET_NAMES.map(compressedName)];
export const FOUND_DRIVERS = [...DRIVERS, ...DRIVERS.map(compressedName)];

// Two files of one set's name, case aside, come from two folders: which one
// is meant cannot be told.
export function repeatedName(chosen) {
  const seen = new Set();
  for (const file of chosen) {
    const name = file.name.toLowerCase();
    if (!SET_NAMES.includes(name)) continue;
    if (seen.has(name)) return name;
    seen.add(name);
  }
  return null;
}

// The files chosen inside folders (`inFolders`: [{ file, path }], the path
// under the folder chosen or dropped): the sets, one for each folder that
// holds a driver, by the folder's path, and the disk images and zips,
// known by their names, taken as if chosen.
async function sortFolders(inFolders) {
  const byFolder = new Map();
  const containers = [];
  for (const { file, path } of inFolders) {
    const name = file.name.toLowerCase();
    if (!FOUND_NAMES.includes(name)) {
      if (isContainerName(file.name) || (await isUnnamedImage(file))) containers.push(file);
      continue;
    }
    const folder = path.slice(0, Math.max(0, path.lastIndexOf("/")));
    if (!byFolder.has(folder)) byFolder.set(folder, []);
    byFolder.get(folder).push(file);
  }
  const sets = [...byFolder]
    .filter(([, files]) => files.some((file) => FOUND_DRIVERS.includes(file.name.toLowerCase())))
    .map(([folder, files]) => ({ folder, files }))
    .sort((a, b) => (a.folder < b.folder ? -1 : a.folder > b.folder ? 1 : 0));
  return { sets, containers };
}

// Which of the files of a selection (by `names` and `paths`, as
// sortSelection takes them) it needs handed over: each file chosen alone,
// and in folders the files named like a set's and those that may be disk
// images or zips by their names. A folder of thousands of other files then
// costs the page their names alone, not a copy of each File.
export function wantedFiles(names, paths) {
  const wanted = [];
  for (let k = 0; k < names.length; k++) {
    const name = names[k];
    if (!paths[k] || FOUND_NAMES.includes(name.toLowerCase()) || isContainerName(name) || mayBeImageName(name))
      wanted.push(k);
  }
  return wanted;
}

// A file in a folder named as raw images and other files are (.raw, .bin,
// or no extension) whose size is a whole number of sectors and whose first
// sector is a disk's or a container's: an image all the same.
async function isUnnamedImage(file) {
  if (!mayBeImageName(file.name) || file.size === 0 || file.size % 512 !== 0) return false;
  return isContainerFile(file, FOUND_NAMES);
}

// The name a container's copy is given back under, NAME-vesa800.EXT, and
// the name its words use: where two containers chosen share a name, both
// go by their place, the copy's name led by the folders it lies in.
function namesOfPlaces(containers, places) {
  const counts = new Map();
  for (const file of containers) counts.set(file.name, (counts.get(file.name) ?? 0) + 1);
  const repeated = (file) => counts.get(file.name) > 1;
  return {
    shown: (file) => (repeated(file) ? places.get(file) : file.name),
    copy: (file) => {
      const name = convertedImageName(file.name);
      return repeated(file) ? [...places.get(file).split("/").slice(0, -1), name].join("-") : name;
    },
  };
}

// What a selection holds: { failure } (for the status line) when nothing
// can run, else { loose, folders, containers, names } with the names of
// the programs, folders and containers that will. `paths` give each file's
// place under a folder chosen or dropped, "" for a file chosen alone.
// `shown`, where only the files wantedFiles named were handed over, gives
// the first names and the count of all those chosen, for the words.
export async function sortSelection(chosen, paths = [], shown = null) {
  const alone = chosen.filter((_, k) => !paths[k]);
  const inFolders = await sortFolders(chosen.flatMap((file, k) => (paths[k] ? [{ file, path: paths[k] }] : [])));
  const kinds = await Promise.all(alone.map((file) => isContainerFile(file, FOUND_NAMES)));
  const containers = [...alone.filter((_, k) => kinds[k]), ...inFolders.containers];
  const expanded = await expandedLoose(alone.filter((_, k) => !kinds[k]));
  if (expanded.failure) return expanded;
  const { loose } = expanded;
  const names = loose.map((file) => file.name.toLowerCase());
  const programs = PROGRAMS.filter((program) => names.includes(program.driver));
  const repeated = repeatedName(loose);
  if (repeated !== null) return { failure: { code: TWO_NAMED, facts: { name: repeated } } };
  if (programs.length === 0 && containers.length === 0 && inFolders.sets.length === 0) {
    const packed = await archiveFormOf(alone.slice(0, 20));
    if (packed !== null) return { failure: { code: ARCHIVE_FORM, facts: packed } };
    const { first, count } = shown ?? { first: chosen.slice(0, 3).map((file) => file.name), count: chosen.length };
    return {
      failure: {
        code: NONE_OF_THESE,
        facts: { drivers: DRIVERS, chosen: first.slice(0, 3), more: Math.max(0, count - 3) },
      },
    };
  }
  // Each file's place: its path under the folder chosen or dropped, or,
  // chosen alone, its name, as all files chosen alone lie in one folder.
  const places = new Map(chosen.map((file, k) => [file, paths[k] || file.name]));
  const heads = await headsOf(containers);
  const { companions, taken } = pairedCompanions(containers, heads, places);
  const converted = containers.filter((file) => !taken.has(file));
  const named = namesOfPlaces(converted, places);
  return {
    loose,
    folders: inFolders.sets,
    containers: converted,
    companions,
    named,
    names: [...programs.map((p) => p.name), ...inFolders.sets.map((set) => set.folder), ...converted.map(named.shown)],
  };
}

// Archives of forms this page does not open, by their first bytes.
const ARCHIVE_FORMS = [
  ["7-Zip archive", [0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c]],
  ["RAR archive", [0x52, 0x61, 0x72, 0x21, 0x1a, 0x07]],
  ["gzip file (a .tar.gz, say)", [0x1f, 0x8b]],
  ["bzip2 file (a .tar.bz2, say)", [0x42, 0x5a, 0x68]],
  ["xz file (a .tar.xz, say)", [0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00]],
  ["Microsoft cabinet", [0x4d, 0x53, 0x43, 0x46]],
  ["ARJ archive", [0x60, 0xea]],
];

// The first of `files` that is an archive of a form this page does not
// open, { name, form }, or null. An LHA archive says so at byte 2, a tar
// archive at byte 257.
async function archiveFormOf(files) {
  for (const file of files) {
    let head;
    try {
      head = await bytesOf(file, 0, Math.min(file.size, 512));
    } catch {
      continue;
    }
    const text = (from, to) => String.fromCharCode(...head.subarray(from, to));
    const known = ARCHIVE_FORMS.find(([, magic]) => magic.every((byte, k) => head[k] === byte));
    if (known) return { name: file.name, form: known[0] };
    if (/^-l[hz][0-9a-z]-$/.test(text(2, 7))) return { name: file.name, form: "LHA archive (.lzh)" };
    if (text(257, 262) === "ustar") return { name: file.name, form: "tar archive" };
  }
  return null;
}

// The loose files with a setup disk's compressed ones expanded: { loose }
// or { failure }.
export async function expandedLoose(files) {
  const compressed = files.filter(
    (file) => FOUND_NAMES.includes(file.name.toLowerCase()) && !SET_NAMES.includes(file.name.toLowerCase()),
  );
  if (compressed.length === 0) return { loose: files };
  const read = [];
  for (const file of compressed) {
    try {
      read.push({ name: file.name, bytes: await bytesOf(file, 0, file.size) });
    } catch (error) {
      return {
        failure: {
          code: SELECTION_FAILED,
          facts: {
            why: { code: SZDD_UNREADABLE, facts: { name: file.name, error: error.words?.facts?.error ?? error.name } },
          },
        },
      };
    }
  }
  const plain = files.filter((file) => !compressed.includes(file));
  const back = expandedSet(
    [...plain.map((file) => ({ name: file.name, bytes: null })), ...read],
    SET_NAMES,
    largestFile(),
  );
  if (back.failure) return { failure: { code: SELECTION_FAILED, facts: { why: back.failure } } };
  return { loose: [...plain, ...back.files.filter((f) => f.bytes !== null).map((f) => new File([f.bytes], f.name))] };
}
