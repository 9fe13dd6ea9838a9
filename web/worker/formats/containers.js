// What kind of file a chosen one is, by its bytes, and the container that
// holds its disk: a raw image is its own disk, a VHD, a VDI, a qcow2 or a
// sparse VMDK holds one. Each
// container gives the same things: the disk, the owner of each sector of
// the file, the copy as parts, and its share of proving the copy.
import { isFatBootSector } from "../fat/fat_volume.js";
import { hasBootSignature } from "../door/partitions.js";
import { isQcow2Header, qcow2Container } from "./qcow2.js";
import { SECTOR, bytesOf, changedFileSectors, diskOver, writtenParts } from "../door/sectors.js";
import { isVdiHeader, vdiContainer } from "./vdi.js";
import { isVhdFooter, vhdContainer } from "./vhd.js";
import { descriptorKind, isVmdkDescriptor, isVmdkHeader, vmdkContainer } from "./vmdk.js";

const isZipHead = (head) => head.length >= 4 && head[0] === 0x50 && head[1] === 0x4b &&
  [0x0403, 0x0605, 0x0807].includes(head[2] | (head[3] << 8));

const isVhdxHead = (head) => new TextDecoder("latin1").decode(head.subarray(0, 8)) === "vhdxfile";

// The formats known by their first sector.
const BY_HEAD = [["zip", isZipHead], ["vdi", isVdiHeader], ["qcow2", isQcow2Header], ["vmdk", isVmdkHeader],
  ["vmdk-descriptor", isVmdkDescriptor], ["vhdx", isVhdxHead]];

// "zip", "vhd", "vdi", "qcow2", "vmdk", "vmdk-descriptor", "vhdx", "raw"
// (a FAT floppy or an MBR disk) or null, by a file's first and last
// sectors and its name.
export function kindOfBytes(head, tail, name) {
  const known = BY_HEAD.find(([, is]) => is(head));
  if (known) return known[0];
  if (isVhdFooter(tail)) return "vhd";
  if (isFatBootSector(head) || (head.length === SECTOR && hasBootSignature(head))) return "raw";
  if (name.toLowerCase().endsWith(".zip")) return "zip";
  return null;
}

export async function imageKind(file) {
  const head = await bytesOf(file, 0, SECTOR);
  const tail = file.size >= SECTOR ? await bytesOf(file, file.size - SECTOR, file.size) : new Uint8Array(0);
  return kindOfBytes(head, tail, file.name);
}

const CONTAINER_EXTENSIONS = [".zip", ".jsdos", ".img", ".ima", ".vfd", ".dsk", ".flp", ".hdd", ".vhd", ".vhdx", ".vdi", ".vmdk",
  ".qcow2", ".qcow", ".qed"];
const extensionOf = (name) => (name.lastIndexOf(".") < 0 ? "" : name.slice(name.lastIndexOf(".")).toLowerCase());

// Whether a file is named as a disk image or a zip is.
export const isContainerName = (name) => CONTAINER_EXTENSIONS.includes(extensionOf(name));

// Names raw images go by that other files share: such a file is an image
// when its first sector says so.
const SHARED_EXTENSIONS = [".raw", ".bin"];
export const mayBeImageName = (name) => SHARED_EXTENSIONS.includes(extensionOf(name)) || !name.includes(".");

// Whether a chosen file is a container, by its name or by its first
// sector: a zip's signature, the copy of a dynamic VHD's footer, or a boot
// sector (a fixed VHD's too), or the header of another disk format. A file
// named like one of the set never is.
export async function isContainerFile(file, setNames) {
  if (setNames.includes(file.name.toLowerCase())) return false;
  if (isContainerName(file.name)) return true;
  try {
    const head = await bytesOf(file, 0, SECTOR);
    return BY_HEAD.some(([, is]) => is(head)) || isVhdFooter(head) || (head.length === SECTOR && hasBootSignature(head));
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

const CONTAINERS = {
  raw: rawContainer,
  vhd: vhdContainer,
  vdi: vdiContainer,
  qcow2: qcow2Container,
  vmdk: vmdkContainer,
  "vmdk-descriptor": (readRange, size) => ({ unreadable: descriptorKind(readRange(0, Math.min(size, 4096))) }),
  vhdx: () => ({ unreadable: { code: "vhdx" } }),
};

// The container of `kind` over `readRange` of a file of `size` bytes, or
// { unreadable } ({ code, facts }). `backing` is the container of the disk
// an overlay is laid over, when it was chosen with it.
export const containerOf = (kind, readRange, size, backing = null) => CONTAINERS[kind](readRange, size, backing);
