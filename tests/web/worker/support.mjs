// What the worker's module tests share: readers over bytes and over a
// file, the words of a failure, a sparse volume and a damaged one.
import "../memory_blob.mjs";
import fs from "node:fs";
import path from "node:path";
import { diskOver, partsSize, readerOfParts } from "../../../web/worker/bytes/sectors.js";
import { openDisk, writeDisk } from "../../../web/worker/disk_copy/open_and_write.js";
import { baseContainer } from "../../../web/worker/multi_file.js";
import { sortSelection } from "../../../web/worker/sort_selection.js";
import { joined, say } from "../../../web/shared/words.js";
import { MB } from "../fixtures.mjs";
import { check, run, work } from "../harness.mjs";

export const SECTOR = 512;

// The names a disk's sets are found by, and its drivers, as the page asks.
export const NAMES_ON_DISK = {
  setNames: ["egahires.drv", "ibmps250.drv", "egahires.grb", "cga.lgo"],
  drivers: ["egahires.drv", "ibmps250.drv"],
};

export const readerOf = (bytes) => (offset, length) => new Uint8Array(bytes.subarray(offset, offset + length));

export const diskOf = (bytes) => diskOver(readerOf(bytes), bytes.length);

// The words of a code and its facts, or of a list of them; none for none.
export const words = (why) => (why === undefined || why === null ? why : joined(why));

export const damage = (volume) =>
  Object.fromEntries(volume.files.filter((f) => f.damaged).map((f) => [f.name, say(f.damaged)]));

// A FAT32 volume of `megabytes` in clusters of a sector, in a sparse file
// read where it lies, as hundreds of megabytes would be much to hold.
export function sparseVolume(name, megabytes) {
  const image = path.join(work, name);
  fs.rmSync(image, { force: true });
  fs.writeFileSync(image, "");
  fs.truncateSync(image, megabytes * MB);
  run("mkfs.fat", ["-F", "32", "-s", "1", image]);
  return image;
}

export const readerOfFile = (fd) => (offset, length) => {
  const bytes = new Uint8Array(length);
  fs.readSync(fd, bytes, 0, length, offset);
  return bytes;
};

// A child disk chosen with its parent (Files of `kind`), as a selection
// pairs them: the child alone is converted, opened over the parent, and
// `targets` written into its \DRIVERS. The copy's bytes, or null where a
// step failed, which its check, led by `what`, has said.
export async function childWritten(kind, parentFile, childFile, targets, what) {
  const sorted = await sortSelection([parentFile, childFile]);
  check(
    sorted.containers.length === 1 &&
      sorted.containers[0] === childFile &&
      sorted.companions.get(childFile)?.base === parentFile,
    `the ${what} with its parent: ${sorted.containers.map((f) => f.name)}`,
  );
  const backing = await baseContainer(parentFile, sorted.companions);
  const childBytes = new Uint8Array(await childFile.arrayBuffer());
  const read = readerOf(childBytes);
  const opened = await openDisk(read, childFile.name, childBytes.length, kind, { ...NAMES_ON_DISK, backing });
  const openedWhole = opened.sets?.length === 1 && opened.state.unwritable === undefined;
  if (!check(openedWhole, `the ${what} opened: ${words(opened.failure ?? opened.state?.unwritable)}`)) return null;
  const back = await writeDisk(
    opened.state,
    [{ volume: 0, path: "\\DRIVERS", shown: "\\DRIVERS", files: targets }],
    new Date(2026, 11, 24, 12),
  );
  if (!check(back.parts !== undefined, `the ${what} written: ${words(back.failure)}`)) return null;
  return Buffer.from(await readerOfParts(read, back.parts)(0, partsSize(back.parts)));
}
