// A VHD file, fixed, dynamic or differencing, as a container: the disk
// inside it, the owner of each sector of the file (the footer and its
// copy, the dynamic header, the block table, each block's bitmap and data,
// a child's records of its parent), the copy with the written sectors in
// place, and the container's share of proving a copy: which sectors of the
// disk a changed sector of the file stands for. A dynamic disk comes back
// with a block appended for each one a write needed, the table updated and
// the footer moved to the new end; a differencing one is read over its
// parent and comes back as a new child over it.
import { ownerMap } from "../bytes/owner_map.js";
import { changedSectorWrites, mappedDisk, writtenBlocks } from "./block_map.js";
import { SECTOR, changedFileSectors, diskOver, partsOf, sameBytes, writtenParts } from "../bytes/sectors.js";
import {
  FILE_SIZE_CHANGED,
  OVERLAP,
  OWNER_CHANGED,
  UNOWNED_CHANGED,
  VHD_BITMAP_DROPPED,
  VHD_BLOCK_EARLY,
  VHD_BLOCK_INSIDE,
  VHD_DIFFERENCING,
  VHD_PARENT_OTHER,
  VHD_END_FOOTER_MISSING,
  VHD_FIXED_SHORT,
  VHD_FOOTER_COPY,
  VHD_FOOTER_DAMAGED,
  VHD_GREW_MORE,
  VHD_HEADER_CHECKSUM,
  VHD_HEADER_DAMAGED,
  VHD_NO_LONGER_DYNAMIC,
  VHD_TABLE_ENTRY_CHANGED,
  VHD_TABLE_OUTSIDE,
  VHD_TABLE_PAST_END,
  VHD_UNALIGNED,
  VHD_UNKNOWN,
} from "../../shared/words.js";

const FOOTER = 512;
const HEADER = 1024;
const UNALLOCATED = 0xffffffff;
const FIXED = 2;
const DYNAMIC = 3;
const DIFFERENCING = 4;

const text = (bytes, from, length) => String.fromCharCode(...bytes.subarray(from, from + length));
const bigEndian = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

export const isVhdFooter = (bytes) => bytes.length >= FOOTER && text(bytes, 0, 8) === "conectix";

// The ones' complement of the sum of the bytes, the checksum's own four
// (at `at`) left out: the footer's and the dynamic header's alike.
export function vhdChecksum(bytes, at = 64) {
  let sum = 0;
  for (let k = 0; k < bytes.length; k++) if (k < at || k >= at + 4) sum += bytes[k];
  return ~sum >>> 0;
}

// The VHD in a file of `size` bytes: a container, or { failure } saying
// why not.
// The VHD, fixed or dynamic: known by the footer that ends it.
export const VHD_FORMAT = {
  kind: "vhd",
  extensions: [".vhd"],
  // A dynamic disk starts with a copy of its footer: known by it too where
  // the footer at its end is missing.
  probe: (head, tail) => isVhdFooter(tail) || isVhdFooter(head),
  open: vhdContainer,
  // A differencing VHD names its parent in its header: the parent chosen
  // with it is read beneath it, and the copy is a new child over it.
  companions(head, find) {
    if (!isVhdFooter(head) || bigEndian(head).getUint32(60) !== DIFFERENCING) return null;
    const name = parentNameOf(head, Number(bigEndian(head).getBigUint64(16)));
    const parent = name === null ? undefined : find(name);
    return parent === undefined ? null : { files: [parent], base: parent };
  },
};

// The parent's name a differencing VHD's header (at `headerAt` in
// `bytes`) holds, in UTF-16 big-endian; null where it is not there.
function parentNameOf(bytes, headerAt) {
  if (headerAt + HEADER > bytes.length || text(bytes, headerAt, 8) !== "cxsparse") return null;
  let name = "";
  for (let at = headerAt + 64; at < headerAt + 576; at += 2) {
    const unit = (bytes[at] << 8) | bytes[at + 1];
    if (unit === 0) break;
    name += String.fromCharCode(unit);
  }
  return name === "" ? null : name;
}

// `backing`, for a differencing VHD, is the container of its parent,
// chosen with it: the sectors its bitmaps do not mark are the parent's.
export async function vhdContainer(readRange, size, backing = null) {
  if (size < FOOTER || size % SECTOR !== 0) return { failure: { code: VHD_UNALIGNED } };
  const end = await readRange(size - FOOTER, FOOTER);
  const endWhole = isVhdFooter(end);
  // Where the footer at the end is gone, a dynamic disk is read through
  // the copy at its start, as qemu reads it, and comes back with both.
  const footer = endWhole ? end : await readRange(0, FOOTER);
  if (!isVhdFooter(footer)) return { failure: { code: VHD_FOOTER_DAMAGED } };
  const f = bigEndian(footer);
  if (vhdChecksum(footer) !== f.getUint32(64)) return { failure: { code: VHD_FOOTER_DAMAGED } };
  const type = f.getUint32(60);
  const diskSize = Number(f.getBigUint64(48));
  if (type === DIFFERENCING) {
    const refused = await parentRefusal(readRange, size, footer, backing);
    if (refused !== null) return refused;
  }
  if (type !== FIXED && type !== DYNAMIC && type !== DIFFERENCING) return { failure: { code: VHD_UNKNOWN } };
  if (!endWhole && type === FIXED) return { failure: { code: VHD_END_FOOTER_MISSING } };
  if (diskSize % SECTOR !== 0) return { failure: { code: VHD_FOOTER_DAMAGED } };
  if (type === FIXED) return fixedVhd(readRange, size, footer, diskSize, size / SECTOR - 1);
  return dynamicVhd(readRange, size, footer, diskSize, { endWhole, parent: type === DIFFERENCING ? backing : null });
}

// Why a differencing VHD cannot be read over `backing`: its parent not
// chosen, or not the VHD it was made over (by the unique ID its footer
// holds, which the child's header names); null when it can.
async function parentRefusal(readRange, size, footer, backing) {
  const headerAt = Number(bigEndian(footer).getBigUint64(16));
  const header = headerAt + HEADER <= size ? await readRange(headerAt, HEADER) : new Uint8Array(0);
  const parent = parentNameOf(header, 0) ?? "";
  if (backing === null) return { failure: { code: VHD_DIFFERENCING, facts: { parent } } };
  const madeOver =
    backing.kind === "vhd" &&
    sameBytes(backing.identity, header.subarray(40, 56)) &&
    backing.disk.size === Number(bigEndian(footer).getBigUint64(48));
  return madeOver ? null : { failure: { code: VHD_PARENT_OTHER, facts: { parent } } };
}

function fixedVhd(readRange, size, footer, diskSize, lastSector) {
  if (diskSize > size - FOOTER) return { failure: { code: VHD_FIXED_SHORT } };
  const disk = diskOver(readRange, diskSize);
  const owners = ownerMap();
  owners.claim(0, diskSize / SECTOR, { kind: "vhd-disk", disk: true });
  owners.claim(lastSector, 1, { kind: "vhd-footer" });
  return {
    kind: "vhd",
    identity: footer.subarray(68, 84),
    disk,
    owners,
    parts: () => writtenParts(size, disk.written),
    changes: (copy) => sameSizeChanges(copy, size, owners, (s) => s),
  };
}

// A dynamic VHD's header and block table: its layout, or { failure }.
async function dynamicLayout(readRange, size, footer, diskSize, { endWhole, parent }) {
  const limit = endWhole ? size - FOOTER : size;
  const headerAt = Number(bigEndian(footer).getBigUint64(16));
  if (headerAt < FOOTER || headerAt % SECTOR !== 0 || headerAt + HEADER > limit) {
    return { failure: { code: VHD_HEADER_DAMAGED } };
  }
  const header = await readRange(headerAt, HEADER);
  const h = bigEndian(header);
  if (text(header, 0, 8) !== "cxsparse") return { failure: { code: VHD_HEADER_DAMAGED } };
  const tableAt = Number(h.getBigUint64(16));
  const entries = h.getUint32(28);
  const blockSize = h.getUint32(32);
  if (blockSize === 0 || blockSize % SECTOR !== 0 || entries * blockSize < diskSize) {
    return { failure: { code: VHD_HEADER_DAMAGED } };
  }
  const tableBytes = Math.ceil((entries * 4) / SECTOR) * SECTOR;
  if (tableAt % SECTOR !== 0 || tableAt + tableBytes > limit) {
    return { failure: { code: VHD_TABLE_OUTSIDE } };
  }
  const table = await readRange(tableAt, tableBytes);
  const entriesOf = bigEndian(table);
  const perBlock = blockSize / SECTOR;
  const bitmapBytes = Math.ceil(perBlock / 8 / SECTOR) * SECTOR;
  const blockAt = (block) => entriesOf.getUint32(4 * block);
  // Without its end footer, the footer goes back in the last sector where
  // nothing else holds it, or after the file where the file was cut short.
  let footerAt = limit;
  if (!endWhole) {
    let used = Math.max(headerAt + HEADER, tableAt + tableBytes);
    for (let block = 0; block < entries; block++) {
      const at = blockAt(block);
      if (at !== UNALLOCATED) used = Math.max(used, (at + bitmapBytes / SECTOR + perBlock) * SECTOR);
    }
    if (used <= size - FOOTER) footerAt = size - FOOTER;
  }
  return {
    size,
    headerAt,
    header,
    checksumRight: vhdChecksum(header, 36) === h.getUint32(36),
    tableAt,
    tableBytes,
    table,
    entries,
    blockSize,
    perBlock,
    bitmapBytes,
    bitmapSectors: bitmapBytes / SECTOR,
    footerAt,
    endWhole,
    parent,
    lastSector: footerAt / SECTOR,
    blockAt,
  };
}

// Every sector of a dynamic VHD's file by its owner, and what is wrong
// with its tables: { owners, problems }, or { failure }.
async function dynamicOwners(readRange, footer, layout) {
  const { size } = layout;
  const { headerAt, tableAt, tableBytes, entries, blockAt, bitmapSectors, perBlock, lastSector } = layout;
  const owners = ownerMap();
  owners.claim(0, 1, { kind: "vhd-footer-copy" });
  owners.claim(headerAt / SECTOR, HEADER / SECTOR, { kind: "vhd-header" });
  owners.claim(tableAt / SECTOR, tableBytes / SECTOR, { kind: "vhd-table", table: true });
  // A child keeps where to find its parent in sectors of its own.
  for (let k = 0; k < 8; k++) {
    const entry = bigEndian(layout.header.subarray(576 + 24 * k, 600 + 24 * k));
    const space = entry.getUint32(4);
    const bytes = Math.max(space < SECTOR ? space * SECTOR : space, entry.getUint32(8));
    const at = Number(entry.getBigUint64(16));
    if (entry.getUint32(0) === 0 || bytes === 0) continue;
    if (at % SECTOR !== 0 || at + bytes > size) return { failure: { code: VHD_HEADER_DAMAGED } };
    owners.claim(at / SECTOR, Math.ceil(bytes / SECTOR), { kind: "vhd-parent-locator" });
  }
  if (layout.footerAt < layout.size) owners.claim(lastSector, 1, { kind: "vhd-footer", footer: true });
  const tablesEnd = Math.max(headerAt + HEADER, tableAt + tableBytes) / SECTOR;
  let early = null;
  for (let block = 0; block < entries; block++) {
    const at = blockAt(block);
    if (at === UNALLOCATED) continue;
    if (at + bitmapSectors + perBlock > lastSector) {
      return { failure: { code: VHD_TABLE_PAST_END } };
    }
    owners.claim(at, bitmapSectors + perBlock, { kind: "vhd-block", block, start: at });
    if (at < tablesEnd) early ??= { code: VHD_BLOCK_EARLY, facts: { block } };
  }
  const problems = [];
  const overlap = owners.overlap();
  if (overlap !== null) problems.push({ code: OVERLAP, facts: { ...overlap, inFile: true } });
  else if (early !== null) problems.push(early);
  if (!layout.checksumRight) problems.push({ code: VHD_HEADER_CHECKSUM });
  if (!sameBytes(await readRange(0, FOOTER), footer)) problems.push({ code: VHD_FOOTER_COPY });
  return { owners, problems };
}

async function dynamicVhd(readRange, size, footer, diskSize, chain) {
  const layout = await dynamicLayout(readRange, size, footer, diskSize, chain);
  if (layout.failure) return layout;
  const found = await dynamicOwners(readRange, footer, layout);
  if (found.failure) return found;
  const { blockSize, bitmapBytes, blockAt } = layout;
  // A block's data follows its bitmap; where no block is, the disk reads
  // zeros, or a child's parent.
  const disk =
    chain.parent === null
      ? mappedDisk(readRange, diskSize, blockSize, (b) =>
          blockAt(b) === UNALLOCATED ? null : blockAt(b) * SECTOR + bitmapBytes,
        )
      : diskOver(childReader(readRange, layout, chain.parent), diskSize);
  return {
    kind: "vhd",
    identity: footer.subarray(68, 84),
    disk,
    owners: found.owners,
    layout,
    unwritable: found.problems.length > 0 ? found.problems : undefined,
    parts: () => dynamicParts(readRange, size, footer, layout, disk.written),
    changes: (copy) => dynamicChanges(copy, { size, owners: found.owners, layout, footer, blockSize }),
  };
}

// A differencing VHD's disk: each sector its block's bitmap marks is the
// child's, every other its parent's.
function childReader(readRange, layout, parent) {
  const { perBlock, bitmapBytes, blockAt } = layout;
  const bitmaps = new Map();
  const bitmapOf = async (block) => {
    if (!bitmaps.has(block)) bitmaps.set(block, await readRange(blockAt(block) * SECTOR, bitmapBytes));
    return bitmaps.get(block);
  };
  return async (offset, length) => {
    const out = new Uint8Array(length);
    for (let at = offset; at < offset + length;) {
      const sector = Math.floor(at / SECTOR);
      const block = Math.floor(sector / perBlock);
      const within = sector % perBlock;
      const bitmap = blockAt(block) === UNALLOCATED ? null : await bitmapOf(block);
      const mine = bitmap !== null && (bitmap[within >> 3] & (0x80 >> (within & 7))) !== 0;
      // A run of sectors read from the same side at once.
      let end = sector + 1;
      while (end * SECTOR < offset + length && end % perBlock !== 0) {
        const next = end % perBlock;
        if ((bitmap !== null && (bitmap[next >> 3] & (0x80 >> (next & 7))) !== 0) !== mine) break;
        end++;
      }
      const to = Math.min(offset + length, end * SECTOR);
      const from = mine ? blockAt(block) * SECTOR + bitmapBytes + (at - block * perBlock * SECTOR) : at;
      out.set(mine ? await readRange(from, to - at) : await parent.disk.readOriginal(at, to - at), at - offset);
      at = to;
    }
    return out;
  };
}

// The copy: sectors of allocated blocks written in place with their bits
// set, a block appended for each one not yet allocated, the table's
// changed sectors, and the footer after them all. A child's new block
// marks only the sectors written: the rest are still its parent's.
async function dynamicParts(readRange, size, footer, layout, written) {
  const { perBlock, blockSize, bitmapBytes, bitmapSectors, blockAt, table, tableAt, parent } = layout;
  const writes = [];
  const appended = [];
  const newTable = table.slice();
  let end = layout.footerAt;
  const marked = (bitmap, within) => (bitmap[within >> 3] & (0x80 >> (within & 7))) !== 0;
  for (const [block, sectors] of writtenBlocks(written, perBlock)) {
    const start = blockAt(block);
    const fresh = start === UNALLOCATED;
    const bitmap = fresh ? new Uint8Array(bitmapBytes) : await readRange(start * SECTOR, bitmapBytes);
    const was = bitmap.slice();
    const data = new Map(sectors);
    // A new block of a dynamic disk holds every sector, the unwritten ones
    // zero. A child's sectors are marked eight at a time, a byte of the
    // bitmap, the parent's copied in beside those written, as libvhdi
    // reads a byte's marks as one run.
    if (parent === null && fresh) bitmap.fill(0xff, 0, Math.ceil(perBlock / 8));
    if (parent !== null) {
      for (const within of sectors.map(([w]) => w)) {
        for (let g = within & ~7; g < Math.min((within & ~7) + 8, perBlock); g++) {
          const sector = block * perBlock + g;
          if (data.has(g) || marked(was, g) || sector * SECTOR >= parent.disk.size) continue;
          data.set(g, await parent.disk.readOriginal(sector * SECTOR, SECTOR));
        }
      }
    }
    for (const within of data.keys()) bitmap[within >> 3] |= 0x80 >> (within & 7);
    if (fresh) {
      const bytes = new Uint8Array(bitmapBytes + blockSize);
      bytes.set(bitmap);
      for (const [within, bytesOf] of data) bytes.set(bytesOf, bitmapBytes + within * SECTOR);
      bigEndian(newTable).setUint32(4 * block, end / SECTOR);
      appended.push(bytes);
      end += bytes.length;
      continue;
    }
    for (const [within, bytesOf] of data) writes.push([(start + bitmapSectors + within) * SECTOR, bytesOf]);
    writes.push(...changedSectorWrites(start * SECTOR, was, bitmap));
  }
  writes.push(...changedSectorWrites(tableAt, table, newTable));
  return partsOf(layout.footerAt, writes, [...appended, footer]);
}

// For `copy` ({ parts, read, size, container }, the copy opened afresh), the
// sectors of the disk that its changed sectors of the file stand for, or
// { failure } ({ code, facts }) naming the first change no write of a disk
// may make.
async function sameSizeChanges(copy, size, owners, diskSectorOf) {
  if (copy.size !== size) return { failure: { code: FILE_SIZE_CHANGED } };
  const sectors = [];
  for (const s of await changedFileSectors(copy, size)) {
    const claim = owners.claimOf(s);
    if (claim === null) return { failure: { code: UNOWNED_CHANGED, facts: { sector: s } } };
    if (!claim.owner.disk) return { failure: { code: OWNER_CHANGED, facts: { owner: claim.owner } } };
    sectors.push(diskSectorOf(s));
  }
  return { diskSectors: sectors, zeroBefore: [] };
}

async function dynamicChanges(copy, { size, owners, layout, footer, blockSize }) {
  const { perBlock, bitmapSectors, blockAt, tableAt, lastSector, footerAt, endWhole } = layout;
  const diskSectors = [];
  const zeroBefore = [];
  const added = [];
  for (const s of await changedFileSectors(copy, size)) {
    const claim = owners.claimOf(s);
    const owner = claim?.owner;
    if (owner?.block !== undefined) {
      const within = s - owner.start;
      if (within >= bitmapSectors) {
        diskSectors.push(owner.block * perBlock + within - bitmapSectors);
        continue;
      }
      // A bitmap: bits may be set for sectors written, never cleared.
      const was = await copy.readOriginal(s * SECTOR, SECTOR);
      const now = await copy.read(s * SECTOR, SECTOR);
      for (let byte = 0; byte < SECTOR; byte++) {
        if (was[byte] & ~now[byte]) return { failure: { code: VHD_BITMAP_DROPPED, facts: { block: owner.block } } };
        for (let bit = 0; bit < 8; bit++) {
          const mask = 0x80 >> bit;
          const index = (within * SECTOR + byte) * 8 + bit;
          // A sector newly marked read as zeros before, or as a child's parent.
          if (now[byte] & ~was[byte] & mask && index < perBlock)
            (layout.parent === null ? zeroBefore : diskSectors).push(owner.block * perBlock + index);
        }
      }
      continue;
    }
    if (owner?.table) {
      const was = await copy.readOriginal(s * SECTOR, SECTOR);
      const now = await copy.read(s * SECTOR, SECTOR);
      for (let k = 0; k < SECTOR; k += 4) {
        const block = (s * SECTOR - tableAt + k) / 4;
        if (bigEndian(was).getUint32(k) === bigEndian(now).getUint32(k)) continue;
        if (blockAt(block) !== UNALLOCATED) return { failure: { code: VHD_TABLE_ENTRY_CHANGED, facts: { block } } };
        added.push(block);
      }
      continue;
    }
    // The footer moves to the end when blocks are appended.
    if (owner?.footer && (copy.size > size || !endWhole)) continue;
    return {
      failure: owner ? { code: OWNER_CHANGED, facts: { owner } } : { code: UNOWNED_CHANGED, facts: { sector: s } },
    };
  }
  const table = copy.container.layout;
  if (copy.container.kind !== "vhd" || table === undefined) return { failure: { code: VHD_NO_LONGER_DYNAMIC } };
  if (copy.size !== footerAt + added.length * (bitmapSectors * SECTOR + blockSize) + FOOTER)
    return { failure: { code: VHD_GREW_MORE } };
  if (!sameBytes(await copy.read(copy.size - FOOTER, FOOTER), footer))
    return { failure: { code: OWNER_CHANGED, facts: { owner: { kind: "vhd-footer" } } } };
  for (const block of added) {
    if (table.blockAt(block) < lastSector) return { failure: { code: VHD_BLOCK_INSIDE, facts: { block } } };
    for (let k = 0; k < perBlock; k++) diskSectors.push(block * perBlock + k);
  }
  return { diskSectors, zeroBefore };
}
