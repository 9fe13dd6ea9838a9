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
  partition: ({ number }) => `partition ${number}`,
  "extended-table": ({ number }) => (number === 5 ? "the table of the extended partition" : `the table of partition ${number}`),
  extended: () => "the extended partition",
  volume: () => "the volume",
  "vhd-disk": () => "the VHD's disk",
  "vhd-footer": () => "the VHD's footer",
  "vhd-footer-copy": () => "the copy of the VHD's footer",
  "vhd-header": () => "the VHD's header",
  "vhd-table": () => "the VHD's block table",
  "vhd-block": ({ block }) => `block ${block} of the VHD`,
  "vdi-header": () => "the VDI's header",
  "vdi-map": () => "the VDI's block map",
  "vdi-block": ({ block }) => `block ${block} of the VDI`,
  "qcow2-header": () => "the qcow2's header",
  "qcow2-l1": () => "the qcow2's L1 table",
  "qcow2-l2": ({ index }) => `L2 table ${index} of the qcow2`,
  "qcow2-refcount-table": () => "the qcow2's refcount table",
  "qcow2-refcount-block": ({ index }) => `refcount block ${index} of the qcow2`,
  "qcow2-bitmap-directory": () => "the qcow2's bitmap directory",
  "qcow2-bitmap-table": ({ bitmap }) => `the table of bitmap ${bitmap} of the qcow2`,
  "qcow2-bitmap-data": ({ bitmap, index }) => `cluster ${index} of bitmap ${bitmap} of the qcow2`,
  "qcow2-cluster": ({ block }) => `cluster ${block} of the qcow2's disk`,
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

const WORDS = {
  // The status line.
  ready: () => "Ready.",
  "drop-unread": () => "The browser did not hand over the files of this drop, as it does not to a page opened from a file: " +
    "choose them with the buttons instead, a folder with the folder button.",
  "cannot-run": ({ reason }) => `This browser cannot run the converter: ${reason}`,
  converting: ({ names }) => `Converting with ${names.join(" and ")}…`,
  finished: ({ failures, checks, summaries }) => {
    const counts = [failures ? counted(failures, "failure", "failures") : "", checks ? counted(checks, "run to check", "runs to check") : ""];
    const head = failures || checks ? `Finished: ${counts.filter(Boolean).join(", ")}.` : "Done.";
    return `${head} ${summaries.join(" ")}`;
  },
  "two-named": ({ name }) => `Two of these files are named ${name}: choose the files of one driver set, from one folder.`,
  "folder-two-named": ({ folder, name }) =>
    `Two files in ${folder} are named ${name}: which one is meant cannot be told, so that set is not converted.`,
  "none-of-these": ({ drivers, chosen, more }) =>
    `Nothing to convert in ${chosen.join(", ")}${more ? ` and ${counted(more, "more file", "more files")}` : ""}: ` +
    `the page wants ${drivers.join(" or ")} with egahires.grb and cga.lgo, or a zip, a disk image or a folder that holds them.`,
  "selection-failed": ({ why }) => `Nothing was converted: ${say(why)}.`,
  "worker-stopped": ({ reason }) => `the page's worker stopped (${reason})`,
  "no-such-action": ({ action }) => `the page's worker knows no request "${action}"`,
  fault: ({ reason }) => `the page met a fault of its own (${reason})`,
  "run-summary-line": ({ program, where: at, summary }) => `${program}${at ? ` in ${at}` : ""}: ${summary}`,

  // The results, and the files of each run.
  results: () => "Results",
  "run-report": ({ program, where: at }) => `${program} report${at ? `, ${at}` : ""}`,
  "files-before-failure": () => "The run stopped at a failure. These files were written before it; the set is incomplete:",
  "file-before-failure": ({ name }) => `${name} (written before the failure)`,
  "files-not-converted": () =>
    "The run wrote these files, but from a file that is not the driver: they hold no 800×600 driver, so do not install them:",
  "file-not-converted": ({ name }) => `${name} (not converted)`,
  "all-three-in": ({ name }) => `All three in ${name}`,
  "both-programs-files": () => "Both programs' files",
  "all-six-in": ({ name }) => `All six in ${name}`,

  // Progress.
  reading: ({ name }) => `Reading ${name}…`,
  checking: ({ name, volume }) => `Checking ${name}${volume ? `, ${volume}` : ""}…`,
  "reading-set": ({ name, set }) => `Reading the set in ${name}: ${set}…`,
  writing: ({ name }) => `Writing the new files into ${name}…`,

  // A run.
  "run-summary": ({ announced, applied, entries, status, failure, verdict, driver, missing }) => {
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
  "too-many-files": ({ most }) => `More than ${most} of these files are named like the driver set.`,
  "too-large-together": () => "These files are too large for this page together.",
  "file-unreadable": ({ name, error }) => `${name} could not be read (${error}).`,
  "file-too-large": ({ name }) => `${name} is too large for this page.`,
  "run-failed": ({ reason }) => `The run failed: ${reason}`,

  // Containers, and what became of them.
  "base-unreadable": ({ name, base, why }) => `${name} cannot be read through its base ${base}: ${base} is ${say(why)}.`,
  "not-fat-image": ({ name }) => `${name} is no FAT disk image this page can read.`,
  "container-unreadable": ({ name, why }) => `${name} is ${say(why)}.`,
  "disk-unreadable": ({ name, why }) => `${name} cannot be read: ${say(why)}.`,
  "volume-unreadable": ({ name, volume, why }) => `${name}${volume ? `, ${volume},` : ""} cannot be read: ${say(why)}.`,
  "read-fault": ({ name, why }) => `${name} could not be read: ${say(why)}.`,
  "page-fault": ({ name, reason }) => `${name} could not be read: the page met a fault of its own (${reason}).`,
  "no-driver-set": ({ name, drivers }) => `No driver set in ${name}: no folder in it holds ${drivers.join(" or ")}.`,
  "no-driver-set-images": ({ name, drivers, images }) =>
    `No driver set in ${name}: no folder in it holds ${drivers.join(" or ")}. It holds ` +
    `${images.length === 1 ? `the disk image ${images[0]}` : `${images.length} disk images (${images.slice(0, 3).join(", ")}${images.length > 3 ? ", …" : ""})`}, ` +
    `which this page does not open inside a zip: unzip ${images.length === 1 ? "it and choose it" : "them and choose them"}.`,
  "nothing-converted": ({ name }) => `Nothing in ${name} was converted.`,
  "partial-written": ({ program, set }) =>
    `${program} in ${set} did not find every pattern; its files are written, but the new driver may not work.`,
  "not-driver-unwritten": ({ program, set, driver }) =>
    `${set}: ${driver.toUpperCase()} is not the driver ${program} converts, so its files are not written into the image.`,
  "no-run-wrote-all": ({ name }) => `Nothing is written into ${name}: no run wrote all three files.`,
  "no-driver-made": ({ name }) => `Nothing is written into ${name}: no run made a driver from its files.`,
  "nothing-written": ({ name, why }) => `Nothing is written into ${name}: ${joined(why)}. ${TAKE}`,
  "copy-not-offered": ({ name, why }) => `The copy of ${name} is not offered: ${joined(why)}. ${TAKE}`,
  "copy-not-made": ({ name, why }) => `The copy of ${name} is not offered: ${say(why)}. ${TAKE}`,
  "copy-fault": ({ name, reason }) => `The copy of ${name} is not offered: the page met a fault of its own (${reason}). ${TAKE}`,
  "bundle-offered": ({ copy, name, folders }) =>
    `${copy}: ${name} with the new files in ${folders.map((f) => (f === "" ? "its top folder" : f)).join(", ")}, every other file as it was.`,
  "bundle-unreadable": ({ name }) => `The copy of ${name} is not offered: its central directory cannot be read again. ${TAKE}`,
  "bundle-too-large": ({ name }) => `The copy of ${name} is not offered: it would be larger than a zip without zip64 records can be. ${TAKE}`,
  "copy-offered": ({ copy, name, folders }) => `${copy}: ${name} with the new files written into ${folders.join(", ")}.`,
  "set-ambiguous": ({ count, folder, name, volume, setName }) =>
    `${count} files in ${folderShown(folder)} of ${name}${where(volume)} answer to ${setName}: ` +
    "which one is meant cannot be told, so that set is not converted.",
  "run-place": ({ name, set }) => (set ? `${name}: ${set}` : name),
  "set-place": ({ volume, folder }) => `${volume ? `${volume}: ` : ""}${folderShown(folder)}`,
  notes: ({ notes }) => notes.map(say).join(" "),
  "set-damaged": ({ name, path, why }) => `${name}: ${path} is damaged (${say(why)}): no run uses it.`,
  "target-ambiguous": ({ count, folder, name, volume, target }) =>
    `The new files cannot be written: ${count} files in ${folderShown(folder)} of ${name}${where(volume)} answer to ${target}, ` +
    `and which one to replace cannot be told. ${TAKE}`,
  "target-folder": ({ folder, name, volume, target }) =>
    `The new files cannot be written: ${target} in ${folderShown(folder)} of ${name}${where(volume)} is a folder. ${TAKE}`,
  "target-read-only": ({ folder, name, volume, target }) =>
    `The new files cannot be written: ${target} in ${folderShown(folder)} of ${name}${where(volume)} is read-only. ${TAKE}`,
  "root-full": ({ name }) => `The new files cannot be written: the root folder of ${name} has no free entry. ${TAKE}`,
  "no-room": ({ name, volume, needed, free }) =>
    `The new files do not fit on ${name}${where(volume)}: they need ${sizeShown(needed)}, and ${sizeShown(free)} ${free === 1 ? "is" : "are"} free there. ` +
    `Make room on it (delete what it does not need, in an emulator or with mtools), then choose it again, or ${TAKE[0].toLowerCase()}${TAKE.slice(1)}`,

  // Zips.
  "zip-unreadable": ({ name, reason }) => `${name} is no .zip archive this page can read (${reason}).`,
  "zip-damaged": ({ name, why }) => `${name} is damaged: ${say(why)}.`,
  "zip-damaged-at": ({ name, entry, reason }) => `${name} is damaged at ${entry} (${reason}).`,
  "zip-unpacks-otherwise": ({ name, entry, got, said }) => `${name} is damaged at ${entry} (it unpacks to ${got} bytes, not ${said}).`,
  "zip-encrypted": ({ name, entry }) => `${entry} in ${name} is encrypted.`,
  "zip-too-large": ({ name, entry }) => `${entry} in ${name} is too large for this page.`,
  "zip-two-named": ({ name, folder, file }) =>
    `Two files in ${name}${folder ? ` ${folder}` : ""} are named ${file}: which one is meant cannot be told, so that set is not converted.`,
  "zip64-record-outside": () => "its zip64 end record lies outside it",
  "zip64-record-damaged": () => "its zip64 end record is damaged",
  "zip-disks": ({ count, onDisk }) => `its end record counts ${count} entries in all but ${onDisk} on this disk`,
  "zip-directory-too-large": ({ size }) => `its end record gives its central directory ${size} bytes, more than lie before the record`,
  "zip-directory-size": ({ size }) => `its central directory is not the ${size} bytes its end record says`,
  "zip-count": ({ count, held }) => `its end record counts ${count} entries, but its central directory holds ${held}`,

  // Why a disk, a partition or a volume cannot be read, or not written.
  "browser-unreadable": ({ error }) => `the browser could not read it (${error})`,
  "browser-short": ({ wanted, got, at }) => `the browser gave ${got} of the ${wanted} bytes asked for at byte ${at}`,
  "read-past-end": ({ offset }) => `a read past the end of the disk (${offset})`,
  "read-past-copy": ({ offset }) => `a read past the end of the copy (${offset})`,
  "write-not-whole": ({ offset }) => `a write that is not whole sectors of the disk (${offset})`,
  "two-writes": ({ sector }) => `two writes to sector ${sector} of the file`,
  "smaller-than-sector": () => "it is smaller than one sector",
  gpt: () => "it is a GPT disk, and this page reads only MBR partitions",
  "past-image-end": ({ number }) => `partition ${number} runs past the end of the image`,
  "chain-broken": () => "its chain of logical drives is broken",
  "outside-extended": ({ owner }) => `${ownerName(owner)} lies outside the extended partition`,
  overlap: ({ first, second, sector, inFile }) =>
    `${ownerName(first)} and ${ownerName(second)} overlap at sector ${sector}${inFile ? " of the file" : ""}`,
  "vhd-unaligned": () => `a VHD that does not end on a whole sector`,
  "vhd-footer-damaged": () => `a VHD whose footer is damaged`,
  "vhd-differencing": () => `a differencing VHD, which needs its parent: choose the parent instead`,
  "vhd-unknown": () => `a VHD of a kind this page cannot read`,
  "vhd-fixed-short": () => `a fixed VHD shorter than its disk`,
  "vhd-header-damaged": () => `a dynamic VHD whose header is damaged`,
  "vhd-table-outside": () => `a dynamic VHD whose block table lies outside it`,
  "vhd-table-past-end": () => `a dynamic VHD whose block table points past its end`,
  "vhd-block-early": ({ block }) => `block ${block} of the VHD lies before the end of its header and block table`,
  "vhd-header-checksum": () => "its header is damaged (its checksum is wrong)",
  "vhd-footer-copy": () => "its footer and the copy of it at its start differ",
  "szdd-method": () => "it is compressed in a way COMPRESS did not write",
  "szdd-too-large": () => "it expands to more than this page can hold",
  "szdd-ends-early": () => "its compressed data ends early",
  "szdd-longer": ({ length }) => `its compressed data holds more than the ${counted(length, "byte", "bytes")} its header gives`,
  "szdd-not": ({ name, stands }) => `${name} is not a file compressed by COMPRESS, so it cannot stand for ${stands}`,
  "szdd-other-name": ({ name, stands, letter }) => `${name} expands to a name ending in ${letter}, not to ${stands}`,
  "szdd-damaged": ({ name, why }) => `${name} cannot be expanded: ${say(why)}`,
  "szdd-unreadable": ({ name, error }) => `${name} could not be read (${error})`,
  "set-not-expanded": ({ name, set, why }) => `${set ? `${name}: ${set}` : name}: ${say(why)}, so that set is not converted.`,
  "overlay-loop": () => "a disk laid over itself, through a chain of overlays",
  "not-a-base": () => "no disk an overlay can be laid over",
  "vdi-damaged": () => `a VDI whose header is damaged`,
  "vdi-version": ({ version }) => `a VDI of version ${version >>> 16}.${version & 0xffff}, which this page cannot read`,
  "vdi-differencing": () =>
    `a differencing VDI (a snapshot), which needs its parent: choose the parent, or a clone of the disk`,
  "vdi-unknown": ({ type }) => `a VDI of a kind this page cannot read (type ${type})`,
  "vdi-map-outside": () => `a VDI whose block map lies outside its header's bounds`,
  "vdi-short": () => `a VDI shorter than its allocated blocks`,
  "vdi-map-past-end": ({ block }) => `a VDI whose map points block ${block} past its allocated blocks`,
  "vdi-sector-size": ({ bytes }) => `a VDI whose sectors are ${bytes} bytes, not 512`,
  "vdi-length": () => "its length is not where its allocated blocks end",
  "vdi-fixed-hole": () => "it is a fixed VDI with blocks not allocated",
  "qcow2-damaged": () => `a qcow2 whose header is damaged`,
  "qcow2-version": ({ version }) => `a qcow of version ${version}, which this page cannot read`,
  "qcow2-overlay": ({ base }) =>
    `a qcow2 overlay on ${base}, which needs its base: choose ${base} with it`,
  "qcow2-base-format": ({ base, format, kind }) =>
    `a qcow2 overlay that names its base ${base} as ${format}, but the ${base} chosen is a ` +
    `${kind === "raw" ? "raw disk" : FORMATS[kind]}: choose the base it was made on`,
  "qcow2-encrypted": () => `an encrypted qcow2, which this page cannot read`,
  "qcow2-features": () => `a qcow2 that needs features this page does not know`,
  "qcow2-subclusters": () =>
    `a qcow2 whose clusters are split in subclusters (extended_l2), which this page does not write: convert it with qemu-img convert -O qcow2 first`,
  "qcow2-table-outside": () => `a qcow2 whose tables lie outside it`,
  "qcow2-zstd": () =>
    `a qcow2 whose clusters are compressed with zstd, which this page does not read: convert it with qemu-img convert -O qcow2 first`,
  "qcow2-packed-damaged": ({ block }) => `the compressed data of cluster ${block} of its disk is damaged or ends early`,
  "qcow2-cluster-outside": ({ block }) => `a qcow2 whose table points cluster ${block} of its disk outside it`,
  "qcow2-corrupt": () => "QEMU marked it corrupt",
  "qcow2-dirty": () => "it was not closed cleanly, so its reference counts may be wrong: let QEMU open and close it, or run qemu-img check -r all",
  "qcow2-snapshots": ({ count }) => `it holds ${count} internal ${count === 1 ? "snapshot" : "snapshots"}, whose clusters a write must not touch`,
  "qcow2-refcounts": () => "its reference counts are wrong or its clusters shared",
  "qcow2-refcount-table-full": () => "its refcount table has no room for the new clusters",
  "vmdk-damaged": () => `a VMDK whose header is damaged`,
  "vmdk-version": ({ version }) => `a VMDK of version ${version}, which this page cannot read`,
  "vmdk-stream": () =>
    "it is a stream-optimized VMDK, a form written only as a whole stream: convert it with qemu-img convert -O vmdk, choose the copy, then convert that back",
  "vmdk-compression": ({ method }) => `a VMDK compressed by method ${method}, which this page does not read`,
  "vmdk-grain-damaged": ({ block }) => `the compressed data of grain ${block} of its disk is damaged or ends early`,
  "vmdk-extent": () =>
    `one extent of a VMDK kept in several files, which this page does not read: convert it with qemu-img convert -O vmdk first`,
  "vmdk-delta": () =>
    `a VMDK snapshot (a delta), which needs its parent: choose the parent, or a clone of the disk`,
  "vmdk-type": ({ type }) => `a VMDK of type ${type || "unknown"}, which this page does not read`,
  "vmdk-table-outside": () => `a VMDK whose grain tables lie outside it`,
  "vmdk-grain-outside": ({ block }) => `a VMDK whose table points grain ${block} outside it`,
  "vmdk-unclean": () => "it was not closed cleanly",
  "vmdk-redundant-differs": () => "its grain tables and their redundant copy differ",
  "vmdk-no-table": ({ block }) => `grain ${block} of the VMDK has no grain table to go in`,
  "vmdk-descriptor": ({ type, extents }) =>
    `the descriptor of a VMDK${type ? ` (${type})` : ""} whose disk lies in ${extents.join(", ")}: choose ${extents.length === 1 ? "it" : "them"} with the descriptor`,
  "vmdk-descriptor-kind": ({ type }) =>
    `the descriptor of a VMDK${type ? ` (${type})` : ""} kept in extents of a kind this page does not read: convert it with qemu-img convert -O vmdk first`,
  "vmdk-extent-offset": () => `the descriptor of a VMDK whose extents start inside their files, which this page does not read`,
  "vmdk-extent-short": ({ name, file }) => `${name} names ${file} for more sectors than it holds.`,
  vhdx: () => `a VHDX disk, which this page does not read: convert it with qemu-img convert -O vpc first`,
  qed: () => `a QED disk, which this page does not read: convert it with qemu-img convert -O qcow2 first`,
  exfat: () => "it is exFAT, which this page cannot read",
  "no-fat": () => "it holds no FAT file system",
  "sector-size": ({ bytes }) => `its sectors are ${bytes} bytes, not 512`,
  "boot-damaged": () => "its boot sector is damaged",
  "fat32-too-few": ({ clusters, bits }) =>
    `it is laid out as FAT32 but has only ${clusters} clusters, so DOS and Windows take it for FAT${bits} and cannot read it`,
  "fat16-too-many": ({ clusters }) =>
    `it is laid out as FAT12 or FAT16 but has ${clusters} clusters, so DOS and Windows take it for FAT32 and cannot read it`,
  "image-short": () => "the image is shorter than its file system",
  "partition-short": () => "its file system runs past the end of its partition",
  "fat-copies-differ": ({ count }) => `its ${count} FAT copies differ`,
  "item-damaged": ({ path, why }) => `${folderShown(path)} is damaged (${say(why)})`,
  "clusters-loop": () => "its clusters loop",
  "clusters-cross": ({ path }) => `its clusters cross those of ${folderShown(path)}`,
  "clusters-off-volume": () => "its clusters run off the volume",
  "clusters-beyond-image": () => "its clusters lie beyond the end of the image",
  "clusters-size": () => "its clusters do not match its size",
  "no-clusters": () => "it has no clusters",
  "nested-too-deep": () => "its folders nest too deep",

  // Why a copy is not proven.
  "bundle-unlisted": ({ reason }) => `it cannot be listed (${reason})`,
  "zip-entry-outside": ({ entry }) => `its entry ${entry} lies outside the archive`,
  "zip-entries-overlap": ({ first, second }) => `its entries ${first} and ${second} overlap`,
  "bundle-count": ({ count }) => `it holds ${count} entries, not the entries kept and the new files`,
  "bundle-entry-changed": ({ entry }) => `${entry} is not as it was`,
  "parts-out-of-order": () => "its parts do not follow each other",
  "taken-from-elsewhere": ({ from, to }) => `bytes ${from} to ${to} were taken from elsewhere in the file`,
  "file-size-changed": () => "the file changed its size",
  "disk-size-changed": () => "its disk changed its size",
  "owner-changed": ({ owner }) => `${ownerName(owner)} changed`,
  "unowned-changed": ({ sector, kind }) => `sector ${sector} of the file, which no part of the ${FORMATS[kind ?? "vhd"]} owns, changed`,
  "format-changed": ({ kind }) => `it is no longer the ${FORMATS[kind]} it was`,
  "block-moved": ({ block, kind }) => `the ${FORMATS[kind]}'s map moved block ${block} of its disk`,
  "block-inside": ({ block, kind }) => `block ${block} of the ${FORMATS[kind]}'s disk was put inside the file, not after it`,
  "appended-unowned": ({ sector, kind }) => `sector ${sector} of the file was appended, but nothing of the ${FORMATS[kind]} owns it`,
  "grew-more": ({ kind }) => `the ${FORMATS[kind]} grew by more than its new blocks`,
  "map-entry-changed": ({ block, kind }) => `the ${FORMATS[kind]}'s map changed its entry for block ${block}`,
  "table-entry-changed": ({ owner, entry }) => `${ownerName(owner)} changed its entry ${entry}`,
  "bitmap-cleared": ({ owner }) => `${ownerName(owner)} lost bits it had set`,
  "refcount-changed": ({ cluster }) => `the qcow2's reference count of cluster ${cluster} of the file is wrong`,
  "vhd-bitmap-dropped": ({ block }) => `a sector of block ${block} of the VHD was dropped from its bitmap`,
  "vhd-table-entry-changed": ({ block }) => `the VHD's block table changed its entry for block ${block}`,
  "vhd-no-longer-dynamic": () => "it is no longer a dynamic VHD",
  "vhd-grew-more": () => "the file grew by more than its new blocks",
  "vhd-block-inside": ({ block }) => `block ${block} of the VHD was put inside the file, not after it`,
  "sector-not-given": ({ sector, owner, volume }) =>
    `sector ${sector} of the disk (${ownerName(owner)}${volume ? ` in ${volume}` : ""}) changed, which the new files were not given`,
  "in-volume": ({ why, volume }) => `${joined(why)}${volume ? ` in ${volume}` : ""}`,
  "copy-unreadable": ({ why }) => `it is ${say(why)}`,
  "free-count-wrong": () => "its free cluster count is wrong",
  "item-gone": ({ path }) => `${path} is gone`,
  "item-changed": ({ path }) => `${path} changed`,
  "item-appeared": ({ path }) => `${path} appeared`,
  "target-count": ({ count, target }) => `${count} files answer to ${target}`,
  "target-not-short": ({ target }) => `${target} is not there under its 8.3 name`,
  "target-not-run": ({ target }) => `${target} is not the run's`,
};

// The words for `{ code, facts }`; a code without words is said as such,
// so that a missing row shows rather than hides.
export function say({ code, facts = {} }) {
  const words = WORDS[code];
  return words === undefined ? `(no words for ${code})` : words(facts);
}

export const codes = () => Object.keys(WORDS);
