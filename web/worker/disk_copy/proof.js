// The proof of a copy: the copy against the chosen file, over the whole
// file and the whole disk, read through its own format afresh. Each part
// taken from the chosen file must lie at its own offset; each sector of a
// part written anew that differs from the chosen file must stand for
// sectors of the disk that the write was given: the free clusters and
// those of the stale targets and their folders, those clusters' entries in
// every FAT copy, the fixed root folder when it is the target folder,
// FSInfo. Every volume written reads back whole, every other file as it
// was, and each target once, under its 8.3 name, as the run wrote it.
//
// What the write was given follows from the volume as read before and the
// names asked for, never from the writer.
import { containerOf } from "../formats/containers.js";
import {
  FSINFO_FREE_COUNT,
  FSINFO_LEAD,
  FSINFO_STRUCT,
  answering,
  entriesAtByte,
  fatEntry,
  readVolume,
} from "../fat/fat_volume.js";
import { partitionsOf } from "../partitions.js";
import { SECTOR, partsSize, readerOfParts, sameBytes, view } from "../bytes/sectors.js";
import {
  COPY_UNREADABLE,
  DISK_SIZE_CHANGED,
  FREE_COUNT_WRONG,
  IN_VOLUME,
  ITEM_APPEARED,
  ITEM_CHANGED,
  ITEM_GONE,
  PARTS_OUT_OF_ORDER,
  SECTOR_NOT_GIVEN,
  TAKEN_FROM_ELSEWHERE,
  TARGET_COUNT,
  TARGET_NOT_RUN,
  TARGET_NOT_SHORT,
} from "../../shared/words.js";

// What `writes` ([{ folder, files: [{ name }] }]) may change in a volume
// read `before` and `after` the write: a test of one sector of the volume
// (`r`, counted from its start), its bytes before and after. A cluster is
// the write's when it was free or the folder's or a stale target's; its
// data may change only where the folder or a new file owns it now, and
// its FAT entries only where they do or where it is free again.
export function givenTo(before, after, writes) {
  const was = new Set();
  const now = new Set();
  let root = false;
  for (const { folder, files } of writes) {
    was.add(before.items.find((i) => i.isFolder && i.path === folder).id);
    now.add(after.items.find((i) => i.isFolder && i.path === folder)?.id);
    if (folder === "" && before.bits !== 32) root = true;
    for (const { name } of files) {
      for (const found of answering(before, folder, name)) was.add(found.id);
      for (const found of answering(after, folder, name)) now.add(found.id);
    }
  }
  const { bits, lastCluster, reserved, fatStart, fatSectors, rootStart, dataStart, perCluster } = before;
  // The clusters of the few items the write may change, before and after.
  const clustersOf = (reading, ids) =>
    new Set([...ids].flatMap((id) => (id === undefined ? [] : reading.items[id].chain)));
  const wasTheirs = clustersOf(before, was);
  const theirsNow = clustersOf(after, now);
  const theWrites = (c) => c >= 2 && c <= lastCluster && (fatEntry(before.fat, bits, c) === 0 || wasTheirs.has(c));
  const ownedNow = (c) => theirsNow.has(c);
  return (r, old, current) => {
    if (r < reserved) return bits === 32 && r === before.fsInfoSector;
    if (r < rootStart) {
      const within = (r - fatStart) % fatSectors;
      for (let j = 0; j < SECTOR; j++) {
        if (old[j] === current[j]) continue;
        for (const c of entriesAtByte(bits, within * SECTOR + j, old[j] ^ current[j])) {
          if (!theWrites(c) || !(ownedNow(c) || fatEntry(after.fat, bits, c) === 0)) return false;
        }
      }
      return true;
    }
    if (r < dataStart) return root;
    const c = Math.floor((r - dataStart) / perCluster) + 2;
    return theWrites(c) && ownedNow(c);
  };
}

// What owns sector `r` of a volume.
function ownerOf(reading, r) {
  const { reserved, fatStart, fatSectors, rootStart, dataStart, perCluster, lastCluster } = reading;
  if (r === 0) return { kind: "boot-sector" };
  if (reading.bits === 32 && r === reading.fsInfoSector) return { kind: "fsinfo-sector" };
  if (r < reserved) return { kind: "reserved-sectors" };
  if (r < rootStart) return { kind: "fat-copy", copy: Math.floor((r - fatStart) / fatSectors) + 1 };
  if (r < dataStart) return { kind: "root-folder" };
  const c = Math.floor((r - dataStart) / perCluster) + 2;
  if (c > lastCluster) return { kind: "past-last-cluster" };
  const owner = reading.ownerOf(c);
  if (owner === -1) return { kind: "unowned-cluster", cluster: c };
  return { kind: "item", path: reading.items[owner].path };
}

// `before`: { kind, size, readFile, container, partitions, readings } of
// the chosen file as opened; `parts`: the copy; `written`: the writes by
// volume index ([{ volume, writes }]). Returns null when the copy is
// proven, else the first thing wrong with it ({ code, facts }, or a list).
export async function proveCopy(before, parts, written) {
  let at = 0;
  for (const part of parts) {
    if (part.at !== at) return { code: PARTS_OUT_OF_ORDER };
    if (!part.bytes && (part.from !== part.at || part.from + part.length > before.size)) {
      return { code: TAKEN_FROM_ELSEWHERE, facts: { from: part.at, to: part.at + part.length } };
    }
    at += part.bytes?.length ?? part.length;
  }
  const copy = { parts, size: partsSize(parts), readOriginal: before.readFile };
  copy.read = readerOfParts(before.readFile, parts);
  copy.container = await containerOf(before.kind, copy.read, copy.size, before.backing);
  if (copy.container.failure) return { code: COPY_UNREADABLE, facts: { why: copy.container.failure } };
  if (copy.container.unwritable) return copy.container.unwritable;
  const changes = await before.container.changes(copy);
  if (changes.failure) return changes.failure;
  if (copy.container.disk.size !== before.container.disk.size) return { code: DISK_SIZE_CHANGED };

  const nowDisk = copy.container.disk.read;
  const changedDisk = new Set([...changes.diskSectors, ...changes.zeroBefore]);
  const after = await partitionsOf(copy.container.disk);
  if (after.failure || after.unwritable) return after.failure ?? after.unwritable;
  const given = new Map();
  for (const { volume, writes } of written) {
    const was = before.readings[volume];
    const now = await readVolume(nowDisk, was, { was, sectors: changedDisk });
    const wrong = await readBackWrong(was, now, writes);
    if (wrong) return { code: IN_VOLUME, facts: { why: wrong, volume: was.where } };
    given.set(volume, givenTo(was, now, writes));
  }

  const wasDisk = before.container.disk.readOriginal;
  const zeros = new Uint8Array(SECTOR);
  const check = (d, was, now) => {
    if (sameBytes(was, now)) return null;
    const claim = before.partitions.owners.claimOf(d);
    const v = claim === null ? -1 : before.readings.findIndex((r) => r?.first === claim.first);
    const reading = before.readings[v];
    if (reading && given.has(v) && given.get(v)(d - reading.first, was, now)) return null;
    const owner = reading ? ownerOf(reading, d - reading.first) : (claim?.owner ?? { kind: "no-partition" });
    return { code: SECTOR_NOT_GIVEN, facts: { sector: d, owner, volume: reading?.where } };
  };
  for (const d of new Set(changes.diskSectors)) {
    const wrong = check(d, await wasDisk(d * SECTOR, SECTOR), await nowDisk(d * SECTOR, SECTOR));
    if (wrong) return wrong;
  }
  for (const d of changes.zeroBefore) {
    const wrong = check(d, zeros, await nowDisk(d * SECTOR, SECTOR));
    if (wrong) return wrong;
  }
  return null;
}

// The volume as written, against the volume as it was and the runs' files.
async function readBackWrong(before, after, writes) {
  if (after.failure || after.unwritable) return after.failure ?? after.unwritable;
  if (before.bits === 32 && before.fsInfoSector > 0 && before.fsInfoSector < before.reserved) {
    const v = view(await after.readSector(after.fsInfoSector));
    if (
      v.getUint32(0, true) === FSINFO_LEAD &&
      v.getUint32(484, true) === FSINFO_STRUCT &&
      v.getUint32(FSINFO_FREE_COUNT, true) !== after.free
    )
      return { code: FREE_COUNT_WRONG };
  }
  const targets = new Map();
  for (const { folder, files } of writes)
    for (const file of files) targets.set(`${folder}\\${file.name}`.toUpperCase(), { folder, file });
  const afterByPath = new Map(after.items.map((item) => [item.path.toUpperCase(), item]));
  const beforePaths = new Set(before.items.map((item) => item.path.toUpperCase()));
  const stale = new Set();
  for (const { folder, files } of writes)
    for (const { name } of files) for (const s of answering(before, folder, name)) stale.add(s.id);
  for (const item of before.items) {
    if (stale.has(item.id)) continue;
    const now = afterByPath.get(item.path.toUpperCase());
    if (now === undefined) return { code: ITEM_GONE, facts: { path: item.path } };
    if (
      now.isFolder !== item.isFolder ||
      now.attributes !== item.attributes ||
      (!item.isFolder && now.size !== item.size)
    ) {
      return { code: ITEM_CHANGED, facts: { path: item.path } };
    }
    // A file's clusters cannot have changed (the sectors above say so):
    // the same chain is the same bytes. A folder may grow by a cluster.
    const same = item.chain.every((c, k) => c === now.chain[k]);
    if (!same || (!item.isFolder && now.chain.length !== item.chain.length))
      return { code: ITEM_CHANGED, facts: { path: item.path } };
  }
  for (const item of after.items) {
    const key = item.path.toUpperCase();
    if (!beforePaths.has(key) && !targets.has(key)) return { code: ITEM_APPEARED, facts: { path: item.path } };
  }
  for (const { folder, file } of targets.values()) {
    const found = answering(after, folder, file.name);
    if (found.length !== 1) return { code: TARGET_COUNT, facts: { count: found.length, target: file.name } };
    if (found[0].shortName !== file.name.toUpperCase() || found[0].name !== found[0].shortName) {
      return { code: TARGET_NOT_SHORT, facts: { target: file.name } };
    }
    if (found[0].isFolder || !sameBytes(await after.read(found[0]), file.bytes))
      return { code: TARGET_NOT_RUN, facts: { target: file.name } };
  }
  return null;
}
