// The page's door for disks and archives, in a real browser: the damaged
// and odd ones people keep (old floppies, disks partitioned by old tools,
// zips from old archives) and the large ones emulators keep (gigabytes,
// logical drives, VHD). Each row makes its own image or zip, chooses it in
// the page and checks the page's words, what it offers, and for an image
// given back (saved by clicking its link) that every other file reads back
// unchanged with mtools and fsck.fat -n passes on every volume.
//
//   node tests/web/disks_test.mjs [WEB_BUILD] [HOST_BUILD]   default: build/web build/default
import fs from "node:fs";
import path from "node:path";
import {
  builds, check, consoleRun, crc32, expectOnVolume, fillVolume, finish, floppy, folderWith, fsckClean, inFolder,
  openPage, run, sample, upper, without, work,
  report,
} from "./harness.mjs";

const { webBuild, hostBuild } = builds();
const ega = without(sample, "ibmps250.drv");
const egaOnConsole = consoleRun(hostBuild, "mkvesa800e", folderWith("ega-console", ega));
const SECTOR = 512;
const MB = 1 << 20;

// A small FAT editor for what no tool will make: chains that cross or loop,
// a free count that lies, a name in code page 437. `at` is the volume's
// byte offset in the image.
function fatOf(image, at = 0) {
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
function clustersOf(volume, file) {
  const listed = run("mshowfat", ["-i", volume, `::/${file}`]).toString();
  const clusters = [];
  for (const [, from, to] of listed.matchAll(/<(\d+)(?:-(\d+))?>/g)) {
    for (let c = Number(from); c <= Number(to ?? from); c++) clusters.push(c);
  }
  return clusters;
}

// A stored .zip of entries given as [name, bytes], any names, repeated too.
function storedZip(name, entries) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [entryName, bytes] of entries) {
    const nameBytes = Buffer.from(entryName, "latin1");
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0);
    header.writeUInt16LE(10, 4);
    header.writeUInt32LE(crc32(bytes), 14);
    header.writeUInt32LE(bytes.length, 18);
    header.writeUInt32LE(bytes.length, 22);
    header.writeUInt16LE(nameBytes.length, 26);
    parts.push(header, nameBytes, bytes);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(10, 4);
    entry.writeUInt16LE(10, 6);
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
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(size, 12);
  end.writeUInt32LE(offset, 16);
  const file = path.join(work, name);
  fs.writeFileSync(file, Buffer.concat([...parts, ...central, end]));
  return file;
}

// A .zip made by Info-ZIP's zip of the files given, with its options.
function zipOf(name, files, options) {
  const folder = folderWith(`zip-${name}`, files);
  const file = path.join(work, name);
  fs.rmSync(file, { force: true });
  run("zip", ["-q", ...options, file, ...Object.keys(files)], { cwd: folder });
  return file;
}

// Both size fields of an entry, in its local header and in the central
// directory, set to `size`: its data then unpacks to another length.
function claimSize(file, entryName, size) {
  const bytes = fs.readFileSync(file);
  for (let at = 0; at + 4 <= bytes.length; at++) {
    const signature = bytes.readUInt32LE(at);
    if (signature === 0x04034b50 && bytes.toString("latin1", at + 30, at + 30 + bytes.readUInt16LE(at + 26)) === entryName) {
      bytes.writeUInt32LE(size, at + 22);
    }
    if (signature === 0x02014b50 && bytes.toString("latin1", at + 46, at + 46 + bytes.readUInt16LE(at + 28)) === entryName) {
      bytes.writeUInt32LE(size, at + 24);
    }
  }
  fs.writeFileSync(file, bytes);
}

// A hard disk image of `sectors` sectors with the partitions given to
// sfdisk (`table`), each FAT partition made and filled: [start, size, fat, files].
function hardDisk(name, sectors, table, volumes) {
  const image = path.join(work, name);
  fs.rmSync(image, { force: true });
  fs.writeFileSync(image, "");
  fs.truncateSync(image, sectors * SECTOR);
  run("sfdisk", ["--quiet", image], { input: table });
  for (const [start, size, fat, files] of volumes) {
    const perCluster = fat === 32 ? (size >= 2 * MB ? "8" : "1") : undefined;
    run("mkfs.fat", ["-F", String(fat), ...(perCluster ? ["-s", perCluster] : []), "--offset", String(start), image,
      String(size / 2)]);
    fillVolume(`${image}@@${start * SECTOR}`, files);
  }
  return image;
}

const others = { "README.TXT": Buffer.from("Other files stay as they were.\r\n"), "DRIVERS/OTHER.DAT": Buffer.alloc(3000, 0x5a) };
const setIn = (folder) => inFolder(folder, upper(ega));
const egaFloppy = (name, extra = {}) => floppy(name, 1440, { ...setIn("DRIVERS"), ...others, ...extra });
const EGA_RUN = [["mkvesa800e"]];
const TAKE = "Take the files of each run above.";

// Each row: the input it makes, the runs expected ([program, where]), the
// container's words (a string or a pattern), the image given back (or
// none), the volumes of that image ([offset, files unchanged, files new])
// and any further check of the file saved.
const rows = [
  {
    what: "a stored zip with one byte of egahires.drv flipped",
    make: () => {
      const file = zipOf("badcrc.zip", ega, ["-0"]);
      const bytes = fs.readFileSync(file);
      bytes[bytes.indexOf("egahires.drv") + 12 + 1000] ^= 1;
      fs.writeFileSync(file, bytes);
      return file;
    },
    runs: [],
    says: "badcrc.zip is damaged at egahires.drv (Invalid CRC32).",
  },
  {
    what: "a deflated entry that unpacks to fewer bytes than its directory says",
    make: () => {
      const file = zipOf("short.zip", ega, []);
      claimSize(file, "egahires.drv", ega["egahires.drv"].length + 100);
      return file;
    },
    runs: [],
    says: /^short\.zip is damaged at egahires\.drv \(.+\)\.$/,
  },
  {
    what: "egahires.drv twice in one zip",
    make: () => storedZip("twice.zip", [...Object.entries(ega), ["egahires.drv", sample["egahires.drv"]]]),
    runs: [],
    notes: ["Two files in twice.zip are named egahires.drv: which one is meant cannot be told, so that set is not converted."],
    says: "Nothing in twice.zip was converted.",
  },
  {
    what: "/egahires.drv beside egahires.drv",
    make: () => storedZip("slash.zip", [...Object.entries(ega), ["/EGAHIRES.DRV", sample["egahires.drv"]]]),
    runs: [],
    notes: ["Two files in slash.zip are named egahires.drv: which one is meant cannot be told, so that set is not converted."],
    says: "Nothing in slash.zip was converted.",
  },
  { what: "a zip64 archive, stored", make: () => zipOf("zip64s.zip", ega, ["-0", "-fz"]), runs: [["mkvesa800e", "zip64s.zip"]] },
  { what: "a zip64 archive, deflated", make: () => zipOf("zip64d.zip", ega, ["-fz"]), runs: [["mkvesa800e", "zip64d.zip"]] },
  {
    what: "a zip whose 64 MB companion claims 1000 bytes",
    make: () => {
      const file = zipOf("bomb.zip", { ...ega, "egahires.grb": Buffer.alloc(64 * MB) }, []);
      claimSize(file, "egahires.grb", 1000);
      return file;
    },
    runs: [],
    says: /^bomb\.zip is damaged at egahires\.grb \(.+\)\.$/,
  },
  {
    what: "a zip whose companion unpacks to 100 MB",
    make: () => zipOf("large.zip", { ...ega, "egahires.grb": Buffer.alloc(100 * MB) }, []),
    runs: [],
    says: "egahires.grb in large.zip is too large for this page.",
  },
  {
    what: "partition 2 inside partition 1's free space",
    make: () => {
      const image = hardDisk("overlap.img", 40960, "label: dos\nstart=2048, size=32768, type=6\n",
        [[2048, 32768, 16, { ...setIn("DRIVERS"), ...others }]]);
      // sfdisk makes no overlap: the second entry is written by hand.
      const bytes = fs.readFileSync(image);
      bytes[446 + 16 + 4] = 0x06;
      bytes.writeUInt32LE(26624, 446 + 16 + 8);
      bytes.writeUInt32LE(8192, 446 + 16 + 12);
      fs.writeFileSync(image, bytes);
      run("mkfs.fat", ["-F", "12", "--offset", "26624", image, "4096"]);
      fillVolume(`${image}@@${26624 * SECTOR}`, { "NOTE.TXT": Buffer.from("A note.\r\n") });
      return image;
    },
    runs: [["mkvesa800e", "overlap.img: partition 1: \\DRIVERS"]],
    says: `Nothing is written into overlap.img: partition 1 and partition 2 overlap at sector 26624. ${TAKE}`,
  },
  {
    what: "two entries for the same FAT32 partition",
    make: () => {
      const image = hardDisk("twice.img", 2048 + 81920, "label: dos\nstart=2048, size=81920, type=c\n",
        [[2048, 81920, 32, { ...setIn("DRIVERS"), ...others }]]);
      const bytes = fs.readFileSync(image);
      bytes.copy(bytes, 446 + 16, 446, 446 + 16);
      fs.writeFileSync(image, bytes);
      return image;
    },
    runs: [["mkvesa800e", "twice.img: partition 1: \\DRIVERS"]],
    image: "twice-vesa800.img",
    volumes: [[2048 * SECTOR, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)]],
  },
  {
    what: "a stale target whose chain runs into README.TXT's",
    make: () => {
      const image = egaFloppy("cross.img", { "DRIVERS/VESA800E.DRV": Buffer.alloc(5000, 0xee) });
      const fat = fatOf(image);
      fat.set(clustersOf(image, "DRIVERS/VESA800E.DRV").at(-1), clustersOf(image, "README.TXT")[0]);
      fat.save();
      return image;
    },
    runs: [["mkvesa800e", "cross.img: \\DRIVERS"]],
    says: /^Nothing is written into cross\.img: \\.+ is damaged \(its clusters cross those of \\.+\)\. Take the files of each run above\.$/,
  },
  {
    what: "a 1.44 MB file system in a file cut to 720 KB",
    make: () => {
      const image = egaFloppy("cut.img");
      fs.truncateSync(image, 720 * 1024);
      return image;
    },
    runs: [["mkvesa800e", "cut.img: \\DRIVERS"]],
    says: /^Nothing is written into cut\.img: the image is shorter than its file system(; .*)?\. Take the files of each run above\.$/,
  },
  {
    what: "EGAHIRES.DRV's chain loops",
    make: () => {
      const image = egaFloppy("loop.img");
      const chain = clustersOf(image, "DRIVERS/EGAHIRES.DRV");
      const fat = fatOf(image);
      fat.set(chain.at(-1), chain[0]);
      fat.save();
      return image;
    },
    runs: [],
    notes: ["loop.img: \\DRIVERS\\EGAHIRES.DRV is damaged (its clusters loop): no run uses it."],
    says: "Nothing is written into loop.img: no run wrote all three files.",
  },
  {
    what: "a read-only VESA800E.DRV",
    make: () => {
      const image = egaFloppy("readonly.img", { "DRIVERS/VESA800E.DRV": Buffer.alloc(100, 0xee) });
      run("mattrib", ["-i", image, "+r", "::/DRIVERS/VESA800E.DRV"]);
      return image;
    },
    runs: EGA_RUN.map(([p]) => [p, "readonly.img: \\DRIVERS"]),
    says: `The new files cannot be written: VESA800E.DRV in \\DRIVERS of readonly.img is read-only. ${TAKE}`,
  },
  {
    what: "a folder named VESA800E.LGO",
    make: () => {
      const image = egaFloppy("folder.img");
      run("mmd", ["-i", image, "::/DRIVERS/VESA800E.LGO"]);
      return image;
    },
    runs: [["mkvesa800e", "folder.img: \\DRIVERS"]],
    says: `The new files cannot be written: VESA800E.LGO in \\DRIVERS of folder.img is a folder. ${TAKE}`,
  },
  {
    what: "FAT32 whose FSInfo says nothing is free",
    make: () => {
      const image = hardDisk("fsinfo.img", 2048 + 81920, "label: dos\nstart=2048, size=81920, type=c\n",
        [[2048, 81920, 32, { ...setIn("DRIVERS"), ...others }]]);
      const bytes = fs.readFileSync(image);
      const info = 2048 * SECTOR + bytes.readUInt16LE(2048 * SECTOR + 48) * SECTOR;
      bytes.writeUInt32LE(0, info + 488);
      fs.writeFileSync(image, bytes);
      return image;
    },
    runs: [["mkvesa800e", "fsinfo.img: partition 1: \\DRIVERS"]],
    image: "fsinfo-vesa800.img",
    volumes: [[2048 * SECTOR, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)]],
  },
  {
    what: "the set in a folder whose short name holds byte 8Eh",
    make: () => {
      const image = floppy("cp437.img", 1440, { ...setIn("XDRV"), ...others });
      const fat = fatOf(image);
      for (let at = fat.rootAt; ; at += 32) {
        if (fat.bytes.toString("latin1", at, at + 11) === "XDRV       ") {
          fat.bytes[at] = 0x8e;
          break;
        }
      }
      fat.save();
      return image;
    },
    runs: [["mkvesa800e", "cp437.img: \\ÄDRV"]],
    image: "cp437-vesa800.img",
    volumes: [[0, { ...setIn("ÄDRV"), ...others }, inFolder("ÄDRV", egaOnConsole.files)]],
  },
  {
    what: "a hidden system stale target",
    make: () => {
      const image = egaFloppy("marks.img", { "DRIVERS/VESA800E.DRV": Buffer.alloc(100, 0xee) });
      run("mattrib", ["-i", image, "+h", "+s", "::/DRIVERS/VESA800E.DRV"]);
      return image;
    },
    runs: [["mkvesa800e", "marks.img: \\DRIVERS"]],
    image: "marks-vesa800.img",
    volumes: [[0, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)]],
    then: (saved) => {
      const marks = run("mattrib", ["-i", saved, "::/DRIVERS/VESA800E.DRV"]).toString().slice(0, 10);
      check(marks.includes("H") && marks.includes("S"), `a hidden system stale target: it comes back as "${marks}"`);
    },
  },
  {
    what: "the set on the second logical drive of an extended partition",
    make: () => hardDisk("logical.img", 2048 + 3 * 32768,
      "label: dos\nstart=2048, size=32768, type=6\nstart=34816, size=65536, type=5\n" +
        "start=36864, size=28672, type=6\nstart=67584, size=32768, type=6\n",
      [[2048, 32768, 16, {}], [36864, 28672, 16, { "GAMES/SAVE.DAT": Buffer.alloc(5000, 0x33) }], [67584, 32768, 16, { ...setIn("DRIVERS"), ...others }]]),
    runs: [["mkvesa800e", "logical.img: partition 6: \\DRIVERS"]],
    image: "logical-vesa800.img",
    volumes: [[36864 * SECTOR, { "GAMES/SAVE.DAT": Buffer.alloc(5000, 0x33) }, {}],
      [67584 * SECTOR, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)]],
  },
  {
    what: "a fixed VHD",
    make: () => vhdOf("fixed.vhd", "fixed"),
    runs: [["mkvesa800e", "fixed.vhd: partition 1: \\DRIVERS"]],
    image: "fixed-vesa800.vhd",
    vhd: true,
    volumes: [[2048 * SECTOR, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)]],
  },
  {
    what: "a dynamic VHD whose new files need a block not yet allocated",
    make: () => vhdOf("dynamic.vhd", "dynamic"),
    runs: [["mkvesa800e", "dynamic.vhd: partition 1: \\DRIVERS"]],
    image: "dynamic-vesa800.vhd",
    vhd: true,
    grows: true,
    volumes: () => [[2048 * SECTOR, { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes }, inFolder("DRIVERS", egaOnConsole.files)]],
  },
  {
    // Its first sector is the copy of its footer, no MBR: only its content says what it is.
    what: "a dynamic VHD under a name of its own",
    make: () => vhdOf("emulator-disk.bin", "dynamic"),
    runs: [["mkvesa800e", "emulator-disk.bin: partition 1: \\DRIVERS"]],
    image: "emulator-disk-vesa800.bin",
    vhd: true,
    grows: true,
    volumes: () => [[2048 * SECTOR, { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes }, inFolder("DRIVERS", egaOnConsole.files)]],
  },
  {
    what: "a 3 GiB hard disk, one FAT32 partition, the set in \\DRIVERS\\VIDEO",
    make: () => hardDisk("big.img", 3 * 2 * MB, "label: dos\nstart=2048, type=c\n",
      [[2048, 3 * 2 * MB - 2048, 32, { ...setIn("DRIVERS/VIDEO"), ...others }]]),
    runs: [["mkvesa800e", "big.img: partition 1: \\DRIVERS\\VIDEO"]],
    image: "big-vesa800.img",
    volumes: [[2048 * SECTOR, { ...setIn("DRIVERS/VIDEO"), ...others }, inFolder("DRIVERS/VIDEO", egaOnConsole.files)]],
  },
];

let keepBytes = null;
// A 64 MB disk with one FAT16 partition holding the set, as a VHD: a
// nonzero KEEP.DAT up to the end of the first 2 MB block, then the set
// after 4 MB of zeros that are deleted again, whose blocks a dynamic VHD
// leaves unallocated.
function vhdOf(name, subformat) {
  const raw = hardDisk(`${name}.raw`, 131072, "label: dos\nstart=2048, size=129024, type=6\n", [[2048, 129024, 16, {}]]);
  const volume = `${raw}@@${2048 * SECTOR}`;
  const fat = fatOf(raw, 2048 * SECTOR);
  keepBytes = Buffer.alloc(2 * MB - fat.dataAt, 0x4b);
  fillVolume(volume, { "KEEP.DAT": keepBytes, "ZEROS.DAT": Buffer.alloc(4 * MB) });
  fillVolume(volume, { ...setIn("DRIVERS"), ...others });
  run("mdel", ["-i", volume, "::/ZEROS.DAT"]);
  const vhd = path.join(work, name);
  fs.rmSync(vhd, { force: true });
  run("qemu-img", ["convert", "-f", "raw", "-O", "vpc", "-o", `subformat=${subformat}`, raw, vhd]);
  return vhd;
}

const session = await openPage(webBuild);
try {
  for (const row of rows) {
    const input = row.make();
    const shown = await session.choose(input);
    const { runs, containers } = shown;
    const what = row.what;
    const container = containers[0] ?? { notes: [], summary: "", links: [] };
    check(JSON.stringify(runs.map((r) => [r.program, r.where])) === JSON.stringify(row.runs.map(([p, w]) => [p, w ?? ""])),
      `${what}: ran ${JSON.stringify(runs.map((r) => [r.program, r.where]))}`);
    for (const r of runs) {
      check(r.summary.endsWith("all three files written."), `${what}: ${r.program} says "${r.summary}"`);
      for (const link of r.links.filter((l) => !l.name.endsWith(".ZIP"))) {
        check(egaOnConsole.files[link.name]?.equals(await session.fetched(link.href)), `${what}: ${link.name} is not the console's`);
      }
    }
    if (row.notes) check(JSON.stringify(container.notes) === JSON.stringify(row.notes), `${what}: notes ${JSON.stringify(container.notes)}`);
    if (row.says instanceof RegExp) check(row.says.test(container.summary), `${what}: says "${container.summary}"`);
    else if (row.says !== undefined) check(container.summary === row.says, `${what}: says "${container.summary}"`);
    const offered = container.links.map((l) => l.name);
    check(JSON.stringify(offered) === JSON.stringify(row.image ? [row.image] : []), `${what}: offers ${JSON.stringify(offered)}`);
    if (row.image && offered.includes(row.image)) await checkImageGivenBack(row, input, what);
    report(`${what}: ${[...runs.map((r) => `${r.program} in ${r.where}`), ...container.notes, container.summary].join(" | ")}`);
    if (input.endsWith(".img") || input.endsWith(".vhd")) fs.rmSync(input, { force: true });
  }
} finally {
  await session.browser.close();
}
finish(`${rows.length} rows`, session.requests, session.pageUrl);

async function checkImageGivenBack(row, input, what) {
  const saved = await session.download(row.image);
  if (!check(saved !== null, `${what}: ${row.image} could not be saved`)) return;
  let disk = saved;
  if (row.vhd) {
    if (row.grows) check(fs.statSync(saved).size > fs.statSync(input).size, `${what}: no block was appended`);
    disk = `${saved}.raw`;
    run("qemu-img", ["convert", "-f", "vpc", "-O", "raw", saved, disk]);
  } else {
    check(fs.statSync(saved).size === fs.statSync(input).size, `${what}: the image changed its size`);
  }
  const volumes = typeof row.volumes === "function" ? row.volumes() : row.volumes;
  for (const [offset, unchanged, made] of volumes) {
    const volume = `${disk}@@${offset}`;
    expectOnVolume(volume, unchanged, what, "changed");
    expectOnVolume(volume, made, what, "is not the console's");
    // fsck.fat reads a file system from its first byte: the volume alone, sparse.
    const alone = path.join(work, "volume-alone");
    fs.rmSync(alone, { force: true });
    run("dd", [`if=${disk}`, `of=${alone}`, "bs=512", `skip=${offset / SECTOR}`, "conv=sparse", "status=none"]);
    check(fsckClean(alone), `${what}: fsck.fat -n fails on the volume at ${offset}`);
    fs.rmSync(alone, { force: true });
  }
  row.then?.(saved);
  fs.rmSync(saved, { force: true });
  if (disk !== saved) fs.rmSync(disk, { force: true });
}
