// What kind of file a chosen one is, by its bytes, and the container that
// holds its disk: a raw image is its own disk, a VHD, a VDI, a qcow2 or a
// sparse VMDK holds one. Each
// container gives the same things: the disk, the owner of each sector of
// the file, the copy as parts, and its share of proving the copy.
import { isFatBootSector, volumeLayout } from "../fat/fat_volume.js";
import { hasBootSignature, partitionsOf } from "../partitions.js";
import { QCOW2_FORMAT } from "./qcow2.js";
import { SECTOR, bytesOf, changedFileSectors, diskOver, writtenParts } from "../bytes/sectors.js";
import { VDI_FORMAT } from "./vdi.js";
import { VHD_FORMAT } from "./vhd.js";
import { VMDK_FORMAT } from "./vmdk.js";
import { VMDK_DESCRIPTOR_FORMAT } from "./vmdk_flat.js";
import { FILE_SIZE_CHANGED, QED, VHDX } from "../../shared/words.js";

const isZipHead = (head) =>
  head.length >= 4 &&
  head[0] === 0x50 &&
  head[1] === 0x4b &&
  [0x0403, 0x0605, 0x0807].includes(head[2] | (head[3] << 8));

const latin1 = (bytes, length) => new TextDecoder("latin1").decode(bytes.subarray(0, length));

// A zip holds sets, not a disk: the selection reads it through archive.js.
const ZIP_FORMAT = { kind: "zip", extensions: [".zip", ".jsdos"], probe: (head) => isZipHead(head), open: null };

// A FAT floppy or an MBR disk, sector for sector.
const RAW_FORMAT = {
  kind: "raw",
  extensions: [".img", ".ima", ".vfd", ".dsk", ".flp", ".hdd"],
  probe: (head) => isFatBootSector(head) || (head.length === SECTOR && hasBootSignature(head)),
  open: rawContainer,
  ahead: aheadOfRawDisk,
};

// Formats known only to be named: each refused in its own words.
const VHDX_FORMAT = {
  kind: "vhdx",
  extensions: [".vhdx"],
  probe: (head) => latin1(head, 8) === "vhdxfile",
  open: () => ({ failure: { code: VHDX } }),
};
const QED_FORMAT = {
  kind: "qed",
  extensions: [".qed"],
  probe: (head) => latin1(head, 4) === "QED\0",
  open: () => ({ failure: { code: QED } }),
};

// Every format the page knows, in the order a file's sectors are tried
// against them: those known by a header first, then the VHD by its
// footer, then a raw disk by its boot sector. A new format is its own
// module, its line here and its rows in the words.
export const FILE_FORMATS = [
  ZIP_FORMAT,
  VDI_FORMAT,
  QCOW2_FORMAT,
  VMDK_FORMAT,
  VMDK_DESCRIPTOR_FORMAT,
  VHDX_FORMAT,
  QED_FORMAT,
  VHD_FORMAT,
  RAW_FORMAT,
];

// The format whose probe knows a file's first and last sectors, if any.
export const formatOfBytes = (head, tail) => FILE_FORMATS.find((format) => format.probe(head, tail));

// A format's kind ("zip", "vhd", "vdi", "qcow2", "vmdk", "vmdk-descriptor",
// "vhdx", "qed", "raw") or null, by a file's first and last sectors and
// its name: a zip may also be known by its name alone.
export function kindOfBytes(head, tail, name) {
  const known = formatOfBytes(head, tail);
  if (known) return known.kind;
  if (name.toLowerCase().endsWith(".zip")) return "zip";
  return null;
}

export async function imageKind(file) {
  const head = await bytesOf(file, 0, SECTOR);
  const tail = file.size >= SECTOR ? await bytesOf(file, file.size - SECTOR, file.size) : new Uint8Array(0);
  return kindOfBytes(head, tail, file.name);
}

const extensionOf = (name) => (name.lastIndexOf(".") < 0 ? "" : name.slice(name.lastIndexOf(".")).toLowerCase());

// Whether a file is named as a disk image or a zip is.
export const isContainerName = (name) => FILE_FORMATS.some((format) => format.extensions.includes(extensionOf(name)));

// Names raw images go by that other files share: such a file is an image
// when its first sector says so.
const SHARED_EXTENSIONS = [".raw", ".bin"];
export const mayBeImageName = (name) => SHARED_EXTENSIONS.includes(extensionOf(name)) || !name.includes(".");

// Whether a chosen file is a container, by its name or by its first
// sector: a format's header, the copy of a dynamic VHD's footer it starts
// with, or a boot sector (a fixed VHD's too). A file named like one of the
// set never is.
export async function isContainerFile(file, setNames) {
  if (setNames.includes(file.name.toLowerCase())) return false;
  if (isContainerName(file.name)) return true;
  try {
    const head = await bytesOf(file, 0, SECTOR);
    return FILE_FORMATS.some((format) => format.probe(head, head));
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
    async changes(copy) {
      if (copy.size !== size) return { failure: { code: FILE_SIZE_CHANGED } };
      return { diskSectors: await changedFileSectors(copy, size), zeroBefore: [] };
    },
  };
}

export const containerOf = (kind, readRange, size, backing = null) =>
  FILE_FORMATS.find((format) => format.kind === kind).open(readRange, size, backing);

// The ranges of a raw disk of `size` bytes that its check reads whole, so
// that they can be read before: each FAT volume's FATs, as { from, length },
// while they fit in 64 MB. A disk that cannot be read so far has none.
const MOST_AHEAD = 64 * 1024 * 1024;
export async function aheadOfRawDisk(readRange, size) {
  try {
    const { volumes } = await partitionsOf(diskOver(readRange, size));
    const ranges = [];
    for (const volume of volumes) {
      const layout = await volumeLayout(readRange, volume);
      if (layout.failure || layout.pastEnd) continue;
      ranges.push({
        from: volume.offset + layout.fatStart * SECTOR,
        length: layout.fatCount * layout.fatSectors * SECTOR,
      });
    }
    return ranges.reduce((sum, range) => sum + range.length, 0) <= MOST_AHEAD ? ranges : [];
  } catch {
    return [];
  }
}
