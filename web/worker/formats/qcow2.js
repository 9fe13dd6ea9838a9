// A QEMU qcow2 file, version 2 or 3, as a container: a header, a
// two-level map (an L1 table of L2 tables, each entry a cluster of the
// file) and reference counts for every cluster of the file. A write comes
// back with a cluster appended for each one not yet allocated, an L2 table
// appended where none was, each new cluster counted once (a refcount block
// appended where its range had none) and the tables that point to them
// updated. A compressed cluster (deflate or zstd) that a write changes
// comes back unpacked in a cluster appended, and the clusters that held
// it counted once less. A cluster or L2 table an internal snapshot holds
// too is copied, never written, so that every snapshot keeps what it held.
// The header changes only where its refcount table moves.
import * as fflate from "fflate";
import * as fzstd from "fzstd";
import {
  blockChanges,
  changedSectorWrites,
  mappedDisk,
  newBlock,
  unpackedBlocks,
  unreadable,
  writtenBlocks,
} from "./block_map.js";
import { ownerMap } from "../bytes/owner_map.js";
import { DiskError, SECTOR, partsOf, view } from "../bytes/sectors.js";
import {
  BITMAP_CLEARED,
  OVERLAP,
  OWNER_CHANGED,
  QCOW2_BASE_FORMAT,
  QCOW2_CLUSTER_OUTSIDE,
  QCOW2_CORRUPT,
  QCOW2_DAMAGED,
  QCOW2_DIRTY,
  QCOW2_ENCRYPTED,
  QCOW2_EXTERNAL_DATA,
  QCOW2_FEATURES,
  QCOW2_OVERLAY,
  QCOW2_PACKED_DAMAGED,
  QCOW2_REFCOUNTS,
  QCOW2_REFCOUNT_TABLE_FULL,
  QCOW2_SUBCLUSTERS,
  QCOW2_TABLE_OUTSIDE,
  QCOW2_VERSION,
  REFCOUNT_CHANGED,
  TABLE_ENTRY_CHANGED,
} from "../../shared/words.js";

const QCOW2_MAGIC = 0x514649fb;
const QCOW2_OFFSET_MASK = 0x00fffffffffffe00n;
const QCOW2_COPIED = 1n << 63n;
const QCOW2_COMPRESSED = 1n << 62n;
const QCOW2_READS_ZERO = 1n;
const QCOW2_DIRTY_BIT = 1n;
const QCOW2_CORRUPT_BIT = 2n;
const QCOW2_SUBCLUSTERS_BIT = 16n;
const QCOW2_KNOWN_INCOMPATIBLE = QCOW2_DIRTY_BIT | QCOW2_CORRUPT_BIT | 8n;
const QCOW2_BACKING_FORMAT = 0xe2792aca;
const QCOW2_BITMAPS = 0x23852875;
// The header extension that names a file holding the disk's data, and the
// incompatible bit that says the data lies there.
const QCOW2_DATA_FILE = 0x44415441;
const QCOW2_DATA_FILE_BIT = 4n;
// The autoclear bit that says the bitmaps are as the disk is.
const QCOW2_BITMAPS_AGREE = 1n;
const BITMAP_IN_USE = 1;
const BITMAP_ENABLED = 2;
const BITMAP_DIRTY_TRACKING = 1;
const BITMAP_ALL_ONES = 1n;

export const isQcow2Header = (head) => head.length >= 4 && view(head).getUint32(0) === QCOW2_MAGIC;

// The last step of the path an overlay names its base by.
const baseName = (path) => path.split(/[\\/]/).at(-1);

// The name of the file a qcow2 overlay is laid over, as the overlay gives
// it (a path, maybe), from its first sectors (`head`, at least the
// name's), or null for a disk of its own.
export function qcow2BaseName(head) {
  if (!isQcow2Header(head) || head.length < 20) return null;
  const at = Number(view(head).getBigUint64(8));
  const length = view(head).getUint32(16);
  if (at === 0 || length === 0 || at + length > head.length) return null;
  return new TextDecoder().decode(head.subarray(at, at + length));
}

// The file a qcow2 keeps its disk's data in, by the name its header's
// extension gives, from its first cluster (`head`); null for none.
export function qcow2DataFileName(head) {
  if (!isQcow2Header(head) || head.length < 104 || view(head).getUint32(4) !== 3) return null;
  const h = view(head);
  if ((h.getBigUint64(72) & QCOW2_DATA_FILE_BIT) === 0n) return null;
  for (let at = h.getUint32(100); at + 8 <= head.length;) {
    const type = h.getUint32(at);
    const length = h.getUint32(at + 4);
    if (type === 0 || at + 8 + length > head.length) return null;
    if (type === QCOW2_DATA_FILE) return new TextDecoder().decode(head.subarray(at + 8, at + 8 + length));
    at += 8 + Math.ceil(length / 8) * 8;
  }
  return null;
}

// Why the features a qcow2's header asks for keep it from being read, as
// { failure }; null when none does.
async function featureRefusal(fields, readRange, size) {
  if (fields.encrypted) return unreadable(QCOW2_ENCRYPTED);
  if (fields.incompatible & QCOW2_SUBCLUSTERS_BIT) return unreadable(QCOW2_SUBCLUSTERS);
  if (fields.incompatible & QCOW2_DATA_FILE_BIT) {
    const head = await readRange(0, Math.min(size, 2 ** Math.min(Math.max(fields.clusterBits, 9), 21)));
    return unreadable(QCOW2_EXTERNAL_DATA, { file: baseName(qcow2DataFileName(head) ?? "") });
  }
  if ((fields.incompatible & ~QCOW2_KNOWN_INCOMPATIBLE) !== 0n) return unreadable(QCOW2_FEATURES);
  return null;
}

// The header's fields, or { failure }.
async function qcow2HeaderOf(readRange, size) {
  if (size < 72) return unreadable(QCOW2_DAMAGED);
  const h = view(await readRange(0, Math.min(size, 112)));
  const version = h.getUint32(4);
  if (version !== 2 && version !== 3) return unreadable(QCOW2_VERSION, { version });
  const fields = {
    version,
    backingAt: Number(h.getBigUint64(8)),
    clusterBits: h.getUint32(20),
    diskSize: Number(h.getBigUint64(24)),
    encrypted: h.getUint32(32) !== 0,
    l1Entries: h.getUint32(36),
    l1At: Number(h.getBigUint64(40)),
    refTableAt: Number(h.getBigUint64(48)),
    refTableClusters: h.getUint32(56),
    snapshots: h.getUint32(60),
    snapshotsAt: Number(h.getBigUint64(64)),
    incompatible: version === 3 && h.byteLength >= 80 ? h.getBigUint64(72) : 0n,
    autoclear: version === 3 && h.byteLength >= 96 ? h.getBigUint64(88) : 0n,
    refcountOrder: version === 3 && h.byteLength >= 100 ? h.getUint32(96) : 4,
    zstd: version === 3 && h.byteLength >= 105 && h.getUint32(100) > 104 && h.getUint8(104) === 1,
  };
  if (fields.backingAt !== 0) {
    const length = h.getUint32(16);
    if (length === 0 || length > 1023 || fields.backingAt + length > Math.min(size, 2 ** fields.clusterBits))
      return unreadable(QCOW2_DAMAGED);
    fields.backingName = new TextDecoder().decode(await readRange(fields.backingAt, length));
  }
  const refused = await featureRefusal(fields, readRange, size);
  if (refused !== null) return refused;
  if (fields.clusterBits < 9 || fields.clusterBits > 21 || fields.diskSize % SECTOR !== 0 || fields.refcountOrder > 6) {
    return unreadable(QCOW2_DAMAGED);
  }
  // The header's extensions follow its fields, inside its cluster; of them
  // the base's format and the persistent bitmaps matter here.
  const headerBytes = version === 3 && h.byteLength >= 104 ? h.getUint32(100) : 72;
  const end = Math.min(size, 2 ** fields.clusterBits);
  const extensions = headerBytes + 8 <= end ? view(await readRange(0, end)) : null;
  for (let at = headerBytes; extensions !== null && at + 8 <= end;) {
    const type = extensions.getUint32(at);
    const length = extensions.getUint32(at + 4);
    if (type === 0) break;
    if (at + 8 + length > end) return unreadable(QCOW2_DAMAGED);
    if (type === QCOW2_BACKING_FORMAT) {
      fields.backingFormat = new TextDecoder().decode(
        new Uint8Array(extensions.buffer, extensions.byteOffset + at + 8, length),
      );
    }
    if (type === QCOW2_BITMAPS && length >= 24) {
      fields.bitmaps = {
        count: extensions.getUint32(at + 8),
        directoryBytes: Number(extensions.getBigUint64(at + 16)),
        directoryAt: Number(extensions.getBigUint64(at + 24)),
      };
    }
    at += 8 + Math.ceil(length / 8) * 8;
  }
  return fields;
}

// The formats a base may be, as a qcow2 names them, by the kind of
// container this page knows each as.
const BASE_FORMATS = { raw: "raw", qcow2: "qcow2", vhd: "vpc", vdi: "vdi", vmdk: "vmdk" };

// The qcow2 in a file of `size` bytes: a container, or { failure }.
// `backing` is the container of the disk an overlay is laid over.
// QEMU's disk, an overlay among them; `backing`, when it opens, is the
// container of the base it was chosen with.
// An overlay's companion is the base its header names, where it was chosen.
export const QCOW2_FORMAT = {
  kind: "qcow2",
  extensions: [".qcow2", ".qcow"],
  probe: (head) => isQcow2Header(head),
  open: qcow2Container,
  companions(head, find) {
    // A data file chosen with its qcow2 is the qcow2's, not a disk of its
    // own: taken with it, and neither converted.
    const dataFile = qcow2DataFileName(head);
    const data = dataFile === null ? undefined : find(dataFile);
    if (data !== undefined)
      return { files: [data], refused: { code: QCOW2_EXTERNAL_DATA, facts: { file: data.name } } };
    const name = qcow2BaseName(head);
    const base = name === null ? undefined : find(name);
    return base === undefined ? null : { files: [base], base };
  },
};

export async function qcow2Container(readRange, size, backing = null) {
  const fields = await qcow2HeaderOf(readRange, size);
  if (fields.failure) return fields;
  const base = baseWrong(fields, backing);
  if (base !== null) return base;
  const { diskSize, l1Entries, l1At, refTableAt, refTableClusters } = fields;
  const shape = qcow2Shape(fields, size);
  const { clusterSize, perCluster, perL2, blocks, l1Bytes, refTableBytes, inFile } = shape;
  if (l1Entries < Math.ceil(blocks / perL2) || !inFile(l1At, l1Entries * 8)) return unreadable(QCOW2_TABLE_OUTSIDE);
  if (refTableClusters === 0 || !inFile(refTableAt, refTableBytes)) return unreadable(QCOW2_TABLE_OUTSIDE);

  const owners = ownerMap();
  const claim = (at, bytes, owner) => owners.claim(at / SECTOR, Math.ceil(bytes / SECTOR), owner);
  claim(0, clusterSize, { kind: "qcow2-header", judged: true, at: 0 });
  claim(l1At, l1Bytes, { kind: "qcow2-l1", judged: true, at: l1At });
  claim(refTableAt, refTableBytes, { kind: "qcow2-refcount-table", judged: true, at: refTableAt });
  const refTable = await readRange(refTableAt, refTableBytes);
  const refBlocks = await readRefBlocks(readRange, shape, refTable, claim);
  if (refBlocks.failure) return refBlocks;
  const refcountOf = refcountReader(refBlocks, shape);
  // A cluster an internal snapshot holds too is counted once for each:
  // a write never goes into it, but into a copy of it.
  const shared = (at) => refcountOf(at / clusterSize) > 1;
  const maps = await readMaps(readRange, fields, shape, { claim, shared });
  if (maps.failure) return maps;
  const { l1, l2s, entries, clusters, counts } = maps;
  const { entryOf, blockAt, zeroHostOf, packedSpan, hostClustersOf } = entries;
  const packedBlock = qcow2PackedBlocks(readRange, { ...shape, zstd: fields.zstd }, entries, backing, diskSize);
  const bitmaps = await readBitmaps(fields, readRange, { clusterSize, inFile, claim });
  if (bitmaps.failure) return bitmaps;
  const problems = qcow2Problems(fields, owners, counts, refcountOf, perCluster);

  const container = {
    kind: "qcow2",
    readRange,
    disk: mappedDisk(readRange, diskSize, clusterSize, blockAt, packedBlock),
    owners,
    blocks,
    perBlock: perCluster,
    blockAt,
    shared,
    sharedBlock: (b) => blockAt(b) !== null && shared(blockAt(b)),
    l2s,
    mapped: clusters.mapped,
    packed: clusters.packed,
    zeroHostOf,
    entryOf,
    packedHosts: (b) => (entryOf(b) & QCOW2_COMPRESSED ? hostClustersOf(packedSpan(entryOf(b))) : []),
    // Whether a block not in the file reads as something other than zeros.
    showsThrough: (b) => (entryOf(b) & QCOW2_COMPRESSED) !== 0n || (backing !== null && entryOf(b) === 0n),
    refcountOf,
    refTableAt,
    refTableEntries: refTableBytes / 8,
    refBlockAt: (k) => refBlocks.get(k)?.at ?? null,
    unwritable: problems.length > 0 ? problems : undefined,
    parts: () => qcow2Parts(container, { ...shape, diskSize, l1, l1At, l2s, refTable, refTableAt, refBlocks, bitmaps }),
    changes: (copy) => qcow2Changes(container, copy, shape, refTableClusters),
  };
  return container;
}

// The disk's map and the snapshots', each cluster claimed: { l1, l2s,
// entries, clusters, counts }, as readL2s, qcow2Entries and claimClusters
// give them, or { failure }.
async function readMaps(readRange, fields, shape, { claim, shared }) {
  const { size, clusterSize } = shape;
  const counts = new Map();
  const tables = await readL2s(readRange, fields, shape, { claim, shared, counts });
  if (tables.failure) return tables;
  const { l1, l2s } = tables;
  const entries = qcow2Entries(fields, shape, l2s);
  const clusters = claimClusters(shape, l2s, entries, { claim, shared, counts });
  if (clusters.failure) return clusters;
  const snapshots = await readSnapshots(readRange, fields, shape, { claim, l2s, counts, clusters, entries });
  if (snapshots !== null) return snapshots;
  for (const c of clusters.packedHosts)
    claim(c * clusterSize, Math.min(clusterSize, size - c * clusterSize), { kind: "qcow2-packed", cluster: c });
  return { l1, l2s, entries, clusters, counts };
}

// The reference count of a cluster of the file, from the refcount blocks
// there are: 0 where its block is not.
function refcountReader(refBlocks, { perRefBlock, refBits }) {
  return (cluster) => {
    const block = refBlocks.get(Math.floor(cluster / perRefBlock));
    return block === undefined ? 0 : countAt(block.bytes, cluster % perRefBlock, refBits);
  };
}

// Why an overlay cannot be read with `backing` (null when it is no
// overlay): { failure }, or null.
function baseWrong(fields, backing) {
  if (fields.backingName !== undefined && backing === null)
    return unreadable(QCOW2_OVERLAY, { base: baseName(fields.backingName) });
  // An overlay read over a base of another format than it names reads
  // another disk than QEMU would, which cannot open it at all.
  if (backing !== null && fields.backingFormat !== undefined && BASE_FORMATS[backing.kind] !== fields.backingFormat) {
    return unreadable(QCOW2_BASE_FORMAT, {
      base: baseName(fields.backingName),
      format: fields.backingFormat,
      kind: backing.kind,
    });
  }
  return null;
}

// The sizes a qcow2's header gives, in the units its tables count them
// in, and whether a structure lies whole in the file at a cluster's start.
function qcow2Shape({ clusterBits, diskSize, l1Entries, refTableClusters, refcountOrder }, size) {
  const clusterSize = 2 ** clusterBits;
  const refBits = 2 ** refcountOrder;
  return {
    size,
    clusterBits,
    clusterSize,
    perCluster: clusterSize / SECTOR,
    perL2: clusterSize / 8,
    blocks: Math.ceil(diskSize / clusterSize),
    refBits,
    perRefBlock: (clusterSize * 8) / refBits,
    l1Bytes: Math.ceil((l1Entries * 8) / clusterSize) * clusterSize,
    refTableBytes: refTableClusters * clusterSize,
    inFile: (at, length) => at % clusterSize === 0 && at > 0 && at + length <= size,
  };
}

// The L1 table and the L2 tables it names, claimed: { l1, l2s (by their
// index in the L1: { at, bytes }) }, or { failure }.
async function readL2s(
  readRange,
  { l1Entries, l1At },
  { size, clusterSize, perL2, blocks, l1Bytes, inFile },
  { claim, shared, counts },
) {
  // A file may end with its L1 table, short of a whole sector.
  const l1 = new Uint8Array(Math.min(l1Bytes, Math.ceil((l1Entries * 8) / SECTOR) * SECTOR));
  l1.set(await readRange(l1At, Math.min(l1.length, size - l1At)));
  const l2s = new Map();
  for (let k = 0; k < Math.ceil(blocks / perL2); k++) {
    const at = Number(view(l1).getBigUint64(8 * k) & QCOW2_OFFSET_MASK);
    if (at === 0) continue;
    if (!inFile(at, clusterSize)) return unreadable(QCOW2_TABLE_OUTSIDE);
    l2s.set(k, { at, bytes: await readRange(at, clusterSize) });
    countOnce(counts, at / clusterSize);
    // A table a snapshot holds too is never written: no change of it is judged right.
    claim(
      at,
      clusterSize,
      shared(at) ? { kind: "qcow2-l2", index: k, at, shared: true } : { kind: "qcow2-l2", judged: true, index: k, at },
    );
  }
  return { l1, l2s };
}

// What the L2 tables say of each block of the disk.
function qcow2Entries({ version }, { size, clusterBits, clusterSize, perL2 }, l2s) {
  const entryOf = (b) => {
    const l2 = l2s.get(Math.floor(b / perL2));
    return l2 === undefined ? 0n : view(l2.bytes).getBigUint64(8 * (b % perL2));
  };
  const blockAt = (b) => {
    const entry = entryOf(b);
    if (entry & QCOW2_COMPRESSED || (version === 3 && entry & QCOW2_READS_ZERO)) return null;
    const at = Number(entry & QCOW2_OFFSET_MASK);
    return at === 0 ? null : at;
  };
  // A cluster that reads as zeros but keeps its place in the file (as a
  // guest's discard or qemu-io's write -z leave one): a write fills it in
  // place, and its entry loses the flag.
  const zeroHostOf = (b) => {
    const entry = entryOf(b);
    if (version !== 3 || !(entry & QCOW2_READS_ZERO) || entry & QCOW2_COMPRESSED) return null;
    const at = Number(entry & QCOW2_OFFSET_MASK);
    return at === 0 ? null : at;
  };
  // A compressed cluster's data: where it starts and how long it is, the
  // sectors it runs into counted in the entry's top bits.
  const offsetBits = BigInt(62 - (clusterBits - 8));
  const packedSpan = (entry) => {
    const at = Number(entry & ((1n << offsetBits) - 1n));
    const sectors = Number((entry >> offsetBits) & ((1n << (62n - offsetBits)) - 1n)) + 1;
    return { at, end: Math.min(size, (Math.floor(at / SECTOR) + sectors) * SECTOR) };
  };
  const hostClustersOf = ({ at, end }) => {
    const found = [];
    for (let c = Math.floor(at / clusterSize); c * clusterSize < end; c++) found.push(c);
    return found;
  };
  return { entryOf, blockAt, zeroHostOf, packedSpan, hostClustersOf };
}

// Claims each cluster of the disk the file holds, visiting only the L2
// tables there are: { mapped (the blocks with a cluster of their own, in
// order), packed (the compressed ones), packedHosts (the clusters that
// hold compressed data), dataHosts (the clusters of the disk, by offset) },
// or { failure }. `counts` gets each cluster once for each cluster of the
// disk it holds, or holds part of: what its reference count must be.
function claimClusters({ clusterSize, perL2, blocks, inFile }, l2s, entries, { claim, shared, counts }) {
  const { entryOf, blockAt, zeroHostOf, packedSpan, hostClustersOf } = entries;
  const packedHosts = new Set();
  const dataHosts = new Set();
  const mapped = [];
  const packed = [];
  for (const [k, l2] of l2s) {
    const table = view(l2.bytes);
    for (let b = k * perL2; b < Math.min(blocks, (k + 1) * perL2); b++) {
      // Most entries of a table are empty: told in plain numbers.
      if (table.getUint32(8 * (b - k * perL2)) === 0 && table.getUint32(8 * (b - k * perL2) + 4) === 0) continue;
      const entry = entryOf(b);
      if (entry & QCOW2_COMPRESSED) {
        const span = packedSpan(entry);
        if (span.at < clusterSize || span.at >= span.end) return unreadable(QCOW2_CLUSTER_OUTSIDE, { block: b });
        for (const c of hostClustersOf(span)) {
          countOnce(counts, c);
          packedHosts.add(c);
        }
        packed.push(b);
        continue;
      }
      const at = blockAt(b) ?? zeroHostOf(b);
      if (at === null) continue;
      if (!inFile(at, clusterSize)) return unreadable(QCOW2_CLUSTER_OUTSIDE, { block: b });
      countOnce(counts, at / clusterSize);
      dataHosts.add(at);
      const owner = { kind: "qcow2-cluster", block: b, start: at / SECTOR };
      claim(at, clusterSize, shared(at) ? { ...owner, shared: true } : { ...owner, data: true });
      mapped.push(b);
    }
  }
  return { mapped, packed, packedHosts, dataHosts };
}

const countOnce = (counts, cluster) => counts.set(cluster, (counts.get(cluster) ?? 0) + 1);

// Each internal snapshot's table and the clusters its L1 table reaches
// (its disk as it was, and the machine's state QEMU saved with it), those
// the disk does not hold too claimed as the snapshot's, each counted in
// `counts` once for the snapshot; null, or { failure }. A write keeps
// every byte of theirs.
async function readSnapshots(readRange, fields, shape, { claim, l2s, counts, clusters, entries }) {
  const { snapshots, snapshotsAt } = fields;
  const { size, clusterSize, inFile } = shape;
  if (snapshots === 0) return null;
  if (!inFile(snapshotsAt, 40)) return unreadable(QCOW2_TABLE_OUTSIDE);
  const l2sSeen = new Map([...l2s.values()].map((l2) => [l2.at, l2.bytes]));
  let at = snapshotsAt;
  for (let n = 0; n < snapshots; n++) {
    if (at + 40 > size) return unreadable(QCOW2_DAMAGED);
    const head = view(await readRange(at, 40));
    const l1At = Number(head.getBigUint64(0));
    const l1Entries = head.getUint32(8);
    const idBytes = head.getUint16(12);
    const nameBytes = head.getUint16(14);
    const extraBytes = head.getUint32(36);
    // Each entry is padded to 8 bytes, but the last may end the file.
    if (at + 40 + extraBytes + idBytes + nameBytes > size) return unreadable(QCOW2_DAMAGED);
    const id = new TextDecoder().decode(await readRange(at + 40 + extraBytes, idBytes));
    at += Math.ceil((40 + extraBytes + idBytes + nameBytes) / 8) * 8;
    if (!inFile(l1At, l1Entries * 8)) return unreadable(QCOW2_TABLE_OUTSIDE);
    claim(l1At, Math.ceil((l1Entries * 8) / clusterSize) * clusterSize, { kind: "qcow2-snapshot-l1", snapshot: id });
    const l1 = view(await readRange(l1At, l1Entries * 8));
    for (let k = 0; k < l1Entries; k++) {
      const l2At = Number(l1.getBigUint64(8 * k) & QCOW2_OFFSET_MASK);
      if (l2At === 0) continue;
      if (!inFile(l2At, clusterSize)) return unreadable(QCOW2_TABLE_OUTSIDE);
      countOnce(counts, l2At / clusterSize);
      if (!l2sSeen.has(l2At)) {
        l2sSeen.set(l2At, await readRange(l2At, clusterSize));
        claim(l2At, clusterSize, { kind: "qcow2-snapshot-l2", snapshot: id, at: l2At });
      }
      const wrong = claimSnapshotClusters(view(l2sSeen.get(l2At)), id, shape, { claim, counts, clusters, entries });
      if (wrong !== null) return wrong;
    }
  }
  claim(snapshotsAt, Math.ceil((at - snapshotsAt) / clusterSize) * clusterSize, { kind: "qcow2-snapshot-table" });
  return null;
}

// The clusters an L2 table of snapshot `id` names, each counted once for
// it, those no other view claimed claimed as the snapshot's: null, or
// { failure }.
function claimSnapshotClusters(l2, id, { clusterSize, perL2, inFile }, { claim, counts, clusters, entries }) {
  for (let e = 0; e < perL2; e++) {
    const entry = l2.getBigUint64(8 * e);
    if (entry & QCOW2_COMPRESSED) {
      const span = entries.packedSpan(entry);
      if (span.at < clusterSize || span.at >= span.end) return unreadable(QCOW2_TABLE_OUTSIDE);
      for (const c of entries.hostClustersOf(span)) {
        countOnce(counts, c);
        clusters.packedHosts.add(c);
      }
      continue;
    }
    const dataAt = Number(entry & QCOW2_OFFSET_MASK);
    if (dataAt === 0) continue;
    if (!inFile(dataAt, clusterSize)) return unreadable(QCOW2_TABLE_OUTSIDE);
    countOnce(counts, dataAt / clusterSize);
    if (clusters.dataHosts.has(dataAt)) continue;
    clusters.dataHosts.add(dataAt);
    claim(dataAt, clusterSize, { kind: "qcow2-snapshot-cluster", snapshot: id, at: dataAt });
  }
  return null;
}

// The blocks read otherwise than in place: a compressed one inflated,
// and, in an overlay, one it holds nothing of read from its base.
function qcow2PackedBlocks(readRange, { clusterSize, zstd }, { entryOf, packedSpan }, backing, diskSize) {
  const underneath = async (b) => {
    if (backing === null) return null;
    const bytes = new Uint8Array(clusterSize);
    const from = b * clusterSize;
    const take = Math.max(0, Math.min(clusterSize, backing.disk.size - from, diskSize - from));
    if (take > 0) bytes.set(await backing.disk.readOriginal(from, take));
    return bytes;
  };
  return unpackedBlocks(async (b) => {
    const entry = entryOf(b);
    if (!(entry & QCOW2_COMPRESSED)) return entry === 0n ? underneath(b) : null;
    const { at, end } = packedSpan(entry);
    const packed = await readRange(at, end - at);
    let bytes = null;
    try {
      bytes = zstd ? zstdFrame(packed) : fflate.inflateSync(packed, { out: new Uint8Array(clusterSize) });
    } catch {
      // Told below, as a frame that ends past the data is.
    }
    if (bytes?.length !== clusterSize) throw new DiskError(QCOW2_PACKED_DAMAGED, { block: b });
    return bytes;
  });
}

// The one zstd frame a compressed cluster starts with, decompressed; null
// where it does not end inside `packed`. The data runs to a whole sector,
// so the next cluster's frame, or anything, may follow the frame: it is
// measured first, from its header and its blocks' headers.
function zstdFrame(packed) {
  const length = zstdFrameLength(packed);
  return length === null ? null : fzstd.decompress(packed.subarray(0, length));
}

const ZSTD_MAGIC = 0xfd2fb528;
const ZSTD_RLE = 1;
const ZSTD_RESERVED = 3;

function zstdFrameLength(bytes) {
  if (bytes.length < 6 || view(bytes).getUint32(0, true) !== ZSTD_MAGIC) return null;
  const descriptor = bytes[4];
  const singleSegment = (descriptor >> 5) & 1;
  const sizeField = [singleSegment, 2, 4, 8][descriptor >> 6];
  const dictionaryField = [0, 1, 2, 4][descriptor & 3];
  let at = 5 + (singleSegment ? 0 : 1) + dictionaryField + sizeField;
  for (let last = false; !last;) {
    if (at + 3 > bytes.length) return null;
    const header = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
    last = (header & 1) === 1;
    const type = (header >> 1) & 3;
    if (type === ZSTD_RESERVED) return null;
    at += 3 + (type === ZSTD_RLE ? 1 : header >> 3);
  }
  // The content checksum, where the frame carries one.
  if (descriptor & 4) at += 4;
  return at <= bytes.length ? at : null;
}

// The refcount blocks the table names, claimed: a Map by their index in
// the table ({ at, bytes }), or { failure }.
async function readRefBlocks(readRange, { clusterSize, refTableBytes, inFile }, refTable, claim) {
  const refBlocks = new Map();
  for (let k = 0; k < refTableBytes / 8; k++) {
    const at = Number(view(refTable).getBigUint64(8 * k) & QCOW2_OFFSET_MASK);
    if (at === 0) continue;
    if (!inFile(at, clusterSize)) return unreadable(QCOW2_TABLE_OUTSIDE);
    refBlocks.set(k, { at, bytes: await readRange(at, clusterSize) });
    claim(at, clusterSize, { kind: "qcow2-refcount-block", judged: true, index: k, at });
  }
  return refBlocks;
}

// Why a readable qcow2 cannot be written: [{ code, facts }].
function qcow2Problems(fields, owners, counts, refcountOf, perCluster) {
  // Whether a cluster in use is counted otherwise than its users: once for
  // each L1 table that names an L2 table, for each L2 table that names a
  // cluster of the disk or whose compressed data it holds part of, once
  // for every other structure.
  const countsDiffer = () => {
    for (const c of owners.claims) {
      for (let k = Math.floor(c.first / perCluster); k < Math.ceil(c.end / perCluster); k++)
        if (refcountOf(k) !== (counts.get(k) ?? 1)) return true;
    }
    return false;
  };
  const problems = [];
  const overlap = owners.overlap();
  if (overlap !== null) problems.push({ code: OVERLAP, facts: { ...overlap, inFile: true } });
  if (fields.incompatible & QCOW2_CORRUPT_BIT) problems.push({ code: QCOW2_CORRUPT });
  else if (fields.incompatible & QCOW2_DIRTY_BIT) problems.push({ code: QCOW2_DIRTY });
  if (overlap === null && countsDiffer()) problems.push({ code: QCOW2_REFCOUNTS });
  return problems;
}

// What changed from `container` to the copy, each change judged, or
// { failure }.
async function qcow2Changes(container, copy, shape, refTableClusters) {
  const { size, clusterSize } = shape;
  // The clusters a write unpacked hold their compressed data for fewer
  // clusters of the disk.
  const released = new Map();
  for (const b of container.packed) {
    if (copy.container.entryOf?.(b) === container.entryOf(b)) continue;
    for (const c of container.packedHosts(b)) released.set(c, (released.get(c) ?? 0) + 1);
  }
  // So does a refcount table that moved.
  const { refTableAt } = container;
  if (copy.container.refTableAt !== refTableAt) {
    for (let c = refTableAt / clusterSize; c < refTableAt / clusterSize + refTableClusters; c++) released.set(c, 1);
  }
  // So do the clusters and L2 tables a snapshot holds too that a write
  // copied.
  const after = copy.container;
  const letGo = (at) => released.set(at / clusterSize, (released.get(at / clusterSize) ?? 0) + 1);
  for (const b of container.mapped) {
    const at = container.blockAt(b) ?? container.zeroHostOf(b);
    if (container.shared(at) && after.entryOf?.(b) !== container.entryOf(b)) letGo(at);
  }
  const copiedTables = [];
  for (const [k, l2] of container.l2s) {
    if (!container.shared(l2.at) || after.l2s?.get(k)?.at === l2.at) continue;
    letGo(l2.at);
    copiedTables.push(k);
  }
  const judge = qcow2Judge(shape, refTableClusters, container.shared);
  const changes = await blockChanges(copy, { ...container, size, judge: (...sector) => judge(released, ...sector) });
  if (changes.failure) return changes;
  return copiesWrong(container, after, copiedTables, shape) ?? countsWrong(container, copy, shape) ?? changes;
}

// An L2 table a snapshot holds too, copied for the disk: the copy is the
// table as it was but for the entries a write gave a cluster appended.
function copiesWrong(container, after, copiedTables, { size, clusterSize }) {
  for (const k of copiedTables) {
    const was = container.l2s.get(k).bytes;
    const now = after.l2s.get(k);
    const owner = { kind: "qcow2-l2", index: k, at: now?.at };
    if (now === undefined)
      return { failure: { code: TABLE_ENTRY_CHANGED, facts: { owner: { kind: "qcow2-l1" }, entry: k } } };
    for (let at = 0; at < clusterSize; at += SECTOR) {
      const sector = (bytes) => bytes.subarray(at, at + SECTOR);
      const wrong = tableEntriesWrong(owner, at / 8, sector(was), sector(now.bytes), size, container.shared);
      if (wrong !== null) return { failure: wrong };
    }
  }
  return null;
}

// An L1 or L2 entry may change only from no cluster (or a compressed
// one) to a cluster appended, counted once; a refcount table entry only
// from none to a block appended; a count only from 0 to 1, for a cluster
// appended, or down by the clusters `released` (each with how many of
// its users the copy let go: compressed data unpacked, a refcount table
// moved). A new refcount block and the counts of the copy are proven
// after.
function qcow2Judge({ size, clusterSize, refBits, perRefBlock }, refTableClusters, shared) {
  return (released, owner, s, was, now, copySize) => {
    // The header changes only where a refcount table too short moved to
    // the file's end, whole, and grew.
    if (owner.kind === "qcow2-header") {
      const moved =
        s === 0 &&
        was.every((byte, k) => byte === now[k] || (k >= 48 && k < 60)) &&
        Number(view(now).getBigUint64(48)) >= size &&
        view(now).getUint32(56) > refTableClusters;
      return moved ? null : { code: OWNER_CHANGED, facts: { owner } };
    }
    // A bitmap's bits are only ever set: each marks a part of the disk
    // written since the bitmap began.
    if (owner.kind === "qcow2-bitmap-data") {
      for (let k = 0; k < SECTOR; k++) if (was[k] & ~now[k]) return { code: BITMAP_CLEARED, facts: { owner } };
      return null;
    }
    const firstEntry = (s * SECTOR - owner.at) / (owner.kind === "qcow2-refcount-block" ? refBits / 8 : 8);
    if (owner.kind === "qcow2-refcount-block") {
      for (let k = 0; k < (SECTOR * 8) / refBits; k++) {
        const old = countAt(was, k, refBits);
        const count = countAt(now, k, refBits);
        const cluster = owner.index * perRefBlock + firstEntry + k;
        const fresh =
          old === 0 && count === 1 && cluster >= Math.ceil(size / clusterSize) && cluster < copySize / clusterSize;
        if (old !== count && !fresh && old - count !== released.get(cluster)) {
          return { code: REFCOUNT_CHANGED, facts: { cluster } };
        }
      }
      return null;
    }
    return tableEntriesWrong(owner, firstEntry, was, now, size, shared);
  };
}

// What is wrong with a sector of an L1, L2, refcount or bitmap table,
// `was` and `now`: an entry that changed otherwise than to name a cluster
// appended (or, in an L2 table, to fill a zero cluster in place), where
// it named none or one a snapshot holds too (`shared`); null when right.
function tableEntriesWrong(owner, firstEntry, was, now, size, shared) {
  for (let k = 0; k < SECTOR; k += 8) {
    const old = view(was).getBigUint64(k);
    const entry = view(now).getBigUint64(k);
    if (old === entry) continue;
    const at = Number(entry & QCOW2_OFFSET_MASK);
    if (owner.kind === "qcow2-bitmap-table") {
      if (old !== 0n || at < size || entry !== BigInt(at))
        return { code: TABLE_ENTRY_CHANGED, facts: { owner, entry: firstEntry + k / 8 } };
      continue;
    }
    const copied = owner.kind !== "qcow2-refcount-table";
    const filled =
      copied &&
      (old & QCOW2_READS_ZERO) !== 0n &&
      (old & QCOW2_OFFSET_MASK) !== 0n &&
      entry === (old & ~QCOW2_READS_ZERO);
    if (filled) continue;
    const oldAt = Number(old & QCOW2_OFFSET_MASK);
    const copiedFrom = copied && (old & QCOW2_COMPRESSED) === 0n && oldAt !== 0 && shared(oldAt);
    const fresh =
      (old === 0n || copiedFrom || (copied && (old === QCOW2_READS_ZERO || (old & QCOW2_COMPRESSED) !== 0n))) &&
      at >= size &&
      entry === (BigInt(at) | (copied ? QCOW2_COPIED : 0n));
    if (!fresh) return { code: TABLE_ENTRY_CHANGED, facts: { owner, entry: firstEntry + k / 8 } };
  }
  return null;
}

// Every cluster appended counted once, and nothing else counted anew.
function countsWrong(container, copy, { size, clusterSize, perRefBlock }) {
  const after = copy.container;
  const wasClusters = Math.ceil(size / clusterSize);
  const nowClusters = copy.size / clusterSize;
  for (let c = wasClusters; c < nowClusters; c++) {
    if (after.refcountOf(c) !== 1) return { failure: { code: REFCOUNT_CHANGED, facts: { cluster: c } } };
  }
  for (let k = 0; k < after.refTableEntries; k++) {
    // A table that moved keeps every block where it was.
    if (
      k < container.refTableEntries &&
      container.refBlockAt(k) !== null &&
      after.refBlockAt(k) !== container.refBlockAt(k)
    ) {
      return { failure: { code: TABLE_ENTRY_CHANGED, facts: { owner: { kind: "qcow2-refcount-table" }, entry: k } } };
    }
    if (container.refBlockAt(k) !== null || after.refBlockAt(k) === null) continue;
    for (let c = k * perRefBlock; c < (k + 1) * perRefBlock; c++) {
      const expected = c >= wasClusters && c < nowClusters ? 1 : 0;
      if (after.refcountOf(c) !== expected) return { failure: { code: REFCOUNT_CHANGED, facts: { cluster: c } } };
    }
  }
  return null;
}

// The persistent bitmaps, where the header says they agree with the disk:
// [{ granularity, table (its bytes), at, enabled }], every structure of
// theirs claimed (the directory, each table, each cluster of bits), or
// { failure }. A bitmap QEMU left in use, or all of them when the
// header says they no longer agree, is kept as it is.
async function readBitmaps(fields, readRange, { clusterSize, inFile, claim }) {
  if (fields.bitmaps === undefined || !(fields.autoclear & QCOW2_BITMAPS_AGREE)) return [];
  const { count, directoryBytes, directoryAt } = fields.bitmaps;
  if (directoryBytes === 0 || !inFile(directoryAt, directoryBytes)) return unreadable(QCOW2_TABLE_OUTSIDE);
  // Its cluster is its own to the end, where the file may stop short.
  claim(directoryAt, Math.ceil(directoryBytes / clusterSize) * clusterSize, { kind: "qcow2-bitmap-directory" });
  const directory = view(await readRange(directoryAt, directoryBytes));
  const found = [];
  for (let n = 0, at = 0; n < count; n++) {
    if (at + 24 > directoryBytes) return unreadable(QCOW2_DAMAGED);
    const tableAt = Number(directory.getBigUint64(at));
    const entries = directory.getUint32(at + 8);
    const flags = directory.getUint32(at + 12);
    const type = directory.getUint8(at + 16);
    const granularity = 2 ** directory.getUint8(at + 17);
    const entryBytes = 24 + directory.getUint32(at + 20) + directory.getUint16(at + 18);
    at += Math.ceil(entryBytes / 8) * 8;
    if (entries === 0 || !inFile(tableAt, entries * 8)) return unreadable(QCOW2_TABLE_OUTSIDE);
    claim(tableAt, Math.ceil((entries * 8) / clusterSize) * clusterSize, {
      kind: "qcow2-bitmap-table",
      judged: true,
      at: tableAt,
      bitmap: n,
    });
    // Whole sectors of it, as its changes are written.
    const table = await readRange(tableAt, Math.ceil((entries * 8) / SECTOR) * SECTOR);
    for (let k = 0; k < entries; k++) {
      const dataAt = Number(view(table).getBigUint64(8 * k) & QCOW2_OFFSET_MASK);
      if (dataAt === 0) continue;
      if (!inFile(dataAt, clusterSize)) return unreadable(QCOW2_TABLE_OUTSIDE);
      claim(dataAt, clusterSize, { kind: "qcow2-bitmap-data", judged: true, at: dataAt, bitmap: n, index: k });
    }
    const enabled = (flags & BITMAP_ENABLED) !== 0 && (flags & BITMAP_IN_USE) === 0 && type === BITMAP_DIRTY_TRACKING;
    found.push({ granularity, table, at: tableAt, enabled });
  }
  return found;
}

// Each enabled bitmap's bits set for every part of the disk written: the
// clusters of bits changed, a cluster appended where a table's entry held
// none (all bits clear), none where it says all are set; the changed
// sectors of each as writes, and each table's.
async function markWritten(bitmaps, written, { clusterSize, readRange, append, writes }) {
  const bitsPerCluster = clusterSize * 8;
  for (const bitmap of bitmaps.filter((b) => b.enabled)) {
    const table = bitmap.table.slice();
    const clusters = new Map();
    const clusterOf = async (k) => {
      if (!clusters.has(k)) {
        const entry = view(table).getBigUint64(8 * k);
        const at = Number(entry & QCOW2_OFFSET_MASK);
        if (at !== 0) {
          const was = await readRange(at, clusterSize);
          clusters.set(k, { at, was, bytes: was.slice() });
        } else if (entry & BITMAP_ALL_ONES) clusters.set(k, null);
        else {
          const bytes = new Uint8Array(clusterSize);
          view(table).setBigUint64(8 * k, BigInt(append(bytes)));
          clusters.set(k, { bytes });
        }
      }
      return clusters.get(k);
    };
    for (const [sector, bytes] of written) {
      const last = Math.floor((sector * SECTOR + bytes.length - 1) / bitmap.granularity);
      for (let bit = Math.floor((sector * SECTOR) / bitmap.granularity); bit <= last; bit++) {
        const cluster = await clusterOf(Math.floor(bit / bitsPerCluster));
        const within = bit % bitsPerCluster;
        if (cluster !== null) cluster.bytes[within >> 3] |= 1 << (within & 7);
      }
    }
    for (const cluster of clusters.values())
      if (cluster?.was !== undefined) writes.push(...changedSectorWrites(cluster.at, cluster.was, cluster.bytes));
    writes.push(...changedSectorWrites(bitmap.at, bitmap.table, table));
  }
}

// A refcount table too short for the copy's blocks moves whole to the
// file's end, with room for the blocks that count its own clusters; the
// header names it there, and the old one's clusters are counted free.
async function moveRefTable({
  readRange,
  clusterSize,
  perRefBlock,
  refBits,
  refTable,
  refTableAt,
  tableNow,
  added,
  append,
  blockFor,
  writes,
}) {
  const used = tableNow().length / 8;
  let clusters = Math.ceil((used * 8) / clusterSize);
  // Each cluster of the table and each block it needs lies past the last
  // entry now used: the table must reach the block that counts them.
  while (
    (clusters * clusterSize) / 8 <
    used + Math.ceil((clusters + Math.ceil(clusters / perRefBlock) + 2) / perRefBlock) + 1
  )
    clusters++;
  const table = new Uint8Array(clusters * clusterSize);
  const at = append(table.subarray(0, clusterSize));
  for (let k = 1; k < clusters; k++) append(table.subarray(k * clusterSize, (k + 1) * clusterSize));
  for (let n = added.length - clusters; n < added.length; n++)
    setCount(blockFor(added[n]), added[n] % perRefBlock, refBits, 1);
  for (let c = refTableAt / clusterSize; c < (refTableAt + refTable.length) / clusterSize; c++) {
    const bytes = blockFor(c);
    setCount(bytes, c % perRefBlock, refBits, countAt(bytes, c % perRefBlock, refBits) - 1);
  }
  if (Math.floor(added[added.length - 1] / perRefBlock) >= table.length / 8)
    throw new DiskError(QCOW2_REFCOUNT_TABLE_FULL);
  table.set(tableNow().subarray(0, table.length));
  // Writes are whole sectors.
  const header = (await readRange(0, SECTOR)).slice();
  view(header).setBigUint64(48, BigInt(at));
  view(header).setUint32(56, clusters);
  writes.push([0, header]);
}

function countAt(bytes, index, bits) {
  const v = view(bytes);
  if (bits === 8) return v.getUint8(index);
  if (bits === 16) return v.getUint16(2 * index);
  if (bits === 32) return v.getUint32(4 * index);
  if (bits === 64) return Number(v.getBigUint64(8 * index));
  return (bytes[Math.floor((index * bits) / 8)] >> ((index * bits) % 8)) & ((1 << bits) - 1);
}

// Counts narrower than a byte fill each byte from its lowest bit.
function setCount(bytes, index, bits, count) {
  const v = view(bytes);
  if (bits === 8) v.setUint8(index, count);
  else if (bits === 16) v.setUint16(2 * index, count);
  else if (bits === 32) v.setUint32(4 * index, count);
  else if (bits === 64) v.setBigUint64(8 * index, BigInt(count));
  else {
    const at = Math.floor((index * bits) / 8);
    const shift = (index * bits) % 8;
    const mask = ((1 << bits) - 1) << shift;
    bytes[at] = (bytes[at] & ~mask) | ((count << shift) & mask);
  }
}

// The copy: the written sectors of allocated clusters in place; a cluster
// appended for each one not yet allocated, with an L2 table where none
// was; each appended cluster counted once, with a refcount block where
// its range had none; the changed sectors of every table.
async function qcow2Parts(container, tables) {
  const { size, clusterSize, perRefBlock, refBits, l1, l1At, refTable, refTableAt, bitmaps } = tables;
  const writes = [];
  // Compressed data may end the file inside a cluster: the new clusters
  // start at the next whole one.
  const start = Math.ceil(size / clusterSize) * clusterSize;
  const appended = start > size ? [new Uint8Array(start - size)] : [];
  const padded = appended.length;
  const added = [];
  const append = (bytes) => {
    const at = start + (appended.length - padded) * clusterSize;
    appended.push(bytes);
    added.push(at / clusterSize);
    return at;
  };
  const released = [];
  const newL1 = l1.slice();
  const newL2s = await writeClusters(container, tables, { newL1, append, writes, released });
  await markWritten(bitmaps, container.disk.written, { clusterSize, readRange: container.readRange, append, writes });
  const refs = refcountBlocks(tables, append);
  for (const cluster of released) {
    const bytes = refs.blockFor(cluster);
    setCount(bytes, cluster % perRefBlock, refBits, countAt(bytes, cluster % perRefBlock, refBits) - 1);
  }
  for (let n = 0; n < added.length; n++) setCount(refs.blockFor(added[n]), added[n] % perRefBlock, refBits, 1);
  writes.push(...changedSectorWrites(l1At, l1, newL1));
  if (refs.table().length === refTable.length) writes.push(...changedSectorWrites(refTableAt, refTable, refs.table()));
  else
    await moveRefTable({
      readRange: container.readRange,
      clusterSize,
      perRefBlock,
      refBits,
      refTable,
      refTableAt,
      tableNow: refs.table,
      added,
      append,
      blockFor: refs.blockFor,
      writes,
    });
  for (const table of [...newL2s.values(), ...refs.blocks.values()]) {
    if (table.was !== undefined) writes.push(...changedSectorWrites(table.at, table.was, table.bytes));
  }
  // What a write puts past the file's end (the rest of an L1 table that
  // ended it) goes into the bytes that bring it to a whole cluster.
  const within = [];
  for (const [offset, bytes] of writes) {
    if (offset + bytes.length <= size) within.push([offset, bytes]);
    else {
      if (offset < size) within.push([offset, bytes.subarray(0, size - offset)]);
      appended[0].set(bytes.subarray(Math.max(0, size - offset)), Math.max(0, offset - size));
    }
  }
  return partsOf(size, within, appended);
}

// Each written block into the copy: in place where the file holds it,
// else in a cluster appended, its L2 table appended too where the L1
// names none; `released` gets the clusters the copy holds once less: the
// compressed data a block unpacked, and the clusters and tables a
// snapshot holds too, which a write copied. The L2 tables changed, by their index in the L1.
async function writeClusters(
  container,
  { diskSize, clusterSize, perCluster, perL2, l2s },
  { newL1, append, writes, released },
) {
  const { shared } = container;
  const newL2s = new Map();
  // A table a snapshot holds too is copied: the L1 names the copy, and
  // the snapshot alone holds the table.
  const tableOf = (k) =>
    tableCluster(newL2s, l2s, k, clusterSize, append, shared, (at) => {
      view(newL1).setBigUint64(8 * k, BigInt(at) | QCOW2_COPIED);
      if (l2s.has(k)) released.push(l2s.get(k).at / clusterSize);
    });
  for (const [b, sectors] of writtenBlocks(container.disk.written, perCluster)) {
    const at = container.blockAt(b);
    if (at !== null && !shared(at)) {
      for (const [within, data] of sectors) writes.push([at + within * SECTOR, data]);
      continue;
    }
    const table = tableOf(Math.floor(b / perL2));
    const host = container.zeroHostOf(b);
    if (host !== null && !shared(host)) {
      writes.push([host, newBlock(clusterSize, sectors)]);
      view(table).setBigUint64(8 * (b % perL2), container.entryOf(b) & ~QCOW2_READS_ZERO);
      continue;
    }
    let was = null;
    // A cluster a snapshot holds too is copied with the written sectors
    // in place, and the snapshot alone holds it.
    if (at !== null) {
      was = await container.readRange(at, clusterSize);
      released.push(at / clusterSize);
    } else if (host !== null) released.push(host / clusterSize);
    else if (container.showsThrough(b)) {
      was = new Uint8Array(clusterSize);
      was.set(await container.disk.readOriginal(b * clusterSize, Math.min(clusterSize, diskSize - b * clusterSize)));
      released.push(...container.packedHosts(b));
    }
    const dataAt = append(newBlock(clusterSize, sectors, was));
    view(table).setBigUint64(8 * (b % perL2), BigInt(dataAt) | QCOW2_COPIED);
  }
  return newL2s;
}

// The copy's table cluster `k` (an L2 table, a refcount block), kept in
// `changed` from its first change on: the chosen file's (`old`, by index),
// its bytes copied and its old bytes kept beside them, or a new cluster
// appended, which `name(at)` enters in the table above it: empty, or a
// copy of the old one where `shared(at)` says a snapshot holds that too.
// Its bytes.
function tableCluster(changed, old, k, clusterSize, append, shared, name) {
  if (!changed.has(k)) {
    const was = old.get(k);
    if (was !== undefined && !shared(was.at)) changed.set(k, { at: was.at, was: was.bytes, bytes: was.bytes.slice() });
    else {
      const bytes = was === undefined ? new Uint8Array(clusterSize) : was.bytes.slice();
      const at = append(bytes);
      name(at);
      changed.set(k, { at, bytes });
    }
  }
  return changed.get(k).bytes;
}

// The copy's refcount blocks, each taken when a count in it first
// changes: { blockFor(cluster) (the bytes of the block that counts it,
// appended where the table names none), table() (the refcount table,
// grown where a new block lies past its end), blocks (by index) }.
function refcountBlocks({ clusterSize, perRefBlock, refTable, refBlocks }, append) {
  let newRefTable = refTable.slice();
  const blocks = new Map();
  const blockFor = (cluster) => {
    const k = Math.floor(cluster / perRefBlock);
    if (k >= newRefTable.length / 8) {
      const grown = new Uint8Array(Math.ceil(((k + 1) * 8) / clusterSize) * clusterSize);
      grown.set(newRefTable);
      newRefTable = grown;
    }
    return tableCluster(
      blocks,
      refBlocks,
      k,
      clusterSize,
      append,
      () => false,
      (at) => view(newRefTable).setBigUint64(8 * k, BigInt(at)),
    );
  };
  return { blockFor, table: () => newRefTable, blocks };
}
