// A selection run, in the worker, once sorted: each program run on the
// loose set and on each folder's set, each container opened and its sets
// run, each disk image's copy written and proven. What comes back is plain
// data for the page to show: each run's result with its files and archive,
// each container's notes, words and copy, in the order the page shows
// them; every message as { code, facts }.
import { ArchiveError, zipSets } from "./archives/archive.js";
import { bundleCopy } from "./archives/bundle.js";
import { FILE_FORMATS, imageKind } from "./formats/containers.js";
import { PageError, largestFile, readInputs, runProgram } from "./converter.js";
import { openDisk, writeDisk } from "./disk_copy/open_and_write.js";
import { baseContainer } from "./multi_file.js";
import { COMPANIONS, PROGRAMS, SET_NAMES } from "../shared/programs.js";
import { DiskError, blobOfParts, readAhead, readRangeOf } from "./bytes/sectors.js";
import { storedZip } from "./archives/stored_zip.js";
import { compressedName, expandedSet } from "./archives/szdd.js";
import {
  BASE_UNREADABLE,
  BUNDLE_OFFERED,
  CONTAINER_UNREADABLE,
  COPY_FAULT,
  COPY_NOT_MADE,
  COPY_OFFERED,
  FOLDER_TWO_NAMED,
  NOTHING_CONVERTED,
  NOT_DRIVER_UNWRITTEN,
  NOT_FAT_IMAGE,
  NO_DRIVER_MADE,
  NO_DRIVER_SET,
  NO_DRIVER_SET_IMAGES,
  NO_RUN_WROTE_ALL,
  PAGE_FAULT,
  PARTIAL_WRITTEN,
  PIECES_LENT,
  PIECES_TWICE,
  PIECE_TAKEN,
  READING,
  READ_FAULT,
  RUN_FAILED,
  PLACE,
  RUN_PLACE,
  SET_DAMAGED,
  SET_NOT_EXPANDED,
  WRITING,
  say,
} from "../shared/words.js";
import { DRIVERS, FOUND_DRIVERS, FOUND_NAMES, expandedLoose, repeatedName } from "./sort_selection.js";

// Each program whose driver is among `files` run on them: { place, runs,
// all }, each run's result with the .zip of its files when it wrote all
// three, and `all`, the six files' .zip, when both did. `place` is where
// the set lies, as a record (placeOf), or null for the loose files.
async function runSet(files, place) {
  const names = files.map((file) => file.name.toLowerCase());
  const runs = [];
  const read = new Map();
  for (const program of PROGRAMS.filter((p) => names.includes(p.driver))) {
    let result;
    try {
      result = runProgram(program, await readInputs(program, files, read));
    } catch (error) {
      result = {
        program,
        pageError: error instanceof PageError ? error.words : { code: RUN_FAILED, facts: { reason: String(error) } },
      };
    }
    if (result.files?.length > 0) result.archive = storedZip(result.files);
    runs.push(result);
  }
  const whole = runs.filter((result) => result.verdict === "whole" || result.verdict === "partial");
  const files6 = whole.flatMap((result) => result.files);
  return {
    place,
    runs,
    all: whole.length > 1 ? { archive: storedZip(files6), names: files6.map((file) => file.name) } : null,
  };
}

// A container's sets: { sets, notes, disk } or { failure }.
async function openContainer(file, progress, { companions, named }) {
  const shown = named.shown(file);
  progress({ code: READING, facts: { name: shown } });
  const { joined, base, refused } = companions.get(file) ?? {};
  // A child chosen with its parent, in a form whose chain is not written:
  // neither is converted, and the words say what to do.
  if (refused !== undefined) return { failure: { code: CONTAINER_UNREADABLE, facts: { name: shown, why: refused } } };
  // Files its format joins as one disk (a flat VMDK's extents).
  if (joined !== undefined) {
    if (joined.failure) return { failure: { ...joined.failure, facts: { name: shown, ...joined.failure.facts } } };
    const found = await openDisk(
      joined.readRange,
      shown,
      joined.size,
      "raw",
      { setNames: FOUND_NAMES, drivers: FOUND_DRIVERS },
      progress,
    );
    if (found.failure) return { failure: found.failure };
    return { sets: found.sets, pieces: found.pieces, notes: found.notes, disk: found.state, joined };
  }
  const kind = await imageKind(file);
  if (kind === "zip") return { ...(await zipSets(file, FOUND_NAMES, FOUND_DRIVERS, largestFile())), notes: [] };
  if (kind === null) return { failure: { code: NOT_FAT_IMAGE, facts: { name: shown } } };
  const backing = base !== undefined ? await baseContainer(base, companions, new Set([file])) : null;
  if (backing?.failure) {
    return { failure: { code: BASE_UNREADABLE, facts: { name: shown, base: base.name, why: backing.failure } } };
  }
  // A format may name the ranges its check reads whole (a raw disk's FATs),
  // read before, several at once.
  const format = FILE_FORMATS.find((known) => known.kind === kind);
  const ahead = format?.ahead ? await readAhead(file, await format.ahead(readRangeOf(file), file.size)) : [];
  const found = await openDisk(
    readRangeOf(file, ahead),
    shown,
    file.size,
    kind,
    { setNames: FOUND_NAMES, drivers: FOUND_DRIVERS, backing },
    progress,
  );
  // The pieces read before serve the check; the writer and the proof read little.
  ahead.length = 0;
  if (found.failure) return { failure: found.failure };
  return { sets: found.sets, pieces: found.pieces, notes: found.notes, disk: found.state };
}

// The copy of a disk image with the runs' files in it: { image } or { failure }.
async function writeCopy(file, disk, written, progress, { joined, named }) {
  const shown = named.shown(file);
  progress({ code: WRITING, facts: { name: shown } });
  let back;
  try {
    back = await writeDisk(disk, written, new Date());
  } catch (error) {
    if (error instanceof DiskError)
      return { failure: { code: COPY_NOT_MADE, facts: { name: shown, why: error.words } } };
    return { failure: { code: COPY_FAULT, facts: { name: shown, reason: error.message } } };
  }
  if (back.failure) return { failure: back.failure };
  const name = named.copy(file);
  return {
    words: { code: COPY_OFFERED, facts: { copy: name, name: shown, folders: back.folders } },
    images: joined ? joined.copyOf(back.parts, name) : [{ name, blob: blobOfParts(file, back.parts) }],
  };
}

// The copy of a zip or a bundle with the runs' files in their sets'
// folders, from its `directory` as the opening read it: { text, image }
// or { failure }.
async function bundleBack(file, written, progress, named, directory) {
  const shown = named.shown(file);
  progress({ code: WRITING, facts: { name: shown } });
  const byFolder = new Map();
  for (const { shown, files } of written) byFolder.set(shown, [...(byFolder.get(shown) ?? []), ...files]);
  let back;
  try {
    back = await bundleCopy(
      file,
      [...byFolder].map(([folder, files]) => ({ folder, files })),
      new Date(),
      directory,
    );
  } catch (error) {
    return { failure: { code: COPY_FAULT, facts: { name: shown, reason: String(error?.message ?? error) } } };
  }
  if (back.failure) return { failure: back.failure };
  const name = named.copy(file);
  return {
    words: { code: BUNDLE_OFFERED, facts: { copy: name, name: shown, folders: [...byFolder.keys()] } },
    images: [{ name, blob: back.blob }],
  };
}

// One container: { kind: "container", name, notes, words, images, sets }
// where `sets` are the runs of each set in it and `images` its copy (one
// file, or several), or { kind: "sets", sets } alone for a zip whose sets
// all ran.
async function convertContainer(file, progress, sorted, opened, lent) {
  const shown = sorted.named.shown(file);
  const finish = (words, notes = [], sets = [], images = []) => ({
    kind: "container",
    name: shown,
    notes,
    words,
    images,
    sets,
  });
  if (opened.failure) return finish(opened.failure);
  if (opened.sets.length === 0 && lent.length > 0) return finish({ code: PIECES_LENT, facts: { name: shown, lent } });
  if (opened.sets.length === 0) {
    const images = opened.images ?? [];
    return finish({
      code: images.length > 0 ? NO_DRIVER_SET_IMAGES : NO_DRIVER_SET,
      facts: { name: shown, drivers: DRIVERS, images },
    });
  }
  const { notes } = opened;
  const { sets, written } = await runContainerSets(opened.sets, shown, notes);
  if (opened.disk === undefined) {
    if (written.length === 0 && (notes.length > 0 || sets.some((ran) => ran.runs.length > 0))) {
      return finish({ code: NOTHING_CONVERTED, facts: { name: shown } }, notes, sets);
    }
    if (written.length === 0) return { kind: "sets", sets };
    const copy = await bundleBack(file, written, progress, sorted.named, opened.directory);
    return finish(copy.failure ?? copy.words, notes, sets, copy.images);
  }
  if (written.length === 0) {
    const made = sets.some((ran) => ran.runs.some((result) => result.status === 0));
    return finish({ code: made ? NO_DRIVER_MADE : NO_RUN_WROTE_ALL, facts: { name: shown } }, notes, sets);
  }
  const copy = await writeCopy(file, opened.disk, written, progress, { joined: opened.joined, named: sorted.named });
  return finish(copy.failure ?? copy.words, notes, sets, copy.images);
}

// A container opened, or { failure } saying why it could not be.
async function openedOrFault(file, progress, sorted) {
  try {
    return await openContainer(file, progress, sorted);
  } catch (error) {
    const name = sorted.named.shown(file);
    return {
      failure:
        error instanceof ArchiveError
          ? error.words
          : error instanceof DiskError
            ? { code: READ_FAULT, facts: { name, why: error.words } }
            : { code: PAGE_FAULT, facts: { name, reason: String(error) } },
    };
  }
}

// The runs of a container's sets, { sets, written }: what each run gave,
// and the files to write back into the container, each set's into its
// own folder; `notes` gets what the reader is told besides.
async function runContainerSets(found, shown, notes) {
  const sets = [];
  const written = [];
  for (const set of found) {
    if (set.failure) {
      notes.push(set.failure);
      continue;
    }
    const expanded = expandedSet(set.files, SET_NAMES, largestFile());
    if (expanded.failure) {
      notes.push({ code: SET_NOT_EXPANDED, facts: { name: shown, set: set.folder, why: expanded.failure } });
      continue;
    }
    const files = expanded.files.map(({ name, bytes }) => new File([bytes], name));
    const record = placeOf(shown, set);
    const place = say({ code: PLACE, facts: record });
    const ran = await runSet(files, record);
    sets.push(ran);
    // A driver that was not converted is never written into a copy; one
    // with patterns not found is, and the note says so.
    for (const result of ran.runs) {
      const facts = { program: result.program.name, set: place, driver: result.program.driver };
      if (result.verdict === "not-driver") notes.push({ code: NOT_DRIVER_UNWRITTEN, facts });
      if (result.verdict === "partial") notes.push({ code: PARTIAL_WRITTEN, facts });
      if (result.verdict === "whole" || result.verdict === "partial") {
        written.push({ volume: set.volume, path: set.path, shown: set.folder, files: result.files });
      }
    }
  }
  return { sets, written };
}

// A set found in a folder: its runs, or a part of its own saying why
// none could start.
async function convertFolderSet({ folder, files }) {
  const expanded = await expandedLoose(files);
  const repeated = expanded.failure ? null : repeatedName(expanded.loose);
  const refusal =
    expanded.failure ?? (repeated === null ? null : { code: FOLDER_TWO_NAMED, facts: { folder, name: repeated } });
  if (refusal !== null) return { kind: "container", name: folder, notes: [], words: refusal, images: [], sets: [] };
  // The set's folder, by its path among those chosen, for a write into it.
  const steps = folder.split("/");
  const place = { folder, steps, chosenFolder: true, tag: zipTag(steps[0], steps) };
  return { kind: "sets", sets: [await runSet(expanded.loose, place)] };
}

// Where a set of a container lies, as the page says it and names its
// files by it: { container, folder, steps, tag } for a zip's folder, with
// the volume's words and `disk` for a disk image's.
function placeOf(shown, set) {
  const stem = shown.replace(/\.[^.]*$/, "");
  if (set.path === undefined) {
    const steps = set.folder.split("/").filter(Boolean);
    return { container: shown, folder: set.folder, steps, tag: zipTag(stem, steps) };
  }
  const steps = set.path.split("\\").filter(Boolean);
  return { container: shown, volume: set.where, folder: set.path, steps, disk: true, tag: zipTag(stem, steps) };
}

// What a set's .zip is named by where several sets are shown, and their
// files' names would clash: the container's name without its extension
// (or the first folder's) and the set's last folder, in DOS's letters.
function zipTag(first, steps) {
  return [...new Set([first, steps.at(-1)])]
    .filter(Boolean)
    .map((step) => step.toUpperCase().replace(/[^A-Z0-9_-]+/g, "_"))
    .join("-");
}

// The whole selection, sorted before: the loose set's runs, each folder's
// set's, then each container's, in the order chosen. Every container is
// opened before any runs, so that a set on one disk may take what it
// lacks from another.
export async function convertSelection({ loose, folders = [], containers, companions = new Map(), named }, progress) {
  const parts = [{ kind: "sets", sets: [await runSet(loose, null)] }];
  for (const set of folders) parts.push(await convertFolderSet(set));
  const opened = new Map();
  for (const file of containers) opened.set(file, await openedOrFault(file, progress, { companions, named }));
  const lent = await lendPieces(containers, opened, named);
  for (const file of containers)
    parts.push(await convertContainer(file, progress, { companions, named }, opened.get(file), lent.get(file)));
  return parts;
}

// Setup disks spread one set over several floppies: a set on one disk
// image that lacks a companion takes it from another disk chosen with it,
// where exactly one file of its name lies outside a set's folder there; a
// name that answers on two is refused, as within one disk. Returns, by
// container, what each lent ([{ name, set }]); each set taken into gets a
// note of where from.
async function lendPieces(containers, opened, named) {
  const lent = new Map(containers.map((file) => [file, []]));
  const disks = containers.filter((file) => opened.get(file).pieces !== undefined);
  for (const file of disks) {
    const { sets, notes } = opened.get(file);
    const others = disks
      .filter((other) => other !== file)
      .map((other) => ({ file: other, name: named.shown(other), pieces: opened.get(other).pieces }));
    for (const set of sets.filter((found) => !found.failure)) {
      const place = say({ code: PLACE, facts: placeOf(named.shown(file), set) });
      for (const companion of COMPANIONS) {
        const taken = await takePiece(set, companion, others, place);
        if (taken === null) continue;
        if (taken.failure) {
          set.failure = taken.failure;
          break;
        }
        notes.push(taken.note);
        lent.get(taken.from).push({ name: taken.name, set: place });
      }
    }
  }
  return lent;
}

// The `companion` a set (at `place`) lacks, from the other disks chosen
// (`others`: { file, name, pieces }): null where the set has it or no
// other disk does; { failure } where two do, or the one is damaged; else
// { from, name, note }, the piece added to the set's files.
async function takePiece(set, companion, others, place) {
  const names = [companion, compressedName(companion)];
  if (set.files.some((f) => names.includes(f.name.toLowerCase()))) return null;
  const found = others.flatMap((other) =>
    other.pieces.filter((p) => names.includes(p.setName)).map((piece) => ({ other, piece })),
  );
  if (found.length === 0) return null;
  const places = found.map(({ other, piece }) =>
    say({ code: RUN_PLACE, facts: { name: other.name, set: piece.where } }),
  );
  if (found.length > 1) return { failure: { code: PIECES_TWICE, facts: { set: place, setName: companion, places } } };
  const { other, piece } = found[0];
  if (piece.damaged)
    return { failure: { code: SET_DAMAGED, facts: { name: other.name, path: piece.path, why: piece.damaged } } };
  set.files.push({ name: piece.name, bytes: await piece.read() });
  const note = { code: PIECE_TAKEN, facts: { name: piece.name, set: place, from: places[0] } };
  return { from: other.file, name: piece.name, note };
}
