// Every sentence the page shows, in one table: the worker's modules give a
// code and its facts (names, sectors, sizes), and `say` turns them into
// words. A clause (the reason inside a sentence) is a code of its own, so
// no sentence is made of parts written in two places.

const TAKE = "Take the files of each run below instead.";

// A size as a person reads it: bytes, KB, MB or GB (of 1024).
export function sizeShown(bytes) {
  if (bytes < 1024) return `${bytes} ${bytes === 1 ? "byte" : "bytes"}`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

const counted = (count, one, many) => `${count} ${count === 1 ? one : many}`;
export const joined = (whys) => [whys].flat().map(say).join("; ");
const where = (volume) => (volume ? ` (${volume})` : "");
const folderShown = (folder) => (folder === "" ? "the root folder" : folder);

const FORMATS = { vhd: "VHD", vdi: "VDI", qcow2: "qcow2", vmdk: "VMDK" };

// The owners of sectors, by the structure that claims them.
const OWNERS = {
  "partition-table": () => "the partition table",
  "protective-mbr": () => "the GPT's protective MBR",
  "gpt-header": ({ which }) => `the ${which} GPT header`,
  "gpt-entries": ({ which }) => `the ${which} GPT partition table`,
  partition: ({ number }) => `partition ${number}`,
  "extended-table": ({ number }) =>
    number === 5 ? "the table of the extended partition" : `the table of partition ${number}`,
  extended: () => "the extended partition",
  volume: () => "the volume",
  "vhd-disk": () => "the VHD's disk",
  "vhd-footer": () => "the VHD's footer",
  "vhd-footer-copy": () => "the copy of the VHD's footer",
  "vhd-header": () => "the VHD's header",
  "vhd-table": () => "the VHD's block table",
  "vhd-block": ({ block }) => `block ${block} of the VHD`,
  "vhd-parent-locator": () => "the VHD's record of where its parent is",
  "vdi-header": () => "the VDI's header",
  "vdi-map": () => "the VDI's block map",
  "vdi-block": ({ block }) => `block ${block} of the VDI`,
  "qcow2-header": () => "the qcow2's header",
  "qcow2-l1": () => "the qcow2's L1 table",
  "qcow2-l2": ({ index, shared }) => `L2 table ${index} of the qcow2${shared ? " (a snapshot holds it too)" : ""}`,
  "qcow2-refcount-table": () => "the qcow2's refcount table",
  "qcow2-refcount-block": ({ index }) => `refcount block ${index} of the qcow2`,
  "qcow2-bitmap-directory": () => "the qcow2's bitmap directory",
  "qcow2-bitmap-table": ({ bitmap }) => `the table of bitmap ${bitmap} of the qcow2`,
  "qcow2-bitmap-data": ({ bitmap, index }) => `cluster ${index} of bitmap ${bitmap} of the qcow2`,
  "qcow2-cluster": ({ block, shared }) =>
    `cluster ${block} of the qcow2's disk${shared ? " (a snapshot holds it too)" : ""}`,
  "qcow2-snapshot-table": () => "the qcow2's snapshot table",
  "qcow2-snapshot-l1": ({ snapshot }) => `the L1 table of snapshot ${snapshot} of the qcow2`,
  "qcow2-snapshot-l2": ({ snapshot }) => `an L2 table of snapshot ${snapshot} of the qcow2`,
  "qcow2-snapshot-cluster": ({ snapshot }) => `a cluster of snapshot ${snapshot} of the qcow2`,
  "qcow2-packed": ({ cluster }) => `the compressed data in cluster ${cluster} of the qcow2`,
  "vmdk-header": () => "the VMDK's header",
  "vmdk-descriptor": () => "the VMDK's descriptor",
  "vmdk-directory": () => "the VMDK's grain directory",
  "vmdk-redundant-directory": () => "the VMDK's redundant grain directory",
  "vmdk-table": ({ table }) => `grain table ${table} of the VMDK`,
  "vmdk-redundant-table": ({ table }) => `redundant grain table ${table} of the VMDK`,
  "vmdk-grain": ({ block }) => `grain ${block} of the VMDK`,
  "boot-sector": () => "its boot sector",
  "fsinfo-sector": () => "its FSInfo sector",
  "reserved-sectors": () => "its reserved sectors",
  "fat-copy": ({ copy }) => `its FAT copy ${copy}`,
  "root-folder": () => "its root folder",
  "past-last-cluster": () => "its sectors past the last cluster",
  "unowned-cluster": ({ cluster }) => `its cluster ${cluster}, which no file owns`,
  item: ({ path }) => folderShown(path),
  "no-partition": () => "which no partition owns",
};
export const ownerName = (owner) => OWNERS[owner.kind](owner);
export const ownerKinds = () => Object.keys(OWNERS);

// Each row names its code as a constant, the only way the modules name
// it: a code without words cannot be written.
const WORDS = {};
function row(code, words) {
  WORDS[code] = words;
  return code;
}

// The status line.
export const READY = row("ready", () => "Ready.");
export const FOLDER_NOT_PICKED = row(
  "folder-not-picked",
  () =>
    "This browser cannot pick a folder here: drop the folder on the page, " +
    "or choose the files of the set with the first button.",
);
export const DROP_UNREAD = row(
  "drop-unread",
  () =>
    "The browser did not hand over the files of this drop, as it does not to a page opened from a file: " +
    "choose them with the buttons instead, a folder with the folder button.",
);
export const CANNOT_RUN = row("cannot-run", ({ reason }) => `This browser cannot run the converter: ${reason}`);
export const CONVERTING = row("converting", ({ names }) => `Converting with ${names.join(" and ")}…`);
export const FINISHED = row("finished", ({ failures, checks, summaries }) => {
  const counts = [
    failures ? counted(failures, "failure", "failures") : "",
    checks ? counted(checks, "run to check", "runs to check") : "",
  ];
  const head = failures || checks ? `Finished: ${counts.filter(Boolean).join(", ")}.` : "Done.";
  return `${head} ${summaries.join(" ")}`;
});
export const TWO_NAMED = row(
  "two-named",
  ({ name }) => `Two of these files are named ${name}: choose the files of one driver set, from one folder.`,
);
export const FOLDER_TWO_NAMED = row(
  "folder-two-named",
  ({ folder, name }) =>
    `Two files in ${folder} are named ${name}: which one is meant cannot be told, so that set is not converted.`,
);
export const NONE_OF_THESE = row(
  "none-of-these",
  ({ drivers, chosen, more }) =>
    `Nothing to convert in ${chosen.join(", ")}${more ? ` and ${counted(more, "more file", "more files")}` : ""}: ` +
    `the page wants ${drivers.join(" or ")} with egahires.grb and cga.lgo, or a zip, a disk image or a folder that holds them.`,
);
export const ARCHIVE_FORM = row(
  "archive-form",
  ({ name, form }) =>
    `Nothing to convert: ${name} is a ${form}, which this page does not open. ` +
    "Unpack it and choose the files, or pack them as a .zip and choose that.",
);
export const SELECTION_FAILED = row("selection-failed", ({ why }) => `Nothing was converted: ${say(why)}.`);
export const WORKER_STOPPED = row("worker-stopped", ({ reason }) => `the page's worker stopped (${reason})`);
export const NO_SUCH_ACTION = row("no-such-action", ({ action }) => `the page's worker knows no request "${action}"`);
export const FAULT = row("fault", ({ reason }) => `the page met a fault of its own (${reason})`);
export const RUN_SUMMARY_LINE = row(
  "run-summary-line",
  ({ program, where: at, summary }) => `${program}${at ? ` in ${at}` : ""}: ${summary}`,
);

// The results, and the files of each run.
export const RESULTS = row("results", () => "Results");
export const RUN_REPORT = row("run-report", ({ program, where: at }) => `${program} report${at ? `, ${at}` : ""}`);
export const FILES_BEFORE_FAILURE = row(
  "files-before-failure",
  () => "The run stopped at a failure. These files were written before it; the set is incomplete:",
);
export const FILE_BEFORE_FAILURE = row("file-before-failure", ({ name }) => `${name} (written before the failure)`);
export const FILES_NOT_CONVERTED = row(
  "files-not-converted",
  () =>
    "The run wrote these files, but from a file that is not the driver: they hold no 800×600 driver, so do not install them:",
);
export const FILE_NOT_CONVERTED = row("file-not-converted", ({ name }) => `${name} (not converted)`);
export const ALL_THREE_IN = row("all-three-in", ({ name }) => `All three in ${name}`);
export const BOTH_PROGRAMS_FILES = row("both-programs-files", () => "Both programs' files");
export const ALL_SIX_IN = row("all-six-in", ({ name }) => `All six in ${name}`);

// A run's files written into the folder of its set.
export const FOLDER_WRITE = row("folder-write", ({ folder }) => `Write the three files into ${folder}`);
export const FOLDER_WRITTEN = row(
  "folder-written",
  ({ folder, names }) => `Written into ${folder}: ${names.join(", ")}. Every other file there is as it was.`,
);
export const FOLDER_WRITE_REFUSED = row(
  "folder-write-refused",
  () => "The browser may not write into this folder: nothing was written. Take the files below instead.",
);
export const FOLDER_NO_WRITING = row("folder-no-writing", ({ picker }) =>
  picker
    ? "A folder handed over this way cannot be written into: pick it with the folder button to write into it, " +
      "or take the files below, and copy them into the folder of the set."
    : "This browser cannot write into a folder: take the files below, and copy them into the folder of the set.",
);
export const FOLDER_NOT_WRITTEN = row(
  "folder-not-written",
  ({ why, written }) =>
    `${say(why)} ${written.length > 0 ? `Written before that: ${written.join(", ")}; the others were not.` : "Nothing was written."} Take the files below instead.`,
);
export const FOLDER_GONE = row("folder-gone", ({ folder, error }) => `${folder} can no longer be opened (${error}).`);
export const FOLDER_TARGET_CHANGED = row(
  "folder-target-changed",
  ({ folder, name }) => `${name} in ${folder} changed or appeared since the folder was chosen, so it is not replaced.`,
);
export const FOLDER_WRITE_FAILED = row(
  "folder-write-failed",
  ({ folder, name, error }) => `${name} in ${folder} could not be written (${error}).`,
);
export const FOLDER_WRITTEN_OTHER = row(
  "folder-written-other",
  ({ folder, name }) => `${name} in ${folder} read back otherwise than written.`,
);
export const FOLDER_PICK_FAILED = row(
  "folder-pick-failed",
  ({ error }) => `The folder could not be opened (${error}).`,
);

// Progress.
export const READING = row("reading", ({ name }) => `Reading ${name}…`);
export const CHECKING = row("checking", ({ name, volume }) => `Checking ${name}${volume ? `, ${volume}` : ""}…`);
export const READING_SET = row("reading-set", ({ name, set }) => `Reading the set in ${name}: ${set}…`);
export const WRITING = row("writing", ({ name }) => `Writing the new files into ${name}…`);

// A run.
export const RUN_SUMMARY = row(
  "run-summary",
  ({ announced, applied, entries, status, failure, verdict, driver, missing }) => {
    const patterns = announced ? `${applied} of ${entries} patterns applied` : "";
    if (verdict === "not-driver") {
      return `${driver.toUpperCase()} is not the driver this program converts (its description is not in it): ${patterns}.`;
    }
    if (verdict === "partial") {
      const missed = entries - applied;
      return `${patterns}: ${missed} ${missed === 1 ? "was" : "were"} not found; the new driver may not work. All three files written.`;
    }
    if (status === 0) return `${patterns}; all three files written.`;
    const stopped = /[.!?]$/.test(failure) ? failure : `${failure}.`;
    const add = missing ? ` Choose ${missing} together with ${driver}: the run needs all three files of the set.` : "";
    return `${patterns ? `${patterns}; then the run stopped: ` : "Stopped: "}${stopped}${add}`;
  },
);
export const TOO_MANY_FILES = row(
  "too-many-files",
  ({ most }) => `More than ${most} of these files are named like the driver set.`,
);
export const TOO_LARGE_TOGETHER = row("too-large-together", () => "These files are too large for this page together.");
export const FILE_UNREADABLE = row("file-unreadable", ({ name, error }) => `${name} could not be read (${error}).`);
export const FILE_TOO_LARGE = row("file-too-large", ({ name }) => `${name} is too large for this page.`);
export const RUN_FAILED = row("run-failed", ({ reason }) => `The run failed: ${reason}`);

// Containers, and what became of them.
export const BASE_UNREADABLE = row(
  "base-unreadable",
  ({ name, base, why }) => `${name} cannot be read through its base ${base}: ${base} is ${say(why)}.`,
);
export const NOT_FAT_IMAGE = row("not-fat-image", ({ name }) => `${name} is no FAT disk image this page can read.`);
export const CONTAINER_UNREADABLE = row("container-unreadable", ({ name, why }) => `${name} is ${say(why)}.`);
export const DISK_UNREADABLE = row("disk-unreadable", ({ name, why }) => `${name} cannot be read: ${say(why)}.`);
export const VOLUME_UNREADABLE = row(
  "volume-unreadable",
  ({ name, volume, why }) => `${name}${volume ? `, ${volume},` : ""} cannot be read: ${say(why)}.`,
);
export const READ_FAULT = row("read-fault", ({ name, why }) => `${name} could not be read: ${say(why)}.`);
export const PAGE_FAULT = row(
  "page-fault",
  ({ name, reason }) => `${name} could not be read: the page met a fault of its own (${reason}).`,
);
export const NO_DRIVER_SET = row(
  "no-driver-set",
  ({ name, drivers }) => `No driver set in ${name}: no folder in it holds ${drivers.join(" or ")}.`,
);
export const NO_DRIVER_SET_IMAGES = row(
  "no-driver-set-images",
  ({ name, drivers, images }) =>
    `No driver set in ${name}: no folder in it holds ${drivers.join(" or ")}. It holds ` +
    `${images.length === 1 ? `the disk image ${images[0]}` : `${images.length} disk images (${images.slice(0, 3).join(", ")}${images.length > 3 ? ", …" : ""})`}, ` +
    `which this page does not open inside a zip: unzip ${images.length === 1 ? "it and choose it" : "them and choose them"}.`,
);
export const NOTHING_CONVERTED = row("nothing-converted", ({ name }) => `Nothing in ${name} was converted.`);
export const PARTIAL_WRITTEN = row(
  "partial-written",
  ({ program, set }) =>
    `${program} in ${set} did not find every pattern; its files are written, but the new driver may not work.`,
);
export const NOT_DRIVER_UNWRITTEN = row(
  "not-driver-unwritten",
  ({ program, set, driver }) =>
    `${set}: ${driver.toUpperCase()} is not the driver ${program} converts, so its files are not written into the image.`,
);
export const NO_RUN_WROTE_ALL = row(
  "no-run-wrote-all",
  ({ name }) => `Nothing is written into ${name}: no run wrote all three files.`,
);
export const NO_DRIVER_MADE = row(
  "no-driver-made",
  ({ name }) => `Nothing is written into ${name}: no run made a driver from its files.`,
);
export const NOTHING_WRITTEN = row(
  "nothing-written",
  ({ name, why }) => `Nothing is written into ${name}: ${joined(why)}. ${TAKE}`,
);
export const COPY_NOT_OFFERED = row(
  "copy-not-offered",
  ({ name, why }) => `The copy of ${name} is not offered: ${joined(why)}. ${TAKE}`,
);
export const COPY_NOT_MADE = row(
  "copy-not-made",
  ({ name, why }) => `The copy of ${name} is not offered: ${say(why)}. ${TAKE}`,
);
export const COPY_FAULT = row(
  "copy-fault",
  ({ name, reason }) => `The copy of ${name} is not offered: the page met a fault of its own (${reason}). ${TAKE}`,
);
export const BUNDLE_OFFERED = row(
  "bundle-offered",
  ({ copy, name, folders }) =>
    `${copy}: ${name} with the new files in ${folders.map((f) => (f === "" ? "its top folder" : f)).join(", ")}, every other file as it was.`,
);
export const BUNDLE_UNREADABLE = row(
  "bundle-unreadable",
  ({ name }) => `The copy of ${name} is not offered: its central directory cannot be read again. ${TAKE}`,
);
export const BUNDLE_TOO_LARGE = row(
  "bundle-too-large",
  ({ name }) =>
    `The copy of ${name} is not offered: it would be larger than a zip without zip64 records can be. ${TAKE}`,
);
export const COPY_OFFERED = row(
  "copy-offered",
  ({ copy, name, folders }) => `${copy}: ${name} with the new files written into ${folders.join(", ")}.`,
);
export const SET_AMBIGUOUS = row(
  "set-ambiguous",
  ({ count, folder, name, volume, setName }) =>
    `${count} files in ${folderShown(folder)} of ${name}${where(volume)} answer to ${setName}: ` +
    "which one is meant cannot be told, so that set is not converted.",
);
export const RUN_PLACE = row("run-place", ({ name, set }) => (set ? `${name}: ${set}` : name));
// A set's place as the worker gives it: a folder chosen or dropped, a
// zip's folder, or a disk image's volume and folder.
export const PLACE = row("place", ({ container, volume, folder, disk }) => {
  if (container === undefined) return folder;
  const set = disk ? say({ code: SET_PLACE, facts: { volume, folder } }) : folder;
  return say({ code: RUN_PLACE, facts: { name: container, set } });
});
export const SET_PLACE = row(
  "set-place",
  ({ volume, folder }) => `${volume ? `${volume}: ` : ""}${folderShown(folder)}`,
);
export const NOTES = row("notes", ({ notes }) => notes.map(say).join(" "));
export const PIECE_TAKEN = row(
  "piece-taken",
  ({ name, set, from }) => `${name} for the set in ${set} is taken from ${from}, a disk chosen with it.`,
);
export const PIECES_TWICE = row(
  "pieces-twice",
  ({ set, setName, places }) =>
    `${places.length} files on the disks chosen with ${set} answer to ${setName} (${places.join(", ")}): ` +
    "which one is meant cannot be told, so that set is not converted.",
);
export const PIECES_LENT = row(
  "pieces-lent",
  ({ name, lent }) =>
    `No driver set in ${name}: ${lent.map((piece) => `its ${piece.name} went into the set in ${piece.set}`).join("; ")}.`,
);
export const SET_DAMAGED = row(
  "set-damaged",
  ({ name, path, why }) => `${name}: ${path} is damaged (${say(why)}): no run uses it.`,
);
export const TARGET_AMBIGUOUS = row(
  "target-ambiguous",
  ({ count, folder, name, volume, target }) =>
    `The new files cannot be written: ${count} files in ${folderShown(folder)} of ${name}${where(volume)} answer to ${target}, ` +
    `and which one to replace cannot be told. ${TAKE}`,
);
export const TARGET_FOLDER = row(
  "target-folder",
  ({ folder, name, volume, target }) =>
    `The new files cannot be written: ${target} in ${folderShown(folder)} of ${name}${where(volume)} is a folder. ${TAKE}`,
);
export const TARGET_READ_ONLY = row(
  "target-read-only",
  ({ folder, name, volume, target }) =>
    `The new files cannot be written: ${target} in ${folderShown(folder)} of ${name}${where(volume)} is read-only. ${TAKE}`,
);
export const ROOT_FULL = row(
  "root-full",
  ({ name }) => `The new files cannot be written: the root folder of ${name} has no free entry. ${TAKE}`,
);
export const NO_ROOM = row(
  "no-room",
  ({ name, volume, needed, free }) =>
    `The new files do not fit on ${name}${where(volume)}: they need ${sizeShown(needed)}, and ${sizeShown(free)} ${free === 1 ? "is" : "are"} free there. ` +
    `Make room on it (delete what it does not need, in an emulator or with mtools), then choose it again, or ${TAKE[0].toLowerCase()}${TAKE.slice(1)}`,
);

// Zips.
export const ZIP_UNREADABLE = row(
  "zip-unreadable",
  ({ name, reason }) => `${name} is no .zip archive this page can read (${reason}).`,
);
export const ZIP_DAMAGED = row("zip-damaged", ({ name, why }) => `${name} is damaged: ${say(why)}.`);
export const ZIP_DAMAGED_AT = row(
  "zip-damaged-at",
  ({ name, entry, reason }) => `${name} is damaged at ${entry} (${reason}).`,
);
export const ZIP_UNPACKS_OTHERWISE = row(
  "zip-unpacks-otherwise",
  ({ name, entry, got, said }) => `${name} is damaged at ${entry} (it unpacks to ${got} bytes, not ${said}).`,
);
export const ZIP_ENCRYPTED = row("zip-encrypted", ({ name, entry }) => `${entry} in ${name} is encrypted.`);
export const ZIP_TOO_LARGE = row(
  "zip-too-large",
  ({ name, entry }) => `${entry} in ${name} is too large for this page.`,
);
export const ZIP_TWO_NAMED = row(
  "zip-two-named",
  ({ name, folder, file }) =>
    `Two files in ${name}${folder ? ` ${folder}` : ""} are named ${file}: which one is meant cannot be told, so that set is not converted.`,
);
export const ZIP64_RECORD_OUTSIDE = row("zip64-record-outside", () => "its zip64 end record lies outside it");
export const ZIP64_RECORD_DAMAGED = row("zip64-record-damaged", () => "its zip64 end record is damaged");
export const ZIP_DISKS = row(
  "zip-disks",
  ({ count, onDisk }) => `its end record counts ${count} entries in all but ${onDisk} on this disk`,
);
export const ZIP_DIRECTORY_TOO_LARGE = row(
  "zip-directory-too-large",
  ({ size }) => `its end record gives its central directory ${size} bytes, more than lie before the record`,
);
export const ZIP_DIRECTORY_SIZE = row(
  "zip-directory-size",
  ({ size }) => `its central directory is not the ${size} bytes its end record says`,
);
export const ZIP_COUNT = row(
  "zip-count",
  ({ count, held }) => `its end record counts ${count} entries, but its central directory holds ${held}`,
);

// Why a disk, a partition or a volume cannot be read, or not written.
export const BROWSER_UNREADABLE = row("browser-unreadable", ({ error }) => `the browser could not read it (${error})`);
export const BROWSER_SHORT = row(
  "browser-short",
  ({ wanted, got, at }) => `the browser gave ${got} of the ${wanted} bytes asked for at byte ${at}`,
);
export const READ_PAST_END = row("read-past-end", ({ offset }) => `a read past the end of the disk (${offset})`);
export const READ_PAST_COPY = row("read-past-copy", ({ offset }) => `a read past the end of the copy (${offset})`);
export const WRITE_NOT_WHOLE = row(
  "write-not-whole",
  ({ offset }) => `a write that is not whole sectors of the disk (${offset})`,
);
export const TWO_WRITES = row("two-writes", ({ sector }) => `two writes to sector ${sector} of the file`);
export const SMALLER_THAN_SECTOR = row("smaller-than-sector", () => "it is smaller than one sector");
export const GPT_DAMAGED = row(
  "gpt-damaged",
  () => "its GPT header or partition table is damaged (its CRC-32 is wrong)",
);
export const GPT_BACKUP_DAMAGED = row(
  "gpt-backup-damaged",
  () => "the backup copy of its GPT header or partition table, at the disk's end, is missing or damaged",
);
export const PAST_IMAGE_END = row(
  "past-image-end",
  ({ number }) => `partition ${number} runs past the end of the image`,
);
export const CHAIN_BROKEN = row("chain-broken", () => "its chain of logical drives is broken");
export const OUTSIDE_EXTENDED = row(
  "outside-extended",
  ({ owner }) => `${ownerName(owner)} lies outside the extended partition`,
);
export const OVERLAP = row(
  "overlap",
  ({ first, second, sector, inFile }) =>
    `${ownerName(first)} and ${ownerName(second)} overlap at sector ${sector}${inFile ? " of the file" : ""}`,
);
export const VHD_UNALIGNED = row("vhd-unaligned", () => `a VHD that does not end on a whole sector`);
export const VHD_FOOTER_DAMAGED = row("vhd-footer-damaged", () => `a VHD whose footer is damaged`);
export const VHD_END_FOOTER_MISSING = row(
  "vhd-end-footer-missing",
  () =>
    "a VHD whose footer at its end is missing, and whose copy of it at its start calls it a fixed disk, " +
    "which keeps no such copy: this page cannot tell where its disk ends",
);
export const VHD_DIFFERENCING = row("vhd-differencing", ({ parent }) =>
  parent
    ? `a differencing VHD over ${parent}, which needs its parent: choose ${parent} with it`
    : "a differencing VHD over a parent it does not name, which needs its parent: " +
      "merge it into one disk first (your emulator's own merge), and choose that",
);
export const VHD_PARENT_OTHER = row(
  "vhd-parent-other",
  ({ parent }) =>
    `a differencing VHD over ${parent || "a parent it does not name"}, chosen with a disk of that name that is not ` +
    "the one it was made over: choose the parent it was made over",
);
export const VHD_UNKNOWN = row("vhd-unknown", () => `a VHD of a kind this page cannot read`);
export const VHD_FIXED_SHORT = row("vhd-fixed-short", () => `a fixed VHD shorter than its disk`);
export const VHD_HEADER_DAMAGED = row("vhd-header-damaged", () => `a dynamic VHD whose header is damaged`);
export const VHD_TABLE_OUTSIDE = row("vhd-table-outside", () => `a dynamic VHD whose block table lies outside it`);
export const VHD_TABLE_PAST_END = row(
  "vhd-table-past-end",
  () => `a dynamic VHD whose block table points past its end`,
);
export const VHD_BLOCK_EARLY = row(
  "vhd-block-early",
  ({ block }) => `block ${block} of the VHD lies before the end of its header and block table`,
);
export const VHD_HEADER_CHECKSUM = row("vhd-header-checksum", () => "its header is damaged (its checksum is wrong)");
export const VHD_FOOTER_COPY = row("vhd-footer-copy", () => "its footer and the copy of it at its start differ");
export const SZDD_METHOD = row("szdd-method", () => "it is compressed in a way COMPRESS did not write");
export const SZDD_TOO_LARGE = row("szdd-too-large", () => "it expands to more than this page can hold");
export const SZDD_ENDS_EARLY = row("szdd-ends-early", () => "its compressed data ends early");
export const SZDD_LONGER = row(
  "szdd-longer",
  ({ length }) => `its compressed data holds more than the ${counted(length, "byte", "bytes")} its header gives`,
);
export const SZDD_NOT = row(
  "szdd-not",
  ({ name, stands }) => `${name} is not a file compressed by COMPRESS, so it cannot stand for ${stands}`,
);
export const SZDD_OTHER_NAME = row(
  "szdd-other-name",
  ({ name, stands, letter }) => `${name} expands to a name ending in ${letter}, not to ${stands}`,
);
export const SZDD_DAMAGED = row("szdd-damaged", ({ name, why }) => `${name} cannot be expanded: ${say(why)}`);
export const SZDD_UNREADABLE = row("szdd-unreadable", ({ name, error }) => `${name} could not be read (${error})`);
export const SET_NOT_EXPANDED = row(
  "set-not-expanded",
  ({ name, set, why }) => `${set ? `${name}: ${set}` : name}: ${say(why)}, so that set is not converted.`,
);
export const OVERLAY_LOOP = row("overlay-loop", () => "a disk laid over itself, through a chain of overlays");
export const NOT_A_BASE = row("not-a-base", () => "no disk an overlay can be laid over");
export const VDI_DAMAGED = row("vdi-damaged", () => `a VDI whose header is damaged`);
export const VDI_VERSION = row(
  "vdi-version",
  ({ version }) => `a VDI of version ${version >>> 16}.${version & 0xffff}, which this page cannot read`,
);
export const VDI_DIFFERENCING = row("vdi-differencing", ({ parent, chosen }) =>
  chosen
    ? `a differencing VDI (a snapshot) over ${parent}, chosen with it; this page does not write into a chain of VDIs: ` +
      `clone the snapshot into one disk first (VBoxManage clonemedium), and choose that`
    : `a differencing VDI (a snapshot) over the VDI of UUID ${parent}, which needs its parent: ` +
      `clone the snapshot into one disk first (VBoxManage clonemedium), and choose that`,
);
export const VDI_UNKNOWN = row("vdi-unknown", ({ type }) => `a VDI of a kind this page cannot read (type ${type})`);
export const VDI_MAP_OUTSIDE = row("vdi-map-outside", () => `a VDI whose block map lies outside its header's bounds`);
export const VDI_SHORT = row("vdi-short", () => `a VDI shorter than its allocated blocks`);
export const VDI_MAP_PAST_END = row(
  "vdi-map-past-end",
  ({ block }) => `a VDI whose map points block ${block} past its allocated blocks`,
);
export const VDI_SECTOR_SIZE = row("vdi-sector-size", ({ bytes }) => `a VDI whose sectors are ${bytes} bytes, not 512`);
export const VDI_LENGTH = row("vdi-length", () => "its length is not where its allocated blocks end");
export const VDI_FIXED_HOLE = row("vdi-fixed-hole", () => "it is a fixed VDI with blocks not allocated");
export const QCOW2_DAMAGED = row("qcow2-damaged", () => `a qcow2 whose header is damaged`);
export const QCOW2_VERSION = row(
  "qcow2-version",
  ({ version }) => `a qcow of version ${version}, which this page cannot read`,
);
export const QCOW2_OVERLAY = row(
  "qcow2-overlay",
  ({ base }) => `a qcow2 overlay on ${base}, which needs its base: choose ${base} with it`,
);
export const QCOW2_BASE_FORMAT = row(
  "qcow2-base-format",
  ({ base, format, kind }) =>
    `a qcow2 overlay that names its base ${base} as ${format}, but the ${base} chosen is a ` +
    `${kind === "raw" ? "raw disk" : FORMATS[kind]}: choose the base it was made on`,
);
export const QCOW2_ENCRYPTED = row("qcow2-encrypted", () => `an encrypted qcow2, which this page cannot read`);
export const QCOW2_FEATURES = row("qcow2-features", () => `a qcow2 that needs features this page does not know`);
export const QCOW2_EXTERNAL_DATA = row(
  "qcow2-external-data",
  ({ file }) =>
    `a qcow2 whose disk's data lies in another file${file ? `, ${file}` : ""} (an external data file), which this page ` +
    `does not read: make it one file first (qemu-img convert -O qcow2), and choose that`,
);
export const QCOW2_SUBCLUSTERS = row(
  "qcow2-subclusters",
  () =>
    `a qcow2 whose clusters are split in subclusters (extended_l2), which this page does not write: convert it with qemu-img convert -O qcow2 first`,
);
export const QCOW2_TABLE_OUTSIDE = row("qcow2-table-outside", () => `a qcow2 whose tables lie outside it`);
export const QCOW2_PACKED_DAMAGED = row(
  "qcow2-packed-damaged",
  ({ block }) => `the compressed data of cluster ${block} of its disk is damaged or ends early`,
);
export const QCOW2_CLUSTER_OUTSIDE = row(
  "qcow2-cluster-outside",
  ({ block }) => `a qcow2 whose table points cluster ${block} of its disk outside it`,
);
export const QCOW2_CORRUPT = row("qcow2-corrupt", () => "QEMU marked it corrupt");
export const QCOW2_DIRTY = row(
  "qcow2-dirty",
  () =>
    "it was not closed cleanly, so its reference counts may be wrong: let QEMU open and close it, or run qemu-img check -r all",
);
export const QCOW2_REFCOUNTS = row("qcow2-refcounts", () => "its reference counts are wrong or its clusters shared");
export const QCOW2_REFCOUNT_TABLE_FULL = row(
  "qcow2-refcount-table-full",
  () => "its refcount table has no room for the new clusters",
);
export const VMDK_DAMAGED = row("vmdk-damaged", () => `a VMDK whose header is damaged`);
export const VMDK_VERSION = row(
  "vmdk-version",
  ({ version }) => `a VMDK of version ${version}, which this page cannot read`,
);
export const VMDK_STREAM = row(
  "vmdk-stream",
  () =>
    "it is a stream-optimized VMDK, a form written only as a whole stream: convert it with qemu-img convert -O vmdk, choose the copy, then convert that back",
);
export const VMDK_COMPRESSION = row(
  "vmdk-compression",
  ({ method }) => `a VMDK compressed by method ${method}, which this page does not read`,
);
export const VMDK_GRAIN_DAMAGED = row(
  "vmdk-grain-damaged",
  ({ block }) => `the compressed data of grain ${block} of its disk is damaged or ends early`,
);
export const VMDK_EXTENT = row(
  "vmdk-extent",
  () =>
    `one extent of a VMDK kept in several files, which this page does not read: convert it with qemu-img convert -O vmdk first`,
);
export const VMDK_DELTA = row("vmdk-delta", ({ parent }) =>
  parent
    ? `a VMDK snapshot (a delta) over ${parent}, which needs its parent: choose ${parent} with it`
    : `a VMDK snapshot (a delta) that names no parent: choose a clone of the disk instead`,
);
export const VMDK_PARENT_CHANGED = row(
  "vmdk-parent-changed",
  ({ parent }) => `a VMDK snapshot whose parent ${parent} was changed since the snapshot was made, as its CID says`,
);
export const VMDK_PARENT_FORMAT = row(
  "vmdk-parent-format",
  ({ parent, kind }) =>
    `a VMDK snapshot over ${parent}, but the ${parent} chosen is a ${kind === "raw" ? "raw disk" : FORMATS[kind]}, ` +
    "not a sparse VMDK",
);
export const VMDK_TYPE = row(
  "vmdk-type",
  ({ type }) => `a VMDK of type ${type || "unknown"}, which this page does not read`,
);
export const VMDK_TABLE_OUTSIDE = row("vmdk-table-outside", () => `a VMDK whose grain tables lie outside it`);
export const VMDK_GRAIN_OUTSIDE = row(
  "vmdk-grain-outside",
  ({ block }) => `a VMDK whose table points grain ${block} outside it`,
);
export const VMDK_UNCLEAN = row("vmdk-unclean", () => "it was not closed cleanly");
export const VMDK_REDUNDANT_DIFFERS = row(
  "vmdk-redundant-differs",
  () => "its grain tables and their redundant copy differ",
);
export const VMDK_NO_TABLE = row(
  "vmdk-no-table",
  ({ block }) => `grain ${block} of the VMDK has no grain table to go in`,
);
export const VMDK_DESCRIPTOR = row(
  "vmdk-descriptor",
  ({ type, extents }) =>
    `the descriptor of a VMDK${type ? ` (${type})` : ""} whose disk lies in ${extents.join(", ")}: choose ${extents.length === 1 ? "it" : "them"} with the descriptor`,
);
export const VMDK_DESCRIPTOR_KIND = row(
  "vmdk-descriptor-kind",
  ({ type }) =>
    `the descriptor of a VMDK${type ? ` (${type})` : ""} kept in extents of a kind this page does not read: convert it with qemu-img convert -O vmdk first`,
);
export const VMDK_EXTENT_OFFSET = row(
  "vmdk-extent-offset",
  () => `the descriptor of a VMDK whose extents start inside their files, which this page does not read`,
);
export const VMDK_EXTENT_SHORT = row(
  "vmdk-extent-short",
  ({ name, file }) => `${name} names ${file} for more sectors than it holds.`,
);
export const VHDX = row(
  "vhdx",
  () => `a VHDX disk, which this page does not read: convert it with qemu-img convert -O vpc first`,
);
export const QED = row(
  "qed",
  () => `a QED disk, which this page does not read: convert it with qemu-img convert -O qcow2 first`,
);
export const EXFAT = row("exfat", () => "it is exFAT, which this page cannot read");
export const NO_FAT = row("no-fat", () => "it holds no FAT file system");
export const SECTOR_SIZE = row("sector-size", ({ bytes }) => `its sectors are ${bytes} bytes, not 512`);
export const BOOT_DAMAGED = row("boot-damaged", () => "its boot sector is damaged");
export const FAT32_TOO_FEW = row(
  "fat32-too-few",
  ({ clusters, bits }) =>
    `it is laid out as FAT32 but has only ${clusters} clusters, so DOS and Windows take it for FAT${bits} and cannot read it`,
);
export const FAT16_TOO_MANY = row(
  "fat16-too-many",
  ({ clusters }) =>
    `it is laid out as FAT12 or FAT16 but has ${clusters} clusters, so DOS and Windows take it for FAT32 and cannot read it`,
);
export const IMAGE_SHORT = row("image-short", () => "the image is shorter than its file system");
export const PARTITION_SHORT = row("partition-short", () => "its file system runs past the end of its partition");
export const FAT_COPIES_DIFFER = row("fat-copies-differ", ({ count }) => `its ${count} FAT copies differ`);
export const ITEM_DAMAGED = row("item-damaged", ({ path, why }) => `${folderShown(path)} is damaged (${say(why)})`);
export const CLUSTERS_LOOP = row("clusters-loop", () => "its clusters loop");
export const CLUSTERS_CROSS = row("clusters-cross", ({ path }) => `its clusters cross those of ${folderShown(path)}`);
export const CLUSTERS_OFF_VOLUME = row("clusters-off-volume", () => "its clusters run off the volume");
export const CLUSTERS_BEYOND_IMAGE = row("clusters-beyond-image", () => "its clusters lie beyond the end of the image");
export const CLUSTERS_SIZE = row("clusters-size", () => "its clusters do not match its size");
export const NO_CLUSTERS = row("no-clusters", () => "it has no clusters");
export const NESTED_TOO_DEEP = row("nested-too-deep", () => "its folders nest too deep");

// Why a copy is not proven.
export const BUNDLE_UNLISTED = row("bundle-unlisted", ({ reason }) => `it cannot be listed (${reason})`);
export const ZIP_ENTRY_OUTSIDE = row("zip-entry-outside", ({ entry }) => `its entry ${entry} lies outside the archive`);
export const ZIP_ENTRIES_OVERLAP = row(
  "zip-entries-overlap",
  ({ first, second }) => `its entries ${first} and ${second} overlap`,
);
export const BUNDLE_COUNT = row(
  "bundle-count",
  ({ count }) => `it holds ${count} entries, not the entries kept and the new files`,
);
export const BUNDLE_ENTRY_CHANGED = row("bundle-entry-changed", ({ entry }) => `${entry} is not as it was`);
export const PARTS_OUT_OF_ORDER = row("parts-out-of-order", () => "its parts do not follow each other");
export const TAKEN_FROM_ELSEWHERE = row(
  "taken-from-elsewhere",
  ({ from, to }) => `bytes ${from} to ${to} were taken from elsewhere in the file`,
);
export const FILE_SIZE_CHANGED = row("file-size-changed", () => "the file changed its size");
export const DISK_SIZE_CHANGED = row("disk-size-changed", () => "its disk changed its size");
export const OWNER_CHANGED = row("owner-changed", ({ owner }) => `${ownerName(owner)} changed`);
export const UNOWNED_CHANGED = row(
  "unowned-changed",
  ({ sector, kind }) => `sector ${sector} of the file, which no part of the ${FORMATS[kind ?? "vhd"]} owns, changed`,
);
export const FORMAT_CHANGED = row("format-changed", ({ kind }) => `it is no longer the ${FORMATS[kind]} it was`);
export const BLOCK_MOVED = row(
  "block-moved",
  ({ block, kind }) => `the ${FORMATS[kind]}'s map moved block ${block} of its disk`,
);
export const BLOCK_INSIDE = row(
  "block-inside",
  ({ block, kind }) => `block ${block} of the ${FORMATS[kind]}'s disk was put inside the file, not after it`,
);
export const APPENDED_UNOWNED = row(
  "appended-unowned",
  ({ sector, kind }) => `sector ${sector} of the file was appended, but nothing of the ${FORMATS[kind]} owns it`,
);
export const GREW_MORE = row("grew-more", ({ kind }) => `the ${FORMATS[kind]} grew by more than its new blocks`);
export const MAP_ENTRY_CHANGED = row(
  "map-entry-changed",
  ({ block, kind }) => `the ${FORMATS[kind]}'s map changed its entry for block ${block}`,
);
export const TABLE_ENTRY_CHANGED = row(
  "table-entry-changed",
  ({ owner, entry }) => `${ownerName(owner)} changed its entry ${entry}`,
);
export const BITMAP_CLEARED = row("bitmap-cleared", ({ owner }) => `${ownerName(owner)} lost bits it had set`);
export const REFCOUNT_CHANGED = row(
  "refcount-changed",
  ({ cluster }) => `the qcow2's reference count of cluster ${cluster} of the file is wrong`,
);
export const VHD_BITMAP_DROPPED = row(
  "vhd-bitmap-dropped",
  ({ block }) => `a sector of block ${block} of the VHD was dropped from its bitmap`,
);
export const VHD_TABLE_ENTRY_CHANGED = row(
  "vhd-table-entry-changed",
  ({ block }) => `the VHD's block table changed its entry for block ${block}`,
);
export const VHD_NO_LONGER_DYNAMIC = row("vhd-no-longer-dynamic", () => "it is no longer a dynamic VHD");
export const VHD_GREW_MORE = row("vhd-grew-more", () => "the file grew by more than its new blocks");
export const VHD_BLOCK_INSIDE = row(
  "vhd-block-inside",
  ({ block }) => `block ${block} of the VHD was put inside the file, not after it`,
);
export const SECTOR_NOT_GIVEN = row(
  "sector-not-given",
  ({ sector, owner, volume }) =>
    `sector ${sector} of the disk (${ownerName(owner)}${volume ? ` in ${volume}` : ""}) changed, which the new files were not given`,
);
export const IN_VOLUME = row("in-volume", ({ why, volume }) => `${joined(why)}${volume ? ` in ${volume}` : ""}`);
export const COPY_UNREADABLE = row("copy-unreadable", ({ why }) => `it is ${say(why)}`);
export const FREE_COUNT_WRONG = row("free-count-wrong", () => "its free cluster count is wrong");
export const ITEM_GONE = row("item-gone", ({ path }) => `${path} is gone`);
export const ITEM_CHANGED = row("item-changed", ({ path }) => `${path} changed`);
export const ITEM_APPEARED = row("item-appeared", ({ path }) => `${path} appeared`);
export const TARGET_COUNT = row("target-count", ({ count, target }) => `${count} files answer to ${target}`);
export const TARGET_NOT_SHORT = row("target-not-short", ({ target }) => `${target} is not there under its 8.3 name`);
export const TARGET_NOT_RUN = row("target-not-run", ({ target }) => `${target} is not the run's`);

// The words for `{ code, facts }`; a code without words is said as such,
// so that a missing row shows rather than hides.
export function say({ code, facts = {} }) {
  const words = WORDS[code];
  return words === undefined ? `(no words for ${code})` : words(facts);
}

export const codes = () => Object.keys(WORDS);
