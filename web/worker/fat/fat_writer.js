// Writes the runs' files into their folders on a checked FAT volume, into
// the disk's written sectors only: each file under its 8.3 name, in free
// clusters or those of the stale file it replaces, its chain in every FAT
// copy, its entry in the folder (a cluster added to the folder when no
// entry is free), and FSInfo's count. The volume as read before decides
// everything; the chosen file is never written.
import { dosDate, dosTime } from "./dos_time.js";
import {
  ATTR_ARCHIVE,
  ATTR_HIDDEN,
  ATTR_READ_ONLY,
  ATTR_SYSTEM,
  DELETED,
  ENTRY,
  FSINFO_FREE_COUNT,
  FSINFO_LEAD,
  FSINFO_STRUCT,
  answering,
  endOfChain,
  fatEntry,
  folderByteOffset,
  setFatEntry,
} from "./fat_volume.js";
import { SECTOR, sameBytes, view } from "../bytes/sectors.js";
import { NO_ROOM, ROOT_FULL, TARGET_AMBIGUOUS, TARGET_FOLDER, TARGET_READ_ONLY } from "../../shared/words.js";

const FSINFO_LAST_TAKEN = 492;

// "VESA800E.DRV" as the 11 bytes of its directory entry.
export function shortNameBytes(name) {
  const dot = name.indexOf(".");
  const base = dot < 0 ? name : name.slice(0, dot);
  const extension = dot < 0 ? "" : name.slice(dot + 1);
  const bytes = new Uint8Array(11).fill(0x20);
  for (let k = 0; k < base.length; k++) bytes[k] = base.toUpperCase().charCodeAt(k);
  for (let k = 0; k < extension.length; k++) bytes[8 + k] = extension.toUpperCase().charCodeAt(k);
  return bytes;
}

// Why `writes` ([{ folder, files: [{ name, bytes }] }]) cannot go into
// `volume` of the image `imageName` as it was read ({ code, facts }); null
// when they can.
export function refusalOf(volume, writes, imageName) {
  for (const { folder, files } of writes) {
    for (const { name } of files) {
      const found = answering(volume, folder, name);
      const facts = { folder, name: imageName, volume: volume.where, target: name };
      if (found.length > 1) return { code: TARGET_AMBIGUOUS, facts: { ...facts, count: found.length } };
      const existing = found[0];
      if (existing?.isFolder) return { code: TARGET_FOLDER, facts };
      if (existing && existing.attributes & ATTR_READ_ONLY) return { code: TARGET_READ_ONLY, facts };
    }
  }
  return null;
}

// Writes `writes` into `volume` (read before any write) on `disk`.
// Returns null when every file is written, else what stopped it ({ code,
// facts }), before anything was written; `when` stamps the entries.
export async function writeIntoVolume(disk, volume, writes, when, imageName) {
  const refused = refusalOf(volume, writes, imageName);
  if (refused !== null) return refused;
  // Every folder's new entries and every file's clusters are planned in
  // memory first, so that a file that does not fit leaves the disk as it
  // was. The FAT is planned in place, each sector kept as it was before
  // its first change and put back at the end: the reading is the proof's
  // "before", and a 16 GiB volume's FAT is 16 MB to copy.
  const fat = volume.fat;
  const before = new Map();
  const setEntry = (c, value) => {
    for (const at of entrySectors(volume.bits, c)) if (!before.has(at)) before.set(at, fat.slice(at, at + SECTOR));
    setFatEntry(fat, volume.bits, c, value);
  };
  try {
    return await writePlanned(disk, volume, writes, { when, imageName, fat, before, setEntry });
  } finally {
    for (const [at, bytes] of before) fat.set(bytes, at);
  }
}

// The writes planned over `fat`, then written: the new clusters, the
// folders' changed sectors, the FAT's changed sectors in each copy, FSInfo.
async function writePlanned(disk, volume, writes, { when, imageName, fat, before, setEntry }) {
  const taker = clusterTaker(volume, fat, setEntry);
  const stamp = { date: dosDate(when), time: dosTime(when) };
  const planned = [];
  for (const { folder, files } of writes) {
    const plan = await planFolder(volume, setEntry, taker, folder, files, stamp, imageName);
    if (plan.code !== undefined) return plan;
    planned.push(plan);
  }
  for (const { entries } of planned) {
    for (const { clusters, data } of entries) writeChain(disk, volume, clusters, data);
  }
  for (const { item, was, bytes } of planned) {
    for (let at = 0; at < bytes.length; at += SECTOR) {
      const sector = bytes.subarray(at, at + SECTOR);
      if (at < was.length && sameBytes(sector, was.subarray(at, at + SECTOR))) continue;
      disk.write(folderByteOffset(volume, item, at), sector.slice());
    }
  }
  // The FAT's changed sectors, found once among those of the entries set,
  // go into each of its copies.
  const changed = [...before.keys()]
    .sort((a, b) => a - b)
    .filter((at) => !sameBytes(fat.subarray(at, at + SECTOR), before.get(at)));
  for (let k = 0; k < volume.fatCount; k++) {
    const start = volume.offset + (volume.fatStart + k * volume.fatSectors) * SECTOR;
    for (const at of changed) disk.write(start + at, fat.slice(at, at + SECTOR));
  }
  await writeFsInfo(disk, volume, { fat, before }, taker.lastTaken(), changed);
  return null;
}

// Where in the FAT the sectors holding cluster `c`'s entry start: one,
// or two for a FAT12 entry across a sector's end.
function entrySectors(bits, c) {
  const first = Math.floor((c * bits) / 8);
  const last = Math.floor(((c + 1) * bits - 1) / 8);
  return [...new Set([first, last].map((byte) => byte - (byte % SECTOR)))];
}

// Takes free clusters of `fat` first-fit, chained through `setEntry`;
// `freed()` says that clusters before the last taken may be free again.
function clusterTaker(volume, fat, setEntry) {
  const { bits, lastCluster } = volume;
  let cursor = 2;
  let last = null;
  return {
    take(count) {
      const chain = [];
      for (let c = cursor; c <= lastCluster && chain.length < count; c++)
        if (fatEntry(fat, bits, c) === 0) chain.push(c);
      if (chain.length < count) return null;
      chain.forEach((c, k) => setEntry(c, k + 1 < chain.length ? chain[k + 1] : endOfChain(bits)));
      if (chain.length > 0) {
        cursor = chain.at(-1) + 1;
        last = chain.at(-1);
      }
      return chain;
    },
    freed: () => {
      cursor = 2;
    },
    lastTaken: () => last,
  };
}

// One folder's new bytes and its files' clusters, in memory: each stale
// file that answers to a target's name freed, its long name's entries
// deleted, its entry kept where its 8.3 name is the target's; or why not
// ({ code, facts }), when the files do not fit.
async function planFolder(volume, setEntry, taker, folder, files, stamp, imageName) {
  const { bits, clusterBytes } = volume;
  const item = volume.items.find((i) => i.isFolder && i.path === folder);
  const chain = [...item.chain];
  const was = await volume.folderBytes(item);
  let bytes = was.slice();
  const staleOf = (name) => answering(volume, folder, name)[0];
  for (const { name } of files) {
    const stale = staleOf(name);
    if (stale === undefined) continue;
    for (const c of stale.chain) setEntry(c, 0);
    taker.freed();
    for (const at of stale.longAt) bytes[at] = DELETED;
    if (!sameBytes(stale.rawName, shortNameBytes(name))) bytes[stale.at] = DELETED;
  }
  const entries = [];
  for (const { name, bytes: data } of files) {
    const stale = staleOf(name);
    const clusters = taker.take(Math.ceil(data.length / clusterBytes));
    if (clusters === null) return noRoom(volume, files, imageName);
    let slot = stale !== undefined && sameBytes(stale.rawName, shortNameBytes(name)) ? stale.at : freeSlot(bytes);
    if (slot === null) {
      if (folder === "" && bits !== 32) return { code: ROOT_FULL, facts: { name: imageName } };
      const added = taker.take(1);
      if (added === null) return noRoom(volume, files, imageName);
      setEntry(chain.at(-1), added[0]);
      chain.push(added[0]);
      const grown = new Uint8Array(bytes.length + clusterBytes);
      grown.set(bytes);
      slot = bytes.length;
      bytes = grown;
    }
    if (bytes[slot] === 0x00 && slot + ENTRY < bytes.length) bytes[slot + ENTRY] = 0x00;
    const marks = stale ? stale.attributes & (ATTR_HIDDEN | ATTR_SYSTEM) : 0;
    bytes.set(directoryEntry(name, ATTR_ARCHIVE | marks, clusters[0] ?? 0, data.length, stamp, bits), slot);
    entries.push({ clusters, data });
  }
  return { item: { ...item, chain }, was, bytes, entries };
}

function noRoom(volume, files, imageName) {
  const needed = files.reduce((sum, file) => sum + file.bytes.length, 0);
  return {
    code: NO_ROOM,
    facts: { name: imageName, volume: volume.where, needed, free: volume.free * volume.clusterBytes },
  };
}

// The first free entry of a folder's bytes, or null.
function freeSlot(bytes) {
  for (let at = 0; at + ENTRY <= bytes.length; at += ENTRY) if (bytes[at] === DELETED || bytes[at] === 0x00) return at;
  return null;
}

function directoryEntry(name, attributes, first, size, stamp, bits) {
  const entry = new Uint8Array(ENTRY);
  const v = view(entry);
  entry.set(shortNameBytes(name), 0);
  entry[11] = attributes;
  v.setUint16(14, stamp.time, true);
  v.setUint16(16, stamp.date, true);
  v.setUint16(18, stamp.date, true);
  v.setUint16(20, bits === 32 ? first >>> 16 : 0, true);
  v.setUint16(22, stamp.time, true);
  v.setUint16(24, stamp.date, true);
  v.setUint16(26, first & 0xffff, true);
  v.setUint32(28, size, true);
  return entry;
}

// A file's bytes into its clusters, each run of adjacent ones in one
// write, the last cluster's slack zero.
function writeChain(disk, volume, clusters, data) {
  const { clusterBytes } = volume;
  for (let k = 0; k < clusters.length;) {
    let run = 1;
    while (k + run < clusters.length && clusters[k + run] === clusters[k] + run && run < 256) run++;
    const bytes = new Uint8Array(run * clusterBytes);
    bytes.set(data.subarray(k * clusterBytes, Math.min(data.length, (k + run) * clusterBytes)));
    disk.write(volume.clusterOffset(clusters[k]), bytes);
    k += run;
  }
}

// FSInfo's free count is a hint, but DOS and Windows trust it: the count
// of the new FAT goes in, with the last cluster taken. It is the reading's
// count, less the clusters the changed sectors (`changed`, their offsets
// in the FAT, each as it was in `before`) took, more those they freed.
async function writeFsInfo(disk, volume, { fat, before }, lastTaken, changed) {
  if (volume.bits !== 32 || volume.fsInfoSector === 0 || volume.fsInfoSector >= volume.reserved) return;
  const at = volume.offset + volume.fsInfoSector * SECTOR;
  const sector = await disk.read(at, SECTOR);
  const v = view(sector);
  if (v.getUint32(0, true) !== FSINFO_LEAD || v.getUint32(484, true) !== FSINFO_STRUCT) return;
  let free = volume.free;
  for (const offset of changed) {
    for (let c = Math.max(2, offset / 4); c < Math.min(volume.lastCluster + 1, (offset + SECTOR) / 4); c++) {
      const was = fatEntry(before.get(offset), 32, c - offset / 4);
      free += (fatEntry(fat, 32, c) === 0 ? 1 : 0) - (was === 0 ? 1 : 0);
    }
  }
  const was = sector.slice();
  v.setUint32(FSINFO_FREE_COUNT, free, true);
  if (lastTaken !== null) v.setUint32(FSINFO_LAST_TAKEN, lastTaken, true);
  if (!sameBytes(sector, was)) disk.write(at, sector);
}
