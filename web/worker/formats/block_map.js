// A disk kept in blocks of a file that a map finds: a VDI's blocks, a
// qcow2's clusters, a sparse VMDK's grains, a dynamic VHD's blocks. What
// they share: the disk read through the map (zeros where no block is), the
// written sectors grouped by block, a table's changed sectors, and, but
// for the VHD, whose blocks carry bitmaps of their own, a new block's
// bytes and the container's share of proving a copy: each block mapped before stays where it was, each block
// mapped anew lies past the chosen file's end, every byte appended is
// owned by the copy's own structures, and a changed sector of the file is
// either a block's data (standing for its sectors of the disk) or one of
// the format's own structures, which the format judges.
import { SECTOR, changedFileSectors, diskOver } from "../bytes/sectors.js";
import {
  APPENDED_UNOWNED,
  BLOCK_INSIDE,
  BLOCK_MOVED,
  FORMAT_CHANGED,
  OWNER_CHANGED,
  UNOWNED_CHANGED,
} from "../../shared/words.js";

// A file its container cannot read, and why.
export const unreadable = (code, facts = {}) => ({ failure: { code, facts } });

// A disk of `diskSize` bytes in blocks of `blockSize`, block `b` at byte
// `blockAt(b)` of the file; where that is null, the bytes
// `packedBlock(b)` unpacks, or zeros when it gives null too.
export function mappedDisk(readRange, diskSize, blockSize, blockAt, packedBlock = () => null) {
  const readDisk = async (offset, length) => {
    const out = new Uint8Array(length);
    for (let at = offset; at < offset + length;) {
      const block = Math.floor(at / blockSize);
      const within = at - block * blockSize;
      const take = Math.min(blockSize - within, offset + length - at);
      const start = blockAt(block);
      if (start !== null) out.set(await readRange(start + within, take), at - offset);
      else out.set((await packedBlock(block))?.subarray(within, within + take) ?? [], at - offset);
      at += take;
    }
    return out;
  };
  return diskOver(readDisk, diskSize);
}

// The written sectors ([sector, bytes]) by block: [[block, [[sector
// within the block, bytes]]]], blocks in order.
export function writtenBlocks(written, perBlock) {
  const byBlock = new Map();
  for (const [sector, bytes] of written) {
    const block = Math.floor(sector / perBlock);
    if (!byBlock.has(block)) byBlock.set(block, []);
    byBlock.get(block).push([sector % perBlock, bytes]);
  }
  return [...byBlock].sort((a, b) => a[0] - b[0]);
}

// A block not yet in the file: its written sectors in place, elsewhere
// what the disk read there before (`was`: zeros, or the block unpacked).
export function newBlock(blockSize, sectors, was = null) {
  const bytes = was === null ? new Uint8Array(blockSize) : was.slice();
  for (const [within, data] of sectors) bytes.set(data, within * SECTOR);
  return bytes;
}

// A small cache of blocks unpacked, by block: `unpack(b)` is asked once
// for each block while it stays in the cache, or till it fails.
export function unpackedBlocks(unpack, most = 64) {
  const cache = new Map();
  return (b) => {
    if (!cache.has(b)) {
      if (cache.size >= most) cache.delete(cache.keys().next().value);
      const unpacked = Promise.resolve().then(() => unpack(b));
      unpacked.catch(() => cache.get(b) === unpacked && cache.delete(b));
      cache.set(b, unpacked);
    }
    return cache.get(b);
  };
}

// The writes of `bytes` (a table the copy changes) against `was`, a
// sector at a time, at byte `at` of the file: [offset, bytes] for each
// sector that differs.
export function changedSectorWrites(at, was, bytes) {
  const writes = [];
  for (let k = 0; k < bytes.length; k += SECTOR) {
    const now = bytes.subarray(k, k + SECTOR);
    const old = was.subarray(k, k + SECTOR);
    if (now.some((byte, j) => byte !== old[j])) writes.push([at + k, now.slice()]);
  }
  return writes;
}

// For `copy` ({ parts, read, readOriginal, size, container }), against
// `before`, a container of the same format that has { kind, size, owners,
// perBlock, blocks, blockAt, mapped, judge }: the sectors of the disk its changes
// stand for, or { failure }. A data block's owner is { block, start (its
// first sector in the file), data: true }; a structure the format may
// change is { judged: true }, and `judge(owner, sector, was, now,
// copySize)` says what is wrong with its change, or null. A block that
// reads as zeros but has a place of its own (`zeroHostOf(b)`, where the
// format has such blocks) may come to be mapped there; one whose place
// is shared (`sharedBlock(b)`) may move to one appended. `mapped` lists, in
// order, every block with a place in the file: only those of the chosen
// file and of the copy can have moved.
export async function blockChanges(copy, before) {
  const { kind, size, owners, perBlock, blocks, blockAt, judge } = before;
  const after = copy.container;
  if (after.kind !== kind || after.blocks !== blocks || after.perBlock !== perBlock) {
    return { failure: { code: FORMAT_CHANGED, facts: { kind } } };
  }
  const diskSectors = [];
  for (const s of await changedFileSectors(copy, size)) {
    const owner = owners.claimOf(s)?.owner;
    if (owner === undefined) return { failure: { code: UNOWNED_CHANGED, facts: { sector: s, kind } } };
    if (owner.data) {
      diskSectors.push(owner.block * perBlock + s - owner.start);
      continue;
    }
    if (!owner.judged) return { failure: { code: OWNER_CHANGED, facts: { owner } } };
    const wrong = await judge(
      owner,
      s,
      atLeastASector(await copy.readOriginal(s * SECTOR, Math.min(SECTOR, size - s * SECTOR))),
      await copy.read(s * SECTOR, SECTOR),
      copy.size,
    );
    if (wrong !== null) return { failure: wrong };
  }
  const added = [];
  for (const b of mergedInOrder(before.mapped, after.mapped)) {
    const was = blockAt(b);
    const now = after.blockAt(b);
    if (was === now) continue;
    // A block that read as zeros in its own place, filled there.
    if (was === null && now !== null && now === before.zeroHostOf?.(b)) {
      added.push(b);
      continue;
    }
    // A block in a cluster a snapshot holds too moves to a copy appended.
    if (was !== null && (now === null || !before.sharedBlock?.(b)))
      return { failure: { code: BLOCK_MOVED, facts: { block: b, kind } } };
    if (now < size) return { failure: { code: BLOCK_INSIDE, facts: { block: b, kind } } };
    added.push(b);
  }
  // Zeros may bring a file that ended inside a block to a whole one, where
  // what ended it (compressed data, say) is no longer used.
  const paddedEnd = Math.ceil(size / (perBlock * SECTOR)) * perBlock;
  for (let s = Math.floor(size / SECTOR); s < copy.size / SECTOR; s++) {
    const claim = after.owners.claimOf(s);
    if (claim === null && s < paddedEnd && (await copy.read(s * SECTOR, SECTOR)).every((byte) => byte === 0)) continue;
    if (claim === null) return { failure: { code: APPENDED_UNOWNED, facts: { sector: s, kind } } };
    s = claim.end - 1;
  }
  const diskEnd = after.disk.size / SECTOR;
  for (const b of added) for (let d = b * perBlock; d < Math.min((b + 1) * perBlock, diskEnd); d++) diskSectors.push(d);
  return { diskSectors, zeroBefore: [], added };
}

// The last sector of a file that ends inside it, as the copy pads it:
// with zeros.
function atLeastASector(bytes) {
  if (bytes.length >= SECTOR) return bytes;
  const padded = new Uint8Array(SECTOR);
  padded.set(bytes);
  return padded;
}

// The numbers of two ascending lists, in order, each once.
function mergedInOrder(a, b) {
  const merged = [];
  for (let i = 0, j = 0; i < a.length || j < b.length;) {
    const next = j >= b.length || (i < a.length && a[i] <= b[j]) ? a[i] : b[j];
    if (i < a.length && a[i] === next) i++;
    if (j < b.length && b[j] === next) j++;
    merged.push(next);
  }
  return merged;
}

// An FNV-1a hash of `seed` (bytes) and the sectors `written`, in order,
// from which a copy's new identity is made, so that the same copy gets the
// same one: mix(byte) hashes one byte more and gives the hash, value() the
// hash as it is.
export function writtenHash(seed, written) {
  let hash = 0x811c9dc5;
  const mix = (byte) => {
    hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
    return hash;
  };
  for (const byte of seed) mix(byte);
  for (const [sector, bytes] of [...written].sort((a, b) => a[0] - b[0])) {
    for (let k = 0; k < 4; k++) mix((sector >>> (8 * k)) & 0xff);
    for (const byte of bytes) mix(byte);
  }
  return { mix, value: () => hash };
}
