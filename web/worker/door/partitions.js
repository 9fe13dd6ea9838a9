// Partitions: the FAT volumes of a disk, the whole disk for a floppy, else
// each FAT partition of its MBR, primary or logical; and the disk's owner
// map: the MBR's sector, each extended boot record and each partition's
// range, with the extended partition holding its records and drives.
import { isFatBootSector } from "../fat/fat_volume.js";
import { ownerMap } from "./owner_map.js";
import { SECTOR, view } from "./sectors.js";
import {
  CHAIN_BROKEN,
  GPT,
  OUTSIDE_EXTENDED,
  OVERLAP,
  PAST_IMAGE_END,
  SMALLER_THAN_SECTOR,
} from "../../shared/words.js";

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
  if (primaries.some((e) => e.type === GPT_PROTECTIVE)) {
    return { volumes: [], owners, failure: { code: GPT } };
  }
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
