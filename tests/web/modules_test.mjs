// The worker's modules on bytes, in Node, without a browser: partitions,
// the FAT check, the written sectors over a disk, VHD in and out, and zip
// entry names. Images come from mtools, mkfs.fat and qemu-img, or are
// written here byte by byte where no tool makes them.
//
//   node tests/web/modules_test.mjs
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { entryPath } from "../../web/archive.js";
import { blobOf, diskOver, readVolume, volumesOf } from "../../web/disk.js";
import { vhdChecksum, vhdDisk } from "../../web/vhd.js";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "mkvesa-modules-"));
let failures = 0;
let cases = 0;
function check(condition, what) {
  cases++;
  if (!condition) {
    failures++;
    console.error(`FAIL: ${what}`);
  }
}
function run(command, args) {
  const result = spawnSync(command, args, { stdio: ["ignore", "pipe", "pipe"] });
  if (result.status !== 0) throw new Error(`${command} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout.toString();
}
const SECTOR = 512;
const readerOf = (bytes) => (offset, length) => new Uint8Array(bytes.subarray(offset, offset + length));
const diskOf = (bytes) => diskOver(readerOf(bytes), bytes.length);

// An MBR with the entries given as [type, start, count], on a disk of `sectors`.
function mbr(sectors, entries, extra = () => {}) {
  const bytes = Buffer.alloc(sectors * SECTOR);
  entries.forEach(([type, start, count], k) => {
    bytes[446 + 16 * k + 4] = type;
    bytes.writeUInt32LE(start, 446 + 16 * k + 8);
    bytes.writeUInt32LE(count, 446 + 16 * k + 12);
  });
  bytes[510] = 0x55;
  bytes[511] = 0xaa;
  extra(bytes);
  return bytes;
}

// Partition tables: what volumes they give and what they forbid.
for (const [what, bytes, volumes, unwritable, unreadable] of [
  ["two partitions apart", mbr(300, [[6, 10, 100], [6, 110, 100]]), ["partition 1", "partition 2"], undefined],
  ["two entries for one range", mbr(300, [[0x0c, 10, 100], [0x0c, 10, 100]]), ["partition 1"], undefined],
  ["one inside the other", mbr(300, [[6, 10, 200], [6, 50, 20]]), ["partition 1", "partition 2"],
    "partition 2 overlaps partition 1"],
  ["one past the end", mbr(300, [[6, 10, 100], [6, 200, 200]]), ["partition 1"], "partition 2 runs past the end of the image"],
  ["a GPT disk", mbr(300, [[0xee, 1, 299]]), [], undefined, "it is a GPT disk, and this page reads only MBR partitions"],
  ["logical drives in a chain", mbr(400, [[6, 10, 50], [5, 100, 300]], (b) => {
    b.set(mbr(1, [[6, 10, 40], [5, 100, 100]]), 100 * SECTOR);
    b.set(mbr(1, [[0x0b, 10, 50]]), 200 * SECTOR);
  }), ["partition 1", "partition 5", "partition 6"], undefined],
  ["a chain of logical drives that loops", mbr(400, [[5, 100, 300]], (b) => {
    b.set(mbr(1, [[6, 10, 40], [5, 0, 100]]), 100 * SECTOR);
  }), ["partition 5"], "its chain of logical drives is broken"],
]) {
  const found = volumesOf(diskOf(bytes));
  check(JSON.stringify(found.volumes.map((v) => v.where)) === JSON.stringify(volumes), `${what}: ${JSON.stringify(found)}`);
  check(found.unwritable === unwritable, `${what}: unwritable ${found.unwritable}`);
  check(found.unreadable === unreadable, `${what}: unreadable ${found.unreadable}`);
}

// A floppy with three files, its chains then changed by hand.
function floppyWith(edit) {
  const image = path.join(work, "floppy.img");
  fs.rmSync(image, { force: true });
  run("mformat", ["-C", "-f", "1440", "-i", image, "::"]);
  for (const [name, size] of [["A.DAT", 5000], ["B.DAT", 700], ["C.DAT", 0]]) {
    fs.writeFileSync(path.join(work, name), Buffer.alloc(size, name.charCodeAt(0)));
    run("mcopy", ["-i", image, path.join(work, name), `::/${name}`]);
  }
  const bytes = fs.readFileSync(image);
  const chain = (name) => [...run("mshowfat", ["-i", image, `::/${name}`]).matchAll(/<(\d+)(?:-(\d+))?>/g)]
    .flatMap(([, a, b]) => Array.from({ length: Number(b ?? a) - Number(a) + 1 }, (_, k) => Number(a) + k));
  // FAT12 entries of both copies, the first at sector 1, 9 sectors each.
  const set = (cluster, value) => {
    for (const fat of [SECTOR, 10 * SECTOR]) {
      const at = fat + cluster + (cluster >> 1);
      const w = bytes.readUInt16LE(at);
      bytes.writeUInt16LE(cluster & 1 ? (w & 0x000f) | (value << 4) : (w & 0xf000) | value, at);
    }
  };
  edit({ bytes, chain, set });
  return readVolume(readerOf(bytes), { offset: 0, size: bytes.length, where: "" });
}
const damage = (volume) => Object.fromEntries(volume.files.filter((f) => f.damaged).map((f) => [f.name, f.damaged]));
for (const [what, edit, damaged, unwritable] of [
  ["a whole volume", () => {}, {}, undefined],
  ["a chain that loops", ({ chain, set }) => set(chain("A.DAT").at(-1), chain("A.DAT")[0]),
    { "A.DAT": "its clusters loop" }],
  ["a chain that runs into another", ({ chain, set }) => set(chain("A.DAT").at(-1), chain("B.DAT")[0]),
    { "A.DAT": "its clusters cross those of \\B.DAT", "B.DAT": "its clusters cross those of \\A.DAT" }],
  ["a chain that leaves the volume", ({ chain, set }) => set(chain("A.DAT")[1], 4000),
    { "A.DAT": "its clusters run off the volume" }],
  ["a chain shorter than its file", ({ chain, set }) => set(chain("A.DAT")[1], 0xfff),
    { "A.DAT": "its clusters do not match its size" }],
  ["FAT copies that differ", ({ bytes }) => { bytes[10 * SECTOR + 40] ^= 1; }, {}, "its two FAT copies differ"],
]) {
  const volume = floppyWith(edit);
  check(JSON.stringify(damage(volume)) === JSON.stringify(damaged), `${what}: damaged ${JSON.stringify(damage(volume))}`);
  const expected = unwritable ?? (Object.keys(damaged).length > 0 ? /is damaged/ : undefined);
  check(expected instanceof RegExp ? expected.test(volume.unwritable) : volume.unwritable === expected,
    `${what}: unwritable ${volume.unwritable}`);
}
{
  const volume = floppyWith(() => {});
  const a = volume.files.find((f) => f.name === "A.DAT");
  check(Buffer.from(volume.read(a)).equals(Buffer.alloc(5000, 0x41)), "a whole volume: A.DAT reads otherwise");
}

// Written sectors lie over the file's bytes, and the Blob given back is the
// file's ranges with them between.
{
  const original = Buffer.alloc(8 * SECTOR, 0x11);
  const disk = diskOf(original);
  disk.write(2 * SECTOR, new Uint8Array(2 * SECTOR).fill(0x22));
  disk.write(6 * SECTOR, new Uint8Array(SECTOR).fill(0x33));
  const expected = Buffer.from(original);
  expected.fill(0x22, 2 * SECTOR, 4 * SECTOR);
  expected.fill(0x33, 6 * SECTOR, 7 * SECTOR);
  check(Buffer.from(disk.read(SECTOR + 100, 6 * SECTOR)).equals(expected.subarray(SECTOR + 100, 7 * SECTOR + 100)),
    "a read across written sectors");
  check(Buffer.from(disk.readOriginal(0, 8 * SECTOR)).equals(original), "the original under written sectors");
  const back = Buffer.from(await blobOf(new Blob([original]), disk).arrayBuffer());
  check(back.equals(expected), "the Blob given back");
  let refused = false;
  try {
    disk.write(100, new Uint8Array(SECTOR));
  } catch {
    refused = true;
  }
  check(refused, "a write that is not whole sectors is refused");
}

// A dynamic VHD written into a block it had not allocated: the copy reads
// back through its own table, and qemu-img reads it as the same disk.
{
  const raw = path.join(work, "disk.raw");
  const vhd = path.join(work, "disk.vhd");
  fs.writeFileSync(raw, Buffer.alloc(8 << 20));
  fs.writeFileSync(raw, Buffer.from("first block"), { flag: "r+" });
  run("qemu-img", ["convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic", raw, vhd]);
  const bytes = fs.readFileSync(vhd);
  check(vhdChecksum(bytes.subarray(bytes.length - 512)) === bytes.readUInt32BE(bytes.length - 512 + 64), "the footer's checksum");
  const disk = vhdDisk(readerOf(bytes), bytes.length, "disk.vhd");
  const sector = new Uint8Array(SECTOR).fill(0x5a);
  disk.write(3 << 20, sector);
  disk.write(0, sector);
  const copy = Buffer.from(await disk.blobOf(new Blob([bytes])).arrayBuffer());
  check(copy.length > bytes.length, "a dynamic VHD grows by the block it needed");
  const again = vhdDisk(readerOf(copy), copy.length, "copy.vhd");
  check(Buffer.from(again.read(3 << 20, SECTOR)).equals(Buffer.from(sector)), "the new block reads back");
  fs.writeFileSync(path.join(work, "copy.vhd"), copy);
  run("qemu-img", ["convert", "-f", "vpc", "-O", "raw", path.join(work, "copy.vhd"), path.join(work, "copy.raw")]);
  const flat = fs.readFileSync(path.join(work, "copy.raw"));
  check(flat.subarray(3 << 20, (3 << 20) + SECTOR).equals(Buffer.from(sector)) &&
    flat.subarray(0, SECTOR).equals(Buffer.from(sector)) && flat.subarray(SECTOR, 2 * SECTOR).equals(Buffer.alloc(SECTOR)),
  "qemu-img reads the copy as the disk written");
}

// Zip entry names: the folder and name a set is matched by.
for (const [name, folder, file] of [
  ["egahires.drv", "", "egahires.drv"],
  ["/egahires.drv", "", "egahires.drv"],
  ["./backup/EGAHIRES.DRV", "backup", "EGAHIRES.DRV"],
  ["backup\\Drivers\\cga.lgo", "backup/Drivers", "cga.lgo"],
  ["//\\./x/cga.lgo", "x", "cga.lgo"],
]) {
  const found = entryPath(name);
  check(found.folder === folder && found.name === file, `${name}: ${JSON.stringify(found)}`);
}

fs.rmSync(work, { recursive: true, force: true });
console.log(`${cases} checks of the worker's modules: ${failures} failures`);
process.exit(failures === 0 ? 0 : 1);
