// What the worker's module tests share: readers over bytes and over a
// file, the words of a failure, a sparse volume and a damaged one.
import "../memory_blob.mjs";
import fs from "node:fs";
import path from "node:path";
import { diskOver } from "../../../web/worker/bytes/sectors.js";
import { joined, say } from "../../../web/shared/words.js";
import { MB } from "../fixtures.mjs";
import { run, work } from "../harness.mjs";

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
