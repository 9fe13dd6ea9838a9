// Partitions: the FAT volumes of a disk, the whole disk for a floppy, else
// each FAT partition of its MBR, primary or logical; and the disk's owner
// map: the MBR's sector, each extended boot record and each partition's
// range, with the extended partition holding its records and drives.
import { isFatBootSector } from "./fat/fat_volume.js";
import { ownerMap } from "./bytes/owner_map.js";
import { SECTOR, crc32, guidText, view } from "./bytes/sectors.js";
import {
  CHAIN_BROKEN,
  GPT_DAMAGED,
  OUTSIDE_EXTENDED,
  GPT_BACKUP_DAMAGED,
  OVERLAP,
  PAST_IMAGE_END,
  SMALLER_THAN_SECTOR,
} from "../shared/words.js";

const FAT_PARTITION_TYPES = [0x01, 0x04, 0x06, 0x0b, 0x0c, 0x0e, 0x11, 0x14, 0x16, 0x1b, 0x1c, 0x1e];
const EXTENDED_PARTITION_TYPES = [0x05, 0x0f, 0x85];
const GPT_PROTECTIVE = 0xee;
const EXFAT_OR_NTFS = 0x07;
const MOST_LOGICAL_DRIVES = 128;

export const hasBootSignature = (sector) => sector.length >= SECTOR && sector[510] === 0x55 && sector[511] === 0xaa;

const entriesOf = (sector) =>
  [0, 1, 2, 3].map((k) => {
    const at = 446 + 16 * k;
    const v = view(sector);
    return { type: sector[at + 4], start: v.getUint32(at + 8, true), count: v.getUint32(at + 12, true) };
  });

// Returns { volumes, owners, unwritable, failure }: each volume's
// { offset, size, where, first, count } (bytes and sectors of the disk);
// `owners` the disk's owner map; `unwritable` why nothing may be written
// into the disk (a list of { code, facts }); `unreadable` why no volume
// was found.
export async function partitionsOf(disk) {
  const owners = ownerMap();
  if (disk.size < SECTOR) return { volumes: [], owners, failure: { code: SMALLER_THAN_SECTOR } };
  const sectors = Math.floor(disk.size / SECTOR);
  const first = await disk.read(0, SECTOR);
  if (isFatBootSector(first)) {
    owners.claim(0, sectors, { kind: "volume" });
    return { volumes: [{ offset: 0, size: sectors * SECTOR, where: "", first: 0, count: sectors }], owners };
  }
  if (!hasBootSignature(first)) return { volumes: [], owners };
  const primaries = entriesOf(first);
  // A GPT disk's MBR protects it; its own table says what it holds.
  if (primaries.some((e) => e.type === GPT_PROTECTIVE)) return gptOf(disk, sectors, owners);
  owners.claim(0, 1, { kind: "partition-table" });
  const volumes = [];
  const problems = [];
  const ranges = [];
  const consider = async (entry, start, number) => {
    const where = `partition ${number}`;
    if (start + entry.count > sectors) {
      problems.push({ code: PAST_IMAGE_END, facts: { number } });
      return null;
    }
    // Two entries for one range are one volume, as every system reads them.
    if (ranges.some((r) => r.first === start && r.count === entry.count)) return null;
    const range = { first: start, count: entry.count, number };
    ranges.push(range);
    owners.claim(start, entry.count, { kind: "partition", number });
    const volume = { offset: start * SECTOR, size: entry.count * SECTOR, where, first: start, count: entry.count };
    if (FAT_PARTITION_TYPES.includes(entry.type)) volumes.push(volume);
    else if (entry.type === EXFAT_OR_NTFS && (await readsAs(disk, volume.offset, "EXFAT   ")))
      volumes.push({ ...volume, exfat: true });
    return range;
  };
  let extended = null;
  for (const [k, entry] of primaries.entries()) {
    if (entry.count === 0) continue;
    if (extended === null && EXTENDED_PARTITION_TYPES.includes(entry.type)) {
      extended = { ...entry, number: k + 1 };
      continue;
    }
    await consider(entry, entry.start, k + 1);
  }
  if (extended !== null) {
    if (extended.start + extended.count > sectors)
      problems.push({ code: PAST_IMAGE_END, facts: { number: extended.number } });
    else await chainOf(disk, extended, owners, consider, problems);
  }
  const overlap = overlapOf(owners, extended, ranges);
  if (overlap !== null) problems.unshift({ code: OVERLAP, facts: overlap });
  return { volumes, owners, unwritable: problems.length > 0 ? problems : undefined };
}

// The first sector two owners claim: two of the disk's tables and ranges,
// or a primary partition and the extended one, which holds its records and
// drives and nothing else. Null when there is none.
function overlapOf(owners, extended, ranges) {
  const overlap = owners.overlap();
  if (overlap !== null || extended === null) return overlap;
  const end = extended.start + extended.count;
  const inside = ranges.find((r) => !r.logical && r.first < end && extended.start < r.first + r.count);
  if (!inside) return null;
  return {
    first: { kind: "partition", number: inside.number },
    second: { kind: "extended" },
    sector: Math.max(inside.first, extended.start),
  };
}

// Logical drives: a chain of extended boot records inside the extended
// partition, each holding one drive (relative to itself) and the next
// record (relative to the extended partition's start).
async function chainOf(disk, extended, owners, consider, problems) {
  const end = extended.start + extended.count;
  const seen = new Set();
  let record = extended.start;
  for (let number = 5; record !== null; number++) {
    if (seen.has(record) || seen.size >= MOST_LOGICAL_DRIVES || (record + 1) * SECTOR > disk.size) {
      problems.push({ code: CHAIN_BROKEN });
      return;
    }
    if (record >= end) {
      problems.push({ code: OUTSIDE_EXTENDED, facts: { owner: { kind: "extended-table", number } } });
      return;
    }
    seen.add(record);
    const sector = await disk.read(record * SECTOR, SECTOR);
    if (!hasBootSignature(sector)) {
      problems.push({ code: CHAIN_BROKEN });
      return;
    }
    owners.claim(record, 1, { kind: "extended-table", number });
    const [drive, next] = entriesOf(sector);
    if (drive.count > 0) {
      const start = record + drive.start;
      if (start < extended.start || start + drive.count > end) {
        problems.push({ code: OUTSIDE_EXTENDED, facts: { owner: { kind: "partition", number } } });
      }
      const range = await consider(drive, start, number);
      if (range) range.logical = true;
    }
    record = next.count > 0 && EXTENDED_PARTITION_TYPES.includes(next.type) ? extended.start + next.start : null;
  }
}

async function readsAs(disk, offset, text) {
  if (offset + 3 + text.length > disk.size) return false;
  const bytes = await disk.read(offset + 3, text.length);
  return String.fromCharCode(...bytes) === text;
}

// GPT's partition types of FAT volumes: Microsoft's basic data and the
// EFI System partition.
const GPT_FAT_TYPES = ["ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "c12a7328-f81f-11d2-ba4b-00a0c93ec93b"];
const MOST_GPT_ENTRY_BYTES = 1 << 20;

// A GPT header at sector `at` and its table of entries, each checked by
// its CRC-32: { at, entriesAt, entrySectors, count, size, entries } or null.
async function gptHeaderAt(disk, at, sectors) {
  if (at < 1 || at >= sectors) return null;
  const header = await disk.read(at * SECTOR, SECTOR);
  const h = view(header);
  const headerSize = h.getUint32(12, true);
  if (String.fromCharCode(...header.subarray(0, 8)) !== "EFI PART" || headerSize < 92 || headerSize > SECTOR)
    return null;
  const copy = header.slice(0, headerSize);
  view(copy).setUint32(16, 0, true);
  if (crc32(copy) !== h.getUint32(16, true)) return null;
  const entriesAt = Number(h.getBigUint64(72, true));
  const count = h.getUint32(80, true);
  const size = h.getUint32(84, true);
  if (size < 128 || size % 8 !== 0 || count * size > MOST_GPT_ENTRY_BYTES) return null;
  const entrySectors = Math.ceil((count * size) / SECTOR);
  if (entriesAt < 1 || entriesAt + entrySectors > sectors) return null;
  const entries = await disk.read(entriesAt * SECTOR, entrySectors * SECTOR);
  if (crc32(entries.subarray(0, count * size)) !== h.getUint32(88, true)) return null;
  return { at, backupAt: Number(h.getBigUint64(32, true)), entriesAt, entrySectors, count, size, entries };
}

// A GPT disk's FAT volumes, found by their type and their boot sector; its
// protective MBR, both headers and both tables claimed, each partition's
// range too. A disk whose header or table is damaged is read no further.
async function gptOf(disk, sectors, owners) {
  const primary = await gptHeaderAt(disk, 1, sectors);
  if (primary === null) return { volumes: [], owners, failure: { code: GPT_DAMAGED } };
  const backup = await gptHeaderAt(disk, primary.backupAt, sectors);
  owners.claim(0, 1, { kind: "protective-mbr" });
  for (const [table, which] of [
    [primary, "primary"],
    [backup, "backup"],
  ]) {
    if (table === null) continue;
    owners.claim(table.at, 1, { kind: "gpt-header", which });
    owners.claim(table.entriesAt, table.entrySectors, { kind: "gpt-entries", which });
  }
  const problems = backup === null ? [{ code: GPT_BACKUP_DAMAGED }] : [];
  const volumes = [];
  const { entries, count, size } = primary;
  for (let k = 0; k < count; k++) {
    const at = k * size;
    const type = guidText(entries, at);
    if (type === "00000000-0000-0000-0000-000000000000") continue;
    const number = k + 1;
    const first = Number(view(entries).getBigUint64(at + 32, true));
    const last = Number(view(entries).getBigUint64(at + 40, true));
    if (last < first || last >= sectors) {
      problems.push({ code: PAST_IMAGE_END, facts: { number } });
      continue;
    }
    owners.claim(first, last - first + 1, { kind: "partition", number });
    const volume = {
      offset: first * SECTOR,
      size: (last - first + 1) * SECTOR,
      where: `partition ${number}`,
      first,
      count: last - first + 1,
    };
    if (GPT_FAT_TYPES.includes(type) && isFatBootSector(await disk.read(volume.offset, SECTOR))) volumes.push(volume);
  }
  const overlapping = owners.overlap();
  if (overlapping !== null) problems.unshift({ code: OVERLAP, facts: overlapping });
  return { volumes, owners, unwritable: problems.length > 0 ? problems : undefined };
}
