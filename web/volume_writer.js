// Writes the runs' files into their folders on a checked FAT volume, with
// ChaN's FatFs, into the disk's written sectors only; then reads the volume
// back and proves that every other file is as it was, the new files are the
// runs' own and the volume is whole. The chosen file is never written.
import {
  ATTR_ARCHIVE, ATTR_HIDDEN, ATTR_READ_ONLY, ATTR_SYSTEM, DiskError, SECTOR, readVolume, sameBytes,
} from "./disk.js";

const FSINFO_FREE_COUNT = 488;

// "\DRIVERS" for a folder path, "the root folder" for the root.
export const shownFolder = (folder) => (folder === "" ? "the root folder" : folder);

// The FatFs module, made once a worker and given the disk of the moment.
let fatfs = null;
let current = null;

async function fatfsFor(FatFs, wasmBinary) {
  if (fatfs !== null) return fatfs;
  const diskio = {
    initialize: () => 0,
    status: () => 0,
    read(ff, drive, buffer, sector, count) {
      const { disk, volume } = current;
      if ((sector + count) * SECTOR > volume.size) return FatFs.RES_PARERR;
      ff.HEAPU8.set(disk.read(volume.offset + sector * SECTOR, count * SECTOR), buffer);
      return FatFs.RES_OK;
    },
    write(ff, drive, buffer, sector, count) {
      const { disk, volume } = current;
      if ((sector + count) * SECTOR > volume.size) return FatFs.RES_PARERR;
      disk.write(volume.offset + sector * SECTOR, ff.HEAPU8.slice(buffer, buffer + count * SECTOR));
      return FatFs.RES_OK;
    },
    ioctl(ff, drive, command, buffer) {
      if (command === FatFs.CTRL_SYNC) return FatFs.RES_OK;
      if (command === FatFs.GET_SECTOR_COUNT) ff.setValue(buffer, current.volume.size / SECTOR, "i32");
      else if (command === FatFs.GET_SECTOR_SIZE) ff.setValue(buffer, SECTOR, "i16");
      else if (command === FatFs.GET_BLOCK_SIZE) ff.setValue(buffer, 1, "i32");
      else return FatFs.RES_PARERR;
      return FatFs.RES_OK;
    },
  };
  // Short names are in code page 437, as DOS wrote them.
  fatfs = await FatFs.create({ diskio, wasmBinary, codepage: 437 });
  return fatfs;
}

// The existing entry a target would replace, matched ignoring case.
function existingEntry(volume, folder, name) {
  const wanted = name.toUpperCase();
  return volume.items.find((item) => item.folder === folder &&
    (item.name.toUpperCase() === wanted || item.shortName?.toUpperCase() === wanted));
}

// Writes `writes` ([{ folder, files: [{ name, bytes }] }]) into `volume`
// (as readVolume gave it, read before any write) on `disk`. Returns null
// when every file is written and the volume reads back whole, else the
// words for what stopped it; the disk's written sectors are then of no use.
export async function writeIntoVolume(FatFs, wasmBinary, disk, volume, writes, imageName) {
  const where = (folder) => `${shownFolder(folder)} of ${imageName}${volume.where ? ` (${volume.where})` : ""}`;
  for (const { folder, files } of writes) {
    for (const { name } of files) {
      const existing = existingEntry(volume, folder, name);
      if (existing?.isFolder) return `The new files cannot be written: ${name} in ${where(folder)} is a folder.`;
      if (existing && existing.attributes & ATTR_READ_ONLY) {
        return `The new files cannot be written: ${name} in ${where(folder)} is read-only.`;
      }
    }
  }
  // FSInfo's free count is a hint FatFs trusts: a count of none would stop
  // every write. The count made from the FAT goes in its place.
  if (volume.bits === 32 && volume.fsInfoSector > 0) {
    const at = volume.offset + volume.fsInfoSector * SECTOR;
    const sector = disk.read(at, SECTOR);
    const v = new DataView(sector.buffer);
    if (v.getUint32(0, true) === 0x41615252 && v.getUint32(484, true) === 0x61417272 &&
        v.getUint32(FSINFO_FREE_COUNT, true) !== volume.free) {
      v.setUint32(FSINFO_FREE_COUNT, volume.free, true);
      disk.write(at, sector);
    }
  }

  const ff = await fatfsFor(FatFs, wasmBinary);
  current = { disk, volume };
  const state = ff.malloc(FatFs.sizeof_FATFS);
  const file = ff.malloc(FatFs.sizeof_FIL);
  const count = ff.malloc(4);
  let failure = null;
  try {
    if (ff.f_mount(state, "0:", 1) !== FatFs.FR_OK) return `The new files cannot be written into ${imageName}: FatFs cannot mount it.`;
    outer: for (const { folder, files } of writes) {
      for (const { name, bytes } of files) {
        const path = `0:${folder.replaceAll("\\", "/")}/${name}`;
        if (ff.f_open(file, path, FatFs.FA_WRITE | FatFs.FA_CREATE_ALWAYS) !== FatFs.FR_OK) {
          failure = `The new files do not fit on ${imageName}.`;
          break outer;
        }
        const buffer = ff.malloc(Math.max(bytes.length, 1));
        ff.HEAPU8.set(bytes, buffer);
        const result = ff.f_write(file, buffer, bytes.length, count);
        ff.free(buffer);
        const whole = result === FatFs.FR_OK && ff.getValue(count, "i32") === bytes.length;
        if (ff.f_close(file) !== FatFs.FR_OK || !whole) {
          failure = `The new files do not fit on ${imageName}.`;
          break outer;
        }
      }
    }
  } finally {
    if (ff.f_unmount("0:") !== FatFs.FR_OK && failure === null) failure = `The new files could not be written into ${imageName}.`;
    ff.free(state);
    ff.free(file);
    ff.free(count);
    current = null;
  }
  if (failure !== null) return failure;
  keepMarks(disk, volume, writes);
  return readBack(disk, volume, writes, imageName);
}

// A replaced file keeps its hidden and system marks, which FatFs clears
// when it writes the file anew; it was written, so it is marked archive.
function keepMarks(disk, before, writes) {
  const after = readVolume(disk.read, before);
  for (const { folder, files } of writes) {
    for (const { name } of files) {
      const was = existingEntry(before, folder, name);
      const now = existingEntry(after, folder, name);
      if (!was || !now) continue;
      const marks = ATTR_HIDDEN | ATTR_SYSTEM;
      const kept = (now.attributes & ~marks) | (was.attributes & marks) | ATTR_ARCHIVE;
      if (kept === now.attributes) continue;
      const sectorAt = now.entryOffset - (now.entryOffset % SECTOR);
      const sector = disk.read(sectorAt, SECTOR);
      sector[(now.entryOffset % SECTOR) + 11] = kept;
      disk.write(sectorAt, sector);
    }
  }
}

// The volume as written, against the volume as it was and the runs' files.
function readBack(disk, before, writes, imageName) {
  const failed = (what) => `The image with the new files did not read back whole (${what}): ${imageName} is not offered.`;
  let after;
  try {
    after = readVolume(disk.read, before);
  } catch (error) {
    if (error instanceof DiskError) return failed(error.message);
    throw error;
  }
  if (after.unreadable || after.unwritable) return failed(after.unreadable ?? after.unwritable);
  if (before.bits === 32 && before.fsInfoSector > 0) {
    const sector = disk.read(before.offset + before.fsInfoSector * SECTOR, SECTOR);
    const free = new DataView(sector.buffer).getUint32(FSINFO_FREE_COUNT, true);
    if (free !== after.free && free !== 0xffffffff) return failed("its free cluster count is wrong");
  }
  const targets = new Map();
  for (const { folder, files } of writes) {
    for (const file of files) targets.set(`${folder}\\${file.name}`.toUpperCase(), file);
  }
  const afterByPath = new Map(after.items.map((item) => [item.path.toUpperCase(), item]));
  const beforePaths = new Set(before.items.map((item) => item.path.toUpperCase()));
  // The sectors written: a file none of whose clusters lie among them, in
  // the same chain as before, holds the same bytes.
  const touched = (item) => item.chain.some((c) => {
    const first = after.clusterOffset(c) / SECTOR;
    for (let s = 0; s < after.clusterBytes / SECTOR; s++) if (disk.written.has(first + s)) return true;
    return false;
  });
  for (const item of before.items) {
    const key = item.path.toUpperCase();
    const now = afterByPath.get(key);
    if (now === undefined) return failed(`${item.path} is gone`);
    if (targets.has(key)) continue;
    if (now.isFolder !== item.isFolder) return failed(`${item.path} changed`);
    if (item.isFolder) continue;
    if (now.size !== item.size || now.attributes !== item.attributes) return failed(`${item.path} changed`);
    const sameChain = now.chain.length === item.chain.length && now.chain.every((c, k) => c === item.chain[k]);
    if (sameChain && !touched(now)) continue;
    if (!sameBytes(after.read(now), before.read(item))) return failed(`${item.path} changed`);
  }
  for (const item of after.items) {
    const key = item.path.toUpperCase();
    if (!beforePaths.has(key) && !targets.has(key)) return failed(`${item.path} appeared`);
  }
  for (const [key, file] of targets) {
    const now = afterByPath.get(key);
    if (now === undefined || now.isFolder || !sameBytes(after.read(now), file.bytes)) {
      return failed(`${file.name} is not the run's`);
    }
  }
  return null;
}
