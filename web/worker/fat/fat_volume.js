// A FAT volume read once, for the check and the writer alike: its boot
// sector's layout, its FATs, its tree of files and folders with the chain
// of clusters each owns, and its free count. Every sector of the volume
// then has one owner: the reserved sectors, a FAT, the root folder, or a
// cluster owned by one file or folder, or by none.
import { SECTOR, sameBytes, view } from "../bytes/sectors.js";
import {
  BOOT_DAMAGED,
  CLUSTERS_BEYOND_IMAGE,
  CLUSTERS_CROSS,
  CLUSTERS_LOOP,
  CLUSTERS_OFF_VOLUME,
  CLUSTERS_SIZE,
  EXFAT,
  FAT16_TOO_MANY,
  FAT32_TOO_FEW,
  FAT_COPIES_DIFFER,
  IMAGE_SHORT,
  ITEM_DAMAGED,
  NESTED_TOO_DEEP,
  NO_CLUSTERS,
  NO_FAT,
  PARTITION_SHORT,
  SECTOR_SIZE,
} from "../../shared/words.js";

// The FAT type follows the count of clusters, and nothing else.
const FAT12_BELOW = 4085;
const FAT16_BELOW = 65525;
export const fatBitsOf = (clusters) => (clusters < FAT12_BELOW ? 12 : clusters < FAT16_BELOW ? 16 : 32);

export const ATTR_READ_ONLY = 0x01;
export const ATTR_HIDDEN = 0x02;
export const ATTR_SYSTEM = 0x04;
const ATTR_VOLUME = 0x08;
export const ATTR_FOLDER = 0x10;
export const ATTR_ARCHIVE = 0x20;
const ATTR_LONG_NAME = 0x0f;
const MOST_FOLDER_DEPTH = 64;
export const ENTRY = 32;
export const DELETED = 0xe5;
// FSInfo's signatures and its count of free clusters.
export const FSINFO_LEAD = 0x41615252;
export const FSINFO_STRUCT = 0x61417272;
export const FSINFO_FREE_COUNT = 488;

const powerOfTwo = (n) => n > 0 && (n & (n - 1)) === 0;

export function isFatBootSector(sector) {
  if (sector.length < SECTOR) return false;
  const v = view(sector);
  const sectorSize = v.getUint16(11, true);
  return (
    [0xeb, 0xe9].includes(sector[0]) &&
    sectorSize >= 512 &&
    sectorSize <= 4096 &&
    powerOfTwo(sectorSize) &&
    powerOfTwo(sector[13]) &&
    v.getUint16(14, true) >= 1 &&
    sector[16] >= 1 &&
    sector[16] <= 2
  );
}

// The layout a boot sector gives a volume of `volumeSectors`, in sectors
// of the volume; or { failure } ({ code, facts }) saying why there is none.
export function layoutOf(boot, volumeSectors, inPartition) {
  if (!isFatBootSector(boot)) return { failure: { code: NO_FAT } };
  const v = view(boot);
  const sectorSize = v.getUint16(11, true);
  if (sectorSize !== SECTOR) return { failure: { code: SECTOR_SIZE, facts: { bytes: sectorSize } } };
  const perCluster = boot[13];
  const reserved = v.getUint16(14, true);
  const fatCount = boot[16];
  const rootEntries = v.getUint16(17, true);
  const totalSectors = v.getUint16(19, true) || v.getUint32(32, true);
  const fat32Fields = v.getUint16(22, true) === 0;
  const fatSectors = v.getUint16(22, true) || v.getUint32(36, true);
  const rootSectors = Math.ceil((rootEntries * ENTRY) / SECTOR);
  const fatStart = reserved;
  const rootStart = reserved + fatCount * fatSectors;
  const dataStart = rootStart + rootSectors;
  if (fatSectors === 0 || totalSectors <= dataStart) return { failure: { code: BOOT_DAMAGED } };
  const clusters = Math.floor((totalSectors - dataStart) / perCluster);
  const bits = fatBitsOf(clusters);
  // A layout whose fields and whose size disagree: DOS and Windows go by
  // the count of clusters, and would read the FATs wrongly.
  if (fat32Fields && bits !== 32) {
    return { failure: { code: FAT32_TOO_FEW, facts: { clusters, bits } } };
  }
  if (!fat32Fields && bits === 32) {
    return { failure: { code: FAT16_TOO_MANY, facts: { clusters } } };
  }
  if (bits === 32 && rootEntries !== 0) return { failure: { code: BOOT_DAMAGED } };
  if (bits !== 32 && rootEntries === 0) return { failure: { code: BOOT_DAMAGED } };
  if (Math.ceil(((clusters + 2) * bits) / 8) > fatSectors * SECTOR) return { failure: { code: BOOT_DAMAGED } };
  if (rootStart + rootSectors > volumeSectors) return { failure: { code: IMAGE_SHORT } };
  return {
    bits,
    perCluster,
    reserved,
    fatCount,
    fatStart,
    fatSectors,
    rootStart,
    rootSectors,
    dataStart,
    clusters,
    lastCluster: clusters + 1,
    totalSectors,
    clusterBytes: perCluster * SECTOR,
    rootCluster: bits === 32 ? v.getUint32(44, true) : 0,
    fsInfoSector: bits === 32 ? v.getUint16(48, true) : 0,
    pastEnd: totalSectors > volumeSectors ? { code: inPartition ? PARTITION_SHORT : IMAGE_SHORT } : undefined,
  };
}

// The layout of a volume of the disk `read` reads, by its boot sector.
export const volumeLayout = async (read, volume) =>
  layoutOf(await read(volume.offset, SECTOR), volume.size / SECTOR, volume.where !== "");

// One FAT's entries, read and set, little-endian.
export function fatEntry(fat, bits, c) {
  if (bits === 12) {
    const at = c + (c >> 1);
    const w = fat[at] | (fat[at + 1] << 8);
    return c & 1 ? w >> 4 : w & 0xfff;
  }
  if (bits === 16) return fat[2 * c] | (fat[2 * c + 1] << 8);
  const at = 4 * c;
  return (fat[at] | (fat[at + 1] << 8) | (fat[at + 2] << 16) | ((fat[at + 3] & 0x0f) << 24)) >>> 0;
}
export function setFatEntry(fat, bits, c, value) {
  if (bits === 12) {
    const at = c + (c >> 1);
    if (c & 1) {
      fat[at] = (fat[at] & 0x0f) | ((value << 4) & 0xf0);
      fat[at + 1] = value >> 4;
    } else {
      fat[at] = value & 0xff;
      fat[at + 1] = (fat[at + 1] & 0xf0) | (value >> 8);
    }
    return;
  }
  const width = bits / 8;
  for (let k = 0; k < width; k++) {
    const byte = (value >>> (8 * k)) & 0xff;
    // The top four bits of a FAT32 entry are reserved and kept.
    fat[width * c + k] = k === 3 ? (fat[width * c + k] & 0xf0) | (byte & 0x0f) : byte;
  }
}
export const endOfChain = (bits) => (bits === 12 ? 0xfff : bits === 16 ? 0xffff : 0x0fffffff);
const endMarkFrom = (bits) => (bits === 12 ? 0xff8 : bits === 16 ? 0xfff8 : 0x0ffffff8);

// The clusters of the FAT bytes at `byte` whose entry the changed bits of
// that byte (`changed`, a mask) belong to.
export function entriesAtByte(bits, byte, changed) {
  if (bits === 16) return [byte >> 1];
  if (bits === 32) return [byte >> 2];
  const k = Math.floor(byte / 3);
  if (byte % 3 === 0) return [2 * k];
  if (byte % 3 === 2) return [2 * k + 1];
  const found = [];
  if (changed & 0x0f) found.push(2 * k);
  if (changed & 0xf0) found.push(2 * k + 1);
  return found;
}

// A FAT volume read whole through `read(offset, length)` of the disk: its
// layout, every file and folder with its chain of clusters, and what is
// wrong with it, each as { code, facts }. A file whose chain is bad
// carries `damaged`; `unwritable` says why nothing may be written into
// the volume, `unreadable` why it cannot be read at all.
//
// A copy's volume is read with `since`: { was (the volume's reading in the
// chosen disk), sectors (a Set of every sector of the disk that differs
// there) }. Its FATs are then the ones read before with those sectors
// read anew, compared and counted only there.
export async function readVolume(read, volume, since = null) {
  if (volume.exfat) return { ...volume, failure: { code: EXFAT } };
  const layout = await volumeLayout(read, volume);
  if (layout.failure) return { ...volume, failure: layout.failure };
  const problems = layout.pastEnd ? [layout.pastEnd] : [];
  const { fat, differ, free } =
    since !== null && sameFatLayout(since.was, layout, volume)
      ? await fatsSince(read, volume, layout, since)
      : await wholeFats(read, volume, layout);
  if (differ) problems.push({ code: FAT_COPIES_DIFFER, facts: { count: layout.fatCount } });
  const tree = await walkTree(read, volume, layout, fat);
  const damaged = tree.items.filter((item) => item.damaged);
  if (damaged.length > 0)
    problems.push({ code: ITEM_DAMAGED, facts: { path: damaged[0].path, why: damaged[0].damaged } });
  const reading = {
    ...volume,
    ...layout,
    fat,
    free,
    items: tree.items,
    files: tree.items.filter((item) => item.path !== "" && !item.isFolder),
    unwritable: problems.length > 0 ? problems : undefined,
  };
  reading.clusterOffset = (c) => clusterOffset(volume, layout, c);
  reading.ownerOf = (c) => ownerIn(reading.items, c);
  reading.read = (item) => readChain(read, reading, item.chain, item.size);
  reading.folderBytes = (folder) => folderBytes(read, reading, folder);
  reading.readSector = (r) => read(volume.offset + r * SECTOR, SECTOR);
  return reading;
}

const clusterOffset = (volume, layout, c) => volume.offset + (layout.dataStart + (c - 2) * layout.perCluster) * SECTOR;

// A browser reads a file in large pieces nearly as fast as whole, in
// pieces of a megabyte at half that speed.
const FAT_PIECE = 4 * 1024 * 1024;

// The first FAT, whether its copies differ, and its count of free clusters.
// The other copies are read a piece at a time, each compared and let go:
// a 16 GiB volume's FAT is 16 MB a copy.
async function wholeFats(read, volume, layout) {
  const at = (k) => volume.offset + (layout.fatStart + k * layout.fatSectors) * SECTOR;
  const length = layout.fatSectors * SECTOR;
  const fat = await read(at(0), length);
  let differ = false;
  for (let k = 1; k < layout.fatCount && !differ; k++) {
    for (let from = 0; from < length && !differ; from += FAT_PIECE) {
      const piece = await read(at(k) + from, Math.min(FAT_PIECE, length - from));
      differ = !sameBytes(piece, fat.subarray(from, from + piece.length));
    }
  }
  return { fat, differ, free: freeCount(fat, layout, 2, layout.lastCluster) };
}

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// The free clusters from `from` to `to`: a FAT32 or FAT16 table on a
// boundary of its entries is counted a whole entry at a time, as millions
// of them are, where the machine's words are the FAT's.
function freeCount(fat, layout, from, to) {
  let free = 0;
  const width = layout.bits / 8;
  if (LITTLE_ENDIAN && width >= 2 && fat.byteOffset % width === 0) {
    const entries =
      width === 4
        ? new Uint32Array(fat.buffer, fat.byteOffset, fat.length >> 2)
        : new Uint16Array(fat.buffer, fat.byteOffset, fat.length >> 1);
    const mask = width === 4 ? 0x0fffffff : 0xffff;
    for (let c = from; c <= to; c++) if ((entries[c] & mask) === 0) free++;
    return free;
  }
  for (let c = from; c <= to; c++) if (fatEntry(fat, layout.bits, c) === 0) free++;
  return free;
}

const sameFatLayout = (was, layout, volume) =>
  was.offset === volume.offset &&
  was.bits === layout.bits &&
  was.fatStart === layout.fatStart &&
  was.fatSectors === layout.fatSectors &&
  was.fatCount === layout.fatCount &&
  was.lastCluster === layout.lastCluster &&
  was.unwritable === undefined;

// The same as wholeFats for a volume whose FATs were read whole before
// (`was`, its copies alike) and differ since only in `sectors`: every
// other sector of each copy is the one read before.
async function fatsSince(read, volume, layout, { was, sectors }) {
  const { fatStart, fatSectors, fatCount, bits, lastCluster } = layout;
  const first = volume.offset / SECTOR + fatStart;
  const changed = new Set();
  for (const d of sectors) if (d >= first && d < first + fatCount * fatSectors) changed.add((d - first) % fatSectors);
  const fat = was.fat.slice();
  const copies = [];
  for (const r of changed) {
    const inCopies = [];
    for (let k = 0; k < fatCount; k++) {
      const d = first + k * fatSectors + r;
      inCopies.push(sectors.has(d) ? await read(d * SECTOR, SECTOR) : was.fat.subarray(r * SECTOR, (r + 1) * SECTOR));
    }
    fat.set(inCopies[0], r * SECTOR);
    copies.push(inCopies);
  }
  const differ = copies.some((inCopies) => inCopies.some((bytes) => !sameBytes(bytes, inCopies[0])));
  // The free count changes only in the entries with a bit in a sector
  // that changed.
  let free = was.free;
  for (const r of changed) {
    const from = Math.max(2, Math.floor((r * SECTOR * 8) / bits));
    const to = Math.min(lastCluster, Math.floor(((r + 1) * SECTOR * 8 - 1) / bits));
    // An entry across two changed sectors is counted with the first.
    const start = changed.has(r - 1) && (r * SECTOR * 8) % bits !== 0 ? from + 1 : from;
    if (start > to) continue;
    free += freeCount(fat, layout, start, to) - freeCount(was.fat, layout, start, to);
  }
  return { fat, differ, free };
}

async function readChain(read, reading, chain, length) {
  const out = new Uint8Array(length);
  for (let k = 0, at = 0; at < length;) {
    let run = 1;
    while (
      k + run < chain.length &&
      chain[k + run] === chain[k] + run &&
      (run + 1) * reading.clusterBytes < 4 * 1024 * 1024
    )
      run++;
    const take = Math.min(run * reading.clusterBytes, length - at);
    out.set(await read(reading.clusterOffset(chain[k]), take), at);
    at += take;
    k += run;
  }
  return out;
}

// A folder's bytes: the fixed root of FAT12 and FAT16, else its chain.
function folderBytes(read, reading, folder) {
  if (folder.path === "" && reading.bits !== 32) {
    return read(reading.offset + reading.rootStart * SECTOR, reading.rootSectors * SECTOR);
  }
  return readChain(read, reading, folder.chain, folder.chain.length * reading.clusterBytes);
}

// Where in the disk byte `at` of a folder's bytes lies.
export function folderByteOffset(reading, folder, at) {
  if (folder.path === "" && reading.bits !== 32) return reading.offset + reading.rootStart * SECTOR + at;
  return reading.clusterOffset(folder.chain[Math.floor(at / reading.clusterBytes)]) + (at % reading.clusterBytes);
}

// Follows chains of `fat`, marking each cluster in `claimed` (a bit a
// cluster, as a 16 GiB volume has millions): follow(first, id) gives the
// clusters and what is wrong with the chain, if anything. A cluster met
// twice is rare, and its first owner is then looked for among the items.
function chainFollower(volume, layout, fat, claimed, items) {
  const { bits, lastCluster, perCluster, dataStart } = layout;
  const endMark = endMarkFrom(bits);
  const readable = (sector, count) => (sector + count) * SECTOR <= volume.size;
  return (first, id) => {
    const chain = [];
    for (let c = first; ;) {
      if (c < 2 || c > lastCluster) return { chain, failure: { code: CLUSTERS_OFF_VOLUME } };
      if (claimed[c >> 3] & (1 << (c & 7))) {
        if (chain.includes(c)) return { chain, failure: { code: CLUSTERS_LOOP } };
        // Each of the two is damaged, and the crossing says more than any
        // other fault found in the first one's chain.
        const other = items[ownerIn(items, c)];
        other.damaged = { code: CLUSTERS_CROSS, facts: { path: items[id].path } };
        return { chain, failure: { code: CLUSTERS_CROSS, facts: { path: other.path } } };
      }
      if (!readable(dataStart + (c - 2) * perCluster, perCluster)) {
        return { chain, failure: { code: CLUSTERS_BEYOND_IMAGE } };
      }
      claimed[c >> 3] |= 1 << (c & 7);
      chain.push(c);
      const next = fatEntry(fat, bits, c);
      if (next >= endMark) return { chain };
      c = next;
    }
  };
}

// The item whose chain holds cluster `c` (its index in `items`), or -1.
const ownerIn = (items, c) => items.findIndex((item) => item.chain?.includes(c));

// The tree from the root: every item, each with its chain.
async function walkTree(read, volume, layout, fat) {
  const claimed = new Uint8Array((layout.lastCluster >> 3) + 1);
  const items = [];
  const partial = { ...volume, ...layout, clusterOffset: (c) => clusterOffset(volume, layout, c) };
  const follow = chainFollower(volume, layout, fat, claimed, items);
  const root = { path: "", name: "", isFolder: true, chain: [], id: 0 };
  items.push(root);
  if (layout.bits === 32) {
    const { chain, failure: wrong } = follow(layout.rootCluster, 0);
    root.chain = chain;
    if (wrong) root.damaged = wrong;
  }
  const visit = async (folder, depth) => {
    if (depth > MOST_FOLDER_DEPTH) {
      folder.damaged ??= { code: NESTED_TOO_DEEP };
      return;
    }
    for (const found of directoryEntries(await folderBytes(read, partial, folder), layout.bits)) {
      const item = { ...found, path: `${folder.path}\\${found.name}`, folder: folder.path, id: items.length };
      items.push(item);
      item.chain = [];
      if (!item.isFolder && item.size === 0) {
        if (item.first !== 0) item.damaged = { code: CLUSTERS_SIZE };
        continue;
      }
      if (item.first === 0) {
        item.damaged = { code: NO_CLUSTERS };
        continue;
      }
      const { chain, failure: wrong } = follow(item.first, item.id);
      item.chain = chain;
      if (wrong) item.damaged = wrong;
      else if (item.isFolder) await visit(item, depth + 1);
      else if (chain.length !== Math.ceil(item.size / layout.clusterBytes)) item.damaged = { code: CLUSTERS_SIZE };
    }
  };
  if (!root.damaged) await visit(root, 0);
  return { items };
}

// Code page 437, the one DOS writes short names in, from 80h up.
const CP437_HIGH =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
const cp437 = (bytes) => [...bytes].map((b) => (b < 0x80 ? String.fromCharCode(b) : CP437_HIGH[b - 0x80])).join("");

// The entries of one folder's bytes, less ".", "..", deleted entries and
// the volume label; a long name is used where its checksum matches. Each
// entry keeps where it and its long name's entries lie in the bytes.
function directoryEntries(bytes, bits) {
  const found = [];
  let long = [];
  for (let at = 0; at + ENTRY <= bytes.length; at += ENTRY) {
    const first = bytes[at];
    if (first === 0x00) break;
    const attributes = bytes[at + 11];
    if (first === DELETED) {
      long = [];
      continue;
    }
    if ((attributes & 0x3f) === ATTR_LONG_NAME) {
      long.push(at);
      continue;
    }
    if (attributes & ATTR_VOLUME) {
      long = [];
      continue;
    }
    const raw = bytes.slice(at, at + 11);
    const shortRaw = raw.slice();
    if (raw[0] === 0x05) raw[0] = DELETED;
    let base = cp437(raw.subarray(0, 8)).trimEnd();
    let extension = cp437(raw.subarray(8, 11)).trimEnd();
    if (base === "." || base === "..") {
      long = [];
      continue;
    }
    // Windows NT marks an all-lower-case base or extension in byte 12.
    if (bytes[at + 12] & 0x08) base = base.toLowerCase();
    if (bytes[at + 12] & 0x10) extension = extension.toLowerCase();
    const shortName = extension ? `${base}.${extension}` : base;
    const longName = longNameOf(
      long.map((a) => bytes.subarray(a, a + ENTRY)),
      shortRaw,
    );
    const v = view(bytes.subarray(at, at + ENTRY));
    const high = bits === 32 ? v.getUint16(20, true) : 0;
    found.push({
      at,
      longAt: longName === null ? [] : long,
      name: longName ?? shortName,
      shortName,
      rawName: shortRaw,
      attributes,
      isFolder: (attributes & ATTR_FOLDER) !== 0,
      first: (high << 16) | v.getUint16(26, true),
      size: v.getUint32(28, true),
    });
    long = [];
  }
  return found;
}

function longNameOf(parts, shortName) {
  if (parts.length === 0) return null;
  const sum = shortNameChecksum(shortName);
  let name = "";
  for (let k = parts.length - 1, order = 1; k >= 0; k--, order++) {
    const part = parts[k];
    if ((part[0] & 0x1f) !== order || part[13] !== sum) return null;
    const v = view(part);
    for (const at of [1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30]) {
      const unit = v.getUint16(at, true);
      if (unit === 0x0000) return name;
      if (unit === 0xffff) continue;
      name += String.fromCharCode(unit);
    }
  }
  return name;
}

export function shortNameChecksum(shortName) {
  let sum = 0;
  for (const b of shortName) sum = (((sum & 1) << 7) + (sum >> 1) + b) & 0xff;
  return sum;
}

// The items of `folder` that answer to `name` as DOS or Windows would
// look it up: by the short name or by the long name, case ignored.
export function answering(reading, folder, name) {
  const wanted = name.toUpperCase();
  return reading.items.filter(
    (item) =>
      item.folder === folder &&
      item.path !== "" &&
      (item.name.toUpperCase() === wanted || item.shortName.toUpperCase() === wanted),
  );
}
