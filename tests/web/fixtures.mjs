// The disks and archives the page's tests make: with mtools, mkfs.fat,
// sfdisk, zip and qemu-img where those tools make them, and byte by byte
// where no tool will (chains that cross, tables that lie, names that clash).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  crc32,
  fillVolume,
  folderWith,
  inFolder,
  partitionImage,
  run,
  sample,
  upper,
  without,
  work,
} from "./harness.mjs";

export const SECTOR = 512;
export const MB = 1 << 20;
export const ega = without(sample, "ibmps250.drv");
export const others = {
  "README.TXT": Buffer.from("Other files stay as they were.\r\n"),
  "DRIVERS/OTHER.DAT": Buffer.alloc(3000, 0x5a),
};
export const setIn = (folder) => inFolder(folder, upper(ega));

// A small FAT editor for what no tool will make: chains that cross or loop,
// a free count that lies, a name in code page 437. `at` is the volume's
// byte offset in the image.
export function fatOf(image, at = 0) {
  const bytes = fs.readFileSync(image);
  const v = new DataView(bytes.buffer, bytes.byteOffset + at);
  const perCluster = v.getUint8(13);
  const reserved = v.getUint16(14, true);
  const fats = v.getUint8(16);
  const rootEntries = v.getUint16(17, true);
  const total = v.getUint16(19, true) || v.getUint32(32, true);
  const fatSectors = v.getUint16(22, true) || v.getUint32(36, true);
  const rootSectors = Math.ceil((rootEntries * 32) / SECTOR);
  const dataStart = reserved + fats * fatSectors + rootSectors;
  const clusters = Math.floor((total - dataStart) / perCluster);
  const bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  const fatAt = (k) => at + (reserved + k * fatSectors) * SECTOR;
  return {
    bytes,
    rootAt: at + (reserved + fats * fatSectors) * SECTOR,
    dataAt: at + dataStart * SECTOR,
    clusterBytes: perCluster * SECTOR,
    set(cluster, value) {
      for (let k = 0; k < fats; k++) {
        const f = new DataView(bytes.buffer, bytes.byteOffset + fatAt(k));
        if (bits === 12) {
          const o = cluster + (cluster >> 1);
          const w = f.getUint16(o, true);
          f.setUint16(o, cluster & 1 ? (w & 0x000f) | (value << 4) : (w & 0xf000) | value, true);
        } else if (bits === 16) f.setUint16(2 * cluster, value, true);
        else f.setUint32(4 * cluster, value, true);
      }
    },
    save: () => fs.writeFileSync(image, bytes),
  };
}

// A file's clusters, as mshowfat lists them: "<4-13><20>".
export function clustersOf(volume, file) {
  const listed = run("mshowfat", ["-i", volume, `::/${file}`]).toString();
  const clusters = [];
  for (const [, from, to] of listed.matchAll(/<(\d+)(?:-(\d+))?>/g)) {
    for (let c = Number(from); c <= Number(to ?? from); c++) clusters.push(c);
  }
  return clusters;
}

// A stored .zip of entries given as [name, bytes], any names, repeated
// too; its end record may claim another `count` of entries.
export function storedZip(name, entries, count = entries.length) {
  const parts = [];
  const central = [];
  let offset = 0;
  // A name is written in Latin-1, or as the bytes given; { utf8: true }
  // writes it in UTF-8 under the flag that says so.
  for (const [entryName, bytes, { utf8 = false } = {}] of entries) {
    const nameBytes = Buffer.isBuffer(entryName) ? entryName : Buffer.from(entryName, utf8 ? "utf8" : "latin1");
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0);
    header.writeUInt16LE(10, 4);
    header.writeUInt16LE(utf8 ? 0x800 : 0, 6);
    header.writeUInt32LE(crc32(bytes), 14);
    header.writeUInt32LE(bytes.length, 18);
    header.writeUInt32LE(bytes.length, 22);
    header.writeUInt16LE(nameBytes.length, 26);
    parts.push(header, nameBytes, bytes);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(10, 4);
    entry.writeUInt16LE(10, 6);
    entry.writeUInt16LE(utf8 ? 0x800 : 0, 8);
    entry.writeUInt32LE(crc32(bytes), 16);
    entry.writeUInt32LE(bytes.length, 20);
    entry.writeUInt32LE(bytes.length, 24);
    entry.writeUInt16LE(nameBytes.length, 28);
    entry.writeUInt32LE(offset, 42);
    central.push(entry, nameBytes);
    offset += 30 + nameBytes.length + bytes.length;
  }
  const size = central.reduce((sum, part) => sum + part.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(count, 8);
  end.writeUInt16LE(count, 10);
  end.writeUInt32LE(size, 12);
  end.writeUInt32LE(offset, 16);
  const file = path.join(work, name);
  fs.writeFileSync(file, Buffer.concat([...parts, ...central, end]));
  return file;
}

// A stored zip of the set whose stale VESA800E.DRV, by its central record,
// has its local header inside the data of the entry before it,
// OLDSTUFF.BIN (whose data holds a copy of that header and data).
export function overlappingZip(name, set) {
  const stale = Buffer.alloc(900, 0xee);
  const inner = storedZip(`inner-${name}`, [["VESA800E.DRV", stale]]);
  const embedded = fs.readFileSync(inner).subarray(0, 30 + 12 + stale.length);
  fs.rmSync(inner);
  const oldStuff = Buffer.concat([Buffer.alloc(100, 0x42), embedded, Buffer.alloc(100, 0x43)]);
  const file = storedZip(name, [["OLDSTUFF.BIN", oldStuff], ...Object.entries(set), ["VESA800E.DRV", stale]]);
  const bytes = fs.readFileSync(file);
  const record = bytes.lastIndexOf(Buffer.from("VESA800E.DRV")) - 46;
  bytes.writeUInt32LE(30 + 12 + 100, record + 42);
  fs.writeFileSync(file, bytes);
  return file;
}

// A .zip made by Info-ZIP's zip of the files given, with its options.
export function zipOf(name, files, options) {
  const folder = folderWith(`zip-${name}`, files);
  const file = path.join(work, name);
  fs.rmSync(file, { force: true });
  run("zip", ["-q", ...options, file, ...Object.keys(files)], { cwd: folder });
  return file;
}

// The files as a setup disk holds them, compressed by mscompress under
// names whose last letter is "_" (EGAHIRES.DR_), the letter in the header.
export function compressed(files) {
  const folder = fs.mkdtempSync(path.join(work, "compress-"));
  const out = {};
  for (const [name, bytes] of Object.entries(files)) {
    const file = path.join(folder, path.basename(name));
    fs.writeFileSync(file, bytes);
    run("mscompress", [file]);
    const packed = fs.readFileSync(`${file}_`);
    packed[9] = name.toUpperCase().charCodeAt(name.length - 1);
    out[`${name.slice(0, -1)}_`] = packed;
  }
  fs.rmSync(folder, { recursive: true, force: true });
  return out;
}

// Both size fields of an entry, in its local header and in the central
// directory, set to `size`: its data then unpacks to another length.
export function claimSize(file, entryName, size) {
  const bytes = fs.readFileSync(file);
  for (let at = 0; at + 4 <= bytes.length; at++) {
    const signature = bytes.readUInt32LE(at);
    if (
      signature === 0x04034b50 &&
      bytes.toString("latin1", at + 30, at + 30 + bytes.readUInt16LE(at + 26)) === entryName
    ) {
      bytes.writeUInt32LE(size, at + 22);
    }
    if (
      signature === 0x02014b50 &&
      bytes.toString("latin1", at + 46, at + 46 + bytes.readUInt16LE(at + 28)) === entryName
    ) {
      bytes.writeUInt32LE(size, at + 24);
    }
  }
  fs.writeFileSync(file, bytes);
}

// A hard disk image of `sectors` sectors with the partitions given to
// sfdisk (`table`), each FAT partition made and filled: [start, size, fat, files].
export function hardDisk(name, sectors, table, volumes) {
  const image = path.join(work, name);
  fs.rmSync(image, { force: true });
  fs.writeFileSync(image, "");
  fs.truncateSync(image, sectors * SECTOR);
  partitionImage(image, table);
  for (const [start, size, fat, files] of volumes) {
    const perCluster = fat === 32 ? (size >= 2 * MB ? "8" : "1") : undefined;
    run("mkfs.fat", [
      "-F",
      String(fat),
      ...(perCluster ? ["-s", perCluster] : []),
      "--offset",
      String(start),
      image,
      String(size / 2),
    ]);
    fillVolume(`${image}@@${start * SECTOR}`, files);
  }
  return image;
}

export let keepBytes = null;
// A disk of `megabytes` (64 unless given) with one FAT16 partition holding
// the set, in a disk format qemu-img writes (`format` and its `options`):
// a nonzero KEEP.DAT up to the end of the first 2 MB, then the set after
// 4 MB of zeros that are deleted again, whose blocks a growable format
// leaves unallocated. The raw disk stays beside it as NAME.raw.
export function diskImageOf(name, format, options = [], megabytes = 64) {
  const sectors = megabytes * 2048;
  const raw = hardDisk(`${name}.raw`, sectors, `label: dos\nstart=2048, size=${sectors - 2048}, type=6\n`, [
    [2048, sectors - 2048, 16, {}],
  ]);
  const volume = `${raw}@@${2048 * SECTOR}`;
  const fat = fatOf(raw, 2048 * SECTOR);
  keepBytes = Buffer.alloc(2 * MB - fat.dataAt, 0x4b);
  fillVolume(volume, { "KEEP.DAT": keepBytes, "ZEROS.DAT": Buffer.alloc(4 * MB) });
  fillVolume(volume, { ...setIn("DRIVERS"), ...others });
  run("mdel", ["-i", volume, "::/ZEROS.DAT"]);
  const image = path.join(work, name);
  fs.rmSync(image, { force: true });
  run("qemu-img", ["convert", "-f", "raw", "-O", format, ...options, raw, image]);
  return image;
}
export const vhdOf = (name, subformat) => diskImageOf(name, "vpc", ["-o", `subformat=${subformat}`]);

// A disk of `sectors` whose partition tables are written by hand, for the
// layouts no partitioning tool makes: `tables` maps a sector to its four
// entries ([type, start, count]), and each volume ([start, size, fat,
// files]) is made and filled.
export function handPartitioned(name, sectors, tables, volumes) {
  const image = path.join(work, name);
  fs.rmSync(image, { force: true });
  fs.writeFileSync(image, "");
  fs.truncateSync(image, sectors * SECTOR);
  for (const [start, size, fat, files] of volumes) {
    run("mkfs.fat", ["-F", String(fat), "--offset", String(start), image, String(size / 2)]);
    fillVolume(`${image}@@${start * SECTOR}`, files);
  }
  const bytes = fs.readFileSync(image);
  for (const [sector, entries] of Object.entries(tables)) {
    const at = Number(sector) * SECTOR;
    entries.forEach(([type, start, count], k) => {
      bytes[at + 446 + 16 * k + 4] = type;
      bytes.writeUInt32LE(start, at + 446 + 16 * k + 8);
      bytes.writeUInt32LE(count, at + 446 + 16 * k + 12);
    });
    bytes[at + 510] = 0x55;
    bytes[at + 511] = 0xaa;
  }
  fs.writeFileSync(image, bytes);
  return image;
}

// Copies `bytes` to FOLDER/`made` on the volume at byte `at` of `image`,
// then gives it the long name `wanted` (as long as `made`, less one
// character), keeping the short name mtools made for `made`: a file whose
// long and short names say different things, as Windows leaves them.
export function withLongName(image, at, folder, made, wanted, bytes) {
  const local = path.join(work, "long-name-in");
  fs.writeFileSync(local, bytes);
  run("mcopy", ["-i", `${image}@@${at}`, local, `::/${folder}/${made}`]);
  const disk = fs.readFileSync(image);
  const units = (text) => [...text].map((c) => c.charCodeAt(0));
  const places = [1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30];
  for (let entry = at; entry + 32 <= disk.length; entry += 32) {
    if (disk[entry + 11] !== 0x0f || disk[entry] !== 0x41) continue;
    const name = places.map((p) => disk.readUInt16LE(entry + p));
    if (String.fromCharCode(...name.slice(0, made.length)) !== made) continue;
    const now = [...units(wanted), 0x0000];
    places.forEach((p, k) => disk.writeUInt16LE(k < now.length ? now[k] : 0xffff, entry + p));
    fs.writeFileSync(image, disk);
    return disk.toString("latin1", entry + 32, entry + 43);
  }
  throw new Error(`no long name ${made} in ${image}`);
}

// A whole-disk FAT volume of exactly `clusters` clusters of one sector:
// made larger by mkfs.fat, filled, then cut to that count in both boot
// sectors, so that every tool reads the files where mtools wrote them.
export function exactClusters(name, fat, clusters, files) {
  const image = path.join(work, name);
  fs.rmSync(image, { force: true });
  const spare = fat === 32 ? 1600 : 600;
  const made = clusters + spare + ((clusters + spare) % 2);
  fs.writeFileSync(image, "");
  fs.truncateSync(image, made * SECTOR);
  run("mkfs.fat", ["-F", String(fat), "-s", "1", image, String(made / 2)]);
  fillVolume(image, files);
  const bytes = fs.readFileSync(image);
  const reserved = bytes.readUInt16LE(14);
  const fatSectors = bytes.readUInt16LE(22) || bytes.readUInt32LE(36);
  const rootSectors = Math.ceil((bytes.readUInt16LE(17) * 32) / SECTOR);
  const total = reserved + bytes[16] * fatSectors + rootSectors + clusters;
  const backup = fat === 32 ? bytes.readUInt16LE(50) : 0;
  for (const boot of backup ? [0, backup * SECTOR] : [0]) {
    if (total < 65536 && fat !== 32) {
      bytes.writeUInt16LE(total, boot + 19);
      bytes.writeUInt32LE(0, boot + 32);
    } else {
      bytes.writeUInt16LE(0, boot + 19);
      bytes.writeUInt32LE(total, boot + 32);
    }
  }
  // The free count it had is now wrong: say it is not known.
  if (fat === 32) bytes.writeUInt32LE(0xffffffff, bytes.readUInt16LE(48) * SECTOR + 488);
  fs.writeFileSync(image, bytes.subarray(0, total * SECTOR));
  return image;
}

// A dynamic VHD's parts, to be damaged in place: its block table's
// entries, its header and the copy of its footer at its start.
export function vhdParts(file) {
  const bytes = fs.readFileSync(file);
  const footer = bytes.length - SECTOR;
  const header = Number(bytes.readBigUInt64BE(footer + 16));
  const table = Number(bytes.readBigUInt64BE(header + 16));
  const entries = bytes.readUInt32BE(header + 28);
  const blocks = Array.from({ length: entries }, (_, k) => bytes.readUInt32BE(table + 4 * k));
  return {
    bytes,
    header,
    table,
    blocks,
    setBlock: (k, sector) => bytes.writeUInt32BE(sector, table + 4 * k),
    save: () => fs.writeFileSync(file, bytes),
  };
}

// A raw disk as a dynamic VHD with blocks of `blockSize` bytes, every block
// holding anything but zeros allocated in order: the layout qemu-img
// writes, in a size small enough to fuzz; `gap` free sectors between the
// header and the block table make room for a block where none may lie.
// `child`, where given ({ parent (its VHD's bytes), name, and the disk it
// holds where it is a child itself }), makes a
// differencing VHD over that parent instead: a block only where `raw`
// differs from the parent's disk, its bitmap set for the sectors that do.
export function dynamicVhdOf(raw, blockSize, gap = 0, child = null) {
  const diskSize = Math.ceil(raw.length / blockSize) * blockSize;
  const entries = diskSize / blockSize;
  const tableBytes = Math.ceil((entries * 4) / SECTOR) * SECTOR;
  const bitmapBytes = Math.ceil(blockSize / SECTOR / 8 / SECTOR) * SECTOR;
  const footer = Buffer.alloc(SECTOR);
  footer.write("conectix", 0, "latin1");
  footer.writeUInt32BE(2, 8);
  footer.writeUInt32BE(0x00010000, 12);
  footer.writeBigUInt64BE(512n, 16);
  footer.write("mkvs", 28, "latin1");
  footer.write("Wi2k", 36, "latin1");
  footer.writeBigUInt64BE(BigInt(diskSize), 40);
  footer.writeBigUInt64BE(BigInt(diskSize), 48);
  footer.writeUInt32BE(child ? 4 : 3, 60);
  // A unique ID of its own, which a child names its parent by.
  const seed = crc32(raw);
  for (let k = 0; k < 16; k++) footer[68 + k] = ((seed >>> ((k % 4) * 8)) + k * 31 + (child ? 101 : 0)) & 0xff;
  const header = Buffer.alloc(1024);
  header.write("cxsparse", 0, "latin1");
  header.writeBigUInt64BE(0xffffffffffffffffn, 8);
  const tableAt = 1536 + gap * SECTOR;
  header.writeBigUInt64BE(BigInt(tableAt), 16);
  header.writeUInt32BE(0x00010000, 24);
  header.writeUInt32BE(entries, 28);
  header.writeUInt32BE(blockSize, 32);
  const parentRaw = child ? (child.disk ?? vhdDisk(child.parent)) : null;
  if (child) {
    child.parent.copy(header, 40, child.parent.length - SECTOR + 68, child.parent.length - SECTOR + 84);
    Buffer.from(child.name, "utf16le").swap16().copy(header, 64);
  }
  const table = Buffer.alloc(tableBytes, 0xff);
  const blocks = [];
  let next = (tableAt + tableBytes) / SECTOR;
  for (let k = 0; k < entries; k++) {
    const data = Buffer.alloc(blockSize);
    raw.copy(data, 0, k * blockSize, Math.min(raw.length, (k + 1) * blockSize));
    const bitmap = Buffer.alloc(bitmapBytes);
    // A child's sectors eight at a time, a byte of its bitmap, as libvhdi
    // reads a byte's marks as one run.
    if (child) {
      for (let s = 0; s < blockSize / SECTOR; s += 8) {
        const at = k * blockSize + s * SECTOR;
        if (data.subarray(s * SECTOR, (s + 8) * SECTOR).equals(parentRaw.subarray(at, at + 8 * SECTOR)))
          data.fill(0, s * SECTOR, (s + 8) * SECTOR);
        else bitmap[s >> 3] = 0xff;
      }
      if (bitmap.every((b) => b === 0)) continue;
    } else if (data.every((b) => b === 0)) continue;
    else bitmap.fill(0xff, 0, Math.ceil(blockSize / SECTOR / 8));
    table.writeUInt32BE(next, 4 * k);
    blocks.push(bitmap, data);
    next += (bitmapBytes + blockSize) / SECTOR;
  }
  const sum = (bytes, skip) => ~bytes.reduce((total, b, k) => (k >= skip && k < skip + 4 ? total : total + b), 0) >>> 0;
  header.writeUInt32BE(sum(header, 36), 36);
  footer.writeUInt32BE(sum(footer, 64), 64);
  return Buffer.concat([footer, header, Buffer.alloc(gap * SECTOR), table, ...blocks, footer]);
}

// The disk a dynamic VHD of dynamicVhdOf's holds, read through its table.
function vhdDisk(vhd) {
  const header = Number(vhd.readBigUInt64BE(16));
  const tableAt = Number(vhd.readBigUInt64BE(header + 16));
  const entries = vhd.readUInt32BE(header + 28);
  const blockSize = vhd.readUInt32BE(header + 32);
  const bitmapBytes = Math.ceil(blockSize / SECTOR / 8 / SECTOR) * SECTOR;
  const disk = Buffer.alloc(Number(vhd.readBigUInt64BE(vhd.length - SECTOR + 48)));
  for (let k = 0; k < entries; k++) {
    const at = vhd.readUInt32BE(tableAt + 4 * k);
    if (at !== 0xffffffff)
      vhd.copy(disk, k * blockSize, at * SECTOR + bitmapBytes, at * SECTOR + bitmapBytes + blockSize);
  }
  return disk;
}

// A differencing VHD's disk as libvhdi reads it over its parent: the
// format's own reader, from Debian's python3-libvhdi.
export function vhdChainDisk(child, parent) {
  const python = fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  // A sector at a time: libvhdi 20210425 reads a longer run of a child
  // wrongly where it crosses from its parent's sectors into the child's.
  const script =
    "import pyvhdi, sys\nc = pyvhdi.file(); c.open(sys.argv[1]); p = pyvhdi.file(); p.open(sys.argv[2])\n" +
    "c.set_parent(p)\nfor at in range(0, c.get_media_size(), 512): sys.stdout.buffer.write(c.read_buffer_at_offset(512, at))\n";
  const read = spawnSync(python, ["-c", script, child, parent], { maxBuffer: 1 << 30 });
  if (read.status !== 0) throw new Error(`libvhdi cannot read ${child} over ${parent}: ${read.stderr}`);
  return read.stdout;
}
