// What kind of file a chosen one is, by its bytes, and the container that
// holds its disk: a raw image is its own disk, a VHD holds one. Each
// container gives the same things: the disk, the owner of each sector of
// the file, the copy as parts, and its share of proving the copy.
import { isFatBootSector } from "./fat_volume.js";
import { hasBootSignature } from "./partitions.js";
import { SECTOR, bytesOf, diskOver, writtenParts } from "./sectors.js";
import { changedFileSectors, isVhdFooter, vhdContainer } from "./vhd.js";

const isZipHead = (head) => head.length >= 4 && head[0] === 0x50 && head[1] === 0x4b &&
  [0x0403, 0x0605, 0x0807].includes(head[2] | (head[3] << 8));

// "zip", "vhd", "raw" (a FAT floppy or an MBR disk) or null.
export async function imageKind(file) {
  const head = await bytesOf(file, 0, SECTOR);
  if (isZipHead(head)) return "zip";
  if (file.size >= SECTOR && isVhdFooter(await bytesOf(file, file.size - SECTOR, file.size))) return "vhd";
  if (isFatBootSector(head) || (head.length === SECTOR && hasBootSignature(head))) return "raw";
  if (file.name.toLowerCase().endsWith(".zip")) return "zip";
  return null;
}

const CONTAINER_EXTENSIONS = [".zip", ".img", ".ima", ".vfd", ".dsk", ".flp", ".hdd", ".vhd"];
const extensionOf = (name) => (name.lastIndexOf(".") < 0 ? "" : name.slice(name.lastIndexOf(".")).toLowerCase());

// Whether a chosen file is a container, by its name or by its first
// sector: a zip's signature, the copy of a dynamic VHD's footer, or a boot
// sector (a fixed VHD's too). A file named like one of the set never is.
export async function isContainerFile(file, setNames) {
  if (setNames.includes(file.name.toLowerCase())) return false;
  if (CONTAINER_EXTENSIONS.includes(extensionOf(file.name))) return true;
  try {
    const head = await bytesOf(file, 0, SECTOR);
    return isZipHead(head) || isVhdFooter(head) || (head.length === SECTOR && hasBootSignature(head));
  } catch {
    return false;
  }
}

// A raw image: the file is the disk, sector for sector.
function rawContainer(readRange, size) {
  const disk = diskOver(readRange, size);
  return {
    kind: "raw",
    disk,
    parts: () => writtenParts(size, disk.written),
    changes(copy) {
      if (copy.size !== size) return { wrong: { code: "file-size-changed" } };
      return { diskSectors: [...changedFileSectors(copy, size)], zeroBefore: [] };
    },
  };
}

// The container of `kind` over `readRange` of a file of `size` bytes, or
// { unreadable } ({ code, facts }).
export const containerOf = (kind, readRange, size) => (kind === "vhd" ? vhdContainer(readRange, size) : rawContainer(readRange, size));
