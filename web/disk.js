// Disk images: the bytes of a chosen file read where they are needed, the
// sectors written kept apart from them, the partitions found, and each FAT
// volume checked whole (every cluster owned once, every chain as long as its
// file) before anything is read from it or written into it.
//
// Nothing here touches the page: it runs in the worker, on a function that
// reads a range of the chosen file, and gives back the image as a Blob made
// of the file's own unchanged ranges and the changed sectors.

export const SECTOR = 512;
const CHUNK = 64 * 1024;
const CACHED_CHUNKS = 256;

export class DiskError extends Error {}

// A disk over `readRange(offset, length)` of a file of `size` bytes. Reads
// go through a small cache of 64 KB chunks; writes are whole sectors, kept
// in `written` by sector number, and read back over the file's bytes.
export function diskOver(readRange, size) {
  const cache = new Map();
  const written = new Map();
  const chunk = (index) => {
    let bytes = cache.get(index);
    if (bytes === undefined) {
      const from = index * CHUNK;
      bytes = readRange(from, Math.min(CHUNK, size - from));
      if (cache.size >= CACHED_CHUNKS) cache.delete(cache.keys().next().value);
      cache.set(index, bytes);
    }
    return bytes;
  };
  const readOriginal = (offset, length) => {
    if (offset < 0 || offset + length > size) throw new DiskError(`a read past the end of the image (${offset})`);
    if (length > 4 * CHUNK) return readRange(offset, length);
    const out = new Uint8Array(length);
    for (let at = offset; at < offset + length; ) {
      const index = Math.floor(at / CHUNK);
      const bytes = chunk(index);
      const start = at - index * CHUNK;
      const take = Math.min(bytes.length - start, offset + length - at);
      out.set(bytes.subarray(start, start + take), at - offset);
      at += take;
    }
    return out;
  };
  return {
    size,
    written,
    readOriginal,
    read(offset, length) {
      const out = readOriginal(offset, length);
      if (written.size === 0) return out;
      const first = Math.floor(offset / SECTOR);
      const last = Math.floor((offset + length - 1) / SECTOR);
      if (last - first + 1 > written.size) {
        for (const [sector, bytes] of written) {
          if (sector >= first && sector <= last) overlay(out, offset, sector, bytes);
        }
      } else {
        for (let sector = first; sector <= last; sector++) {
          const bytes = written.get(sector);
          if (bytes !== undefined) overlay(out, offset, sector, bytes);
        }
      }
      return out;
    },
    write(offset, bytes) {
      if (offset % SECTOR !== 0 || bytes.length % SECTOR !== 0 || offset + bytes.length > size) {
        throw new DiskError(`a write that is not whole sectors of the image (${offset})`);
      }
      for (let k = 0; k < bytes.length; k += SECTOR) written.set(offset / SECTOR + k / SECTOR, bytes.slice(k, k + SECTOR));
    },
  };
}

function overlay(out, offset, sector, bytes) {
  const from = sector * SECTOR - offset;
  const start = Math.max(0, -from);
  const end = Math.min(SECTOR, out.length - from);
  out.set(bytes.subarray(start, end), from + start);
}

// The image given back: the file's own ranges where nothing was written,
// the written sectors between them, in order.
export function blobOf(file, disk) {
  const sectors = [...disk.written.keys()].sort((a, b) => a - b);
  const parts = [];
  let at = 0;
  for (let k = 0; k < sectors.length; ) {
    let end = k;
    while (end + 1 < sectors.length && sectors[end + 1] === sectors[end] + 1) end++;
    const from = sectors[k] * SECTOR;
    if (from > at) parts.push(file.slice(at, from));
    for (let s = k; s <= end; s++) parts.push(disk.written.get(sectors[s]));
    at = (sectors[end] + 1) * SECTOR;
    k = end + 1;
  }
  if (at < file.size) parts.push(file.slice(at));
  return new Blob(parts, { type: "application/octet-stream" });
}

const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
const powerOfTwo = (n) => n > 0 && (n & (n - 1)) === 0;

export function isFatBootSector(sector) {
  if (sector.length < SECTOR) return false;
  const v = view(sector);
  const sectorSize = v.getUint16(11, true);
  return [0xeb, 0xe9].includes(sector[0]) && sectorSize >= 512 && sectorSize <= 4096 && powerOfTwo(sectorSize) &&
    powerOfTwo(sector[13]) && v.getUint16(14, true) >= 1 && sector[16] >= 1 && sector[16] <= 2;
}

const FAT_PARTITION_TYPES = [0x01, 0x04, 0x06, 0x0b, 0x0c, 0x0e, 0x11, 0x14, 0x16, 0x1b, 0x1c, 0x1e];
const EXTENDED_PARTITION_TYPES = [0x05, 0x0f, 0x85];
const GPT_PROTECTIVE = 0xee;
const MOST_LOGICAL_DRIVES = 128;

// The FAT volumes of a disk: the whole disk when it starts with a FAT boot
// sector (a floppy), else each FAT partition of its MBR, primary or logical.
// Returns { volumes, unwritable, unreadable }: `unwritable` says why nothing
// may be written into the disk, `unreadable` why no volume was found.
export function volumesOf(disk) {
  if (disk.size < SECTOR) return { volumes: [], unreadable: "it is smaller than one sector" };
  const first = disk.read(0, SECTOR);
  if (isFatBootSector(first)) return { volumes: [{ offset: 0, size: disk.size, where: "" }] };
  if (first[510] !== 0x55 || first[511] !== 0xaa) return { volumes: [] };
  const found = [];
  const problems = [];
  const entries = (sector) => [0, 1, 2, 3].map((k) => {
    const at = 446 + 16 * k;
    const v = view(sector);
    return { type: sector[at + 4], start: v.getUint32(at + 8, true), count: v.getUint32(at + 12, true) };
  });
  const primaries = entries(first);
  if (primaries.some((e) => e.type === GPT_PROTECTIVE)) {
    return { volumes: [], unreadable: "it is a GPT disk, and this page reads only MBR partitions" };
  }
  const consider = (entry, base, where) => {
    if (entry.count === 0) return;
    const offset = (base + entry.start) * SECTOR;
    const size = entry.count * SECTOR;
    if (offset + size > disk.size) {
      problems.push(`${where} runs past the end of the image`);
      return;
    }
    if (FAT_PARTITION_TYPES.includes(entry.type)) found.push({ offset, size, where });
    else if (entry.type === 0x07 && readsAs(disk, offset, "EXFAT   ")) found.push({ offset, size, where, exfat: true });
  };
  primaries.forEach((entry, k) => consider(entry, 0, `partition ${k + 1}`));
  // Logical drives: a chain of extended boot records, each holding one
  // drive (relative to itself) and the next record (relative to the first).
  const extended = primaries.find((e) => EXTENDED_PARTITION_TYPES.includes(e.type) && e.count > 0);
  if (extended) {
    const seen = new Set();
    let record = extended.start;
    for (let number = 5; record !== null; number++) {
      if (seen.has(record) || seen.size >= MOST_LOGICAL_DRIVES || (record + 1) * SECTOR > disk.size) {
        problems.push("its chain of logical drives is broken");
        break;
      }
      seen.add(record);
      const sector = disk.read(record * SECTOR, SECTOR);
      if (sector[510] !== 0x55 || sector[511] !== 0xaa) {
        problems.push("its chain of logical drives is broken");
        break;
      }
      const [drive, next] = entries(sector);
      consider(drive, record, `partition ${number}`);
      record = next.count > 0 && EXTENDED_PARTITION_TYPES.includes(next.type) ? extended.start + next.start : null;
    }
  }
  // Two entries for one range are one volume; any other overlap means a
  // write into one could land in the other.
  const volumes = [];
  for (const volume of found) {
    if (volumes.some((v) => v.offset === volume.offset && v.size === volume.size)) continue;
    const other = volumes.find((v) => volume.offset < v.offset + v.size && v.offset < volume.offset + volume.size);
    if (other) problems.push(`${volume.where} overlaps ${other.where}`);
    volumes.push(volume);
  }
  return { volumes, unwritable: problems.length > 0 ? problems.join("; ") : undefined };
}

function readsAs(disk, offset, text) {
  const bytes = disk.read(offset + 3, text.length);
  return String.fromCharCode(...bytes) === text;
}

// Code page 437, the one DOS writes short names in, from 80h up.
const CP437_HIGH = "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
const cp437 = (bytes) => [...bytes].map((b) => (b < 0x80 ? String.fromCharCode(b) : CP437_HIGH[b - 0x80])).join("");

export const ATTR_READ_ONLY = 0x01;
export const ATTR_HIDDEN = 0x02;
export const ATTR_SYSTEM = 0x04;
const ATTR_VOLUME = 0x08;
export const ATTR_FOLDER = 0x10;
export const ATTR_ARCHIVE = 0x20;
const ATTR_LONG_NAME = 0x0f;
const MOST_FOLDER_DEPTH = 64;

// A FAT volume read whole through `read(offset, length)`: its layout, every
// file and folder with its chain of clusters, and what is wrong with it. A
// file whose chain is bad carries `damaged`; `unwritable` says why nothing
// may be written into the volume, `unreadable` why it cannot be read at all.
export function readVolume(read, volume) {
  const disk = { read };
  const boot = disk.read(volume.offset, SECTOR);
  if (volume.exfat) return { ...volume, unreadable: "it is exFAT, which this page cannot read" };
  if (!isFatBootSector(boot)) return { ...volume, unreadable: "it holds no FAT file system" };
  const v = view(boot);
  const sectorSize = v.getUint16(11, true);
  if (sectorSize !== SECTOR) return { ...volume, unreadable: `its sectors are ${sectorSize} bytes, not ${SECTOR}` };
  const perCluster = boot[13];
  const reserved = v.getUint16(14, true);
  const fatCount = boot[16];
  const rootEntries = v.getUint16(17, true);
  const totalSectors = v.getUint16(19, true) || v.getUint32(32, true);
  const fatSectors = v.getUint16(22, true) || v.getUint32(36, true);
  const rootSectors = Math.ceil((rootEntries * 32) / SECTOR);
  const dataStart = reserved + fatCount * fatSectors + rootSectors;
  if (fatSectors === 0 || totalSectors <= dataStart) return { ...volume, unreadable: "its boot sector is damaged" };
  const clusters = Math.floor((totalSectors - dataStart) / perCluster);
  const bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  if (bits === 32 && rootEntries !== 0) return { ...volume, unreadable: "its boot sector is damaged" };
  if (Math.ceil(((clusters + 2) * bits) / 8) > fatSectors * SECTOR) {
    return { ...volume, unreadable: "its boot sector is damaged" };
  }
  const problems = [];
  if (totalSectors * SECTOR > volume.size) problems.push("the image is shorter than its file system");
  const fatBytes = fatSectors * SECTOR;
  const readable = (sector, count) => (sector + count) * SECTOR <= volume.size;
  if (!readable(reserved, fatCount * fatSectors + rootSectors)) {
    return { ...volume, unreadable: "the image is shorter than its file system" };
  }
  const fats = [];
  for (let k = 0; k < fatCount; k++) fats.push(disk.read(volume.offset + (reserved + k * fatSectors) * SECTOR, fatBytes));
  if (fats.some((fat) => !sameBytes(fat, fats[0]))) problems.push("its two FAT copies differ");
  const fat = fats[0];
  const fatView = view(fat);
  const entry = bits === 12
    ? (c) => { const w = fatView.getUint16(c + (c >> 1), true); return c & 1 ? w >> 4 : w & 0xfff; }
    : bits === 16 ? (c) => fatView.getUint16(2 * c, true) : (c) => fatView.getUint32(4 * c, true) & 0x0fffffff;
  const endMark = bits === 12 ? 0xff8 : bits === 16 ? 0xfff8 : 0x0ffffff8;
  const clusterBytes = perCluster * SECTOR;
  const lastCluster = clusters + 1;
  const clusterOffset = (c) => volume.offset + (dataStart + (c - 2) * perCluster) * SECTOR;

  // Each cluster's owner, an index into `items`; -1 where none.
  const owner = new Int32Array(clusters + 2).fill(-1);
  const items = [];
  // Follows a chain from `first`, claiming each cluster for item `id`;
  // returns the clusters and what is wrong with the chain, if anything.
  const follow = (first, id) => {
    const chain = [];
    for (let c = first; ; ) {
      if (c < 2 || c > lastCluster) return { chain, wrong: "its clusters run off the volume" };
      if (owner[c] === id) return { chain, wrong: "its clusters loop" };
      if (owner[c] !== -1) {
        const other = items[owner[c]];
        // Each of the two is damaged, and the crossing says more than any
        // other fault found in the first one's chain.
        const ownerOf = (item) => (item.path === "" ? "the root folder" : item.path);
        other.damaged = `its clusters cross those of ${ownerOf(items[id])}`;
        return { chain, wrong: `its clusters cross those of ${ownerOf(other)}` };
      }
      if (!readable(dataStart + (c - 2) * perCluster, perCluster)) {
        return { chain, wrong: "its clusters lie beyond the end of the image" };
      }
      owner[c] = id;
      chain.push(c);
      const next = entry(c);
      if (next >= endMark) return { chain };
      c = next;
    }
  };
  const readChain = (chain, length) => {
    const out = new Uint8Array(length);
    for (let k = 0, at = 0; at < length; ) {
      let run = 1;
      while (k + run < chain.length && chain[k + run] === chain[k] + run && (run + 1) * clusterBytes < 4 * 1024 * 1024) run++;
      const take = Math.min(run * clusterBytes, length - at);
      out.set(disk.read(clusterOffset(chain[k]), take), at);
      at += take;
      k += run;
    }
    return out;
  };

  const root = { path: "", name: "", isFolder: true, chain: [] };
  items.push(root);
  let rootBytes;
  if (bits === 32) {
    const { chain, wrong } = follow(v.getUint32(44, true), 0);
    root.chain = chain;
    if (wrong) root.damaged = wrong;
    rootBytes = readChain(chain, chain.length * clusterBytes);
  } else {
    rootBytes = disk.read(volume.offset + (reserved + fatCount * fatSectors) * SECTOR, rootSectors * SECTOR);
    root.chain = [];
  }

  const rootStart = volume.offset + (reserved + fatCount * fatSectors) * SECTOR;
  // Where in the disk a folder's entry at byte `at` of its bytes lies.
  const entryOffset = (folder, at) => (bits !== 32 && folder === root
    ? rootStart + at
    : clusterOffset(folder.chain[Math.floor(at / clusterBytes)]) + (at % clusterBytes));
  const visit = (folder, bytes, depth) => {
    if (depth > MOST_FOLDER_DEPTH) {
      folder.damaged ??= "its folders nest too deep";
      return;
    }
    for (const found of directoryEntries(bytes, bits)) {
      const path = `${folder.path}\\${found.name}`;
      const item = { ...found, path, folder: folder.path, entryOffset: entryOffset(folder, found.at) };
      const id = items.push(item) - 1;
      if (item.isFolder) {
        if (item.first === 0) {
          item.damaged = "it has no clusters";
          continue;
        }
        const { chain, wrong } = follow(item.first, id);
        item.chain = chain;
        if (wrong) {
          item.damaged = wrong;
          continue;
        }
        visit(item, readChain(chain, chain.length * clusterBytes), depth + 1);
      } else {
        const needed = Math.ceil(item.size / clusterBytes);
        if (item.size === 0) {
          item.chain = [];
          if (item.first !== 0) item.damaged = "its clusters do not match its size";
          continue;
        }
        const { chain, wrong } = item.first === 0 ? { chain: [], wrong: "it has no clusters" } : follow(item.first, id);
        item.chain = chain;
        if (wrong) item.damaged = wrong;
        else if (chain.length !== needed) item.damaged = "its clusters do not match its size";
      }
    }
  };
  visit(root, rootBytes, 0);

  const damaged = items.filter((item) => item.damaged);
  if (damaged.length > 0) {
    const first = damaged[0];
    problems.push(`${first.path === "" ? "the root folder" : first.path} is damaged (${first.damaged})`);
  }
  let free = 0;
  for (let c = 2; c <= lastCluster; c++) if (entry(c) === 0) free++;
  return {
    ...volume,
    bits,
    clusters,
    clusterBytes,
    free,
    fsInfoSector: bits === 32 ? v.getUint16(48, true) : 0,
    items,
    files: items.filter((item) => item !== root && !item.isFolder),
    clusterOffset,
    unwritable: problems.length > 0 ? problems.join("; ") : undefined,
    read: (item) => readChain(item.chain, item.size),
  };
}

// The entries of one folder's bytes, less ".", "..", deleted entries and
// the volume label; a long name is used where its checksum matches.
function directoryEntries(bytes, bits) {
  const found = [];
  let long = [];
  for (let at = 0; at + 32 <= bytes.length; at += 32) {
    const first = bytes[at];
    if (first === 0x00) break;
    const attributes = bytes[at + 11];
    if (first === 0xe5) {
      long = [];
      continue;
    }
    if ((attributes & 0x3f) === ATTR_LONG_NAME) {
      long.push(bytes.subarray(at, at + 32));
      continue;
    }
    if (attributes & ATTR_VOLUME) {
      long = [];
      continue;
    }
    const raw = bytes.slice(at, at + 11);
    if (raw[0] === 0x05) raw[0] = 0xe5;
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
    const longName = longNameOf(long, bytes.subarray(at, at + 11));
    long = [];
    const v = view(bytes.subarray(at, at + 32));
    const high = bits === 32 ? v.getUint16(20, true) : 0;
    found.push({
      at,
      name: longName ?? shortName,
      shortName,
      attributes,
      isFolder: (attributes & ATTR_FOLDER) !== 0,
      first: (high << 16) | v.getUint16(26, true),
      size: v.getUint32(28, true),
    });
  }
  return found;
}

function longNameOf(parts, shortName) {
  if (parts.length === 0) return null;
  let sum = 0;
  for (const b of shortName) sum = (((sum & 1) << 7) + (sum >> 1) + b) & 0xff;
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

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let k = 0; k < a.length; k++) if (a[k] !== b[k]) return false;
  return true;
}

export { sameBytes };
