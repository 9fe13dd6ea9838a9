// The chosen file's bytes: read ahead, read through the page, and the written sectors over them.
//
//   node tests/web/worker/bytes/sectors_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../../memory_blob.mjs";
import fs from "node:fs";
import { aheadOfRawDisk } from "../../../../web/worker/formats/containers.js";
import { layoutOf } from "../../../../web/worker/fat/fat_volume.js";
import { partitionsOf } from "../../../../web/worker/partitions.js";
import {
  aheadReader,
  blobOfParts,
  bytesOf,
  mayReadBlobs,
  readAhead,
  readBlobsThrough,
  readerOfParts,
  writtenParts,
} from "../../../../web/worker/bytes/sectors.js";
import { channelTo, serve } from "../../../../web/shared/channel.js";
import { say } from "../../../../web/shared/words.js";
import { MB, hardDisk } from "../../fixtures.mjs";
import { check, named } from "../../harness.mjs";
import { SECTOR, readerOf, diskOf, sparseVolume, readerOfFile } from "../support.mjs";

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
