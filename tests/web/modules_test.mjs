// The worker's modules on bytes, in Node, without a browser: partitions,
// the FAT check and its layout at the boundaries of the FAT types, the
// written sectors over a disk, VHD in and out, the writer at its edges, the
// proof against copies changed where the new files were not given, and zip
// entry names. Images come from mtools, mkfs.fat and qemu-img, or are
// written here byte by byte where no tool makes them.
//
//   node tests/web/modules_test.mjs
import "./memory_blob.mjs";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { entryPath, zipDirectory } from "../../web/worker/archives/archive.js";
import { aheadOfRawDisk, openDisk, writeDisk } from "../../web/worker/disk_copy/open_and_write.js";
import { layoutOf, readVolume } from "../../web/worker/fat/fat_volume.js";
import { partitionsOf } from "../../web/worker/partitions.js";
import { blockChanges } from "../../web/worker/formats/block_map.js";
import { FILE_FORMATS, containerOf } from "../../web/worker/formats/containers.js";
import { ownerMap } from "../../web/worker/bytes/owner_map.js";
import { proveCopy } from "../../web/worker/disk_copy/proof.js";
import {
  aheadReader,
  blobOfParts,
  bytesOf,
  diskOver,
  mayReadBlobs,
  partsSize,
  readAhead,
  readBlobsThrough,
  readerOfParts,
  writtenParts,
} from "../../web/worker/bytes/sectors.js";
import { vhdChecksum, vhdContainer } from "../../web/worker/formats/vhd.js";
import { expandSzdd, expandedSet } from "../../web/worker/archives/szdd.js";
import { baseContainer, flatCopy, placeNamed } from "../../web/worker/multi_file.js";
import { convertSelection } from "../../web/worker/run_selection.js";
import { sortSelection, wantedFiles } from "../../web/worker/sort_selection.js";
import { readPlan } from "./read_plan.mjs";
import { channelTo, serve } from "../../web/shared/channel.js";
import * as wordsTable from "../../web/shared/words.js";
import { codes, joined, ownerKinds, say } from "../../web/shared/words.js";
import {
  MB,
  diskImageOf,
  dynamicVhdOf,
  vhdChainDisk,
  hardDisk,
  keepBytes,
  others,
  overlappingZip,
  setIn,
  storedZip,
  withLongName,
} from "./fixtures.mjs";
import { bundleCopy } from "../../web/worker/archives/bundle.js";
import {
  check,
  checkCount,
  expectOnVolume,
  failureCount,
  fillVolume,
  named,
  floppy,
  fsckClean,
  inFolder,
  run,
  sample,
  upper,
  without,
  work,
} from "./harness.mjs";

const SECTOR = 512;
const readerOf = (bytes) => (offset, length) => new Uint8Array(bytes.subarray(offset, offset + length));
const diskOf = (bytes) => diskOver(readerOf(bytes), bytes.length);
// The words of a code and its facts, or of a list of them; none for none.
const words = (why) => (why === undefined || why === null ? why : joined(why));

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
await named("Partition tables", async () => {
  for (const [what, bytes, volumes, unwritable, unreadable] of [
    [
      "two partitions apart",
      mbr(300, [
        [6, 10, 100],
        [6, 110, 100],
      ]),
      ["partition 1", "partition 2"],
      undefined,
    ],
    [
      "two entries for one range",
      mbr(300, [
        [0x0c, 10, 100],
        [0x0c, 10, 100],
      ]),
      ["partition 1"],
      undefined,
    ],
    [
      "one inside the other",
      mbr(300, [
        [6, 10, 200],
        [6, 50, 20],
      ]),
      ["partition 1", "partition 2"],
      "partition 1 and partition 2 overlap at sector 50",
    ],
    [
      "one over the MBR",
      mbr(300, [[6, 0, 100]]),
      ["partition 1"],
      "the partition table and partition 1 overlap at sector 0",
    ],
    [
      "an extended partition whose first record lies in partition 1",
      mbr(
        400,
        [
          [6, 10, 200],
          [5, 100, 300],
        ],
        (b) => {
          b.set(mbr(1, [[6, 150, 40]]), 100 * SECTOR);
        },
      ),
      ["partition 1", "partition 5"],
      "partition 1 and the table of the extended partition overlap at sector 100",
    ],
    [
      "a primary partition inside the extended one",
      mbr(
        400,
        [
          [5, 100, 300],
          [6, 300, 50],
        ],
        (b) => {
          b.set(mbr(1, [[6, 10, 40]]), 100 * SECTOR);
        },
      ),
      ["partition 2", "partition 5"],
      "partition 2 and the extended partition overlap at sector 300",
    ],
    [
      "a logical drive outside its extended partition",
      mbr(400, [[5, 100, 100]], (b) => {
        b.set(mbr(1, [[6, 150, 40]]), 100 * SECTOR);
      }),
      ["partition 5"],
      "partition 5 lies outside the extended partition",
    ],
    [
      "a second record outside the extended partition",
      mbr(400, [[5, 100, 100]], (b) => {
        b.set(
          mbr(1, [
            [6, 10, 40],
            [5, 150, 10],
          ]),
          100 * SECTOR,
        );
      }),
      ["partition 5"],
      "the table of partition 6 lies outside the extended partition",
    ],
    [
      "one past the end",
      mbr(300, [
        [6, 10, 100],
        [6, 200, 200],
      ]),
      ["partition 1"],
      "partition 2 runs past the end of the image",
    ],
    [
      "a GPT disk whose header is not there",
      mbr(300, [[0xee, 1, 299]]),
      [],
      undefined,
      "its GPT header or partition table is damaged (its CRC-32 is wrong)",
    ],
    [
      "logical drives in a chain",
      mbr(
        400,
        [
          [6, 10, 50],
          [5, 100, 300],
        ],
        (b) => {
          b.set(
            mbr(1, [
              [6, 10, 40],
              [5, 100, 100],
            ]),
            100 * SECTOR,
          );
          b.set(mbr(1, [[0x0b, 10, 50]]), 200 * SECTOR);
        },
      ),
      ["partition 1", "partition 5", "partition 6"],
      undefined,
    ],
    [
      "a chain of logical drives that loops",
      mbr(400, [[5, 100, 300]], (b) => {
        b.set(
          mbr(1, [
            [6, 10, 40],
            [5, 0, 100],
          ]),
          100 * SECTOR,
        );
      }),
      ["partition 5"],
      "its chain of logical drives is broken",
    ],
  ]) {
    const found = await partitionsOf(diskOf(bytes));
    check(
      JSON.stringify(found.volumes.map((v) => v.where)) === JSON.stringify(volumes),
      `${what}: ${JSON.stringify(found)}`,
    );
    check(words(found.unwritable) === unwritable, `${what}: unwritable ${words(found.unwritable)}`);
    check(words(found.failure) === unreadable, `${what}: unreadable ${words(found.failure)}`);
  }
});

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
const damage = (volume) =>
  Object.fromEntries(volume.files.filter((f) => f.damaged).map((f) => [f.name, say(f.damaged)]));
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

// A FAT32 volume of `megabytes` in clusters of a sector, in a sparse file
// read where it lies, as hundreds of megabytes would be much to hold.
function sparseVolume(name, megabytes) {
  const image = path.join(work, name);
  fs.rmSync(image, { force: true });
  fs.writeFileSync(image, "");
  fs.truncateSync(image, megabytes * MB);
  run("mkfs.fat", ["-F", "32", "-s", "1", image]);
  return image;
}
const readerOfFile = (fd) => (offset, length) => {
  const bytes = new Uint8Array(length);
  fs.readSync(fd, bytes, 0, length, offset);
  return bytes;
};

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

// The FATs of a raw disk are read before the check, in pieces side by
// side: each volume's FATs and nothing else, none where they would be more
// than 64 MB; a read they cover is answered from them with bytes of its
// own, any other read (one past a piece, one across a piece that could not
// be read) from the file.
await named("The FATs read before the check", async () => {
  const image = hardDisk("ahead.img", 80 * 2048, "label: dos\nstart=2048, size=32768, type=6\nstart=34816, type=c\n", [
    [2048, 32768, 16, {}],
    [34816, 80 * 2048 - 34816, 32, {}],
  ]);
  const bytes = fs.readFileSync(image);
  const ranges = await aheadOfRawDisk(readerOf(bytes), bytes.length);
  const expected = (await partitionsOf(diskOf(bytes))).volumes.map((volume) => {
    const layout = layoutOf(bytes.subarray(volume.offset, volume.offset + SECTOR), volume.size / SECTOR, true);
    return { from: volume.offset + layout.fatStart * SECTOR, length: layout.fatCount * layout.fatSectors * SECTOR };
  });
  check(
    JSON.stringify(ranges) === JSON.stringify(expected) && ranges.length === 2,
    `the FATs of two volumes: ${JSON.stringify(ranges)}`,
  );
  check(
    (await aheadOfRawDisk(readerOf(Buffer.alloc(4 * SECTOR)), 4 * SECTOR)).length === 0,
    "nothing of a disk without volumes",
  );
  check(
    (
      await aheadOfRawDisk(() => {
        throw new Error("unreadable");
      }, MB)
    ).length === 0,
    "nothing of a disk that cannot be read",
  );

  const file = new Blob([Uint8Array.from({ length: 9 * MB }, (_, k) => (k * 7) & 0xff)]);
  const ahead = await readAhead(file, [{ from: 1000, length: 8.5 * MB }]);
  check(ahead.length === 3 && ahead[1].from === 1000 + 4 * MB, `pieces of 4 MB: ${ahead.map((p) => p.from)}`);
  const whole = new Uint8Array(await file.arrayBuffer());
  const fromFile = [];
  const reader = aheadReader(ahead, (offset, length) => {
    fromFile.push(offset);
    return whole.slice(offset, offset + length);
  });
  const across = await reader(1000 + 4 * MB - 10, 4 * MB + 20);
  check(
    Buffer.from(across).equals(whole.subarray(1000 + 4 * MB - 10, 1000 + 8 * MB + 10)) && fromFile.length === 0,
    "a read across pieces, from them",
  );
  const inOne = await reader(2000, 100);
  across.fill(0);
  inOne.fill(0);
  check(Buffer.from(await reader(1000, 8.5 * MB)).equals(whole.subarray(1000, 1000 + 8.5 * MB)), "bytes of its own");
  check(
    Buffer.from(await reader(1000 + 8 * MB, MB)).equals(whole.subarray(1000 + 8 * MB, 1000 + 9 * MB)) &&
      fromFile.length === 1,
    "a read past the last piece, from the file",
  );
  const failing = {
    size: file.size,
    slice: (from, to) =>
      from === 1000 + 4 * MB ? { arrayBuffer: () => Promise.reject(new Error("gone")) } : file.slice(from, to),
  };
  const holed = await readAhead(failing, [{ from: 1000, length: 8.5 * MB }]);
  const fromHoled = [];
  const holedReader = aheadReader(holed, (offset, length) => {
    fromHoled.push(offset);
    return whole.slice(offset, offset + length);
  });
  check(
    holed.length === 2 &&
      Buffer.from(await holedReader(1000, 8.5 * MB)).equals(whole.subarray(1000, 1000 + 8.5 * MB)) &&
      fromHoled.length === 1,
    "a piece that could not be read, from the file",
  );
  ahead.length = 0;
  check((await reader(1000, 10)).length === 10 && fromFile.length === 2, "pieces let go");
  // A volume of 4.2 GB in clusters of a sector: two FATs of 33 MB.
  const wide = sparseVolume("wide-fats.img", 4200);
  const fd = fs.openSync(wide, "r");
  check((await aheadOfRawDisk(readerOfFile(fd), 4200 * MB)).length === 0, "nothing where the FATs are more than 64 MB");
  fs.closeSync(fd);
  fs.rmSync(wide);
});

// A worker that may not read Blobs (WebKit's, on a page opened from a
// file) has the page read each range for it, over the one channel: the
// bytes come back whole, a range past the end as the Blob holds it, and a
// read the page cannot make is the browser's failure, said as one.
await named("The page reads a range for a worker that may not read Blobs", async () => {
  // Two ends of a channel in one process, each message handed over as it
  // is, a turn later, as the browser does.
  const end = () => ({
    onmessage: null,
    onerror: null,
    other: null,
    postMessage(data) {
      setTimeout(() => this.other.onmessage?.({ data }), 0);
    },
    terminate() {},
  });
  const page = end();
  const worker = end();
  page.other = worker;
  worker.other = page;
  const readThroughPage = serve(worker, {});
  channelTo(page);
  const blob = new Blob([Uint8Array.from({ length: 4096 }, (_, k) => k & 0xff)]);
  const failing = {
    size: 4096,
    slice: () => ({ arrayBuffer: () => Promise.reject(new DOMException("gone", "NotFoundError")) }),
  };
  readBlobsThrough(readThroughPage);
  try {
    const read = await bytesOf(blob, 1000, 1100);
    check(read.length === 100 && read[0] === (1000 & 0xff) && read[99] === (1099 & 0xff), "a range read by the page");
    check((await bytesOf(blob, 4000, 5000)).length === 96, "a range past the end, as the Blob holds it");
    let said = null;
    try {
      await bytesOf(failing, 0, 10);
    } catch (error) {
      said = say(error.words);
    }
    check(said === "the browser could not read it (NotFoundError)", `a read the page could not make: ${said}`);
  } finally {
    readBlobsThrough(null);
  }
  check(await mayReadBlobs(), "Node's worker modules read Blobs themselves");
});

// Written sectors lie over the file's bytes; the copy given back is the
// file's ranges at their own offsets with them between, as a Blob and as
// read back through its parts.
await named("Written sectors lie over the file's bytes", async () => {
  const original = Buffer.alloc(8 * SECTOR, 0x11);
  const disk = diskOf(original);
  disk.write(2 * SECTOR, new Uint8Array(2 * SECTOR).fill(0x22));
  disk.write(6 * SECTOR, new Uint8Array(SECTOR).fill(0x33));
  const expected = Buffer.from(original);
  expected.fill(0x22, 2 * SECTOR, 4 * SECTOR);
  expected.fill(0x33, 6 * SECTOR, 7 * SECTOR);
  check(
    Buffer.from(await disk.read(SECTOR + 100, 6 * SECTOR)).equals(expected.subarray(SECTOR + 100, 7 * SECTOR + 100)),
    "a read across written sectors",
  );
  check(Buffer.from(await disk.readOriginal(0, 8 * SECTOR)).equals(original), "the original under written sectors");
  const parts = writtenParts(original.length, disk.written);
  check(
    parts.every((p) => p.bytes || p.from === p.at),
    "each range of the file lies at its own offset",
  );
  const back = Buffer.from(await blobOfParts(new Blob([original]), parts).arrayBuffer());
  check(back.equals(expected), "the Blob given back");
  check(
    Buffer.from(await readerOfParts(readerOf(original), parts)(100, 7 * SECTOR)).equals(
      expected.subarray(100, 100 + 7 * SECTOR),
    ),
    "the copy read through its parts",
  );
  let refused = false;
  try {
    disk.write(100, new Uint8Array(SECTOR));
  } catch {
    refused = true;
  }
  check(refused, "a write that is not whole sectors is refused");
});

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

// A dynamic VHD written into a block it had not allocated: the copy reads
// back through its own table, and qemu-img reads it as the same disk.
await named("A dynamic VHD written into a block it had not allocated", async () => {
  const raw = path.join(work, "disk.raw");
  const vhd = path.join(work, "disk.vhd");
  fs.writeFileSync(raw, Buffer.alloc(8 << 20));
  fs.writeFileSync(raw, Buffer.from("first block"), { flag: "r+" });
  run("qemu-img", ["convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic", raw, vhd]);
  const bytes = fs.readFileSync(vhd);
  check(
    vhdChecksum(bytes.subarray(bytes.length - 512)) === bytes.readUInt32BE(bytes.length - 512 + 64),
    "the footer's checksum",
  );
  const container = await vhdContainer(readerOf(bytes), bytes.length);
  check(container.unwritable === undefined, `a dynamic VHD made by qemu-img: ${container.unwritable}`);
  const sector = new Uint8Array(SECTOR).fill(0x5a);
  container.disk.write(3 << 20, sector);
  container.disk.write(0, sector);
  const copy = Buffer.from(await blobOfParts(new Blob([bytes]), await container.parts()).arrayBuffer());
  check(copy.length > bytes.length, "a dynamic VHD grows by the block it needed");
  const again = await vhdContainer(readerOf(copy), copy.length);
  check(again.unwritable === undefined, `the copy of a dynamic VHD: ${again.unwritable}`);
  check(Buffer.from(await again.disk.read(3 << 20, SECTOR)).equals(Buffer.from(sector)), "the new block reads back");
  fs.writeFileSync(path.join(work, "copy.vhd"), copy);
  run("qemu-img", ["convert", "-f", "vpc", "-O", "raw", path.join(work, "copy.vhd"), path.join(work, "copy.raw")]);
  const flat = fs.readFileSync(path.join(work, "copy.raw"));
  check(
    flat.subarray(3 << 20, (3 << 20) + SECTOR).equals(Buffer.from(sector)) &&
      flat.subarray(0, SECTOR).equals(Buffer.from(sector)) &&
      flat.subarray(SECTOR, 2 * SECTOR).equals(Buffer.alloc(SECTOR)),
    "qemu-img reads the copy as the disk written",
  );
});

// The share of the proof the growable formats have in common, behind each
// format's own judgement of its tables: a block mapped before stays where
// it was, even where a format's judge let its table change.
await named(
  "The share of the proof the growable formats have in common, behind each format's own judgement of its tables",
  async () => {
    const owners = ownerMap();
    owners.claim(0, 8, { kind: "vdi-map", judged: true });
    const container = (blockAt) => ({
      kind: "vdi",
      blocks: 2,
      perBlock: 8,
      blockAt,
      mapped: [0],
      owners,
      disk: { size: 16 * SECTOR },
    });
    const before = { ...container((b) => (b === 0 ? 8 * SECTOR : null)), size: 16 * SECTOR, judge: () => null };
    const copy = { parts: [], size: 16 * SECTOR, container: container((b) => (b === 0 ? 9 * SECTOR : null)) };
    check(
      words((await blockChanges(copy, before)).failure) === "the VDI's map moved block 0 of its disk",
      "a block moved by its map",
    );
  },
);

// Zip entry names: the folder and name a set is matched by.
await named("Zip entry names", async () => {
  for (const [name, folder, file] of [
    ["egahires.drv", "", "egahires.drv"],
    ["/egahires.drv", "", "egahires.drv"],
    ["./backup/EGAHIRES.DRV", "backup", "EGAHIRES.DRV"],
    ["backup\\Drivers\\cga.lgo", "backup/Drivers", "cga.lgo"],
    ["//\\./x/cga.lgo", "x", "cga.lgo"],
    ["x/./egahires.drv", "x", "egahires.drv"],
    ["x//y/./cga.lgo", "x/y", "cga.lgo"],
  ]) {
    const found = entryPath(name);
    check(found.folder === folder && found.name === file, `${name}: ${JSON.stringify(found)}`);
  }
});

// The door at its edges: the writer where a folder is full and where the
// files do not fit, and the proof against copies changed by hand where
// the new files were not given.
async function doorCases() {
  const names = {
    setNames: ["egahires.drv", "ibmps250.drv", "egahires.grb", "cga.lgo"],
    drivers: ["egahires.drv", "ibmps250.drv"],
  };
  const ega = upper(without(sample, "ibmps250.drv"));
  const targets = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"].map((name, k) => ({
    name,
    bytes: new Uint8Array(1500 * (k + 1)).fill(k + 1),
  }));
  const open = async (image, kind = "raw") => {
    const bytes = fs.readFileSync(image);
    return { bytes, opened: await openDisk(readerOf(bytes), path.basename(image), bytes.length, kind, names) };
  };
  const write = (opened, folder) =>
    writeDisk(opened.state, [{ volume: 0, path: folder, shown: folder, files: targets }], new Date(2026, 11, 24, 12));
  const copyOf = async (bytes, parts) => Buffer.from(await readerOfParts(readerOf(bytes), parts)(0, partsSize(parts)));

  for (const [what, make, folder, says] of [
    [
      "a folder whose one cluster is full grows by a cluster",
      () =>
        floppy("full-folder.img", 1440, {
          ...inFolder("DRIVERS", ega),
          ...Object.fromEntries(Array.from({ length: 11 }, (_, k) => [`DRIVERS/F${k}.DAT`, Buffer.from(`file ${k}`)])),
        }),
      "\\DRIVERS",
    ],
    // FAT12's entry of cluster 341 lies in two sectors of the FAT: the
    // new files' 18 clusters end there, so that only it changes the second.
    [
      "new chains that end in an entry in two sectors of the FAT",
      async () => {
        const image = floppy("across.img", 1440, inFolder("DRIVERS", ega));
        const { free, lastCluster } = (await open(image)).opened.state.readings[0];
        fillVolume(image, { "FILLER.DAT": Buffer.alloc((324 - (lastCluster + 1 - free)) * SECTOR, 0x46) });
        return image;
      },
      "\\DRIVERS",
    ],
    [
      "a full root folder of FAT12",
      () =>
        floppy("full-root.img", 720, {
          ...ega,
          ...Object.fromEntries(Array.from({ length: 109 }, (_, k) => [`F${k}.DAT`, Buffer.from(`file ${k}`)])),
        }),
      "",
      "The new files cannot be written: the root folder of full-root.img has no free entry. Take the files of each run below instead.",
    ],
    [
      "a volume without room for them",
      () => floppy("no-room.img", 360, { ...ega, "FILLER.DAT": Buffer.alloc(308 * 1024, 0x46) }),
      "",
      /^The new files do not fit on no-room\.img: they need 8\.8 KB, and [\d.]+ (KB|bytes?) (is|are) free there\. Make room on it .+, or take the files of each run below instead\.$/,
    ],
  ]) {
    const image = await make();
    const { bytes, opened } = await open(image);
    const back = await write(opened, folder);
    if (says === undefined) {
      if (!check(back.parts !== undefined, `${what}: ${words(back.failure)}`)) continue;
      const copy = path.join(work, `copy-${path.basename(image)}`);
      fs.writeFileSync(copy, await copyOf(bytes, back.parts));
      check(fsckClean(copy), `${what}: fsck.fat -n fails on the copy`);
      const listed = run("mdir", ["-i", copy, `::${folder.replaceAll("\\", "/")}`]).toString();
      check(
        targets.every((t) => listed.includes(t.name.replace(".", " ").padEnd(12, " ").slice(0, 8))),
        `${what}: ${listed}`,
      );
    } else {
      const said = words(back.failure);
      check(says instanceof RegExp ? says.test(said) : said === says, `${what}: says "${said}"`);
    }
  }

  // A proven copy of a floppy, then changed by hand, one sector at a time,
  // as a faulty writer would: each change outside what the new files were
  // given is named, and no copy is proven.
  {
    const image = floppy("proof.img", 1440, {
      ...inFolder("DRIVERS", ega),
      "README.TXT": Buffer.from("It stays.\r\n"),
    });
    // A lost cluster, marked in use in both FATs with no file to own it,
    // as a crash leaves one: the new files are not given it either.
    const lost = 2800;
    const lostAt = (k) => SECTOR + k * 9 * SECTOR + lost + (lost >> 1);
    {
      const raw = fs.readFileSync(image);
      for (let k = 0; k < 2; k++) raw.writeUInt16LE((raw.readUInt16LE(lostAt(k)) & 0xf000) | 0xfff, lostAt(k));
      fs.writeFileSync(image, raw);
    }
    const { bytes, opened } = await open(image);
    const back = await write(opened, "\\DRIVERS");
    const { state } = opened;
    const reading = state.readings[0];
    const grouped = [{ volume: 0, writes: [{ folder: "\\DRIVERS", files: targets }] }];
    check((await proveCopy(state, back.parts, grouped)) === null, "the proof of a copy as written");
    const copy = await copyOf(bytes, back.parts);
    const readme = reading.files.find((f) => f.name === "README.TXT").chain[0];
    const fatByte = (c) => reading.fatStart * SECTOR + c + (c >> 1);
    for (const [what, edit, says] of [
      [
        "a byte of README.TXT",
        (b) => {
          b[reading.clusterOffset(readme)] ^= 1;
        },
        /^sector \d+ of the disk \(\\README\.TXT\) changed, which the new files were not given$/,
      ],
      [
        "the boot sector",
        (b) => {
          b[3] ^= 1;
        },
        "sector 0 of the disk (its boot sector) changed, which the new files were not given",
      ],
      [
        "a free cluster no new file took",
        (b) => {
          b[reading.clusterOffset(reading.lastCluster)] = 1;
        },
        `sector ${reading.clusterOffset(reading.lastCluster) / SECTOR} of the disk (its cluster ${reading.lastCluster}, which no file owns) changed, which the new files were not given`,
      ],
      [
        "README.TXT's FAT entry, in both copies",
        (b) => {
          for (let k = 0; k < 2; k++) b[fatByte(readme) + k * reading.fatSectors * SECTOR] ^= 0x01;
        },
        /^sector \d+ of the disk \(its FAT copy 1\) changed, which the new files were not given$/,
      ],
      [
        "a lost cluster made free",
        (b) => {
          for (let k = 0; k < 2; k++) b.writeUInt16LE(b.readUInt16LE(lostAt(k)) & 0xf000, lostAt(k));
        },
        /^sector \d+ of the disk \(its FAT copy 1\) changed, which the new files were not given$/,
      ],
      [
        "the entry of a FAT's last cluster, which the new files did not take",
        (b) => {
          for (let k = 0; k < 2; k++) b[fatByte(reading.lastCluster) + k * reading.fatSectors * SECTOR] ^= 0x10;
        },
        /^sector \d+ of the disk \(its FAT copy 1\) changed, which the new files were not given$/,
      ],
      // The copy's FATs are read where they changed: copies that differ
      // there show.
      [
        "the entry of the last cluster in the second FAT copy only",
        (b) => {
          b[fatByte(reading.lastCluster) + reading.fatSectors * SECTOR] ^= 0x10;
        },
        "its 2 FAT copies differ",
      ],
    ]) {
      const changed = Buffer.from(copy);
      edit(changed);
      const said = words(await proveCopy(state, [{ at: 0, bytes: new Uint8Array(changed) }], grouped));
      check(
        said !== null && (says instanceof RegExp ? says.test(said) : said === says),
        `the proof against ${what}: "${said}"`,
      );
    }
    const moved = back.parts.map((p) => (p.bytes || p.from === 0 ? p : { ...p, from: p.from - SECTOR }));
    check(
      /^bytes \d+ to \d+ were taken from elsewhere in the file$/.test(words(await proveCopy(state, moved, grouped))),
      "the proof against a range of the file taken from elsewhere",
    );
  }

  // On FAT32 the copy's free count, made from the FAT read before and the
  // sectors that changed, is FSInfo's as the writer left it, and one
  // FSInfo gives otherwise is refused.
  {
    const sectors = 80 * 2048;
    const image = hardDisk("fat32.img", sectors, "label: dos\nstart=2048, type=c\n", [
      [2048, sectors - 2048, 32, { ...setIn("DRIVERS"), ...others }],
    ]);
    const { bytes, opened } = await open(image);
    const back = await write(opened, "\\DRIVERS");
    const { state } = opened;
    const reading = state.readings[0];
    const grouped = [{ volume: 0, writes: [{ folder: "\\DRIVERS", files: targets }] }];
    if (
      check(
        reading.bits === 32 && back.parts !== undefined && (await proveCopy(state, back.parts, grouped)) === null,
        `the proof of a FAT32 copy as written: ${words(back.failure)}`,
      )
    ) {
      const changed = Buffer.from(await copyOf(bytes, back.parts));
      const free = reading.offset + reading.fsInfoSector * SECTOR + 488;
      changed.writeUInt32LE(changed.readUInt32LE(free) + 1, free);
      const said = words(await proveCopy(state, [{ at: 0, bytes: new Uint8Array(changed) }], grouped));
      check(
        said === "its free cluster count is wrong in partition 1",
        `the proof against a free count one too many: "${said}"`,
      );
    }
  }

  // The same for a dynamic VHD: its header and a block table's entry for a
  // block it had are its own, never the new files'.
  {
    const vhd = path.join(work, "proof.vhd");
    const raw = path.join(work, "proof.raw");
    fs.rmSync(raw, { force: true });
    run("mformat", ["-C", "-f", "1440", "-i", raw, "::"]);
    fillVolume(raw, { ...inFolder("DRIVERS", ega), "README.TXT": Buffer.from("It stays.\r\n") });
    run("qemu-img", ["convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic", raw, vhd]);
    const { bytes, opened } = await open(vhd, "vhd");
    const back = await write(opened, "\\DRIVERS");
    const grouped = [{ volume: 0, writes: [{ folder: "\\DRIVERS", files: targets }] }];
    check(
      back.parts !== undefined && (await proveCopy(opened.state, back.parts, grouped)) === null,
      `a dynamic VHD's copy: ${back.failure}`,
    );
    const copy = await copyOf(bytes, back.parts);
    const header = Number(copy.readBigUInt64BE(copy.length - SECTOR + 16));
    const table = Number(copy.readBigUInt64BE(header + 16));
    const sealed = (b) => b.writeUInt32BE(vhdChecksum(b.subarray(header, header + 1024), 36), header + 36);
    for (const [what, edit, says] of [
      [
        "its header",
        (b) => {
          b[header + 900] ^= 1;
          sealed(b);
        },
        "the VHD's header changed",
      ],
      [
        "the table's entry for block 0",
        (b) => {
          b.writeUInt32BE(0, table);
        },
        "the copy of the VHD's footer and block 0 of the VHD overlap at sector 0 of the file",
      ],
    ]) {
      const changed = Buffer.from(copy);
      edit(changed);
      const said = words(await proveCopy(opened.state, [{ at: 0, bytes: new Uint8Array(changed) }], grouped));
      check(
        said !== null && (says instanceof RegExp ? says.test(said) : said === says),
        `the proof against a VHD's ${what}: "${said}"`,
      );
    }
  }
}

// A small dynamic VHD whose tables are damaged, one way at a time: nothing
// may be written into it, and the words say why.
async function vhdDamageCases() {
  const raw = fs.readFileSync(
    floppy("vhd-floppy.img", 160, { ...inFolder("DRIVERS", upper(without(sample, "ibmps250.drv"))) }),
  );
  const whole = dynamicVhdOf(raw, 4096);
  const header = 512;
  const table = 1536;
  for (const [what, damage, says] of [
    ["whole", () => {}, undefined],
    [
      "two blocks in one place",
      (b) => b.writeUInt32BE(b.readUInt32BE(table), table + 4),
      "block 0 of the VHD and block 1 of the VHD overlap at sector 4 of the file",
    ],
    [
      "a block over the header",
      (b) => b.writeUInt32BE(1, table + 4),
      "the VHD's header and block 1 of the VHD overlap at sector 1 of the file",
    ],
    [
      "a header whose checksum is wrong",
      (b) => {
        b[header + 900] ^= 1;
      },
      "its header is damaged (its checksum is wrong)",
    ],
    [
      "a footer copy that disagrees",
      (b) => {
        b[30] ^= 1;
      },
      "its footer and the copy of it at its start differ",
    ],
  ]) {
    const bytes = Buffer.from(whole);
    damage(bytes);
    const container = await vhdContainer(readerOf(bytes), bytes.length);
    check(
      container.failure === undefined && words(container.unwritable) === says,
      `a dynamic VHD, ${what}: ${words(container.unwritable ?? container.failure)}`,
    );
  }
  // A block in the room between the header and the table overlaps
  // nothing, and lies where no block may.
  const roomy = dynamicVhdOf(raw, 4096, 9);
  roomy.writeUInt32BE(3, 1536 + 9 * SECTOR + 4);
  check(
    words((await vhdContainer(readerOf(roomy), roomy.length)).unwritable) ===
      "block 1 of the VHD lies before the end of its header and block table",
    "a dynamic VHD with a block between its header and its table",
  );
}
await named("A small dynamic VHD whose tables are damaged", vhdDamageCases);

// A zip whose end record disagrees with its central directory, and two
// files of a disk's folder that answer to one name of the set.
await named(
  "A zip whose end record disagrees with its central directory, and two files of a disk's folder that answer to one name of the set",
  async () => {
    const entries = Object.entries(without(sample, "ibmps250.drv"));
    const zip = (count) =>
      Object.assign(new Blob([fs.readFileSync(storedZip("count.zip", entries, count))]), { name: "count.zip" });
    check((await zipDirectory(zip(entries.length))).failure === undefined, "a zip whose records agree");
    check(
      words((await zipDirectory(zip(2))).failure) ===
        "its end record counts 2 entries, but its central directory holds 3",
      "a zip whose end record says 2 of 3",
    );
    const image = floppy("twonames.img", 1440, inFolder("DRIVERS", upper(without(sample, "ibmps250.drv"))));
    withLongName(image, 0, "DRIVERS", "egahires.drvx", "egahires.drv", Buffer.alloc(100));
    const bytes = fs.readFileSync(image);
    const opened = await openDisk(readerOf(bytes), "twonames.img", bytes.length, "raw", {
      setNames: ["egahires.drv", "ibmps250.drv", "egahires.grb", "cga.lgo"],
      drivers: ["egahires.drv", "ibmps250.drv"],
    });
    check(
      opened.sets.length === 1 &&
        opened.sets[0].failure !== undefined &&
        say(opened.sets[0].failure) ===
          "2 files in \\DRIVERS of twonames.img answer to egahires.drv: which one is meant cannot be told, so that set is not converted.",
      `two files answering to egahires.drv: ${JSON.stringify(opened.sets)}`,
    );
  },
);

// The page's modules, every one under web/, by its path there.
const webRoot = path.join(path.dirname(new URL(import.meta.url).pathname), "../../web");
const webModules = fs
  .readdirSync(webRoot, { recursive: true })
  .filter((file) => file.endsWith(".js") && !file.startsWith("node_modules"));

// Every code has its words: the modules name codes only through the
// constants the words table exports, each made with its row, so a code
// without words is an import that fails. Every exported constant is a row,
// and no module names a code as a string. Every owner kind has its name:
// a missing one would show as "(no words for …)".
await named("Every code has its words", async () => {
  const exported = Object.entries(wordsTable).filter(([name]) => /^[A-Z][A-Z0-9_]*$/.test(name));
  const notRows = exported.filter(([, code]) => !codes().includes(code)).map(([name]) => name);
  check(
    exported.length === codes().length && notRows.length === 0,
    `constants without a row: ${notRows.join(", ")} (${exported.length} constants, ${codes().length} rows)`,
  );
  const spelled = [];
  const kinds = new Set();
  for (const file of webModules) {
    if (path.basename(file) === "words.js") continue;
    const text = fs.readFileSync(path.join(webRoot, file), "utf8");
    for (const [site] of text.matchAll(/(?:code: |(?:Error|unreadable)\()"[a-z0-9-]+"/g))
      spelled.push(`${file}: ${site}`);
    for (const [, kind] of text.matchAll(/kind: "([a-z0-9-]+)"/g)) kinds.add(kind);
  }
  check(spelled.length === 0, `codes spelled as strings: ${spelled.join(", ")}`);
  // Besides formats and owners, the two kinds of part a selection's answer holds.
  const parts = ["sets", "container"];
  const unnamed = [...kinds].filter(
    (kind) =>
      !FILE_FORMATS.some((format) => format.kind === kind) && !ownerKinds().includes(kind) && !parts.includes(kind),
  );
  check(unnamed.length === 0, `owner kinds without a name: ${unnamed.join(", ")}`);
});

// The page joins each side's modules, its entry and what that imports,
// into one script: no two of them may declare one name at their top level.
await named("The page joins each side's modules, its entry and what that imports, into one script", async () => {
  const importedBy = (module, found = new Set()) => {
    if (found.has(module)) return found;
    found.add(module);
    const text = fs.readFileSync(path.join(webRoot, module), "utf8");
    for (const [, relative] of text.matchAll(/(?:^|\n)import [^"]*from "(\.[^"]*)"/g)) {
      importedBy(path.normalize(path.join(path.dirname(module), relative)), found);
    }
    return found;
  };
  for (const entry of ["page/flow.js", "worker/worker.js"]) {
    const declared = new Map();
    const clashes = [];
    for (const module of importedBy(entry)) {
      const text = fs.readFileSync(path.join(webRoot, module), "utf8");
      for (const [, name] of text.matchAll(
        /^(?:export )?(?:async )?(?:const|let|class|function\*?) +([A-Za-z_$][\w$]*)/gm,
      )) {
        if (declared.has(name)) clashes.push(`${module} and ${declared.get(name)} both declare ${name}`);
        declared.set(name, module);
      }
    }
    check(declared.size > 20 && clashes.length === 0, `${entry}: ${clashes.join("; ") || `${declared.size} names`}`);
  }
});

// A chosen disk whose reads fail or come short as the worker makes them,
// each read in turn: the container's words say it could not be read, and
// why, or (where that read did not matter) what the whole reading says;
// a fault of the page's own is named as one. Never a hang, never another
// answer.
async function readFaultCases() {
  const image = fs.readFileSync(
    hardDisk("reads.img", 8192, "label: dos\nstart=2048, type=1\n", [
      [2048, 6144, 12, { "KEEP.DAT": Buffer.alloc(5000, 0x4b) }],
    ]),
  );
  const answer = async (options) => {
    const plan = readPlan(options);
    try {
      const sorted = await sortSelection([plan.file(image, "reads.img")]);
      const parts = await convertSelection(sorted, () => {});
      return { said: say(parts[1].words), reads: plan.reads.length };
    } finally {
      plan.end();
    }
  };
  const clean = await answer({});
  check(
    clean.said === "No driver set in reads.img: no folder in it holds egahires.drv or ibmps250.drv." && clean.reads > 3,
    `a disk read whole: ${clean.said}`,
  );
  const unreadable = "reads.img could not be read: the browser could not read it (NotReadableError).";
  for (let k = 1; k <= clean.reads; k++) {
    const failed = await answer({ failFrom: k });
    check(
      failed.said === unreadable || (k === 1 && failed.said === clean.said),
      `reads failing from read ${k}: ${failed.said}`,
    );
    const cut = await answer({ shortAt: k });
    check(
      cut.said === clean.said ||
        /^reads\.img could not be read: the browser gave \d+ of the \d+ bytes asked for at byte \d+\.$/.test(cut.said),
      `read ${k} cut short: ${cut.said}`,
    );
  }
  // The reads that sort the selection, before the disk is opened, pass.
  const sorting = readPlan();
  await sortSelection([sorting.file(image, "reads.img")]);
  const fault = await answer({ faultFrom: sorting.reads.length + 1 });
  check(
    fault.said ===
      "reads.img could not be read: the page met a fault of its own (TypeError: the page's reader met a fault of its own).",
    `a fault of the page's own: ${fault.said}`,
  );
}

// A VMDK snapshot (a delta, as qemu-img and VMware make one) over its
// parent, its own changes since (a file deleted, one changed) in its
// grains: chosen with its parent, the parent is taken as its companion,
// never converted alone, and the snapshot is written over it, the copy
// passing qemu-img check, reading back through qemu-img as the snapshot's
// disk with the new files, under a new CID and its parent's CID kept.
// Chosen alone, it names its parent.
async function snapshotCases() {
  const names = {
    setNames: ["egahires.drv", "ibmps250.drv", "egahires.grb", "cga.lgo"],
    drivers: ["egahires.drv", "ibmps250.drv"],
  };
  const targets = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"].map((name, k) => ({
    name,
    bytes: new Uint8Array(5000 * (k + 1)).map((_, j) => (j * 5 + k) & 0xff),
  }));
  // The snapshot changes only the root folder, so that the set's folder,
  // where the new files' entries go, is the parent's.
  const parent = diskImageOf("parent.vmdk", "vmdk", [], 16);
  fillVolume(`${parent}.raw@@${2048 * SECTOR}`, { "NOTE.TXT": Buffer.alloc(3000, 0x6e) });
  run("qemu-img", ["convert", "-f", "raw", "-O", "vmdk", `${parent}.raw`, parent]);
  const parentRaw = fs.readFileSync(`${parent}.raw`);
  const changed = path.join(work, "changed.raw");
  fs.copyFileSync(`${parent}.raw`, changed);
  const volume = `${changed}@@${2048 * SECTOR}`;
  run("mdel", ["-i", volume, "::/README.TXT"]);
  const otherNow = Buffer.alloc(3000, 0x61);
  fs.writeFileSync(path.join(work, "NOTE.TXT"), otherNow);
  run("mcopy", ["-o", "-i", volume, path.join(work, "NOTE.TXT"), "::/NOTE.TXT"]);
  const child = path.join(work, "parent-000001.vmdk");
  fs.rmSync(child, { force: true });
  run("qemu-img", ["create", "-q", "-f", "vmdk", "-b", "parent.vmdk", "-F", "vmdk", "parent-000001.vmdk"], {
    cwd: work,
  });
  const now = fs.readFileSync(changed);
  const chunk = path.join(work, "chunk");
  for (let at = 0; at < now.length; at += 65536) {
    if (now.subarray(at, at + 65536).equals(parentRaw.subarray(at, at + 65536))) continue;
    fs.writeFileSync(chunk, now.subarray(at, at + 65536));
    run("qemu-io", ["-f", "vmdk", "-c", `write -q -s ${chunk} ${at} 65536`, child]);
  }
  run("qemu-img", ["convert", "-f", "vmdk", "-O", "raw", child, `${child}.raw`]);
  check(fs.readFileSync(`${child}.raw`).equals(now), "the snapshot made reads as the disk changed");

  const parentBytes = fs.readFileSync(parent);
  const childBytes = fs.readFileSync(child);
  const parentFile = new File([parentBytes], "parent.vmdk");
  const childFile = new File([childBytes], "parent-000001.vmdk");
  const sorted = await sortSelection([parentFile, childFile]);
  check(
    sorted.containers.length === 1 &&
      sorted.containers[0] === childFile &&
      sorted.companions.get(childFile)?.base === parentFile,
    `the snapshot with its parent: ${sorted.containers.map((f) => f.name)}`,
  );
  const backing = await baseContainer(parentFile, sorted.companions);
  const opened = await openDisk(readerOf(childBytes), childFile.name, childBytes.length, "vmdk", { ...names, backing });
  if (
    !check(
      opened.sets?.length === 1 && opened.state.unwritable === undefined,
      `the snapshot opened: ${words(opened.failure)}`,
    )
  )
    return;
  const back = await writeDisk(
    opened.state,
    [{ volume: 0, path: "\\DRIVERS", shown: "\\DRIVERS", files: targets }],
    new Date(2026, 11, 24, 12),
  );
  if (!check(back.parts !== undefined, `the snapshot written: ${words(back.failure)}`)) return;
  const copy = path.join(work, "parent-000001-vesa800.vmdk");
  const copyBytes = Buffer.from(await readerOfParts(readerOf(childBytes), back.parts)(0, partsSize(back.parts)));
  fs.writeFileSync(copy, copyBytes);
  const checked = spawnSync("qemu-img", ["check", "-f", "vmdk", copy], { encoding: "utf8" });
  check(checked.status === 0, `the snapshot's copy: qemu-img check: ${checked.stdout}${checked.stderr}`);
  run("qemu-img", ["convert", "-f", "vmdk", "-O", "raw", copy, `${copy}.raw`]);
  const copyRaw = fs.readFileSync(`${copy}.raw`);
  check(
    copyRaw.subarray(0, 2048 * SECTOR).equals(now.subarray(0, 2048 * SECTOR)),
    "the snapshot's copy: the disk outside its volume changed",
  );
  const copyVolume = `${copy}.raw@@${2048 * SECTOR}`;
  const listed = run("mdir", ["-b", "-i", copyVolume, "::/", "::/DRIVERS"]).toString();
  check(!listed.includes("README.TXT"), "the snapshot's copy: the file deleted in the snapshot is back");
  expectOnVolume(
    copyVolume,
    {
      "NOTE.TXT": otherNow,
      "DRIVERS/OTHER.DAT": others["DRIVERS/OTHER.DAT"],
      ...Object.fromEntries(targets.map((t) => [`DRIVERS/${t.name}`, Buffer.from(t.bytes)])),
    },
    "the snapshot's copy",
    "reads back otherwise",
  );
  const alone = path.join(work, "snapshot-volume");
  run("dd", [`if=${copy}.raw`, `of=${alone}`, "bs=1M", "iflag=skip_bytes", `skip=${2048 * SECTOR}`, "status=none"]);
  check(fsckClean(alone), "the snapshot's copy: fsck.fat -n fails on its volume");
  fs.rmSync(alone);
  // CIDs are hex numbers, written without leading zeros.
  const cidOf = (bytes) => parseInt(/^CID=([0-9a-f]{1,8})$/m.exec(bytes.toString("latin1", 512, 512 * 21))?.[1], 16);
  const parentCidOf = (bytes) =>
    parseInt(/^parentCID=([0-9a-f]{1,8})$/m.exec(bytes.toString("latin1", 512, 512 * 21))?.[1], 16);
  check(
    !Number.isNaN(cidOf(copyBytes)) &&
      cidOf(copyBytes) !== cidOf(childBytes) &&
      parentCidOf(copyBytes) === cidOf(parentBytes),
    `the snapshot's copy: CID ${cidOf(copyBytes)} (was ${cidOf(childBytes)}), parentCID ${parentCidOf(copyBytes)} (the parent's ${cidOf(parentBytes)})`,
  );

  // A parent changed since the snapshot was made, as its CID says.
  const stale = Buffer.from(parentBytes);
  const cidAt = stale.indexOf("CID=", 512, "latin1") + 4;
  stale[cidAt] = stale[cidAt] === 0x31 ? 0x32 : 0x31;
  const staleBacking = await containerOf("vmdk", readerOf(stale), stale.length);
  const overStale = await containerOf("vmdk", readerOf(childBytes), childBytes.length, staleBacking);
  check(
    words(overStale.failure) ===
      "a VMDK snapshot whose parent parent.vmdk was changed since the snapshot was made, as its CID says",
    `a snapshot over a parent changed since: ${words(overStale.failure)}`,
  );
  // Alone, it names its parent.
  const single = await containerOf("vmdk", readerOf(childBytes), childBytes.length);
  check(
    words(single.failure) ===
      "a VMDK snapshot (a delta) over parent.vmdk, which needs its parent: choose parent.vmdk with it",
    `a snapshot alone: ${words(single.failure)}`,
  );
  for (const file of [parent, `${parent}.raw`, changed, child, `${child}.raw`, copy, `${copy}.raw`, chunk])
    fs.rmSync(file, { force: true });
}

// A differencing VHD over its parent, the parent chosen with it: the copy
// is a new child over the same parent, which libvhdi (the format's own
// reader, in Debian) reads over the parent as the child's disk with the
// new files; the parent is not converted on its own. Alone, or over a disk
// of its parent's name that is another, the child names its parent.
async function vhdChildCases() {
  const names = {
    setNames: ["egahires.drv", "ibmps250.drv", "egahires.grb", "cga.lgo"],
    drivers: ["egahires.drv", "ibmps250.drv"],
  };
  const targets = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"].map((name, k) => ({
    name,
    bytes: new Uint8Array(5000 * (k + 1)).map((_, j) => (j * 3 + k) & 0xff),
  }));
  const made = diskImageOf("vhd-chain.img", "raw", [], 16);
  const parentRaw = fs.readFileSync(made);
  const volume = `${made}@@${2048 * SECTOR}`;
  run("mdel", ["-i", volume, "::/README.TXT"]);
  const note = Buffer.alloc(3000, 0x6e);
  fs.writeFileSync(path.join(work, "NOTE.TXT"), note);
  run("mcopy", ["-o", "-i", volume, path.join(work, "NOTE.TXT"), "::/NOTE.TXT"]);
  const childRaw = fs.readFileSync(made);
  const parentBytes = dynamicVhdOf(parentRaw, 65536);
  const childBytes = dynamicVhdOf(childRaw, 65536, 0, { parent: parentBytes, name: "win31.vhd" });
  const [parent, child, copy] = ["win31.vhd", "win31-child.vhd", "win31-child-vesa800.vhd"].map((name) =>
    path.join(work, name),
  );
  fs.writeFileSync(parent, parentBytes);
  fs.writeFileSync(child, childBytes);
  check(vhdChainDisk(child, parent).equals(childRaw), "the child made reads otherwise over its parent");

  const parentFile = new File([parentBytes], "win31.vhd");
  const childFile = new File([childBytes], "win31-child.vhd");
  const sorted = await sortSelection([parentFile, childFile]);
  check(
    sorted.containers.length === 1 &&
      sorted.containers[0] === childFile &&
      sorted.companions.get(childFile)?.base === parentFile,
    `the child with its parent: ${sorted.containers.map((f) => f.name)}`,
  );
  const backing = await baseContainer(parentFile, sorted.companions);
  const opened = await openDisk(readerOf(childBytes), childFile.name, childBytes.length, "vhd", { ...names, backing });
  if (
    !check(
      opened.sets?.length === 1 && opened.state.unwritable === undefined,
      `the child opened: ${words(opened.failure ?? opened.state?.unwritable)}`,
    )
  )
    return;
  const back = await writeDisk(
    opened.state,
    [{ volume: 0, path: "\\DRIVERS", shown: "\\DRIVERS", files: targets }],
    new Date(2026, 11, 24, 12),
  );
  if (!check(back.parts !== undefined, `the child written: ${words(back.failure)}`)) return;
  const copyBytes = Buffer.from(await readerOfParts(readerOf(childBytes), back.parts)(0, partsSize(back.parts)));
  fs.writeFileSync(copy, copyBytes);
  // The copy names the same parent: its footer and its header are the child's.
  check(
    copyBytes.subarray(0, 3 * SECTOR).equals(childBytes.subarray(0, 3 * SECTOR)) &&
      copyBytes.subarray(-SECTOR).equals(childBytes.subarray(-SECTOR)),
    "the child's copy: its footer or header changed",
  );
  const copyRaw = vhdChainDisk(copy, parent);
  fs.writeFileSync(`${copy}.raw`, copyRaw);
  check(
    copyRaw.subarray(0, 2048 * SECTOR).equals(childRaw.subarray(0, 2048 * SECTOR)),
    "the child's copy: the disk outside its volume changed",
  );
  const copyVolume = `${copy}.raw@@${2048 * SECTOR}`;
  check(
    !run("mdir", ["-b", "-i", copyVolume, "::/"]).toString().includes("README.TXT"),
    "the child's copy: the file the child deleted is back",
  );
  expectOnVolume(
    copyVolume,
    {
      "NOTE.TXT": note,
      "DRIVERS/OTHER.DAT": others["DRIVERS/OTHER.DAT"],
      ...Object.fromEntries(targets.map((t) => [`DRIVERS/${t.name}`, Buffer.from(t.bytes)])),
    },
    "the child's copy",
    "reads back otherwise",
  );
  const alone = path.join(work, "child-volume");
  run("dd", [`if=${copy}.raw`, `of=${alone}`, "bs=1M", "iflag=skip_bytes", `skip=${2048 * SECTOR}`, "status=none"]);
  check(fsckClean(alone), "the child's copy: fsck.fat -n fails on its volume");

  // A grandchild, every link chosen, reads through the whole chain.
  run("mdel", ["-i", volume, "::/NOTE.TXT"]);
  const grandRaw = fs.readFileSync(made);
  const grandBytes = dynamicVhdOf(grandRaw, 65536, 0, { parent: childBytes, name: "win31-child.vhd", disk: childRaw });
  const grandFile = new File([grandBytes], "win31-grandchild.vhd");
  const chain = await sortSelection([grandFile, parentFile, childFile]);
  const grandBacking = await baseContainer(childFile, chain.companions);
  const grand = await containerOf("vhd", readerOf(grandBytes), grandBytes.length, grandBacking);
  check(
    chain.containers.length === 1 &&
      chain.containers[0] === grandFile &&
      !grand.failure &&
      Buffer.from(await grand.disk.read(0, grandRaw.length)).equals(grandRaw),
    `a grandchild over its chain: ${words(grand.failure)}`,
  );

  // Alone, and over another disk of its parent's name, it names its parent.
  const single = await containerOf("vhd", readerOf(childBytes), childBytes.length);
  check(
    words(single.failure) === "a differencing VHD over win31.vhd, which needs its parent: choose win31.vhd with it",
    `a child alone: ${words(single.failure)}`,
  );
  const other = dynamicVhdOf(childRaw, 65536);
  const overOther = await containerOf(
    "vhd",
    readerOf(childBytes),
    childBytes.length,
    await containerOf("vhd", readerOf(other), other.length),
  );
  check(
    words(overOther.failure) ===
      "a differencing VHD over win31.vhd, chosen with a disk of that name that is not the one it was made over: " +
        "choose the parent it was made over",
    `a child over another disk: ${words(overOther.failure)}`,
  );
  for (const file of [made, `${made}.raw`, parent, child, copy, `${copy}.raw`, alone]) fs.rmSync(file, { force: true });
}

// Differencing VDIs, whose chains this page reads but does not write:
// chosen with its parent, the child takes the parent with it, and neither
// is converted, the words saying what to do; alone, the child names its
// parent by its parent's UUID, as it names no file.
async function differencingCases() {
  const raw = fs.readFileSync(
    floppy("chain-floppy.img", 160, { ...inFolder("DRIVERS", upper(without(sample, "ibmps250.drv"))) }),
  );
  const vhdParent = dynamicVhdOf(raw, 4096);
  const vdiRaw = path.join(work, "chain.raw");
  fs.writeFileSync(vdiRaw, raw);
  const vdiParentFile = path.join(work, "chain.vdi");
  fs.rmSync(vdiParentFile, { force: true });
  run("qemu-img", ["convert", "-f", "raw", "-O", "vdi", vdiRaw, vdiParentFile]);
  const vdiParent = fs.readFileSync(vdiParentFile);
  const vdiChild = Buffer.from(vdiParent);
  // A differencing VDI: type 4, a creation UUID of its own, and its parent's in its link.
  vdiChild.writeUInt32LE(4, 0x4c);
  vdiChild[0x188] ^= 0xff;
  vdiParent.copy(vdiChild, 0x1a8, 0x188, 0x198);
  const uuid = [...vdiParent.subarray(0x188, 0x198)].map((b) => b.toString(16).padStart(2, "0"));
  const shownUuid = [
    uuid.slice(0, 4).reverse(),
    uuid.slice(4, 6).reverse(),
    uuid.slice(6, 8).reverse(),
    uuid.slice(8, 10),
    uuid.slice(10),
  ]
    .map((part) => part.join(""))
    .join("-");
  for (const [what, parent, child, withParent, alone] of [
    [
      "a differencing VDI",
      new File([vdiParent], "chain.vdi"),
      new File([vdiChild], "snapshot.vdi"),
      "snapshot.vdi is a differencing VDI (a snapshot) over chain.vdi, chosen with it; this page does not write into a chain " +
        "of VDIs: clone the snapshot into one disk first (VBoxManage clonemedium), and choose that.",
      `snapshot.vdi is a differencing VDI (a snapshot) over the VDI of UUID ${shownUuid}, which needs its parent: ` +
        "clone the snapshot into one disk first (VBoxManage clonemedium), and choose that.",
    ],
  ]) {
    const sorted = await sortSelection([parent, child]);
    const parts = await convertSelection(sorted, () => {});
    const shown = parts.slice(1).map((part) => [part.name, say(part.words), part.images]);
    check(
      JSON.stringify(shown) === JSON.stringify([[child.name, withParent, []]]),
      `${what} with its parent: ${JSON.stringify(shown)}`,
    );
    const single = await convertSelection(await sortSelection([child]), () => {});
    check(say(single[1]?.words ?? {}) === alone, `${what} alone: ${say(single[1]?.words ?? {})}`);
  }
  for (const file of [vdiRaw, vdiParentFile]) fs.rmSync(file, { force: true });

  // A dynamic VHD whose footer at its end is gone, its copy at its start
  // whole: read through the copy, as qemu reads it, and given back with
  // both, in the last sector where nothing else holds it, after the file
  // where the file was cut short.
  const zeroed = Buffer.from(vhdParent).fill(0, vhdParent.length - SECTOR);
  const cut = vhdParent.subarray(0, vhdParent.length - SECTOR);
  for (const [what, bytes] of [
    ["zeroed", zeroed],
    ["cut", cut],
  ]) {
    const container = await vhdContainer(readerOf(bytes), bytes.length);
    const copy = container.failure
      ? Buffer.alloc(0)
      : Buffer.from(await blobOfParts(new Blob([bytes]), await container.parts()).arrayBuffer());
    check(
      copy.equals(vhdParent),
      `a VHD without its end footer (${what}): ${words(container.failure ?? {})}, ${copy.length} bytes`,
    );
  }
  // A copy at its start that calls it fixed, which keeps no copy, tells nothing of where its disk ends.
  const fixedCopy = Buffer.from(zeroed);
  fixedCopy.writeUInt32BE(2, 60);
  fixedCopy.writeUInt32BE(vhdChecksum(fixedCopy.subarray(0, SECTOR)), 64);
  const refused = await vhdContainer(readerOf(fixedCopy), fixedCopy.length);
  check(
    words(refused.failure) ===
      "a VHD whose footer at its end is missing, and whose copy of it at its start " +
        "calls it a fixed disk, which keeps no such copy: this page cannot tell where its disk ends",
    `a VHD without its end footer, its copy fixed: ${words(refused.failure)}`,
  );

  // A qcow2 whose data lies in a file of its own: chosen with it, neither
  // is converted, and no raw copy of the data file is offered as its disk.
  const dataFile = path.join(work, "data.raw");
  const external = path.join(work, "external.qcow2");
  for (const file of [dataFile, external]) fs.rmSync(file, { force: true });
  fs.writeFileSync(dataFile, raw);
  run(
    "qemu-img",
    ["create", "-q", "-f", "qcow2", "-o", `data_file=data.raw,data_file_raw=on`, "external.qcow2", String(raw.length)],
    { cwd: work },
  );
  const says =
    "external.qcow2 is a qcow2 whose disk's data lies in another file, data.raw (an external data file), which this page " +
    "does not read: make it one file first (qemu-img convert -O qcow2), and choose that.";
  const both = await convertSelection(
    await sortSelection([
      new File([fs.readFileSync(external)], "external.qcow2"),
      new File([fs.readFileSync(dataFile)], "data.raw"),
    ]),
    () => {},
  );
  const bothShown = both.slice(1).map((part) => [part.name, say(part.words), part.images]);
  check(
    JSON.stringify(bothShown) === JSON.stringify([["external.qcow2", says, []]]),
    `a qcow2 with its data file: ${JSON.stringify(bothShown)}`,
  );
  const externalAlone = await convertSelection(
    await sortSelection([new File([fs.readFileSync(external)], "external.qcow2")]),
    () => {},
  );
  check(
    say(externalAlone[1]?.words ?? {}) === says,
    `a qcow2 without its data file: ${say(externalAlone[1]?.words ?? {})}`,
  );
  for (const file of [dataFile, external]) fs.rmSync(file, { force: true });

  // Archives of forms the page does not open, known by their bytes.
  for (const [name, head, form] of [
    ["drivers.7z", [0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c], "7-Zip archive"],
    ["drivers.rar", [0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00], "RAR archive"],
    ["drivers.tar.gz", [0x1f, 0x8b, 0x08], "gzip file (a .tar.gz, say)"],
    ["DRIVERS.ARJ", [0x60, 0xea, 0x26], "ARJ archive"],
    ["DRIVERS.LZH", [0x20, 0x00, ...Buffer.from("-lh5-")], "LHA archive (.lzh)"],
  ]) {
    const sorted = await sortSelection([new File([Uint8Array.from([...head, ...new Array(600).fill(0)])], name)]);
    check(
      say(sorted.failure ?? {}) ===
        `Nothing to convert: ${name} is a ${form}, which this page does not open. ` +
          "Unpack it and choose the files, or pack them as a .zip and choose that.",
      `${name}: ${say(sorted.failure ?? {})}`,
    );
  }
}

// A GPT disk (as sfdisk writes one) holding a FAT volume of Microsoft's
// basic data type beside one of another type: the FAT volume is found and
// written into, the copy passes sfdisk --verify, and outside the volume
// (the protective MBR, both GPT headers and tables) it is the disk as it
// was, qemu-img compare says. A table whose CRC-32 is wrong is refused.
async function gptCases() {
  const names = {
    setNames: ["egahires.drv", "ibmps250.drv", "egahires.grb", "cga.lgo"],
    drivers: ["egahires.drv", "ibmps250.drv"],
  };
  const targets = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"].map((name, k) => ({
    name,
    bytes: new Uint8Array(4000 * (k + 1)).fill(k + 7),
  }));
  const sectors = 40 * 2048;
  const image = hardDisk(
    "gpt.img",
    sectors,
    "label: gpt\nstart=2048, size=30720, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\nstart=34816, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n",
    [[2048, 30720, 16, { ...setIn("DRIVERS"), ...others }]],
  );
  const bytes = fs.readFileSync(image);
  const opened = await openDisk(readerOf(bytes), "gpt.img", bytes.length, "raw", names);
  if (
    !check(
      opened.sets?.length === 1 &&
        opened.state.unwritable === undefined &&
        opened.sets[0].folder === "partition 1: \\DRIVERS",
      `a GPT disk: ${words(opened.failure ?? opened.state?.unwritable)} ${JSON.stringify(opened.sets?.map((set) => set.folder))}`,
    )
  )
    return;
  const back = await writeDisk(
    opened.state,
    [{ volume: 0, path: "\\DRIVERS", shown: "\\DRIVERS", files: targets }],
    new Date(2026, 11, 24, 12),
  );
  if (!check(back.parts !== undefined, `a GPT disk written: ${words(back.failure)}`)) return;
  const copy = path.join(work, "gpt-copy.img");
  fs.writeFileSync(copy, Buffer.from(await readerOfParts(readerOf(bytes), back.parts)(0, partsSize(back.parts))));
  const verified = spawnSync("sfdisk", ["--verify", copy], { encoding: "utf8" });
  check(
    verified.status === 0 && /No errors detected/.test(verified.stdout),
    `sfdisk --verify: ${verified.stdout}${verified.stderr}`,
  );
  const now = fs.readFileSync(copy);
  check(
    now.subarray(0, 2048 * SECTOR).equals(bytes.subarray(0, 2048 * SECTOR)) &&
      now.subarray(32768 * SECTOR).equals(bytes.subarray(32768 * SECTOR)),
    "a GPT disk's copy changed outside its FAT volume",
  );
  const outside = spawnSync("qemu-img", ["compare", "-q", "-f", "raw", "-F", "raw", image, copy], { encoding: "utf8" });
  check(outside.status === 1, `qemu-img compare sees the volume written, and it alone: status ${outside.status}`);
  expectOnVolume(
    `${copy}@@${2048 * SECTOR}`,
    { ...others, ...Object.fromEntries(targets.map((t) => [`DRIVERS/${t.name}`, Buffer.from(t.bytes)])) },
    "a GPT disk's copy",
    "reads back otherwise",
  );
  const damaged = Buffer.from(bytes);
  damaged[2 * SECTOR + 40] ^= 1;
  const refused = await openDisk(readerOf(damaged), "gpt.img", damaged.length, "raw", names);
  check(
    words(refused.failure) ===
      "gpt.img cannot be read: its GPT header or partition table is damaged (its CRC-32 is wrong).",
    `a GPT whose table's CRC-32 is wrong: ${words(refused.failure)}`,
  );
  for (const file of [image, copy]) fs.rmSync(file, { force: true });
}

await named("A chosen disk whose reads fail or come short", readFaultCases);
await named("A GPT disk with a FAT volume", gptCases);
await named("Differencing VDIs, with their parents and alone", differencingCases);
await named("A differencing VHD with its parent, and alone", vhdChildCases);
await named("A VMDK snapshot with its parent, and alone", snapshotCases);
await named("The door at its edges", doorCases);
await named("Each format a VM keeps, made by qemu-img", formatCases);
await named("COMPRESS's files", szddCases);
await named("A stream-optimized VMDK whose grains are damaged", streamCases);
await named("Disks of several files paired by place", pairingCases);
await named("A zip given back", bundleCases);
await named("A flat VMDK's descriptor given back", descriptorCases);
fs.rmSync(work, { recursive: true, force: true });
console.log(`${checkCount()} checks of the worker's modules: ${failureCount()} failures`);
if (failureCount() > 0) process.exitCode = 1;

// Each growable or fixed format a VM keeps, made by qemu-img: the copy
// written through its own tables passes qemu-img check, reads back through
// qemu-img as the chosen disk outside the volume, and in the volume holds
// every file as it was and the new ones.
async function formatCases() {
  const names = {
    setNames: ["egahires.drv", "ibmps250.drv", "egahires.grb", "cga.lgo"],
    drivers: ["egahires.drv", "ibmps250.drv"],
  };
  const targets = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"].map((name, k) => ({
    name,
    bytes: new Uint8Array(70000 * (k + 1)).map((_, j) => (j * 7 + k) & 0xff),
  }));
  // Changes a faulty writer could make to a copy, each named by the proof.
  const header = (at) => (b) => {
    b[at] ^= 1;
  };
  const firstData = (b, state) => {
    b[state.container.blockAt(0) + 1] ^= 1;
  };
  const tampered = {
    "a dynamic VDI": [
      [header(0x188), "the VDI's header changed"],
      [
        (b) => b.writeUInt32LE(0, 0x200 + 4 * 10),
        "block 0 of the VDI and block 10 of the VDI overlap at sector 2 of the file",
      ],
      [firstData, "sector 0 of the disk (the partition table) changed, which the new files were not given"],
    ],
    "a qcow2, version 3": [
      [header(0x70), "the qcow2's header changed"],
      [(b) => b.writeUInt16BE(2, 0x20000), "its reference counts are wrong or its clusters shared"],
      [
        (b) => b.writeUInt16BE(1, 0x20000 + 2 * (b.length / 65536 + 3)),
        /^the qcow2's reference count of cluster \d+ of the file is wrong$/,
      ],
      [firstData, "sector 0 of the disk (the partition table) changed, which the new files were not given"],
    ],
    // A snapshot's own structures and the clusters it holds with the disk stay as they were.
    "a qcow2 with internal snapshots": [
      [
        (b) => {
          b[Number(b.readBigUInt64BE(64)) + 48] ^= 1;
        },
        "the qcow2's snapshot table changed",
      ],
      [
        (b) => {
          b[Number(b.readBigUInt64BE(Number(b.readBigUInt64BE(64)))) + 7] ^= 1;
        },
        "the L1 table of snapshot 1 of the qcow2 changed",
      ],
      [
        (b, state) => {
          const shared = state.container.mapped
            .map((k) => state.container.blockAt(k))
            .find((at) => state.container.shared(at));
          b[shared + 100] ^= 1;
        },
        /^cluster \d+ of the qcow2's disk \(a snapshot holds it too\) changed$/,
      ],
    ],
    "a qcow2 whose refcount table must grow for the new clusters": [
      [
        (b) => {
          const at = Number(b.readBigUInt64BE(48));
          b.writeBigUInt64BE(b.readBigUInt64BE(at + 8), at);
        },
        "refcount block 0 of the qcow2 and refcount block 1 of the qcow2 overlap at sector 94 of the file",
      ],
      [
        (b) => {
          b.writeUInt32BE(1, 56);
        },
        "its reference counts are wrong or its clusters shared",
      ],
    ],
    "a sparse VMDK": [
      [header(100), "the VMDK's header changed"],
      [
        (b) => {
          b[22 * SECTOR + 4 * 5] ^= 1;
        },
        "its grain tables and their redundant copy differ",
      ],
      // The copy's descriptor changes its CID alone.
      [
        (b) => {
          b[b.indexOf("version=", SECTOR, "latin1") + 8] ^= 0x03;
        },
        "the VMDK's descriptor changed",
      ],
      [
        (b) => {
          const at = b.indexOf("CID=", SECTOR, "latin1") + 4;
          b[at] = 0x7a;
        },
        "the VMDK's descriptor changed",
      ],
    ],
  };
  for (const [what, kind, format, options, over] of [
    ["a dynamic VDI", "vdi", "vdi", []],
    ["a fixed VDI", "vdi", "vdi", ["-o", "static=on"]],
    ["a qcow2, version 3", "qcow2", "qcow2", []],
    ["a qcow2, version 2", "qcow2", "qcow2", ["-o", "compat=0.10"]],
    ["a qcow2 of 4 KB clusters, whose new clusters need an L2 table", "qcow2", "qcow2", ["-o", "cluster_size=4096"]],
    [
      "a qcow2 of 512-byte clusters and 64-bit counts, whose new clusters need a refcount block",
      "qcow2",
      "qcow2",
      ["-o", "cluster_size=512,refcount_bits=64"],
    ],
    ["a qcow2 whose clusters are compressed", "qcow2", "qcow2", ["-c"]],
    [
      "a compressed qcow2 of version 2 and 4 KB clusters",
      "qcow2",
      "qcow2",
      ["-c", "-o", "compat=0.10,cluster_size=4096"],
    ],
    // Each cluster's zstd frame runs on into the sector the next one starts in.
    [
      "a qcow2 whose clusters are compressed with zstd, 4 KB each",
      "qcow2",
      "qcow2",
      ["-c", "-o", "compression_type=zstd,cluster_size=4096"],
    ],
    ["a sparse VMDK", "vmdk", "vmdk", []],
    ["a qcow2 overlay, written with its base showing through", "qcow2", "qcow2", [], "overlay"],
    // Over the options of qemu-img that change how a qcow2 lays its disk
    // out, and VMDK's and VDI's other forms.
    ...[1, 2, 4, 8, 32].map((bits) => [
      `a qcow2 of ${bits}-bit reference counts`,
      "qcow2",
      "qcow2",
      ["-o", `refcount_bits=${bits}`],
    ]),
    ["a qcow2 of 512-byte clusters and 1-bit counts", "qcow2", "qcow2", ["-o", "cluster_size=512,refcount_bits=1"]],
    ["a qcow2 of 2 MB clusters", "qcow2", "qcow2", ["-o", "cluster_size=2M"]],
    ["a qcow2 with lazy reference counts", "qcow2", "qcow2", ["-o", "lazy_refcounts=on"]],
    [
      "a qcow2 whose refcount table must grow for the new clusters",
      "qcow2",
      "qcow2",
      ["-o", "cluster_size=512,refcount_bits=64"],
      "full-table",
    ],
    ...["metadata", "falloc", "full"].map((mode) => [
      `a qcow2 preallocated (${mode})`,
      "qcow2",
      "qcow2",
      ["-o", `preallocation=${mode}`],
    ]),
    [
      "a qcow2 whose free clusters read as zeros in their own place",
      "qcow2",
      "qcow2",
      ["-o", "preallocation=metadata"],
      "zeroed",
    ],
    ["a compressed qcow2 of 2 MB clusters", "qcow2", "qcow2", ["-c", "-o", "cluster_size=2M"]],
    ["a qcow2 with an enabled persistent bitmap", "qcow2", "qcow2", [], "bitmap"],
    ["a qcow2 with internal snapshots", "qcow2", "qcow2", [], "snapshots"],
    ["a qcow2 of version 2 with internal snapshots", "qcow2", "qcow2", ["-o", "compat=0.10"], "snapshots"],
    ["a qcow2 of 4 KB clusters with internal snapshots", "qcow2", "qcow2", ["-o", "cluster_size=4096"], "snapshots"],
    ["a compressed qcow2 with internal snapshots", "qcow2", "qcow2", ["-c", "-o", "cluster_size=4096"], "snapshots"],
    [
      "a qcow2 preallocated, with an enabled persistent bitmap",
      "qcow2",
      "qcow2",
      ["-o", "preallocation=metadata"],
      "bitmap",
    ],
    ["a sparse VMDK of version 3", "vmdk", "vmdk", ["-o", "hwversion=6"]],
    ["a sparse VMDK without its redundant tables' zeroed grains", "vmdk", "vmdk", ["-o", "zeroed_grain=on"]],
  ]) {
    const made = diskImageOf(`format.${format}`, format, options, 16);
    let image = made;
    let backing = null;
    // The free space the volume's ZEROS.DAT left, 2 MB to 6 MB of the disk,
    // zeroed as a guest's discard leaves it: each cluster keeps its place
    // and reads as zeros by its entry's flag.
    if (over === "zeroed") run("qemu-io", ["-f", format, "-c", "write -z 2M 4M", made]);
    if (over === "bitmap") run("qemu-img", ["bitmap", "--add", "-f", format, made, "backup"]);
    // Two snapshots, the disk written between them in the volume's free
    // space, so that some clusters and tables are the first one's alone.
    const snapshots = over === "snapshots" ? ["installed", "later"] : [];
    for (const [k, name] of snapshots.entries()) {
      run("qemu-img", ["snapshot", "-c", name, made]);
      if (k === 0) run("qemu-io", ["-f", format, "-c", "write -P 0x77 3M 256k", made]);
    }
    // The end of the volume's free space written until the file nearly
    // reaches what its refcount table can count: the new files, which
    // take the first free clusters, go past it.
    if (over === "full-table") {
      const room = () => {
        const head = fs.readFileSync(made).subarray(0, 64);
        return head.readUInt32BE(56) * (512 / 8) * ((512 * 8) / 64) * 512 - fs.statSync(made).size;
      };
      for (let at = 6 * MB - 32768; room() > 100000 && at > 3 * MB; at -= 32768)
        run("qemu-io", ["-f", format, "-c", `write -P 0x5a ${at} 32768`, made]);
    }
    if (over === "overlay") {
      // The overlay holds nothing yet: every cluster written is the base's, changed.
      image = path.join(work, "overlay.qcow2");
      fs.rmSync(image, { force: true });
      run("qemu-img", ["create", "-q", "-f", "qcow2", "-b", made, "-F", "qcow2", image]);
      fs.renameSync(`${made}.raw`, `${image}.raw`);
      const baseBytes = fs.readFileSync(made);
      backing = await containerOf("qcow2", readerOf(baseBytes), baseBytes.length);
    }
    const bytes = fs.readFileSync(image);
    const opened = await openDisk(readerOf(bytes), path.basename(image), bytes.length, kind, { ...names, backing });
    if (
      !check(
        opened.sets?.length === 1 && opened.state.unwritable === undefined,
        `${what}: ${words(opened.failure ?? opened.state?.unwritable)}`,
      )
    )
      continue;
    const back = await writeDisk(
      opened.state,
      [{ volume: 0, path: "\\DRIVERS", shown: "\\DRIVERS", files: targets }],
      new Date(2026, 11, 24, 12),
    );
    if (!check(back.parts !== undefined, `${what}: ${words(back.failure)}`)) continue;
    const copy = path.join(work, `copy.${format}`);
    const copyBytes = Buffer.from(await readerOfParts(readerOf(bytes), back.parts)(0, partsSize(back.parts)));
    fs.writeFileSync(copy, copyBytes);
    if (over === "full-table")
      check(
        copyBytes.readBigUInt64BE(48) !== bytes.readBigUInt64BE(48),
        `${what}: the refcount table stayed where it was`,
      );
    if (kind === "vdi") {
      check(
        copyBytes.subarray(0x188, 0x198).equals(bytes.subarray(0x188, 0x198)) &&
          !copyBytes.subarray(0x198, 0x1a8).equals(bytes.subarray(0x198, 0x1a8)),
        `${what}: the copy's creation UUID changed, or its modification UUID did not`,
      );
    }
    if (kind === "vmdk") {
      const cid = (b) => /^CID=([0-9a-f]{1,8})$/m.exec(b.toString("latin1", SECTOR, 21 * SECTOR))?.[1];
      check(
        cid(copyBytes) !== undefined && cid(copyBytes) !== cid(bytes),
        `${what}: the copy kept its CID ${cid(bytes)}`,
      );
    }
    const written = [{ volume: 0, writes: [{ folder: "\\DRIVERS", files: targets }] }];
    for (const [edit, says] of tampered[what] ?? []) {
      const changed = Buffer.from(copyBytes);
      edit(changed, opened.state);
      const said = words(await proveCopy(opened.state, [{ at: 0, bytes: changed }], written));
      check(
        says instanceof RegExp ? says.test(said) : said === says,
        `${what}, changed by hand: says "${said}", not "${says}"`,
      );
    }
    const checked = spawnSync("qemu-img", ["check", "-f", format, copy], { encoding: "utf8" });
    check(checked.status === 0, `${what}: qemu-img check: ${checked.stdout}${checked.stderr}`);
    const raw = `${copy}.raw`;
    run("qemu-img", ["convert", "-f", format, "-O", "raw", copy, raw]);
    const was = fs.readFileSync(`${image}.raw`);
    const now = fs.readFileSync(raw);
    check(
      was.length === now.length && was.subarray(0, 2048 * SECTOR).equals(now.subarray(0, 2048 * SECTOR)),
      `${what}: the disk outside its volume changed`,
    );
    // An incremental backup reads the bitmap as qemu-nbd serves it: every
    // sector of the disk the copy changed lies in a part it marks.
    if (over === "bitmap") {
      const dirty = dirtyRanges(copy, "backup");
      const unmarked = [];
      for (let k = 0; k < was.length && unmarked.length < 5; k += SECTOR) {
        if (was.subarray(k, k + SECTOR).equals(now.subarray(k, k + SECTOR))) continue;
        if (!dirty.some(({ start, length }) => k >= start && k < start + length)) unmarked.push(k / SECTOR);
      }
      check(
        dirty.length > 0 && unmarked.length === 0,
        `${what}: sectors ${unmarked.join(", ")} of the disk changed, unmarked by the bitmap`,
      );
    }
    const volume = `${raw}@@${2048 * SECTOR}`;
    const kept = { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes };
    // The whole volume copied out at once, every file read back from it.
    const out = fs.mkdtempSync(path.join(work, "volume-"));
    run("mcopy", ["-i", volume, "-s", "-n", "::/*", out]);
    for (const [file, content] of [
      ...Object.entries(kept),
      ...targets.map((t) => [`DRIVERS/${t.name}`, Buffer.from(t.bytes)]),
    ]) {
      const local = path.join(out, file);
      check(fs.existsSync(local) && fs.readFileSync(local).equals(content), `${what}: ${file} reads back otherwise`);
    }
    fs.rmSync(out, { recursive: true, force: true });
    const alone = path.join(work, "volume-alone");
    run("dd", [`if=${raw}`, `of=${alone}`, "bs=1M", "iflag=skip_bytes", `skip=${2048 * SECTOR}`, "status=none"]);
    check(fsckClean(alone), `${what}: fsck.fat -n fails on the copy's volume`);
    // Every snapshot, applied to the copy and to the input, holds what it held.
    for (const name of snapshots) {
      const applied = [image, copy].map((file) => {
        const scratch = `${file}.${name}`;
        fs.copyFileSync(file, scratch);
        run("qemu-img", ["snapshot", "-a", name, scratch]);
        run("qemu-img", ["convert", "-f", format, "-O", "raw", scratch, `${scratch}.raw`]);
        const disk = fs.readFileSync(`${scratch}.raw`);
        for (const made of [scratch, `${scratch}.raw`]) fs.rmSync(made, { force: true });
        return disk;
      });
      check(applied[0].equals(applied[1]), `${what}: snapshot ${name} of the copy holds otherwise than the input's`);
    }
    for (const file of [made, image, `${image}.raw`, copy, raw, alone]) fs.rmSync(file, { force: true });
  }
}

// COMPRESS's files, as mscompress writes them: each expands to the bytes
// it was made from, whatever they hold; a file cut short, or one whose
// header names another file, is refused.
function szddCases() {
  const random = Buffer.alloc(20000);
  for (let k = 0, x = 1; k < random.length; k++) random[k] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  const compress = (bytes) => {
    const file = path.join(work, "SZDD.DRV");
    fs.writeFileSync(file, bytes);
    run("mscompress", [file]);
    const packed = fs.readFileSync(`${file}_`);
    fs.rmSync(`${file}_`);
    return packed;
  };
  for (const [what, bytes] of [
    ["the sample driver", sample["egahires.drv"]],
    ["the sample logo", sample["cga.lgo"]],
    ["bytes that do not compress", random],
    ["spaces, which the window starts with", Buffer.alloc(9000, 0x20)],
    ["nothing", Buffer.alloc(0)],
  ]) {
    const back = expandSzdd(compress(bytes), 1 << 20);
    check(
      back.bytes !== undefined && Buffer.from(back.bytes).equals(bytes),
      `${what}: expands otherwise (${words(back.failure)})`,
    );
  }
  const packed = compress(sample["egahires.drv"]);
  const limit = 1 << 20;
  // The same data under a header that gives `fewer` bytes fewer; msexpand,
  // the reference, expands the data whole whatever the header gives.
  const shorter = (bytes, fewer) => {
    const changed = Buffer.from(bytes);
    changed.writeUInt32LE(changed.readUInt32LE(10) - fewer, 10);
    return changed;
  };
  const file = path.join(work, "LONGER.DR_");
  fs.writeFileSync(file, shorter(packed, 100));
  run("msexpand", [file]);
  const expandedByTool = fs.readdirSync(work).find((name) => name.startsWith("LONGER.") && !name.endsWith("_"));
  check(
    expandedByTool !== undefined && fs.readFileSync(path.join(work, expandedByTool)).equals(sample["egahires.drv"]),
    "msexpand expands a file whose header gives fewer bytes to its data whole",
  );
  for (const name of fs.readdirSync(work).filter((n) => n.toUpperCase().startsWith("LONGER.")))
    fs.rmSync(path.join(work, name));
  for (const [what, files, says] of [
    [
      "cut short",
      [{ name: "EGAHIRES.DR_", bytes: packed.subarray(0, packed.length - 100) }],
      "EGAHIRES.DR_ cannot be expanded: its compressed data ends early",
    ],
    [
      "with a header that gives 100 bytes fewer than its data, which msexpand expands whole",
      [{ name: "EGAHIRES.DR_", bytes: shorter(packed, 100) }],
      `EGAHIRES.DR_ cannot be expanded: its compressed data holds more than the ${sample["egahires.drv"].length - 100} bytes its header gives`,
    ],
    [
      "with a header that gives one byte more than its data",
      [{ name: "EGAHIRES.DR_", bytes: shorter(packed, -1) }],
      "EGAHIRES.DR_ cannot be expanded: its compressed data ends early",
    ],
    [
      "named for another letter",
      [{ name: "EGAHIRES.DR_", bytes: Buffer.concat([packed.subarray(0, 9), Buffer.from("X"), packed.subarray(10)]) }],
      "EGAHIRES.DR_ expands to a name ending in X, not to egahires.drv",
    ],
    [
      "not compressed at all",
      [{ name: "cga.lg_", bytes: sample["cga.lgo"] }],
      "cga.lg_ is not a file compressed by COMPRESS, so it cannot stand for cga.lgo",
    ],
  ]) {
    const back = expandedSet(files, ["egahires.drv", "egahires.grb", "cga.lgo"], limit);
    check(words(back.failure) === says, `${what}: says "${words(back.failure)}"`);
  }
  const named = Buffer.concat([packed.subarray(0, 9), Buffer.from("V"), packed.subarray(10)]);
  const back = expandedSet(
    [
      { name: "EGAHIRES.DR_", bytes: named },
      { name: "cga.lgo", bytes: sample["cga.lgo"] },
    ],
    ["egahires.drv", "egahires.grb", "cga.lgo"],
    limit,
  );
  check(
    JSON.stringify(back.files?.map((f) => f.name)) === JSON.stringify(["EGAHIRES.DRV", "cga.lgo"]) &&
      Buffer.from(back.files[0].bytes).equals(sample["egahires.drv"]),
    "a set with its driver compressed expands under the driver's name",
  );
}

// A stream-optimized VMDK whose grains are damaged in ways the inflater
// alone does not see, each refused as qemu-img refuses it: a grain whose
// stream's checksum is wrong, and one that inflates 512 bytes short.
async function streamCases() {
  const names = { setNames: ["egahires.drv", "egahires.grb", "cga.lgo"], drivers: ["egahires.drv"] };
  const made = diskImageOf("stream.vmdk", "vmdk", ["-o", "subformat=streamOptimized"], 16);
  const bytes = fs.readFileSync(made);
  // The grains in the order the stream holds them: { at, sector, length }.
  const grains = [];
  for (let at = Number(bytes.readBigUInt64LE(64)) * SECTOR; at < bytes.length;) {
    const length = bytes.readUInt32LE(at + 8);
    if (length > 0) {
      grains.push({ at, sector: Number(bytes.readBigUInt64LE(at)), length });
      at += Math.ceil((12 + length) / SECTOR) * SECTOR;
    } else if (bytes.readUInt32LE(at + 12) === 0) break;
    else at += (1 + Number(bytes.readBigUInt64LE(at))) * SECTOR;
  }
  const first = grains.find((g) => g.sector === 0);
  const grain = Number(bytes.readBigUInt64LE(20)) * SECTOR;
  for (const [what, edit] of [
    [
      "its checksum changed",
      (b) => {
        b[first.at + 12 + first.length - 1] ^= 1;
      },
    ],
    [
      "it inflates 512 bytes short",
      (b) => {
        const plain = zlib.inflateSync(b.subarray(first.at + 12, first.at + 12 + first.length));
        const short = zlib.deflateSync(plain.subarray(0, grain - SECTOR));
        check(short.length <= first.length, "the short grain fits where the grain was");
        b.fill(0, first.at + 12, first.at + 12 + first.length);
        short.copy(b, first.at + 12);
        b.writeUInt32LE(short.length, first.at + 8);
      },
    ],
  ]) {
    const changed = Buffer.from(bytes);
    edit(changed);
    const file = path.join(work, "damaged.vmdk");
    fs.writeFileSync(file, changed);
    check(
      spawnSync("qemu-img", ["convert", "-O", "raw", file, path.join(work, "damaged.raw")]).status !== 0,
      `a stream whose first grain has ${what}: qemu-img reads it`,
    );
    let said;
    try {
      const opened = await openDisk(readerOf(changed), "damaged.vmdk", changed.length, "vmdk", names);
      said = words(opened.failure) ?? "opened";
    } catch (error) {
      said = words(error.words) ?? String(error);
    }
    check(
      said === "the compressed data of grain 0 of its disk is damaged or ends early",
      `a stream whose first grain has ${what}: says "${said}"`,
    );
  }
  for (const file of [made, `${made}.raw`, path.join(work, "damaged.vmdk"), path.join(work, "damaged.raw")])
    fs.rmSync(file, { force: true });
}

// Disks of several files paired by place: two machines in one folder
// chosen, each overlay laid over the base its own header names from its
// own folder, each descriptor over its own extent; two images of one name
// given back under names of their places.
async function pairingCases() {
  const top = path.join(work, "machines");
  const made = {};
  const qemu = (folder, ...args) => {
    fs.mkdirSync(path.join(top, folder), { recursive: true });
    run("qemu-img", args, { cwd: path.join(top, folder) });
  };
  for (const machine of ["A", "B"]) {
    qemu(machine, "create", "-q", "-f", "qcow2", "base.qcow2", "1M");
    qemu(machine, "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", "top.qcow2");
    qemu(`${machine}/snap`, "create", "-q", "-f", "qcow2", "-b", "../base.qcow2", "-F", "qcow2", "later.qcow2");
    qemu(machine, "create", "-q", "-f", "vmdk", "-o", "subformat=monolithicFlat", "disk.vmdk", "1M");
  }
  const chosen = [];
  const paths = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(path.join(top, folder), { withFileTypes: true })) {
      const place = folder === "" ? entry.name : `${folder}/${entry.name}`;
      if (entry.isDirectory()) walk(place);
      else {
        made[place] = new File([fs.readFileSync(path.join(top, place))], entry.name);
        chosen.push(made[place]);
        paths.push(`machines/${place}`);
      }
    }
  };
  walk("");
  const sorted = await sortSelection(chosen, paths);
  for (const machine of ["A", "B"]) {
    check(
      sorted.companions.get(made[`${machine}/top.qcow2`])?.base === made[`${machine}/base.qcow2`],
      `${machine}'s overlay is laid over its own base`,
    );
    check(
      sorted.companions.get(made[`${machine}/snap/later.qcow2`])?.base === made[`${machine}/base.qcow2`],
      `${machine}'s overlay one folder down is laid over the base its "../" names`,
    );
    check(
      sorted.companions.get(made[`${machine}/disk.vmdk`])?.flat?.extents[0].file === made[`${machine}/disk-flat.vmdk`],
      `${machine}'s descriptor is read with its own extent`,
    );
  }
  // Handed over as the page hands a folder, with other files beside: only
  // the files the worker names, sorted as the whole selection is.
  const others = Array.from({ length: 50 }, (_, k) => new File(["text"], `NOTE${k}.TXT`));
  const everything = [...others, ...chosen];
  const everyPath = [...others.map((file) => `machines/${file.name}`), ...paths];
  const wanted = wantedFiles(
    everything.map((file) => file.name),
    everyPath,
  );
  const handed = await sortSelection(
    wanted.map((k) => everything[k]),
    wanted.map((k) => everyPath[k]),
  );
  check(
    wanted.length === chosen.length &&
      JSON.stringify(handed.containers.map((file) => handed.named.copy(file))) ===
        JSON.stringify(sorted.containers.map((file) => sorted.named.copy(file))),
    `a folder handed over by name: ${wanted.length} files`,
  );
  const none = await sortSelection([], [], { first: ["NOTE0.TXT", "NOTE1.TXT", "NOTE2.TXT"], count: 50 });
  check(
    none.failure !== undefined &&
      say(none.failure).startsWith("Nothing to convert in NOTE0.TXT, NOTE1.TXT, NOTE2.TXT and 47 more files:"),
    `a folder with nothing to hand over: ${none.failure && say(none.failure)}`,
  );
  const copies = sorted.containers.map((file) => sorted.named.copy(file)).sort();
  check(
    JSON.stringify(copies) ===
      JSON.stringify(
        [
          "machines-A-disk-vesa800.vmdk",
          "machines-A-snap-later-vesa800.qcow2",
          "machines-A-top-vesa800.qcow2",
          "machines-B-disk-vesa800.vmdk",
          "machines-B-snap-later-vesa800.qcow2",
          "machines-B-top-vesa800.qcow2",
        ].sort(),
      ),
    `two machines' copies are named after their places: ${JSON.stringify(copies)}`,
  );
  // A VMDK split in sparse extents, chosen with them: the descriptor alone
  // is answered, with how to make one disk of it.
  const split = path.join(top, "split");
  fs.mkdirSync(split, { recursive: true });
  run("qemu-img", ["create", "-q", "-f", "vmdk", "-o", "subformat=twoGbMaxExtentSparse", "split.vmdk", "3G"], {
    cwd: split,
  });
  const splitFiles = fs
    .readdirSync(split)
    .sort()
    .map((name) => new File([fs.readFileSync(path.join(split, name))], name));
  const splitSorted = await sortSelection(splitFiles);
  check(
    JSON.stringify(splitSorted.containers.map((f) => f.name)) === JSON.stringify(["split.vmdk"]) &&
      splitFiles.length === 3,
    `a VMDK in sparse extents, chosen with them: converts ${JSON.stringify(splitSorted.containers.map((f) => f.name))}`,
  );
  const descriptor = splitFiles.find((f) => f.name === "split.vmdk");
  const head = new Uint8Array(await descriptor.arrayBuffer());
  check(
    words((await containerOf("vmdk-descriptor", readerOf(head), head.length)).failure) ===
      "the descriptor of a VMDK (twoGbMaxExtentSparse) kept in extents of a kind this page does not read: convert it with qemu-img convert -O vmdk first",
    "a VMDK in sparse extents: its words say how to convert it",
  );
  for (const [from, named, place] of [
    ["A/top.qcow2", "base.qcow2", "A/base.qcow2"],
    ["A/top.qcow2", "./base.qcow2", "A/base.qcow2"],
    ["A/s/top.qcow2", "../base.qcow2", "A/base.qcow2"],
    ["top.qcow2", "../base.qcow2", null],
    ["A/top.qcow2", "/home/someone/vm/base.qcow2", "A/base.qcow2"],
    ["A/top.vmdk", "C:\\VMs\\disk-flat.vmdk", "A/disk-flat.vmdk"],
  ])
    check(placeNamed(from, named) === place, `${named} named from ${from} is at ${placeNamed(from, named)}`);
  // A base that is no disk, and a chain of overlays that comes back to
  // where it began, are said in whole sentences.
  const zipBase = new File([fs.readFileSync(storedZip("base.zip", [["x.txt", Buffer.from("x")]]))], "base.zip");
  const loopTop = new File([fs.readFileSync(diskImageOf("loop.qcow2", "qcow2", [], 16))], "loop.qcow2");
  for (const [base, companions, says] of [
    [
      zipBase,
      new Map(),
      "top.qcow2 cannot be read through its base base.zip: base.zip is no disk an overlay can be laid over.",
    ],
    [
      loopTop,
      new Map([[loopTop, { files: [loopTop], base: loopTop }]]),
      "top.qcow2 cannot be read through its base loop.qcow2: loop.qcow2 is a disk laid over itself, through a chain of overlays.",
    ],
  ]) {
    const why = (await baseContainer(base, companions)).failure;
    const sentence = say({ code: "base-unreadable", facts: { name: "top.qcow2", base: base.name, why } });
    check(sentence === says, `a base of an overlay that cannot be read: ${sentence}`);
  }
  fs.rmSync(top, { recursive: true, force: true });

  // An overlay read only over a base of the format its header names, as
  // QEMU reads it: one that names a qcow2 base, chosen with a raw one, is
  // refused, as qemu-img refuses it; one that names a raw base is read.
  const base = diskImageOf("base.img", "raw", [], 16);
  const baseBytes = fs.readFileSync(base);
  const rawBase = await containerOf("raw", readerOf(baseBytes), baseBytes.length);
  for (const [format, says] of [
    [
      "qcow2",
      "a qcow2 overlay that names its base base.img as qcow2, but the base.img chosen is a raw disk: choose the base it was made on",
    ],
    ["raw", undefined],
  ]) {
    const overlay = path.join(work, "top.qcow2");
    fs.rmSync(overlay, { force: true });
    run("qemu-img", ["create", "-q", "-f", "qcow2", "-u", "-b", "base.img", "-F", format, "top.qcow2", "16M"], {
      cwd: work,
    });
    const qemuOpens = spawnSync("qemu-img", ["info", "--backing-chain", overlay]).status === 0;
    check(
      qemuOpens === (says === undefined),
      `an overlay naming a ${format} base over a raw one: qemu-img opens it: ${qemuOpens}`,
    );
    const bytes = fs.readFileSync(overlay);
    const container = await containerOf("qcow2", readerOf(bytes), bytes.length, rawBase);
    check(
      words(container.failure) === says,
      `an overlay naming a ${format} base over a raw one: says "${words(container.failure)}"`,
    );
    fs.rmSync(overlay, { force: true });
  }
  for (const file of [base, `${base}.raw`]) fs.rmSync(file, { force: true });
}

// A flat VMDK's descriptor given back as its grammar reads it: the extent
// renamed on its own line, in the folder it names ("./"), whatever its
// name holds ("$$"), after a comment that quotes the old name, in a
// descriptor longer than 64 KB; an extent longer than its line's sectors
// kept whole. qemu-img reads the copy as the disk written.
async function descriptorCases() {
  const folder = path.join(work, "flat");
  fs.mkdirSync(folder, { recursive: true });
  run("qemu-img", ["create", "-q", "-f", "vmdk", "-o", "subformat=monolithicFlat", "win$$31.vmdk", "1M"], {
    cwd: folder,
  });
  const extentName = "win$$31-flat.vmdk";
  const extentBytes = Buffer.concat([Buffer.alloc(1 << 20, 0x5a), Buffer.alloc(1 << 20, 0x7e)]);
  fs.writeFileSync(path.join(folder, extentName), extentBytes);
  const original = fs.readFileSync(path.join(folder, "win$$31.vmdk"), "latin1");
  const descriptor =
    `# Disk DescriptorFile\n# the disk was "${extentName}" before\n` +
    `${original.slice(original.indexOf("\n") + 1).replace(`"${extentName}"`, () => `"./${extentName}"`)}${"# padding\n".repeat(8000)}`;
  fs.writeFileSync(path.join(folder, "win$$31.vmdk"), descriptor, "latin1");
  const descriptorFile = new File([Buffer.from(descriptor, "latin1")], "win$$31.vmdk");
  const extentFile = new File([extentBytes], extentName);
  const sorted = await sortSelection([descriptorFile, extentFile]);
  const { flat } = sorted.companions.get(descriptorFile);
  if (!check(flat !== undefined, "a descriptor longer than 64 KB is paired with its extent")) return;
  const written = new Uint8Array(SECTOR).fill(0xab);
  const parts = [
    { at: 0, from: 0, length: SECTOR },
    { at: SECTOR, bytes: written },
    { at: 2 * SECTOR, from: 2 * SECTOR, length: (1 << 20) - 2 * SECTOR },
  ];
  const copies = flatCopy(descriptorFile, flat, parts, [0], "win$$31-vesa800.vmdk");
  check(
    JSON.stringify(copies.map((c) => c.name)) === JSON.stringify(["win$$31-vesa800.vmdk", "win$$31-vesa800-flat.vmdk"]),
    `the copies are ${JSON.stringify(copies.map((c) => c.name))}`,
  );
  for (const copy of copies) fs.writeFileSync(path.join(folder, copy.name), Buffer.from(await copy.blob.arrayBuffer()));
  const text = fs.readFileSync(path.join(folder, "win$$31-vesa800.vmdk"), "latin1");
  // The disk's content changed: so did its CID, in as many digits.
  const cidOf = (t) => /^CID=([0-9a-f]+)$/m.exec(t)?.[1];
  check(
    cidOf(text)?.length === cidOf(descriptor)?.length &&
      cidOf(text) !== cidOf(descriptor) &&
      text.replace(/^CID=.*$/m, "") ===
        descriptor.replace(/^(RW \d+ FLAT )"[^"]*"/m, `$1"./win$$$$31-vesa800-flat.vmdk"`).replace(/^CID=.*$/m, ""),
    "the descriptor given back differs from the chosen one beyond its extent's name and its CID",
  );
  const extentCopy = fs.readFileSync(path.join(folder, "win$$31-vesa800-flat.vmdk"));
  check(
    extentCopy.length === extentBytes.length && extentCopy.subarray(1 << 20).equals(extentBytes.subarray(1 << 20)),
    "the extent's bytes past its line's sectors are kept",
  );
  const raw = path.join(folder, "copy.raw");
  run("qemu-img", ["convert", "-f", "vmdk", "-O", "raw", path.join(folder, "win$$31-vesa800.vmdk"), raw]);
  const expected = Buffer.from(extentBytes.subarray(0, 1 << 20));
  expected.set(written, SECTOR);
  check(fs.readFileSync(raw).equals(expected), "qemu-img reads the copy otherwise than as the disk written");
  fs.rmSync(folder, { recursive: true, force: true });
}

// A zip given back: entries that overlap are damage, named with both; one
// in a folder named in UTF-8 under the flag gets its new files named so.
async function bundleCases() {
  const targets = [{ name: "VESA800E.DRV", bytes: new Uint8Array(2000).fill(0x61) }];
  const overlapping = fs.readFileSync(overlappingZip("overlap.zip", { "EGAHIRES.DRV": sample["egahires.drv"] }));
  const refused = await bundleCopy(
    new File([overlapping], "overlap.zip"),
    [{ folder: "", files: targets }],
    new Date(2026, 11, 24),
  );
  check(
    words(refused.failure) ===
      "The copy of overlap.zip is not offered: its entries OLDSTUFF.BIN and VESA800E.DRV overlap. " +
        "Take the files of each run below instead.",
    `entries that overlap: says "${words(refused.failure)}"`,
  );
  const flagged = fs.readFileSync(
    storedZip("flagged.zip", [["Драйверы/EGAHIRES.DRV", sample["egahires.drv"], { utf8: true }]]),
  );
  const back = await bundleCopy(
    new File([flagged], "flagged.zip"),
    [{ folder: "Драйверы", files: targets }],
    new Date(2026, 11, 24),
  );
  const copy = Buffer.from(await back.blob.arrayBuffer());
  const record = copy.lastIndexOf(Buffer.from("Драйверы/VESA800E.DRV")) - 46;
  check(
    record > 0 && copy.readUInt32LE(record) === 0x02014b50 && (copy.readUInt16LE(record + 8) & 0x800) !== 0,
    "a new file in a folder named in UTF-8 is not flagged as UTF-8",
  );
  // A stale target in the set's folder, of another case, is replaced; a
  // file of its name elsewhere, and every other file, stay.
  const stale = fs.readFileSync(
    storedZip("stale.zip", [
      ["WIN/SYSTEM/EGAHIRES.DRV", sample["egahires.drv"]],
      ["WIN/SYSTEM/vesa800e.drv", Buffer.from("old")],
      ["WIN/SYSTEM/OTHER.DAT", Buffer.from("other")],
      ["OLD/VESA800E.DRV", Buffer.from("kept")],
    ]),
  );
  const renewed = await bundleCopy(
    new File([stale], "stale.zip"),
    [{ folder: "WIN/SYSTEM", files: targets }],
    new Date(2026, 11, 24),
  );
  const listed = await zipDirectory(renewed.blob);
  const d = new DataView(listed.directory.buffer, listed.directory.byteOffset);
  const entryNames = listed.records.map((r) =>
    Buffer.from(listed.directory.subarray(r.at + 46, r.at + 46 + d.getUint16(r.at + 28, true))).toString(),
  );
  check(
    JSON.stringify(entryNames) ===
      JSON.stringify([
        "WIN/SYSTEM/EGAHIRES.DRV",
        "WIN/SYSTEM/OTHER.DAT",
        "OLD/VESA800E.DRV",
        "WIN/SYSTEM/VESA800E.DRV",
      ]),
    `a stale target of another case in the set's folder is replaced, and only there: ${entryNames.join(", ")}`,
  );
  for (const name of ["overlap.zip", "flagged.zip", "stale.zip"]) fs.rmSync(path.join(work, name), { force: true });
}

// The parts of a qcow2's disk its bitmap `name` marks, as qemu-nbd serves
// them: [{ start, length }] in bytes.
function dirtyRanges(image, name) {
  const socket = path.join(work, "nbd.sock");
  fs.rmSync(socket, { force: true });
  const script =
    `qemu-nbd -r -f qcow2 -B ${name} -k "$1" "$2" & ` +
    `for _ in $(seq 200); do [ -S "$1" ] && break; sleep 0.05; done; ` +
    `qemu-img map --output=json --image-opts "driver=nbd,server.type=unix,server.path=$1,x-dirty-bitmap=qemu:dirty-bitmap:${name}"; ` +
    "status=$?; wait; exit $status";
  const mapped = JSON.parse(run("sh", ["-c", script, "sh", socket, image]).toString());
  // Served through the bitmap, a marked part reads as holding no data.
  return mapped.filter((part) => !part.data).map(({ start, length }) => ({ start, length }));
}
