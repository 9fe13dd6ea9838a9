// What kind of container a file is, told by its bytes, and the disk inside
// a VHD file (fixed or dynamic), read through its footer and, for a dynamic
// disk, its block allocation table. A dynamic disk comes back with a block
// appended for each one a write needed, the table updated and the footer
// moved to the new end.
import { DiskError, SECTOR, blobOf, diskOver, isFatBootSector } from "./disk.js";

const FOOTER = 512;
const UNALLOCATED = 0xffffffff;

const text = (bytes, from, length) => String.fromCharCode(...bytes.subarray(from, from + length));
const bigEndian = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
const sliceBytes = async (file, from, to) => new Uint8Array(await file.slice(from, to).arrayBuffer());

// "zip", "vhd", "raw" (a FAT floppy or an MBR disk) or null.
export async function imageKind(file) {
  const head = await sliceBytes(file, 0, SECTOR);
  if (text(head, 0, 2) === "PK" && [0x0403, 0x0605, 0x0807].includes(head[2] | (head[3] << 8))) return "zip";
  if (file.size >= FOOTER && text(await sliceBytes(file, file.size - FOOTER, file.size), 0, 8) === "conectix") return "vhd";
  if (isFatBootSector(head) || (head.length === SECTOR && head[510] === 0x55 && head[511] === 0xaa)) return "raw";
  if (file.name.toLowerCase().endsWith(".zip")) return "zip";
  return null;
}

// The footer's checksum: the ones' complement of the sum of its bytes, the
// checksum's own four left out.
export function vhdChecksum(footer) {
  let sum = 0;
  for (let k = 0; k < footer.length; k++) if (k < 64 || k >= 68) sum += footer[k];
  return ~sum >>> 0;
}

// The disk in a VHD file of `size` bytes, or { unreadable } saying why not.
export function vhdDisk(readRange, size, name) {
  const footer = readRange(size - FOOTER, FOOTER);
  const f = bigEndian(footer);
  if (vhdChecksum(footer) !== f.getUint32(64)) return { unreadable: "is a VHD whose footer is damaged" };
  const type = f.getUint32(60);
  const diskSize = Number(f.getBigUint64(48));
  if (type === 2) {
    if (diskSize > size - FOOTER) return { unreadable: "is a fixed VHD shorter than its disk" };
    const disk = diskOver(readRange, diskSize);
    disk.blobOf = (file) => blobOf(file, disk);
    return disk;
  }
  if (type === 4) return { unreadable: "is a differencing VHD, which needs its parent: choose the parent instead" };
  if (type !== 3) return { unreadable: "is a VHD of a kind this page cannot read" };

  const header = readRange(Number(f.getBigUint64(16)), 1024);
  const h = bigEndian(header);
  if (text(header, 0, 8) !== "cxsparse") return { unreadable: "is a dynamic VHD whose header is damaged" };
  const tableOffset = Number(h.getBigUint64(16));
  const entries = h.getUint32(28);
  const blockSize = h.getUint32(32);
  if (blockSize % SECTOR !== 0 || entries * blockSize < diskSize) return { unreadable: "is a dynamic VHD whose header is damaged" };
  const tableBytes = Math.ceil((entries * 4) / SECTOR) * SECTOR;
  const table = readRange(tableOffset, tableBytes);
  const t = bigEndian(table);
  const bitmapBytes = Math.ceil(blockSize / SECTOR / 8 / SECTOR) * SECTOR;
  const blockAt = (block) => t.getUint32(4 * block);
  for (let block = 0; block < entries; block++) {
    const at = blockAt(block);
    if (at !== UNALLOCATED && at * SECTOR + bitmapBytes + blockSize > size - FOOTER) {
      return { unreadable: "is a dynamic VHD whose block table points past its end" };
    }
  }
  // A disk offset's bytes: from its block, or zeros where no block is.
  const readDisk = (offset, length) => {
    const out = new Uint8Array(length);
    for (let at = offset; at < offset + length; ) {
      const block = Math.floor(at / blockSize);
      const within = at - block * blockSize;
      const take = Math.min(blockSize - within, offset + length - at);
      const start = blockAt(block);
      if (start !== UNALLOCATED) out.set(readRange(start * SECTOR + bitmapBytes + within, take), at - offset);
      at += take;
    }
    return out;
  };
  const disk = diskOver(readDisk, diskSize);
  disk.blobOf = (file) => dynamicImage(file, disk, { footer, table, tableOffset, blockSize, bitmapBytes, blockAt, readRange, name });
  return disk;
}

function dynamicImage(file, disk, { footer, table, tableOffset, blockSize, bitmapBytes, blockAt, readRange, name }) {
  const perBlock = blockSize / SECTOR;
  const byBlock = new Map();
  for (const [sector, bytes] of disk.written) {
    const block = Math.floor(sector / perBlock);
    if (!byBlock.has(block)) byBlock.set(block, []);
    byBlock.get(block).push([sector % perBlock, bytes]);
  }
  const writes = [];
  const appended = [];
  const newTable = table.slice();
  const nt = bigEndian(newTable);
  let end = file.size - FOOTER;
  if (end % SECTOR !== 0) throw new DiskError(`${name} does not end on a whole sector`);
  for (const [block, sectors] of [...byBlock].sort((a, b) => a[0] - b[0])) {
    const start = blockAt(block);
    if (start === UNALLOCATED) {
      // A new block: every sector marked present, the unwritten ones zero.
      const bytes = new Uint8Array(bitmapBytes + blockSize);
      bytes.fill(0xff, 0, Math.ceil(perBlock / 8));
      for (const [within, data] of sectors) bytes.set(data, bitmapBytes + within * SECTOR);
      nt.setUint32(4 * block, end / SECTOR);
      appended.push(bytes);
      end += bytes.length;
      continue;
    }
    const bitmap = readRange(start * SECTOR, bitmapBytes);
    for (const [within, data] of sectors) {
      bitmap[within >> 3] |= 0x80 >> (within & 7);
      writes.push([start * SECTOR + bitmapBytes + within * SECTOR, data]);
    }
    for (let k = 0; k < bitmapBytes; k += SECTOR) writes.push([start * SECTOR + k, bitmap.slice(k, k + SECTOR)]);
  }
  for (let k = 0; k < newTable.length; k += SECTOR) {
    const part = newTable.subarray(k, k + SECTOR);
    const was = table.subarray(k, k + SECTOR);
    if (part.some((b, i) => b !== was[i])) writes.push([tableOffset + k, part.slice()]);
  }
  const body = writtenOver(file, file.size - FOOTER, writes);
  return new Blob([body, ...appended, footer], { type: "application/octet-stream" });
}

// The file's first `length` bytes with `writes` ([offset, bytes], whole
// sectors) laid over them, as one Blob of slices.
function writtenOver(file, length, writes) {
  const sorted = writes.sort((a, b) => a[0] - b[0]);
  const parts = [];
  let at = 0;
  for (const [offset, bytes] of sorted) {
    if (offset < at) throw new DiskError("two writes to one sector of the image");
    if (offset > at) parts.push(file.slice(at, offset));
    parts.push(bytes);
    at = offset + bytes.length;
  }
  if (at < length) parts.push(file.slice(at, length));
  return new Blob(parts);
}
