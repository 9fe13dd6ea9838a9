// A FAT volume's chains, its copies of the FAT and its type by the count of clusters.
//
//   node tests/web/worker/fat/fat_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../../memory_blob.mjs";
import fs from "node:fs";
import path from "node:path";
import { layoutOf, readVolume } from "../../../../web/worker/fat/fat_volume.js";
import { MB } from "../../fixtures.mjs";
import { check, named, run, work } from "../../harness.mjs";
import { SECTOR, readerOf, words, damage, sparseVolume, readerOfFile } from "../support.mjs";

// A floppy with three files, its chains then changed by hand.
async function floppyWith(edit) {
  const image = path.join(work, "floppy.img");
  fs.rmSync(image, { force: true });
  run("mformat", ["-C", "-f", "1440", "-i", image, "::"]);
  for (const [name, size] of [
    ["A.DAT", 5000],
    ["B.DAT", 700],
    ["C.DAT", 0],
  ]) {
    fs.writeFileSync(path.join(work, name), Buffer.alloc(size, name.charCodeAt(0)));
    run("mcopy", ["-i", image, path.join(work, name), `::/${name}`]);
  }
  const bytes = fs.readFileSync(image);
  const chain = (name) =>
    [
      ...run("mshowfat", ["-i", image, `::/${name}`])
        .toString()
        .matchAll(/<(\d+)(?:-(\d+))?>/g),
    ].flatMap(([, a, b]) => Array.from({ length: Number(b ?? a) - Number(a) + 1 }, (_, k) => Number(a) + k));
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

// The FAT type by the count of clusters alone, at both boundaries, and a
// layout whose fields and size disagree named for what it is.
function bootSector(clusters, fat32Fields) {
  const boot = Buffer.alloc(SECTOR);
  const rootEntries = fat32Fields ? 0 : 512;
  boot[0] = 0xeb;
  boot.writeUInt16LE(SECTOR, 11);
  boot[13] = 1;
  boot.writeUInt16LE(fat32Fields ? 32 : 1, 14);
  boot[16] = 2;
  boot.writeUInt16LE(rootEntries, 17);
  const fatSectors = Math.ceil(((clusters + 2) * 4) / SECTOR);
  if (fat32Fields) boot.writeUInt32LE(fatSectors, 36);
  else boot.writeUInt16LE(fatSectors, 22);
  const total = boot.readUInt16LE(14) + 2 * fatSectors + (rootEntries * 32) / SECTOR + clusters;
  boot.writeUInt32LE(total, 32);
  boot.writeUInt32LE(2, 44);
  return { boot, total };
}

await named("A floppy's chains changed by hand", async () => {
  for (const [what, edit, damaged, unwritable] of [
    ["a whole volume", () => {}, {}, undefined],
    [
      "a chain that loops",
      ({ chain, set }) => set(chain("A.DAT").at(-1), chain("A.DAT")[0]),
      { "A.DAT": "its clusters loop" },
    ],
    [
      "a chain that runs into another",
      ({ chain, set }) => set(chain("A.DAT").at(-1), chain("B.DAT")[0]),
      { "A.DAT": "its clusters cross those of \\B.DAT", "B.DAT": "its clusters cross those of \\A.DAT" },
    ],
    [
      "a chain that leaves the volume",
      ({ chain, set }) => set(chain("A.DAT")[1], 4000),
      { "A.DAT": "its clusters run off the volume" },
    ],
    [
      "a chain shorter than its file",
      ({ chain, set }) => set(chain("A.DAT")[1], 0xfff),
      { "A.DAT": "its clusters do not match its size" },
    ],
    [
      "FAT copies that differ",
      ({ bytes }) => {
        bytes[10 * SECTOR + 40] ^= 1;
      },
      {},
      "its 2 FAT copies differ",
    ],
  ]) {
    const volume = await floppyWith(edit);
    check(
      JSON.stringify(damage(volume)) === JSON.stringify(damaged),
      `${what}: damaged ${JSON.stringify(damage(volume))}`,
    );
    const expected = unwritable ?? (Object.keys(damaged).length > 0 ? /is damaged/ : undefined);
    check(
      expected instanceof RegExp ? expected.test(words(volume.unwritable)) : words(volume.unwritable) === expected,
      `${what}: unwritable ${words(volume.unwritable)}`,
    );
  }
  const volume = await floppyWith(() => {});
  const a = volume.files.find((f) => f.name === "A.DAT");
  check(Buffer.from(await volume.read(a)).equals(Buffer.alloc(5000, 0x41)), "a whole volume: A.DAT reads otherwise");
});

// A FAT's second copy is compared a piece of 4 MB at a time: a difference
// past the first piece shows as one in the first does.
await named("FAT copies that differ past their first piece", async () => {
  const image = sparseVolume("wide-fat.img", 600);
  const fd = fs.openSync(image, "r+");
  const fromFile = readerOfFile(fd);
  const volume = { offset: 0, size: 600 * MB, where: "" };
  const whole = await readVolume(fromFile, volume);
  check(
    whole.unwritable === undefined && whole.fatSectors * SECTOR > 4.2 * MB,
    `a wide FAT: ${whole.fatSectors} sectors, ${words(whole.unwritable)}`,
  );
  const past = (whole.fatStart + whole.fatSectors) * SECTOR + Math.round(4.1 * MB);
  fs.writeSync(fd, Uint8Array.of(fromFile(past, 1)[0] ^ 1), 0, 1, past);
  const differ = await readVolume(fromFile, volume);
  check(
    words(differ.unwritable) === "its 2 FAT copies differ",
    `a wide FAT's copies that differ past 4 MB: ${words(differ.unwritable)}`,
  );
  fs.closeSync(fd);
  fs.rmSync(image);
});

await named("The FAT type by the count of clusters", async () => {
  for (const [clusters, fat32Fields, bits, unreadable] of [
    [4084, false, 12],
    [4085, false, 16],
    [65524, false, 16],
    [65525, true, 32],
    [
      60000,
      true,
      undefined,
      "it is laid out as FAT32 but has only 60000 clusters, so DOS and Windows take it for FAT16 and cannot read it",
    ],
    [
      65525,
      false,
      undefined,
      "it is laid out as FAT12 or FAT16 but has 65525 clusters, so DOS and Windows take it for FAT32 and cannot read it",
    ],
  ]) {
    const { boot, total } = bootSector(clusters, fat32Fields);
    const layout = layoutOf(boot, total, false);
    check(
      layout.bits === bits &&
        words(layout.failure) === unreadable &&
        (bits === undefined || layout.clusters === clusters),
      `${clusters} clusters: ${JSON.stringify(layout)}`,
    );
  }
});
