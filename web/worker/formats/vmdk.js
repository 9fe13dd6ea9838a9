// A VMware VMDK in one growable file (monolithicSparse) as a container: a
// header, the descriptor, a grain directory of grain tables, each entry a
// grain of the file, and the same directory and tables again (the
// redundant copy). A write comes back with a grain appended for each one
// not yet allocated, and both tables' entries for it updated. A
// stream-optimized VMDK (each grain compressed behind a marker) is read,
// never written: that form is made only as a whole stream.
import * as fflate from "fflate";
import {
  blockChanges,
  changedSectorWrites,
  mappedDisk,
  newBlock,
  unpackedBlocks,
  unreadable,
  writtenBlocks,
  writtenHash,
} from "./block_map.js";
import { ownerMap } from "../bytes/owner_map.js";
import { DiskError, SECTOR, partsOf, view } from "../bytes/sectors.js";
import {
  GREW_MORE,
  OVERLAP,
  OWNER_CHANGED,
  TABLE_ENTRY_CHANGED,
  VMDK_COMPRESSION,
  VMDK_DAMAGED,
  VMDK_DELTA,
  VMDK_DESCRIPTOR,
  VMDK_DESCRIPTOR_KIND,
  VMDK_EXTENT,
  VMDK_EXTENT_OFFSET,
  VMDK_GRAIN_DAMAGED,
  VMDK_GRAIN_OUTSIDE,
  VMDK_NO_TABLE,
  VMDK_PARENT_CHANGED,
  VMDK_PARENT_FORMAT,
  VMDK_REDUNDANT_DIFFERS,
  VMDK_STREAM,
  VMDK_TABLE_OUTSIDE,
  VMDK_TYPE,
  VMDK_UNCLEAN,
  VMDK_VERSION,
} from "../../shared/words.js";

const VMDK_MAGIC = 0x564d444b;
const VMDK_REDUNDANT = 2;
const VMDK_COMPRESSED = 0x10000;
const VMDK_ZERO_GRAIN = 1;
const VMDK_DIRECTORY_AT_END = 0xffffffffffffffffn;
const VMDK_MARKER = 12;

export const isVmdkHeader = (head) => head.length >= 4 && view(head).getUint32(0, true) === VMDK_MAGIC;
export const isVmdkDescriptor = (head) =>
  new TextDecoder("latin1").decode(head.subarray(0, 21)) === "# Disk DescriptorFile";

// The Adler-32 checksum a zlib stream ends with, of the bytes it inflates to.
function adler32(bytes) {
  let a = 1;
  let b = 0;
  // 5552 bytes is the longest run whose sums cannot pass 2^32 before the modulo.
  for (let from = 0; from < bytes.length; from += 5552) {
    const to = Math.min(bytes.length, from + 5552);
    for (let k = from; k < to; k++) {
      a += bytes[k];
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return ((b << 16) | a) >>> 0;
}

// A descriptor's `key="value"` lines.
function descriptorValues(text) {
  const values = new Map();
  for (const line of text.split(/\r?\n/)) {
    const found = /^\s*([A-Za-z.]+)\s*=\s*"?([^"]*)"?\s*$/.exec(line);
    if (found) values.set(found[1], found[2]);
  }
  return values;
}

// An extent's line: access, size in sectors, type, "file name", offset.
const EXTENT_LINE = /^\s*(RW|RDONLY|NOACCESS)\s+(\d+)\s+(\w+)\s+"([^"]*)"(?:\s+(\d+))?\s*$/;

// A descriptor's type, parent and extents ({ access, sectors, type, file,
// offset, line }, each line "RW 65536 FLAT "disk-flat.vmdk" 0", `line` its
// number from 0). A line is a comment, a key's value or an extent, by its
// own words: a name quoted in a comment names no extent.
export function descriptorOf(text) {
  const values = descriptorValues(text);
  const extents = [];
  text.split(/\r?\n/).forEach((line, number) => {
    const found = EXTENT_LINE.exec(line);
    if (found) {
      extents.push({
        access: found[1],
        sectors: Number(found[2]),
        type: found[3],
        file: found[4],
        offset: Number(found[5] ?? 0),
        line: number,
      });
    }
  });
  return {
    type: values.get("createType") ?? "",
    cid: (values.get("CID") ?? "").toLowerCase(),
    parent: (values.get("parentCID") ?? "ffffffff").toLowerCase(),
    parentHint: values.get("parentFileNameHint"),
    extents,
  };
}

// The descriptor with the extents on the lines `renamed` holds (a line's
// number to the extent's new name) naming their new files; every other
// byte as it was, the lines' own breaks among them.
export function descriptorWith(text, renamed) {
  const pieces = text.split(/(\r?\n)/);
  for (const [number, name] of renamed) {
    pieces[2 * number] = pieces[2 * number].replace(/"[^"]*"/, () => `"${name}"`);
  }
  return pieces.join("");
}

// A descriptor's text with a new CID, for a copy whose content differs
// by the sectors `written`; as it was where it holds none.
export function withNewCid(text, written) {
  const cid = /^(\s*CID\s*=\s*)([0-9a-fA-F]{1,8})(\s*)$/m.exec(text);
  if (cid === null) return text;
  const digits = newCid(parseInt(cid[2], 16), cid[2].length, written);
  return text.slice(0, cid.index + cid[1].length) + digits + text.slice(cid.index + cid[1].length + cid[2].length);
}

// The words for a descriptor chosen without the extents it names, or of
// a kind this page does not read.
export function descriptorKind(head) {
  const text = new TextDecoder("latin1").decode(head);
  const { type, parent, parentHint, extents } = descriptorOf(text);
  if (parent !== "ffffffff") return { code: VMDK_DELTA, facts: { parent: baseOf(parentHint) } };
  if (extents.some((e) => e.type !== "FLAT" && e.type !== "VMFS") || extents.length === 0)
    return { code: VMDK_DESCRIPTOR_KIND, facts: { type } };
  if (extents.some((e) => e.offset !== 0)) return { code: VMDK_EXTENT_OFFSET };
  return { code: VMDK_DESCRIPTOR, facts: { type, extents: extents.map((e) => e.file) } };
}

// A parent's name as a snapshot's hint gives it, from another machine's
// root too: its last part.
const baseOf = (hint) => (hint === undefined ? undefined : hint.split(/[\\/]/).at(-1));

// The descriptor a sparse VMDK's head holds, as text, where the head holds
// all of it; else null.
function embeddedDescriptor(head) {
  if (!isVmdkHeader(head) || head.length < 44) return null;
  const h = view(head);
  const at = Number(h.getBigUint64(28, true)) * SECTOR;
  const length = Number(h.getBigUint64(36, true)) * SECTOR;
  if (at === 0 || at + length > head.length) return null;
  return new TextDecoder("latin1").decode(head.subarray(at, at + length)).replace(/\0+$/, "");
}

// The VMDK in a file of `size` bytes: a container, or { failure }.
// VMware's sparse disk, and its descriptor, which this page reads only
// with its flat extents (as a multi-file disk) and otherwise names.
export const VMDK_FORMAT = {
  kind: "vmdk",
  extensions: [".vmdk"],
  probe: (head) => isVmdkHeader(head),
  open: vmdkContainer,
  // A snapshot's companion is the parent its descriptor names, where it
  // was chosen: the snapshot is read and written over it, as an overlay.
  companions(head, find) {
    const text = embeddedDescriptor(head);
    if (text === null) return null;
    const { parent, parentHint } = descriptorOf(text);
    const base = parent === "ffffffff" || parentHint === undefined ? undefined : find(parentHint);
    return base === undefined ? null : { files: [base], base };
  },
};

// `backing`, for a snapshot (a delta), is the container of its parent,
// chosen with it: its grains not in the file are the parent's.
export async function vmdkContainer(readRange, size, backing = null) {
  const fields = await vmdkHeaderOf(readRange, size, backing);
  if (fields.failure) return fields;
  const { header, capacity, grain, descriptorAt, descriptorSectors, stream, sectors } = fields;
  const blocks = Math.ceil(capacity / grain);
  const owners = ownerMap();
  owners.claim(0, 1, { kind: "vmdk-header" });
  owners.claim(descriptorAt, descriptorSectors, { kind: "vmdk-descriptor", judged: true });
  const primary = await readTables(readRange, owners, fields, fields.directoryAt, false);
  if (primary.failure) return primary;
  const hasRedundant = !stream && (fields.flags & VMDK_REDUNDANT) !== 0 && fields.redundantAt !== 0;
  const redundant = hasRedundant ? await readTables(readRange, owners, fields, fields.redundantAt, true) : null;
  if (redundant?.failure) return redundant;
  const { entryOf, placeOf, markerOf, packedBlock } = grainReaders(readRange, fields, primary, backing);
  const blockAt = stream ? () => null : placeOf;
  const mapped = await claimGrains(owners, fields, blocks, primary, placeOf, markerOf, size);
  if (mapped.failure) return mapped;
  const problems = vmdkProblems(owners, stream, header, primary, redundant);
  const container = {
    kind: "vmdk",
    cid: fields.cid,
    disk: mappedDisk(readRange, capacity * SECTOR, grain * SECTOR, blockAt, packedBlock),
    showsThrough: (b) => backing !== null && entryOf(b) === 0,
    owners,
    blocks,
    perBlock: grain,
    blockAt,
    mapped: stream ? [] : mapped,
    unwritable: problems.length > 0 ? problems : undefined,
    parts: () => vmdkParts(container, fields, primary, redundant, size),
    async changes(copy) {
      const changes = await blockChanges(copy, { ...container, size, judge: vmdkJudge(sectors, fields.cidAt) });
      if (changes.failure) return changes;
      if (copy.size !== size + changes.added.length * grain * SECTOR)
        return { failure: { code: GREW_MORE, facts: { kind: "vmdk" } } };
      return changes;
    },
  };
  return container;
}

// How the tables place each grain: its entry, its place in the file (null
// for none or zeros), a stream's marker, and the bytes of a grain read
// otherwise than in place (a stream's inflated, a snapshot's parent's).
function grainReaders(readRange, fields, primary, backing) {
  const { capacity, grain, perTable, stream } = fields;
  const entryOf = (b) => {
    const table = primary[Math.floor(b / perTable)];
    return table === null ? 0 : view(table.bytes).getUint32(4 * (b % perTable), true);
  };
  const placeOf = (b) => {
    const entry = entryOf(b);
    return entry === 0 || entry === VMDK_ZERO_GRAIN ? null : entry * SECTOR;
  };
  // A stream's grain: a marker (the grain's first sector on the disk, the
  // length of its data) and its data, compressed with zlib.
  const markerOf = async (b) => {
    const marker = view(await readRange(placeOf(b), VMDK_MARKER));
    return { sector: Number(marker.getBigUint64(0, true)), length: marker.getUint32(8, true) };
  };
  const grainBytes = grain * SECTOR;
  // A snapshot's grain of no place, nor zeros, is its parent's.
  const underneath = async (b) => {
    const bytes = new Uint8Array(grainBytes);
    const from = b * grainBytes;
    const take = Math.max(0, Math.min(grainBytes, backing.disk.size - from, capacity * SECTOR - from));
    if (take > 0) bytes.set(await backing.disk.readOriginal(from, take));
    return bytes;
  };
  const packedBlock = unpackedBlocks(async (b) => {
    if (stream)
      return placeOf(b) === null ? null : inflatedGrain(readRange, fields, b, placeOf(b), (await markerOf(b)).length);
    return backing !== null && entryOf(b) === 0 ? underneath(b) : null;
  });
  return { entryOf, placeOf, markerOf, packedBlock };
}

// What keeps a VMDK from being written: sectors claimed twice, a stream,
// an unclean shutdown, grain tables that differ from their redundant copies.
function vmdkProblems(owners, stream, header, primary, redundant) {
  const problems = [];
  const overlap = owners.overlap();
  if (overlap !== null) problems.push({ code: OVERLAP, facts: { ...overlap, inFile: true } });
  if (stream) problems.push({ code: VMDK_STREAM });
  if (header[72] !== 0) problems.push({ code: VMDK_UNCLEAN });
  const differs = (table, t) =>
    (table === null) !== (redundant[t] === null) ||
    (table !== null && table.bytes.some((byte, k) => byte !== redundant[t].bytes[k]));
  if (redundant !== null && primary.some(differs)) problems.push({ code: VMDK_REDUNDANT_DIFFERS });
  return problems;
}

// The sparse header's fields, its descriptor's type checked, or
// { failure }.
async function vmdkHeaderOf(readRange, size, backing) {
  if (size < SECTOR || size % SECTOR !== 0) return unreadable(VMDK_DAMAGED);
  let header = await readRange(0, SECTOR);
  // A stream written in one pass keeps its directory's place in a footer,
  // a copy of the header before the end-of-stream marker.
  if (view(header).getBigUint64(56, true) === VMDK_DIRECTORY_AT_END) {
    if (size < 3 * SECTOR) return unreadable(VMDK_DAMAGED);
    header = await readRange(size - 2 * SECTOR, SECTOR);
    if (!isVmdkHeader(header)) return unreadable(VMDK_DAMAGED);
  }
  const h = view(header);
  const version = h.getUint32(4, true);
  const flags = h.getUint32(8, true);
  const fields = {
    header,
    flags,
    capacity: Number(h.getBigUint64(12, true)),
    grain: Number(h.getBigUint64(20, true)),
    descriptorAt: Number(h.getBigUint64(28, true)),
    descriptorSectors: Number(h.getBigUint64(36, true)),
    perTable: h.getUint32(44, true),
    redundantAt: Number(h.getBigUint64(48, true)),
    directoryAt: Number(h.getBigUint64(56, true)),
    stream: (flags & VMDK_COMPRESSED) !== 0,
    sectors: size / SECTOR,
  };
  const { capacity, grain, descriptorAt, descriptorSectors, perTable, stream, sectors } = fields;
  if (version < 1 || version > 3) return unreadable(VMDK_VERSION, { version });
  if (stream && h.getUint16(77, true) !== 1) return unreadable(VMDK_COMPRESSION, { method: h.getUint16(77, true) });
  if (descriptorAt === 0) return unreadable(VMDK_EXTENT);
  if (
    grain < 8 ||
    (grain & (grain - 1)) !== 0 ||
    perTable === 0 ||
    capacity === 0 ||
    descriptorAt + descriptorSectors > sectors
  ) {
    return unreadable(VMDK_DAMAGED);
  }
  fields.descriptor = await readRange(descriptorAt * SECTOR, descriptorSectors * SECTOR);
  const described = descriptorFields(
    new TextDecoder("latin1").decode(fields.descriptor),
    descriptorAt,
    stream,
    backing,
  );
  if (described.failure) return described;
  Object.assign(fields, described);
  return fields;
}

// What a sparse VMDK's descriptor (`text`, at sector `descriptorAt`) says
// of it: its CID and where its digits lie, or { failure } for a type this
// page does not read, or a snapshot read without its parent or over
// another one.
function descriptorFields(text, descriptorAt, stream, backing) {
  const values = descriptorValues(text);
  // CIDs are hex numbers, written without leading zeros.
  const parentCid = parseInt(values.get("parentCID") ?? "ffffffff", 16);
  const parent = baseOf(values.get("parentFileNameHint"));
  if (parentCid !== 0xffffffff && backing === null) return unreadable(VMDK_DELTA, { parent });
  if (backing !== null && backing.kind !== "vmdk")
    return unreadable(VMDK_PARENT_FORMAT, { parent, kind: backing.kind });
  // A snapshot holds its parent's CID as the parent was: a parent changed
  // since would be read with the snapshot's grains over other content.
  if (backing !== null && backing.cid !== parentCid) return unreadable(VMDK_PARENT_CHANGED, { parent });
  const type = values.get("createType") ?? "";
  if (type !== (stream ? "streamOptimized" : "monolithicSparse")) return unreadable(VMDK_TYPE, { type });
  // The content's identity, which a copy whose content differs changes
  // in place, so that a snapshot made of the disk before is not read over
  // the new content.
  const cid = /^\s*CID\s*=\s*([0-9a-fA-F]{1,8})\s*$/m.exec(text);
  if (cid === null) return { cid: undefined, cidDigits: 0, cidAt: null };
  return {
    cid: parseInt(cid[1], 16),
    cidDigits: cid[1].length,
    cidAt: descriptorAt * SECTOR + cid.index + cid[0].indexOf(cid[1]),
  };
}

// A directory at sector `at` and its tables, claimed: each table's place
// and entries (null where the directory names none), or { failure }.
async function readTables(readRange, owners, { capacity, grain, perTable, sectors }, at, redundant) {
  const tables = Math.ceil(Math.ceil(capacity / grain) / perTable);
  const directorySectors = Math.ceil((tables * 4) / SECTOR);
  const tableSectors = Math.ceil((perTable * 4) / SECTOR);
  if (at + directorySectors > sectors) return unreadable(VMDK_TABLE_OUTSIDE);
  owners.claim(at, directorySectors, { kind: redundant ? "vmdk-redundant-directory" : "vmdk-directory" });
  const directory = view(await readRange(at * SECTOR, directorySectors * SECTOR));
  const found = [];
  for (let t = 0; t < tables; t++) {
    const tableAt = directory.getUint32(4 * t, true);
    if (tableAt === 0) {
      found.push(null);
      continue;
    }
    if (tableAt + tableSectors > sectors) return unreadable(VMDK_TABLE_OUTSIDE);
    owners.claim(tableAt, tableSectors, {
      kind: redundant ? "vmdk-redundant-table" : "vmdk-table",
      table: t,
      at: tableAt,
      judged: true,
    });
    found.push({ at: tableAt, bytes: await readRange(tableAt * SECTOR, tableSectors * SECTOR) });
  }
  return found;
}

// A stream's grain `b`, whose marker is at `at`, inflated. Each grain
// inflates to exactly its share of the disk (the last may be short of a
// whole grain) and to the checksum its stream ends with: the inflater
// neither checks the checksum nor says when it filled its room, so the
// room holds one byte more than the grain.
async function inflatedGrain(readRange, { capacity, grain }, b, at, length) {
  const expected = Math.min(grain, capacity - b * grain) * SECTOR;
  const packed = await readRange(at + VMDK_MARKER, length);
  let bytes;
  try {
    bytes = fflate.unzlibSync(packed, { out: new Uint8Array(grain * SECTOR + 1) });
  } catch {
    throw new DiskError(VMDK_GRAIN_DAMAGED, { block: b });
  }
  if (bytes.length !== expected || length < 6 || adler32(bytes) !== view(packed).getUint32(length - 4, false)) {
    throw new DiskError(VMDK_GRAIN_DAMAGED, { block: b });
  }
  const whole = new Uint8Array(grain * SECTOR);
  whole.set(bytes);
  return whole;
}

// Claims each grain the tables place, visiting only the tables there are:
// the grains, in order, or { failure } for one outside the file or
// whose marker names another grain.
async function claimGrains(owners, { grain, perTable, stream, sectors }, blocks, primary, placeOf, markerOf, size) {
  const mapped = [];
  for (let t = 0; t < primary.length; t++) {
    if (primary[t] === null) continue;
    const entries = view(primary[t].bytes);
    for (let b = t * perTable; b < Math.min(blocks, (t + 1) * perTable); b++) {
      if (entries.getUint32(4 * (b - t * perTable), true) === 0) continue;
      const wrong = await claimGrain(owners, { grain, stream, sectors }, b, placeOf, markerOf, size);
      if (wrong !== null) return wrong;
      if (placeOf(b) !== null) mapped.push(b);
    }
  }
  return mapped;
}

// Claims grain `b` where the table places it: null, or { failure }.
async function claimGrain(owners, { grain, stream, sectors }, b, placeOf, markerOf, size) {
  const at = placeOf(b);
  if (at === null) return null;
  let count = grain;
  if (stream) {
    if (at + VMDK_MARKER > size) return unreadable(VMDK_GRAIN_OUTSIDE, { block: b });
    const { sector, length } = await markerOf(b);
    if (sector !== b * grain || length === 0) return unreadable(VMDK_GRAIN_OUTSIDE, { block: b });
    count = Math.ceil((VMDK_MARKER + length) / SECTOR);
  }
  if (at / SECTOR + count > sectors) return unreadable(VMDK_GRAIN_OUTSIDE, { block: b });
  owners.claim(at / SECTOR, count, { kind: "vmdk-grain", block: b, start: at / SECTOR, data: !stream });
  return null;
}

// The copy's parts: each written sector into its grain, a grain appended
// for each that had none, and the tables' changed sectors, the redundant
// ones' too.
async function vmdkParts(container, fields, primary, redundant, size) {
  const { grain, perTable, sectors } = fields;
  const writes = [];
  const appended = [];
  const changed = new Map();
  for (const [b, written] of writtenBlocks(container.disk.written, grain)) {
    const at = container.blockAt(b);
    if (at !== null) {
      for (const [within, data] of written) writes.push([at + within * SECTOR, data]);
      continue;
    }
    const t = Math.floor(b / perTable);
    if (primary[t] === null) throw new DiskError(VMDK_NO_TABLE, { block: b });
    if (!changed.has(t)) changed.set(t, primary[t].bytes.slice());
    view(changed.get(t)).setUint32(4 * (b % perTable), sectors + appended.length * grain, true);
    const grainAt = b * grain * SECTOR;
    let was = null;
    if (container.showsThrough(b)) {
      was = new Uint8Array(grain * SECTOR);
      was.set(await container.disk.readOriginal(grainAt, Math.min(grain * SECTOR, container.disk.size - grainAt)));
    }
    appended.push(newBlock(grain * SECTOR, written, was));
  }
  if (container.disk.written.size > 0 && fields.cidAt !== null) {
    const descriptor = fields.descriptor.slice();
    const at = fields.cidAt - fields.descriptorAt * SECTOR;
    descriptor.set(new TextEncoder().encode(newCid(fields.cid, fields.cidDigits, container.disk.written)), at);
    writes.push(...changedSectorWrites(fields.descriptorAt * SECTOR, fields.descriptor, descriptor));
  }
  for (const [t, bytes] of changed) {
    writes.push(...changedSectorWrites(primary[t].at * SECTOR, primary[t].bytes, bytes));
    if (redundant !== null) writes.push(...changedSectorWrites(redundant[t].at * SECTOR, redundant[t].bytes, bytes));
  }
  return partsOf(size, writes, appended);
}

// A new CID for a copy whose content differs, made from the old one and
// the sectors written (so that the same copy gets the same one), in as
// many lower-case hex digits as the old one took, as it is changed in
// place; never the old one, nor 0xffffffff, which means none.
export function newCid(old, digits, written) {
  const seed = [0, 1, 2, 3].map((k) => ((old ?? 0) >>> (8 * k)) & 0xff);
  const hash = writtenHash(seed, written).value();
  const room = 16 ** digits;
  for (let value = hash % room; ; value = (value + 1) % room) {
    if (value !== old && value !== 0xffffffff) return value.toString(16).padStart(digits, "0");
  }
}

// A table entry may change only from no grain to a grain appended past
// the file's `sectors`. That the redundant tables still agree, the copy's
// own reading proves.
function vmdkJudge(sectors, cidAt) {
  return (owner, s, was, now) => {
    // The descriptor changes only its CID's eight hex digits.
    if (owner.kind === "vmdk-descriptor") {
      for (let k = 0; k < SECTOR; k++) {
        const at = s * SECTOR + k;
        const inCid = cidAt !== null && at >= cidAt && at < cidAt + 8 && /[0-9a-f]/.test(String.fromCharCode(now[k]));
        if (was[k] !== now[k] && !inCid) return { code: OWNER_CHANGED, facts: { owner } };
      }
      return null;
    }
    for (let k = 0; k < SECTOR; k += 4) {
      const old = view(was).getUint32(k, true);
      const entry = view(now).getUint32(k, true);
      if (old === entry) continue;
      if ((old !== 0 && old !== VMDK_ZERO_GRAIN) || entry < sectors) {
        return { code: TABLE_ENTRY_CHANGED, facts: { owner, entry: (s - owner.at) * (SECTOR / 4) + k / 4 } };
      }
    }
    return null;
  };
}
