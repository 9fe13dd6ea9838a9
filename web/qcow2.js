// A QEMU qcow2 file, version 2 or 3, as a container: a header, a
// two-level map (an L1 table of L2 tables, each entry a cluster of the
// file) and reference counts for every cluster of the file. A write comes
// back with a cluster appended for each one not yet allocated, an L2 table
// appended where none was, each new cluster counted once (a refcount block
// appended where its range had none) and the tables that point to them
// updated. The header never changes.
import { blockChanges, changedSectorWrites, mappedDisk, newBlock, unreadable, writtenBlocks } from "./block_map.js";
import { ownerMap } from "./owner_map.js";
import { DiskError, SECTOR, partsOf, view } from "./sectors.js";

const QCOW2_MAGIC = 0x514649fb;
const QCOW2_OFFSET_MASK = 0x00fffffffffffe00n;
const QCOW2_COPIED = 1n << 63n;
const QCOW2_COMPRESSED = 1n << 62n;
const QCOW2_READS_ZERO = 1n;
const QCOW2_DIRTY = 1n;
const QCOW2_CORRUPT = 2n;
const QCOW2_KNOWN_INCOMPATIBLE = QCOW2_DIRTY | QCOW2_CORRUPT | 8n;

export const isQcow2Header = (head) => head.length >= 4 && view(head).getUint32(0) === QCOW2_MAGIC;

// The header's fields, or { unreadable }.
function qcow2HeaderOf(readRange, size) {
  if (size < 72) return unreadable("qcow2-damaged");
  const h = view(readRange(0, Math.min(size, 112)));
  const version = h.getUint32(4);
  if (version !== 2 && version !== 3) return unreadable("qcow2-version", { version });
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
    incompatible: version === 3 && h.byteLength >= 80 ? h.getBigUint64(72) : 0n,
    refcountOrder: version === 3 && h.byteLength >= 100 ? h.getUint32(96) : 4,
    zstd: version === 3 && h.byteLength >= 105 && h.getUint32(100) > 104 && h.getUint8(104) === 1,
  };
  if (fields.backingAt !== 0) return unreadable("qcow2-overlay");
  if (fields.encrypted) return unreadable("qcow2-encrypted");
  if ((fields.incompatible & ~QCOW2_KNOWN_INCOMPATIBLE) !== 0n) return unreadable("qcow2-features");
  if (fields.clusterBits < 9 || fields.clusterBits > 21 || fields.diskSize % SECTOR !== 0 || fields.refcountOrder > 6) {
    return unreadable("qcow2-damaged");
  }
  return fields;
}

// The qcow2 in a file of `size` bytes: a container, or { unreadable }.
export function qcow2Container(readRange, size) {
  const fields = qcow2HeaderOf(readRange, size);
  if (fields.unreadable) return fields;
  const { clusterBits, diskSize, l1Entries, l1At, refTableAt, refTableClusters, refcountOrder } = fields;
  const clusterSize = 2 ** clusterBits;
  const perCluster = clusterSize / SECTOR;
  const perL2 = clusterSize / 8;
  const blocks = Math.ceil(diskSize / clusterSize);
  const refBits = 2 ** refcountOrder;
  const perRefBlock = (clusterSize * 8) / refBits;
  const l1Bytes = Math.ceil((l1Entries * 8) / clusterSize) * clusterSize;
  const refTableBytes = refTableClusters * clusterSize;
  const inFile = (at, length) => at % clusterSize === 0 && at > 0 && at + length <= size;
  if (l1Entries < Math.ceil(blocks / perL2) || !inFile(l1At, l1Entries * 8)) return unreadable("qcow2-table-outside");
  if (refTableClusters === 0 || !inFile(refTableAt, refTableBytes)) return unreadable("qcow2-table-outside");

  const owners = ownerMap();
  const claim = (at, bytes, owner) => owners.claim(at / SECTOR, Math.ceil(bytes / SECTOR), owner);
  claim(0, clusterSize, { kind: "qcow2-header" });
  claim(l1At, l1Bytes, { kind: "qcow2-l1", judged: true, at: l1At });
  claim(refTableAt, refTableBytes, { kind: "qcow2-refcount-table", judged: true, at: refTableAt });

  const l1 = readRange(l1At, Math.min(l1Bytes, Math.ceil((l1Entries * 8) / SECTOR) * SECTOR));
  const l2s = new Map();
  for (let k = 0; k < Math.ceil(blocks / perL2); k++) {
    const at = Number(view(l1).getBigUint64(8 * k) & QCOW2_OFFSET_MASK);
    if (at === 0) continue;
    if (!inFile(at, clusterSize)) return unreadable("qcow2-table-outside");
    l2s.set(k, { at, bytes: readRange(at, clusterSize) });
    claim(at, clusterSize, { kind: "qcow2-l2", judged: true, index: k, at });
  }
  const entryOf = (b) => {
    const l2 = l2s.get(Math.floor(b / perL2));
    return l2 === undefined ? 0n : view(l2.bytes).getBigUint64(8 * (b % perL2));
  };
  const blockAt = (b) => {
    const entry = entryOf(b);
    if (entry & QCOW2_COMPRESSED || (fields.version === 3 && entry & QCOW2_READS_ZERO)) return null;
    const at = Number(entry & QCOW2_OFFSET_MASK);
    return at === 0 ? null : at;
  };
  for (let b = 0; b < blocks; b++) {
    const entry = entryOf(b);
    if (entry & QCOW2_COMPRESSED) return unreadable("qcow2-compressed");
    const at = blockAt(b);
    if (at === null) continue;
    if (!inFile(at, clusterSize)) return unreadable("qcow2-cluster-outside", { block: b });
    claim(at, clusterSize, { kind: "qcow2-cluster", block: b, start: at / SECTOR, data: true });
  }

  const refTable = readRange(refTableAt, refTableBytes);
  const refBlocks = new Map();
  for (let k = 0; k < refTableBytes / 8; k++) {
    const at = Number(view(refTable).getBigUint64(8 * k) & QCOW2_OFFSET_MASK);
    if (at === 0) continue;
    if (!inFile(at, clusterSize)) return unreadable("qcow2-table-outside");
    refBlocks.set(k, { at, bytes: readRange(at, clusterSize) });
    claim(at, clusterSize, { kind: "qcow2-refcount-block", judged: true, index: k, at });
  }
  const refcountOf = (cluster) => {
    const block = refBlocks.get(Math.floor(cluster / perRefBlock));
    return block === undefined ? 0 : countAt(block.bytes, cluster % perRefBlock, refBits);
  };

  const problems = [];
  const overlap = owners.overlap();
  if (overlap !== null) problems.push({ code: "overlap", facts: { ...overlap, inFile: true } });
  if (fields.incompatible & QCOW2_CORRUPT) problems.push({ code: "qcow2-corrupt" });
  else if (fields.incompatible & QCOW2_DIRTY) problems.push({ code: "qcow2-dirty" });
  if (fields.snapshots > 0) problems.push({ code: "qcow2-snapshots", facts: { count: fields.snapshots } });
  else if (overlap === null && owners.claims.some((c) => refcountOf(c.first / perCluster) !== 1)) problems.push({ code: "qcow2-refcounts" });
  if (refBits < 8) problems.push({ code: "qcow2-refcount-width", facts: { bits: refBits } });
  if (size % clusterSize !== 0) problems.push({ code: "qcow2-length" });

  const container = {
    kind: "qcow2",
    disk: mappedDisk(readRange, diskSize, clusterSize, blockAt),
    owners,
    blocks,
    perBlock: perCluster,
    blockAt,
    refcountOf,
    refTableEntries: refTableBytes / 8,
    refBlockAt: (k) => refBlocks.get(k)?.at ?? null,
    unwritable: problems.length > 0 ? problems : undefined,
    parts: () => qcow2Parts(container, { size, clusterSize, perCluster, perL2, perRefBlock, refBits, l1, l1At, l2s, refTable, refTableAt, refBlocks }),
    changes(copy) {
      const changes = blockChanges(copy, { ...container, size, judge });
      if (changes.wrong) return changes;
      return countsWrong(copy, size) ?? changes;
    },
  };

  // An L1 or L2 entry may change only from no cluster to a cluster
  // appended, counted once; a refcount table entry only from none to a
  // block appended; a count only from 0 to 1, for a cluster appended. A
  // new refcount block and the counts of the copy are proven after.
  function judge(owner, s, was, now, copySize) {
    const firstEntry = (s * SECTOR - owner.at) / (owner.kind === "qcow2-refcount-block" ? refBits / 8 : 8);
    if (owner.kind === "qcow2-refcount-block") {
      for (let k = 0; k < (SECTOR * 8) / refBits; k++) {
        const old = countAt(was, k, refBits);
        const count = countAt(now, k, refBits);
        const cluster = owner.index * perRefBlock + firstEntry + k;
        if (old !== count && (old !== 0 || count !== 1 || cluster < size / clusterSize || cluster >= copySize / clusterSize)) {
          return { code: "refcount-changed", facts: { cluster } };
        }
      }
      return null;
    }
    for (let k = 0; k < SECTOR; k += 8) {
      const old = view(was).getBigUint64(k);
      const entry = view(now).getBigUint64(k);
      if (old === entry) continue;
      const at = Number(entry & QCOW2_OFFSET_MASK);
      const copied = owner.kind !== "qcow2-refcount-table";
      const fresh = (old === 0n || (copied && old === QCOW2_READS_ZERO)) && at >= size &&
        entry === (BigInt(at) | (copied ? QCOW2_COPIED : 0n));
      if (!fresh) return { code: "table-entry-changed", facts: { owner, entry: firstEntry + k / 8 } };
    }
    return null;
  }

  // Every cluster appended counted once, and nothing else counted anew.
  function countsWrong(copy, was) {
    const after = copy.container;
    const wasClusters = was / clusterSize;
    const nowClusters = copy.size / clusterSize;
    for (let c = wasClusters; c < nowClusters; c++) {
      if (after.refcountOf(c) !== 1) return { wrong: { code: "refcount-changed", facts: { cluster: c } } };
    }
    for (let k = 0; k < after.refTableEntries; k++) {
      if (container.refBlockAt(k) !== null || after.refBlockAt(k) === null) continue;
      for (let c = k * perRefBlock; c < (k + 1) * perRefBlock; c++) {
        const expected = c >= wasClusters && c < nowClusters ? 1 : 0;
        if (after.refcountOf(c) !== expected) return { wrong: { code: "refcount-changed", facts: { cluster: c } } };
      }
    }
    return null;
  }
  return container;
}

function countAt(bytes, index, bits) {
  const v = view(bytes);
  if (bits === 8) return v.getUint8(index);
  if (bits === 16) return v.getUint16(2 * index);
  if (bits === 32) return v.getUint32(4 * index);
  if (bits === 64) return Number(v.getBigUint64(8 * index));
  return (bytes[Math.floor((index * bits) / 8)] >> ((index * bits) % 8)) & ((1 << bits) - 1);
}

function setCountOne(bytes, index, bits) {
  const v = view(bytes);
  if (bits === 8) v.setUint8(index, 1);
  else if (bits === 16) v.setUint16(2 * index, 1);
  else if (bits === 32) v.setUint32(4 * index, 1);
  else v.setBigUint64(8 * index, 1n);
}

// The copy: the written sectors of allocated clusters in place; a cluster
// appended for each one not yet allocated, with an L2 table where none
// was; each appended cluster counted once, with a refcount block where
// its range had none; the changed sectors of every table.
function qcow2Parts(container, { size, clusterSize, perCluster, perL2, perRefBlock, refBits, l1, l1At, l2s, refTable, refTableAt, refBlocks }) {
  const writes = [];
  const appended = [];
  const added = [];
  const append = (bytes) => {
    const at = size + appended.length * clusterSize;
    appended.push(bytes);
    added.push(at / clusterSize);
    return at;
  };
  const newL1 = l1.slice();
  const newL2s = new Map();
  const tableOf = (k) => {
    if (!newL2s.has(k)) {
      const old = l2s.get(k);
      if (old !== undefined) newL2s.set(k, { at: old.at, was: old.bytes, bytes: old.bytes.slice() });
      else {
        const bytes = new Uint8Array(clusterSize);
        const at = append(bytes);
        view(newL1).setBigUint64(8 * k, BigInt(at) | QCOW2_COPIED);
        newL2s.set(k, { at, bytes });
      }
    }
    return newL2s.get(k).bytes;
  };
  for (const [b, sectors] of writtenBlocks(container.disk.written, perCluster)) {
    const at = container.blockAt(b);
    if (at !== null) {
      for (const [within, data] of sectors) writes.push([at + within * SECTOR, data]);
      continue;
    }
    const table = tableOf(Math.floor(b / perL2));
    const dataAt = append(newBlock(clusterSize, sectors));
    view(table).setBigUint64(8 * (b % perL2), BigInt(dataAt) | QCOW2_COPIED);
  }
  const newRefTable = refTable.slice();
  const newRefBlocks = new Map();
  for (let n = 0; n < added.length; n++) {
    const cluster = added[n];
    const k = Math.floor(cluster / perRefBlock);
    if (k >= refTable.length / 8) throw new DiskError("qcow2-refcount-table-full");
    if (!newRefBlocks.has(k)) {
      const old = refBlocks.get(k);
      if (old !== undefined) newRefBlocks.set(k, { at: old.at, was: old.bytes, bytes: old.bytes.slice() });
      else {
        const bytes = new Uint8Array(clusterSize);
        const at = append(bytes);
        view(newRefTable).setBigUint64(8 * k, BigInt(at));
        newRefBlocks.set(k, { at, bytes });
      }
    }
    setCountOne(newRefBlocks.get(k).bytes, cluster % perRefBlock, refBits);
  }
  writes.push(...changedSectorWrites(l1At, l1, newL1), ...changedSectorWrites(refTableAt, refTable, newRefTable));
  for (const table of [...newL2s.values(), ...newRefBlocks.values()]) {
    if (table.was !== undefined) writes.push(...changedSectorWrites(table.at, table.was, table.bytes));
  }
  return partsOf(size, writes, appended);
}
