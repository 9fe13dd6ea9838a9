// Sectors: the bytes of a chosen file read where they are needed, the
// sectors written kept apart from them, and the copy given back as parts:
// ranges of the chosen file at their own offsets and the bytes written
// anew. Nothing here knows a format; it runs on a function that reads a
// range of the file.

import { CodedError } from "../../shared/coded_error.js";
import {
  BROWSER_SHORT,
  BROWSER_UNREADABLE,
  READ_PAST_COPY,
  READ_PAST_END,
  TWO_WRITES,
  WRITE_NOT_WHOLE,
} from "../../shared/words.js";

export const SECTOR = 512;
const CHUNK = 64 * 1024;
const CACHED_CHUNKS = 256;

// A fault met reading or writing sectors (a read past the end, a file the
// browser could not read).
export class DiskError extends CodedError {}

export const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

// A read of a chosen file that the browser failed, in words.
export const browserUnreadable = (error) => new DiskError(BROWSER_UNREADABLE, { error: error?.name ?? String(error) });

// What the browser gave for `file`'s bytes `from` to `to` (or its end), if
// it is all of them: a read given short is a DiskError too.
export function wholeRead(buffer, file, from, to) {
  const bytes = new Uint8Array(buffer);
  const wanted = Math.max(0, Math.min(to, file.size) - from);
  if (bytes.length !== wanted) throw new DiskError(BROWSER_SHORT, { wanted, got: bytes.length, at: from });
  return bytes;
}

// How a Blob's bytes are read: by the Blob itself, where the worker may
// read Blobs; else by the page, which a worker that may not asks instead.
const ownRead = (blob, from, to) => blob.slice(from, to).arrayBuffer();
let readBlob = ownRead;
export function readBlobsThrough(read) {
  readBlob = read ?? ownRead;
}

// Whether this worker may read a Blob itself: WebKit refuses a worker
// started from a blob: URL by a page opened from a file every Blob and
// File, even those it made.
export async function mayReadBlobs() {
  try {
    return (await new Blob([new Uint8Array(1)]).arrayBuffer()).byteLength === 1;
  } catch {
    return false;
  }
}

// The bytes of a Blob or a File from `from` to `to` (or its end), all of
// them.
export async function bytesOf(file, from, to) {
  let buffer;
  try {
    buffer = await readBlob(file, from, to);
  } catch (error) {
    // The browser says why a read failed with a DOMException
    // (NotReadableError, NotFoundError); anything else is a fault of the
    // page's own, and is said as one.
    if (!(error instanceof DOMException)) throw error;
    throw browserUnreadable(error);
  }
  return wholeRead(buffer, file, from, to);
}

// A reader of a chosen file's bytes, a range at a time. `ahead`, ranges
// read before (as readAhead gives them), answers the reads that lie
// inside one.
export const readRangeOf = (file, ahead = []) =>
  aheadReader(ahead, (offset, length) => bytesOf(file, offset, offset + length));

// The browser reads a file several times as fast in a few reads at once
// as in one read at a time, and a disk's reads follow one another: the
// large ranges it will read whole are read before, in pieces side by side,
// each { from, bytes }. A piece that cannot be read is left to the disk's
// own read, which says why.
const AHEAD_PIECE = 4 * 1024 * 1024;
export async function readAhead(file, ranges) {
  const pieces = [];
  for (const { from, length } of ranges) {
    for (let at = from; at < from + length; at += AHEAD_PIECE)
      pieces.push([at, Math.min(at + AHEAD_PIECE, from + length)]);
  }
  const read = await Promise.all(
    pieces.map(([from, to]) =>
      bytesOf(file, from, to).then(
        (bytes) => ({ from, bytes }),
        () => null,
      ),
    ),
  );
  return read.filter((piece) => piece !== null).sort((a, b) => a.from - b.from);
}

// `readRange`, but for a read that pieces of `ahead` cover: bytes of its
// own from them. The pieces can be let go by emptying `ahead`.
export function aheadReader(ahead, readRange) {
  return async (offset, length) => {
    let k = ahead.findIndex(({ from, bytes }) => offset >= from && offset < from + bytes.length);
    if (k < 0) return readRange(offset, length);
    const out = new Uint8Array(length);
    for (let at = offset; at < offset + length; k++) {
      const piece = ahead[k];
      if (piece === undefined || piece.from > at) return readRange(offset, length);
      const start = at - piece.from;
      const take = Math.min(piece.bytes.length - start, offset + length - at);
      out.set(piece.bytes.subarray(start, start + take), at - offset);
      at += take;
    }
    return out;
  };
}

// Whether two byte arrays hold the same bytes: four at a time where both
// lie on a four-byte boundary, as a FAT's copies of megabytes do.
export function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  let k = 0;
  if (a.length >= 64 && a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0) {
    const words = a.length >> 2;
    const wa = new Uint32Array(a.buffer, a.byteOffset, words);
    const wb = new Uint32Array(b.buffer, b.byteOffset, words);
    for (let w = 0; w < words; w++) if (wa[w] !== wb[w]) return false;
    k = words << 2;
  }
  for (; k < a.length; k++) if (a[k] !== b[k]) return false;
  return true;
}

// A reader of `readRange(offset, length)` over `size` bytes through a
// small cache of 64 KB chunks: the chosen file read once where it is read
// again, by the check, the writer and the proof. Each read gives bytes of
// its own.
export function cachedReader(readRange, size) {
  const cache = new Map();
  // A chunk is kept as the promise of its bytes, so that two reads at
  // once of one chunk read it once; one that failed is not kept.
  const chunk = (index) => {
    let bytes = cache.get(index);
    if (bytes === undefined) {
      const from = index * CHUNK;
      bytes = Promise.resolve(readRange(from, Math.min(CHUNK, size - from)));
      if (cache.size >= CACHED_CHUNKS) cache.delete(cache.keys().next().value);
      cache.set(index, bytes);
      bytes.catch(() => cache.get(index) === bytes && cache.delete(index));
    }
    return bytes;
  };
  return async (offset, length) => {
    if (offset < 0 || length < 0 || offset + length > size) throw new DiskError(READ_PAST_END, { offset });
    if (length > 4 * CHUNK) return readRange(offset, length);
    const out = new Uint8Array(length);
    for (let at = offset; at < offset + length;) {
      const index = Math.floor(at / CHUNK);
      const bytes = await chunk(index);
      const start = at - index * CHUNK;
      const take = Math.min(bytes.length - start, offset + length - at);
      out.set(bytes.subarray(start, start + take), at - offset);
      at += take;
    }
    return out;
  };
}

// A disk over `readRange(offset, length)` of `size` bytes, which gives
// bytes of their own at each read: writes are whole sectors, kept in
// `written` by sector number, and read back over the original bytes.
export function diskOver(readRange, size) {
  const written = new Map();
  const readOriginal = async (offset, length) => {
    if (offset < 0 || length < 0 || offset + length > size) throw new DiskError(READ_PAST_END, { offset });
    return readRange(offset, length);
  };
  return {
    size,
    written,
    readOriginal,
    async read(offset, length) {
      const out = await readOriginal(offset, length);
      if (written.size === 0 || length === 0) return out;
      const first = Math.floor(offset / SECTOR);
      const last = Math.floor((offset + length - 1) / SECTOR);
      if (last - first + 1 > written.size) {
        for (const [sector, bytes] of written) {
          if (sector >= first && sector <= last) overlay(out, offset, sector, bytes);
        }
      } else {
        for (let sector = first; sector <= last; sector++) {
          const bytes = written.get(sector);
          if (bytes !== undefined) overlay(out, offset, sector, bytes);
        }
      }
      return out;
    },
    write(offset, bytes) {
      if (offset % SECTOR !== 0 || bytes.length % SECTOR !== 0 || offset + bytes.length > size) {
        throw new DiskError(WRITE_NOT_WHOLE, { offset });
      }
      for (let k = 0; k < bytes.length; k += SECTOR)
        written.set(offset / SECTOR + k / SECTOR, bytes.slice(k, k + SECTOR));
    },
  };
}

function overlay(out, offset, sector, bytes) {
  const from = sector * SECTOR - offset;
  const start = Math.max(0, -from);
  const end = Math.min(SECTOR, out.length - from);
  out.set(bytes.subarray(start, end), from + start);
}

// The copy of a file of `size` bytes with `writes` ([offset, bytes], whole
// sectors, none over another) laid over its first `keep` bytes and
// `appended` after them: parts { at, from, length } taken from the file
// and { at, bytes } written anew, in order, with no gap.
export function partsOf(keep, writes, appended = []) {
  const sorted = [...writes].sort((a, b) => a[0] - b[0]);
  const parts = [];
  let at = 0;
  for (const [offset, bytes] of sorted) {
    if (offset < at || offset + bytes.length > keep) throw new DiskError(TWO_WRITES, { sector: offset / SECTOR });
    if (offset > at) parts.push({ at, from: at, length: offset - at });
    parts.push({ at: offset, bytes });
    at = offset + bytes.length;
  }
  if (at < keep) parts.push({ at, from: at, length: keep - at });
  at = keep;
  for (const bytes of appended) {
    parts.push({ at, bytes });
    at += bytes.length;
  }
  return parts;
}

// The written sectors of a disk that is the file itself, as parts.
export function writtenParts(size, written) {
  return partsOf(
    size,
    [...written].map(([sector, bytes]) => [sector * SECTOR, bytes]),
  );
}

export const partsSize = (parts) =>
  parts.length === 0 ? 0 : parts.at(-1).at + (parts.at(-1).bytes?.length ?? parts.at(-1).length);

// The copy as a Blob: the file's own slices and the new bytes.
export function blobOfParts(file, parts) {
  return new Blob(
    parts.map((part) => part.bytes ?? file.slice(part.from, part.from + part.length)),
    { type: "application/octet-stream" },
  );
}

// A reader of the copy the parts make, over a reader of the original: the
// copy as a user would read it back, without the disk that wrote it.
export function readerOfParts(readOriginal, parts) {
  return async (offset, length) => {
    const out = new Uint8Array(length);
    let k = 0;
    let low = 0;
    let high = parts.length - 1;
    while (low <= high) {
      const middle = (low + high) >> 1;
      if (parts[middle].at <= offset) {
        k = middle;
        low = middle + 1;
      } else high = middle - 1;
    }
    for (let at = offset; at < offset + length && k < parts.length; k++) {
      const part = parts[k];
      const partLength = part.bytes?.length ?? part.length;
      const within = at - part.at;
      if (within >= partLength) continue;
      const take = Math.min(partLength - within, offset + length - at);
      out.set(
        part.bytes ? part.bytes.subarray(within, within + take) : await readOriginal(part.from + within, take),
        at - offset,
      );
      at += take;
    }
    if (offset + length > partsSize(parts)) throw new DiskError(READ_PAST_COPY, { offset });
    return out;
  };
}

// The sectors of the file's own range that a part written anew changes.
export async function changedFileSectors(copy, size) {
  const changed = [];
  for (const part of copy.parts) {
    if (!part.bytes) continue;
    // A file may end inside a sector: its bytes up to the end are compared.
    const end = Math.min(part.bytes.length, size - part.at);
    if (end <= 0) continue;
    const was = await copy.readOriginal(part.at, end);
    for (let k = 0; k < end; k += SECTOR) {
      const to = Math.min(k + SECTOR, end);
      if (!sameBytes(part.bytes.subarray(k, to), was.subarray(k, to))) changed.push((part.at + k) / SECTOR);
    }
  }
  return changed;
}

// The CRC-32 of zip entries and of GPT headers and entries alike.
const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) crc = CRC_TABLE[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

// A GUID or UUID as GPT and VirtualBox store it, its first three fields
// little-endian, in the form people read: 8-4-4-4-12 hex digits.
export function guidText(bytes, at) {
  const hex = (from, to, reversed) => {
    const part = [...bytes.subarray(at + from, at + to)];
    return (reversed ? part.reverse() : part).map((b) => b.toString(16).padStart(2, "0")).join("");
  };
  return [hex(0, 4, true), hex(4, 6, true), hex(6, 8, true), hex(8, 10, false), hex(10, 16, false)].join("-");
}
