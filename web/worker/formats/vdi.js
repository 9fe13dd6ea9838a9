// A VirtualBox VDI file, dynamic or fixed, as a container: a header, a
// map of one 32-bit entry per block (the block's place among the data
// blocks, or none), and the blocks. A dynamic disk comes back with a block
// appended for each one a write needed, the map and the header's count of
// allocated blocks updated; a fixed one is written in place.
import {
  blockChanges,
  changedSectorWrites,
  mappedDisk,
  newBlock,
  unreadable,
  writtenBlocks,
  writtenHash,
} from "./block_map.js";
import { ownerMap } from "../bytes/owner_map.js";
import { SECTOR, guidText, partsOf, sameBytes, view } from "../bytes/sectors.js";
import {
  GREW_MORE,
  MAP_ENTRY_CHANGED,
  OVERLAP,
  OWNER_CHANGED,
  VDI_DAMAGED,
  VDI_DIFFERENCING,
  VDI_FIXED_HOLE,
  VDI_LENGTH,
  VDI_MAP_OUTSIDE,
  VDI_MAP_PAST_END,
  VDI_SECTOR_SIZE,
  VDI_SHORT,
  VDI_UNKNOWN,
  VDI_VERSION,
} from "../../shared/words.js";

const VDI_SIGNATURE = 0xbeda107f;
const VDI_HEADER_START = 0x48;
const VDI_DYNAMIC = 1;
const VDI_FIXED = 2;
const VDI_TYPE_DIFFERENCING = 4;
const VDI_UNALLOCATED = 0xffffffff;
const VDI_ZEROED = 0xfffffffe;
const VDI_ALLOCATED_AT = 0x184;
// The disk's creation UUID, which VirtualBox registers it by; the UUID of
// its last change; a differencing disk's parent's creation UUID.
const VDI_CREATED_AT = 0x188;
const VDI_MODIFIED_AT = 0x198;
const VDI_PARENT_AT = 0x1a8;

export const isVdiHeader = (head) =>
  head.length >= VDI_HEADER_START && view(head).getUint32(0x40, true) === VDI_SIGNATURE;

// The header's fields, or { failure }.
async function vdiHeaderOf(readRange, size) {
  if (size < SECTOR) return unreadable(VDI_DAMAGED);
  const header = await readRange(0, SECTOR);
  const h = view(header);
  if (h.getUint32(0x44, true) >>> 16 !== 1) return unreadable(VDI_VERSION, { version: h.getUint32(0x44, true) });
  const fields = {
    header,
    type: h.getUint32(0x4c, true),
    mapAt: h.getUint32(0x154, true),
    dataAt: h.getUint32(0x158, true),
    sectorSize: h.getUint32(0x168, true),
    diskSize: Number(h.getBigUint64(0x170, true)),
    blockSize: h.getUint32(0x178, true),
    blockExtra: h.getUint32(0x17c, true),
    blocks: h.getUint32(0x180, true),
    allocated: h.getUint32(VDI_ALLOCATED_AT, true),
  };
  if (VDI_HEADER_START + h.getUint32(0x48, true) > SECTOR) return unreadable(VDI_DAMAGED);
  if (fields.type === VDI_TYPE_DIFFERENCING)
    return unreadable(VDI_DIFFERENCING, { parent: guidText(header, VDI_PARENT_AT) });
  if (fields.type !== VDI_DYNAMIC && fields.type !== VDI_FIXED) return unreadable(VDI_UNKNOWN, { type: fields.type });
  const { mapAt, dataAt, diskSize, blockSize, blocks, allocated } = fields;
  if (fields.sectorSize !== SECTOR) return unreadable(VDI_SECTOR_SIZE, { bytes: fields.sectorSize });
  if (
    blockSize === 0 ||
    blockSize % SECTOR !== 0 ||
    diskSize % SECTOR !== 0 ||
    blocks * blockSize < diskSize ||
    allocated > blocks ||
    fields.blockExtra !== 0
  )
    return unreadable(VDI_DAMAGED);
  const mapBytes = Math.ceil((blocks * 4) / SECTOR) * SECTOR;
  if (mapAt < SECTOR || mapAt % SECTOR !== 0 || dataAt % SECTOR !== 0 || mapAt + mapBytes > dataAt || dataAt > size) {
    return unreadable(VDI_MAP_OUTSIDE);
  }
  if (dataAt + allocated * blockSize > size) return unreadable(VDI_SHORT);
  return { ...fields, mapBytes };
}

// The VDI in a file of `size` bytes: a container, or { failure }.
// VirtualBox's disk, fixed or dynamic.
export const VDI_FORMAT = {
  kind: "vdi",
  extensions: [".vdi"],
  probe: (head) => isVdiHeader(head),
  open: vdiContainer,
  // A differencing VDI names its parent by the parent's creation UUID
  // alone: the parent chosen with it is taken with it, and neither is
  // converted, as this page does not write into a VDI's chain.
  companions(head, find, findWhere) {
    if (head.length < SECTOR || view(head).getUint32(0x4c, true) !== VDI_TYPE_DIFFERENCING) return null;
    const wanted = head.subarray(VDI_PARENT_AT, VDI_PARENT_AT + 16);
    const parent = findWhere(
      (other) =>
        isVdiHeader(other) &&
        other.length >= SECTOR &&
        sameBytes(other.subarray(VDI_CREATED_AT, VDI_CREATED_AT + 16), wanted),
    );
    if (parent === undefined) return null;
    return { files: [parent], refused: { code: VDI_DIFFERENCING, facts: { parent: parent.name, chosen: true } } };
  },
};

export async function vdiContainer(readRange, size) {
  const fields = await vdiHeaderOf(readRange, size);
  if (fields.failure) return fields;
  const { mapAt, mapBytes, dataAt, diskSize, blockSize, blocks, allocated } = fields;
  const map = await readRange(mapAt, mapBytes);
  const entries = view(map);
  const perBlock = blockSize / SECTOR;
  const entryOf = (b) => entries.getUint32(4 * b, true);
  const blockAt = (b) => {
    const entry = entryOf(b);
    return entry === VDI_UNALLOCATED || entry === VDI_ZEROED ? null : dataAt + entry * blockSize;
  };
  const claimed = vdiOwners(fields, entryOf);
  if (claimed.failure) return claimed;
  const { owners, mapped } = claimed;
  const problems = [];
  if (fields.type === VDI_FIXED && allocated !== blocks) problems.push({ code: VDI_FIXED_HOLE });
  const overlap = owners.overlap();
  if (overlap !== null) problems.push({ code: OVERLAP, facts: { ...overlap, inFile: true } });
  // A new block goes where the count of allocated blocks says the data
  // ends: that must be the file's end.
  if (fields.type === VDI_DYNAMIC && dataAt + allocated * blockSize !== size) problems.push({ code: VDI_LENGTH });
  const container = {
    kind: "vdi",
    disk: mappedDisk(readRange, diskSize, blockSize, blockAt),
    owners,
    blocks,
    perBlock,
    blockAt,
    mapped,
    entryOf,
    allocated,
    unwritable: problems.length > 0 ? problems : undefined,
    parts: () => vdiParts(container, fields, map, size),
    async changes(copy) {
      const changes = await blockChanges(copy, { ...container, size, judge: vdiJudge(fields) });
      if (changes.failure) return changes;
      if (
        copy.container.allocated !== allocated + changes.added.length ||
        copy.size !== size + changes.added.length * blockSize
      )
        return { failure: { code: GREW_MORE, facts: { kind: "vdi" } } };
      return changes;
    },
  };
  return container;
}

// Who owns each sector of the file: the header, the map, and each block
// the map places; { owners, mapped (the blocks placed, in order) }, or
// { failure } for an entry past the blocks there are.
function vdiOwners({ mapAt, dataAt, blockSize, blocks, allocated }, entryOf) {
  const perBlock = blockSize / SECTOR;
  const owners = ownerMap();
  const mapped = [];
  owners.claim(0, mapAt / SECTOR, { kind: "vdi-header", judged: true });
  owners.claim(mapAt / SECTOR, (dataAt - mapAt) / SECTOR, { kind: "vdi-map", judged: true });
  for (let b = 0; b < blocks; b++) {
    const entry = entryOf(b);
    if (entry === VDI_UNALLOCATED || entry === VDI_ZEROED) continue;
    if (entry >= allocated) return unreadable(VDI_MAP_PAST_END, { block: b });
    owners.claim(dataAt / SECTOR + entry * perBlock, perBlock, {
      kind: "vdi-block",
      block: b,
      start: dataAt / SECTOR + entry * perBlock,
      data: true,
    });
    mapped.push(b);
  }
  return { owners, mapped };
}

// The copy's parts: each written sector into its block, a block appended
// for each that had none, the map's changed sectors and the header's count.
function vdiParts(container, { header, mapAt, blockSize, allocated }, map, size) {
  const newMap = map.slice();
  const writes = [];
  const appended = [];
  let count = allocated;
  for (const [b, sectors] of writtenBlocks(container.disk.written, container.perBlock)) {
    const at = container.blockAt(b);
    if (at !== null) {
      for (const [within, data] of sectors) writes.push([at + within * SECTOR, data]);
      continue;
    }
    view(newMap).setUint32(4 * b, count++, true);
    appended.push(newBlock(blockSize, sectors));
  }
  writes.push(...changedSectorWrites(mapAt, map, newMap));
  // A copy whose content differs is a new modification of the disk: a
  // snapshot made of it before must not be read over the new content. Its
  // creation UUID, which VirtualBox registers it by, stays.
  if (container.disk.written.size > 0) {
    const newHeader = header.slice();
    view(newHeader).setUint32(VDI_ALLOCATED_AT, count, true);
    newHeader.set(
      newModification(header.subarray(VDI_MODIFIED_AT, VDI_MODIFIED_AT + 16), container.disk.written),
      VDI_MODIFIED_AT,
    );
    writes.push([0, newHeader]);
  }
  return partsOf(size, writes, appended);
}

// The UUID of a copy's modification, made from the old one and the
// sectors written, so that the same copy gets the same one: a version 4
// UUID's form, never the old one.
export function newModification(old, written) {
  const uuid = new Uint8Array(16);
  const hash = writtenHash(old, written);
  for (let k = 0; k < 16; k++) uuid[k] = hash.mix(k) & 0xff;
  uuid[7] = (uuid[7] & 0x0f) | 0x40;
  uuid[8] = (uuid[8] & 0x3f) | 0x80;
  if (sameBytes(uuid, old)) uuid[15] ^= 1;
  return uuid;
}

// The header may change only its count of allocated blocks (which the
// proof checks against the blocks added) and the UUID of its last
// modification; an entry of the map only from none to a block past those
// there were.
function vdiJudge({ mapAt, blocks, allocated }) {
  return (owner, s, was, now) => {
    if (owner.kind === "vdi-header") {
      const same =
        s !== 0 ||
        (sameBytes(was.subarray(0, VDI_ALLOCATED_AT), now.subarray(0, VDI_ALLOCATED_AT)) &&
          sameBytes(
            was.subarray(VDI_ALLOCATED_AT + 4, VDI_MODIFIED_AT),
            now.subarray(VDI_ALLOCATED_AT + 4, VDI_MODIFIED_AT),
          ) &&
          sameBytes(was.subarray(VDI_MODIFIED_AT + 16), now.subarray(VDI_MODIFIED_AT + 16)));
      return same ? null : { code: OWNER_CHANGED, facts: { owner } };
    }
    for (let k = 0; k < SECTOR; k += 4) {
      const b = (s * SECTOR - mapAt + k) / 4;
      const old = view(was).getUint32(k, true);
      const entry = view(now).getUint32(k, true);
      if (old === entry) continue;
      if (b >= blocks || (old !== VDI_UNALLOCATED && old !== VDI_ZEROED) || entry < allocated) {
        return { code: MAP_ENTRY_CHANGED, facts: { block: b, kind: "vdi" } };
      }
    }
    return null;
  };
}
