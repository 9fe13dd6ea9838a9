// The page's door for disks and archives, in a real browser: the damaged
// and odd ones people keep (old floppies, disks partitioned by old tools,
// zips from old archives) and the large ones emulators keep (gigabytes,
// logical drives, VHD). Each row makes its own image or zip, chooses it in
// the page and checks the page's words, what it offers, and for an image
// given back (saved by clicking its link) that every other file reads back
// unchanged with mtools and fsck.fat -n passes on every volume.
//
//   node tests/web/disks_test.mjs [WEB_BUILD] [HOST_BUILD]   default: build/web build/default
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import {
  builds,
  can,
  check,
  consoleRun,
  engine,
  expectOnVolume,
  fillVolume,
  finish,
  floppy,
  folderWith,
  fsckClean,
  inFolder,
  named,
  openPage,
  run,
  sample,
  skip,
  stubPicker,
  upper,
  without,
  work,
  report,
} from "./harness.mjs";
import {
  MB,
  SECTOR,
  claimSize,
  clustersOf,
  ega,
  exactClusters,
  fatOf,
  handPartitioned,
  hardDisk,
  keepBytes,
  others,
  setIn,
  compressed,
  diskImageOf,
  dynamicVhdOf,
  overlappingZip,
  storedZip,
  vhdChainDisk,
  vhdOf,
  vhdParts,
  withLongName,
  zipOf,
} from "./fixtures.mjs";

const { webBuild, hostBuild } = builds();
// Every file entry of a zip as Python's zipfile reads it, [name, SHA-256
// of its bytes], after its test of every entry's CRC.
const PYTHON_ZIP_ENTRIES = `
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("entry %s fails its CRC" % bad)
    print(json.dumps([[i.filename, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist() if not i.is_dir()]))
`;

const egaOnConsole = consoleRun(hostBuild, "mkvesa800e", folderWith("ega-console", ega));
const egaFloppy = (name, extra = {}) => floppy(name, 1440, { ...setIn("DRIVERS"), ...others, ...extra });
const EGA_RUN = [["mkvesa800e"]];
const TAKE = "Take the files of each run below instead.";
const UNALLOCATED = 0xffffffff;

// Each row: the input it makes, the runs expected ([program, where]), the
// container's words (a string or a pattern), the image given back (or
// none), the volumes of that image ([offset, files unchanged, files new])
// and any further check of the file saved.
// A qcow2 overlay holding nothing yet, on a qcow2 base holding the set;
// the raw disk they make stays beside the overlay as NAME.raw.
let installedBefore = null;
function overlayOf(name, baseName) {
  const base = diskImageOf(baseName, "qcow2");
  installedBefore = fs.readFileSync(base);
  const overlay = path.join(work, name);
  fs.rmSync(overlay, { force: true });
  run("qemu-img", ["create", "-q", "-f", "qcow2", "-b", base, "-F", "qcow2", overlay]);
  fs.renameSync(`${base}.raw`, `${overlay}.raw`);
  return overlay;
}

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
    notes: [
      "Two files in twice.zip are named egahires.drv: which one is meant cannot be told, so that set is not converted.",
    ],
    says: "Nothing in twice.zip was converted.",
  },
  {
    what: "/egahires.drv beside egahires.drv",
    make: () => storedZip("slash.zip", [...Object.entries(ega), ["/EGAHIRES.DRV", sample["egahires.drv"]]]),
    runs: [],
    notes: [
      "Two files in slash.zip are named egahires.drv: which one is meant cannot be told, so that set is not converted.",
    ],
    says: "Nothing in slash.zip was converted.",
  },
  {
    what: "a zip64 archive, stored",
    make: () => zipOf("zip64s.zip", ega, ["-0", "-fz"]),
    runs: [["mkvesa800e", "zip64s.zip"]],
    image: "zip64s-vesa800.zip",
    bundle: "",
  },
  {
    what: "a zip64 archive, deflated",
    make: () => zipOf("zip64d.zip", ega, ["-fz"]),
    runs: [["mkvesa800e", "zip64d.zip"]],
    image: "zip64d-vesa800.zip",
    bundle: "",
  },
  {
    what: "a .jsdos bundle: the set in a folder with a stale VESA800E.DRV, deflated entries with data descriptors beside it",
    make: () => {
      const folder = folderWith("bundle", {});
      folderWith("bundle/.jsdos", { "dosbox.conf": Buffer.from("[autoexec]\r\nwin\r\n") });
      folderWith("bundle/WINDOWS/SYSTEM", {
        ...upper(ega),
        "VESA800E.DRV": Buffer.alloc(900, 0xee),
        "VGA.DRV": Buffer.alloc(30000, 0x61),
      });
      const file = path.join(work, "win31.jsdos");
      fs.rmSync(file, { force: true });
      run("zip", ["-q", "-r", "-fd", file, ".jsdos", "WINDOWS"], { cwd: folder });
      return file;
    },
    runs: [["mkvesa800e", "win31.jsdos: WINDOWS/SYSTEM"]],
    says: "win31-vesa800.jsdos: win31.jsdos with the new files in WINDOWS/SYSTEM, every other file as it was.",
    image: "win31-vesa800.jsdos",
    bundle: "WINDOWS/SYSTEM",
  },
  {
    what: "a zip whose set lies in a folder named in UTF-8, under the flag",
    make: () =>
      storedZip("utf8.zip", [
        ["README.TXT", Buffer.from("read me")],
        ...Object.entries(upper(ega)).map(([name, bytes]) => [`Драйверы/${name}`, bytes, { utf8: true }]),
      ]),
    runs: [["mkvesa800e", "utf8.zip: Драйверы"]],
    says: "utf8-vesa800.zip: utf8.zip with the new files in Драйверы, every other file as it was.",
    image: "utf8-vesa800.zip",
    bundle: null,
  },
  {
    what: "a zip whose set lies in a folder named in code page 437, with a stale VESA800E.DRV",
    make: () =>
      storedZip("cp437.zip", [
        ...Object.entries({ ...upper(ega), "VESA800E.DRV": Buffer.alloc(900, 0xee) }).map(([name, bytes]) => [
          Buffer.concat([Buffer.from([0x8e, 0x99, 0x2f]), Buffer.from(name)]),
          bytes,
        ]),
        ["OTHER.TXT", Buffer.from("another file")],
      ]),
    runs: [["mkvesa800e", "cp437.zip: ÄÖ"]],
    says: "cp437-vesa800.zip: cp437.zip with the new files in ÄÖ, every other file as it was.",
    image: "cp437-vesa800.zip",
    bundle: null,
  },
  {
    what: "a zip whose stale VESA800E.DRV has its local header inside another entry's data",
    make: () => overlappingZip("overlap.zip", upper(ega)),
    runs: [["mkvesa800e", "overlap.zip"]],
    says:
      "The copy of overlap.zip is not offered: its entries OLDSTUFF.BIN and VESA800E.DRV overlap. " +
      "Take the files of each run below instead.",
  },
  {
    what: "a zip of 66000 entries, beyond the count a zip without zip64 records holds",
    make: () => {
      const folder = folderWith("many", { ...ega });
      fs.mkdirSync(path.join(folder, "MANY"), { recursive: true });
      for (let k = 0; k < 66000; k++) fs.writeFileSync(path.join(folder, "MANY", `F${k}`), String(k % 10));
      const file = path.join(work, "many.zip");
      fs.rmSync(file, { force: true });
      run("zip", ["-q", "-r", "-0", file, "."], { cwd: folder });
      fs.rmSync(folder, { recursive: true, force: true });
      return file;
    },
    runs: [["mkvesa800e", "many.zip"]],
    says: "many-vesa800.zip: many.zip with the new files in its top folder, every other file as it was.",
    image: "many-vesa800.zip",
    bundle: null,
  },
  {
    what: "a zip holding a disk image with the set, and no set of its own",
    make: () =>
      zipOf(
        "images.zip",
        {
          "README.TXT": Buffer.from("read me"),
          "DISK.IMG": fs.readFileSync(floppy("inner.img", 1440, { ...setIn("DRIVERS"), ...others })),
        },
        [],
      ),
    runs: [],
    says:
      "No driver set in images.zip: no folder in it holds egahires.drv or ibmps250.drv. It holds the disk image DISK.IMG, " +
      "which this page does not open inside a zip: unzip it and choose it.",
  },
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
      const image = hardDisk("overlap.img", 40960, "label: dos\nstart=2048, size=32768, type=6\n", [
        [2048, 32768, 16, { ...setIn("DRIVERS"), ...others }],
      ]);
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
      const image = hardDisk("twice.img", 2048 + 81920, "label: dos\nstart=2048, size=81920, type=c\n", [
        [2048, 81920, 32, { ...setIn("DRIVERS"), ...others }],
      ]);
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
    says: /^Nothing is written into cross\.img: \\.+ is damaged \(its clusters cross those of \\.+\)\. Take the files of each run below instead\.$/,
  },
  {
    what: "a 1.44 MB file system in a file cut to 720 KB",
    make: () => {
      const image = egaFloppy("cut.img");
      fs.truncateSync(image, 720 * 1024);
      return image;
    },
    runs: [["mkvesa800e", "cut.img: \\DRIVERS"]],
    says: /^Nothing is written into cut\.img: the image is shorter than its file system(; .*)?\. Take the files of each run below instead\.$/,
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
      const image = hardDisk("fsinfo.img", 2048 + 81920, "label: dos\nstart=2048, size=81920, type=c\n", [
        [2048, 81920, 32, { ...setIn("DRIVERS"), ...others }],
      ]);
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
    make: () =>
      hardDisk(
        "logical.img",
        2048 + 3 * 32768,
        "label: dos\nstart=2048, size=32768, type=6\nstart=34816, size=65536, type=5\n" +
          "start=36864, size=28672, type=6\nstart=67584, size=32768, type=6\n",
        [
          [2048, 32768, 16, {}],
          [36864, 28672, 16, { "GAMES/SAVE.DAT": Buffer.alloc(5000, 0x33) }],
          [67584, 32768, 16, { ...setIn("DRIVERS"), ...others }],
        ],
      ),
    runs: [["mkvesa800e", "logical.img: partition 6: \\DRIVERS"]],
    image: "logical-vesa800.img",
    volumes: [
      [36864 * SECTOR, { "GAMES/SAVE.DAT": Buffer.alloc(5000, 0x33) }, {}],
      [67584 * SECTOR, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)],
    ],
  },
  {
    what: "a fixed VHD",
    make: () => vhdOf("fixed.vhd", "fixed"),
    runs: [["mkvesa800e", "fixed.vhd: partition 1: \\DRIVERS"]],
    image: "fixed-vesa800.vhd",
    format: "vpc",
    volumes: [[2048 * SECTOR, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)]],
  },
  {
    what: "a dynamic VHD whose new files need a block not yet allocated",
    make: () => vhdOf("dynamic.vhd", "dynamic"),
    runs: [["mkvesa800e", "dynamic.vhd: partition 1: \\DRIVERS"]],
    image: "dynamic-vesa800.vhd",
    format: "vpc",
    grows: true,
    volumes: () => [
      [
        2048 * SECTOR,
        { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes },
        inFolder("DRIVERS", egaOnConsole.files),
      ],
    ],
  },
  {
    // Its first sector is the copy of its footer, no MBR: only its content says what it is.
    what: "a dynamic VHD under a name of its own",
    make: () => vhdOf("emulator-disk.bin", "dynamic"),
    runs: [["mkvesa800e", "emulator-disk.bin: partition 1: \\DRIVERS"]],
    image: "emulator-disk-vesa800.bin",
    format: "vpc",
    grows: true,
    volumes: () => [
      [
        2048 * SECTOR,
        { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes },
        inFolder("DRIVERS", egaOnConsole.files),
      ],
    ],
  },
  // qemu reads a dynamic VHD through the copy of its footer at its start
  // when the one at its end is gone; the copy comes back with both.
  ...[
    ["cut short of the footer at its end", "cut.vhd", (file) => fs.truncateSync(file, fs.statSync(file).size - SECTOR)],
    [
      "whose footer at its end is zeros",
      "zeroed.vhd",
      (file) => {
        const bytes = fs.readFileSync(file);
        fs.writeFileSync(file, bytes.fill(0, bytes.length - SECTOR));
      },
    ],
  ].map(([what, name, damage]) => ({
    what: `a dynamic VHD ${what}`,
    make: () => {
      const vhd = vhdOf(name, "dynamic");
      damage(vhd);
      return vhd;
    },
    runs: [["mkvesa800e", `${name}: partition 1: \\DRIVERS`]],
    image: name.replace(".vhd", "-vesa800.vhd"),
    format: "vpc",
    bothFooters: true,
    volumes: () => [
      [
        2048 * SECTOR,
        { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes },
        inFolder("DRIVERS", egaOnConsole.files),
      ],
    ],
  })),
  ...[
    ["a dynamic VDI", "dynamic.vdi", "vdi", []],
    ["a fixed VDI", "fixed.vdi", "vdi", ["-o", "static=on"]],
    ["a qcow2", "qemu.qcow2", "qcow2", []],
    ["a qcow2 of version 2", "old.qcow2", "qcow2", ["-o", "compat=0.10"]],
    ["a compressed qcow2", "packed.qcow2", "qcow2", ["-c"]],
    ["a qcow2 compressed with zstd", "zstd.qcow2", "qcow2", ["-c", "-o", "compression_type=zstd"]],
    ["a sparse VMDK", "vmware.vmdk", "vmdk", []],
  ].map(([what, name, format, options]) => ({
    what,
    make: () => diskImageOf(name, format, options),
    runs: [["mkvesa800e", `${name}: partition 1: \\DRIVERS`]],
    image: name.replace(".", "-vesa800."),
    format,
    volumes: () => [
      [
        2048 * SECTOR,
        { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes },
        inFolder("DRIVERS", egaOnConsole.files),
      ],
    ],
  })),
  {
    // Virtual PC's and Hyper-V's chains: the copy is a new child over the
    // same parent, read back with libvhdi, as qemu reads no differencing VHD.
    what: "a differencing VHD chosen with its parent: a new child over it",
    make: () => {
      const raw = diskImageOf("vhd-parent.img", "raw", [], 16);
      const parent = dynamicVhdOf(fs.readFileSync(raw), 65536);
      fillVolume(`${raw}@@${2048 * SECTOR}`, { "NOTE.TXT": Buffer.alloc(3000, 0x6e) });
      const [child, parentFile] = ["win31-child.vhd", "win31.vhd"].map((name) => path.join(work, name));
      fs.writeFileSync(parentFile, parent);
      fs.writeFileSync(child, dynamicVhdOf(fs.readFileSync(raw), 65536, 0, { parent, name: "win31.vhd" }));
      for (const file of [raw, `${raw}.raw`]) fs.rmSync(file, { force: true });
      return [child, parentFile];
    },
    runs: [["mkvesa800e", "win31-child.vhd: partition 1: \\DRIVERS"]],
    image: "win31-child-vesa800.vhd",
    format: "vhd-child",
    parent: "win31.vhd",
    volumes: () => [
      [
        2048 * SECTOR,
        { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes, "NOTE.TXT": Buffer.alloc(3000, 0x6e) },
        inFolder("DRIVERS", egaOnConsole.files),
      ],
    ],
  },
  {
    // QEMU's savevm and qemu-img snapshot keep the disk as it was inside the file.
    what: "a qcow2 with internal snapshots: written copy-on-write",
    make: () => {
      const image = diskImageOf("saved.qcow2", "qcow2");
      run("qemu-img", ["snapshot", "-c", "installed", image]);
      run("qemu-io", ["-f", "qcow2", "-c", "write -P 0x77 3M 128k", image]);
      run("qemu-img", ["snapshot", "-c", "later", image]);
      return image;
    },
    runs: [["mkvesa800e", "saved.qcow2: partition 1: \\DRIVERS"]],
    image: "saved-vesa800.qcow2",
    format: "qcow2",
    snapshots: ["installed", "later"],
    volumes: () => [
      [
        2048 * SECTOR,
        { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes },
        inFolder("DRIVERS", egaOnConsole.files),
      ],
    ],
  },
  {
    what: "a qcow2 overlay chosen with its base: written into the overlay alone",
    make: () => [overlayOf("snapshot.qcow2", "installed.qcow2"), path.join(work, "installed.qcow2")],
    runs: [["mkvesa800e", "snapshot.qcow2: partition 1: \\DRIVERS"]],
    image: "snapshot-vesa800.qcow2",
    format: "qcow2",
    volumes: () => [
      [
        2048 * SECTOR,
        { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes },
        inFolder("DRIVERS", egaOnConsole.files),
      ],
    ],
    then: () => check(fs.readFileSync(path.join(work, "installed.qcow2")).equals(installedBefore), "the base changed"),
  },
  {
    what: "a flat VMDK: its descriptor chosen with its extent",
    make: () => [
      diskImageOf("flat.vmdk", "vmdk", ["-o", "subformat=monolithicFlat"]),
      path.join(work, "flat-flat.vmdk"),
    ],
    runs: [["mkvesa800e", "flat.vmdk: partition 1: \\DRIVERS"]],
    images: ["flat-vesa800.vmdk", "flat-vesa800-flat.vmdk"],
    format: "vmdk",
    volumes: () => [
      [
        2048 * SECTOR,
        { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes },
        inFolder("DRIVERS", egaOnConsole.files),
      ],
    ],
  },
  {
    what: "a VMDK in two flat extents, the new files in the first alone",
    make: () => {
      const raw = fs.readFileSync(`${diskImageOf("whole.vmdk", "vmdk", ["-o", "subformat=monolithicFlat"])}.raw`);
      const half = raw.length / 2;
      fs.writeFileSync(path.join(work, "split-f001.vmdk"), raw.subarray(0, half));
      fs.writeFileSync(path.join(work, "split-f002.vmdk"), raw.subarray(half));
      const descriptor = path.join(work, "split.vmdk");
      fs.writeFileSync(
        descriptor,
        `# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\ncreateType="twoGbMaxExtentFlat"\n\n` +
          `# Extent description\nRW ${half / SECTOR} FLAT "split-f001.vmdk" 0\nRW ${half / SECTOR} FLAT "split-f002.vmdk" 0\n\n` +
          `# The Disk Data Base\n#DDB\n\nddb.virtualHWVersion = "4"\nddb.adapterType = "ide"\n`,
      );
      fs.renameSync(path.join(work, "whole.vmdk.raw"), `${descriptor}.raw`);
      return [descriptor, path.join(work, "split-f001.vmdk"), path.join(work, "split-f002.vmdk")];
    },
    runs: [["mkvesa800e", "split.vmdk: partition 1: \\DRIVERS"]],
    images: ["split-vesa800.vmdk", "split-vesa800-f001.vmdk"],
    format: "vmdk",
    volumes: () => [
      [
        2048 * SECTOR,
        { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes },
        inFolder("DRIVERS", egaOnConsole.files),
      ],
    ],
    // The extent nothing changed in stays, under its own name, beside the copy.
    before: () =>
      fs.copyFileSync(path.join(work, "split-f002.vmdk"), path.join(session.downloadsFolder, "split-f002.vmdk")),
  },
  {
    what: "a stream-optimized VMDK: its set read, no copy",
    make: () => diskImageOf("stream.vmdk", "vmdk", ["-o", "subformat=streamOptimized"]),
    runs: [["mkvesa800e", "stream.vmdk: partition 1: \\DRIVERS"]],
    says:
      "Nothing is written into stream.vmdk: it is a stream-optimized VMDK, a form written only as a whole stream: " +
      `convert it with qemu-img convert -O vmdk, choose the copy, then convert that back. ${TAKE}`,
  },
  ...[
    [
      "a VHDX",
      "hyperv.vhdx",
      () => diskImageOf("hyperv.vhdx", "vhdx"),
      "hyperv.vhdx is a VHDX disk, which this page does not read: convert it with qemu-img convert -O vpc first.",
    ],
    [
      "a qcow2 overlay chosen without its base",
      "overlay.qcow2",
      () => overlayOf("overlay.qcow2", "base.qcow2"),
      "overlay.qcow2 is a qcow2 overlay on base.qcow2, which needs its base: choose base.qcow2 with it.",
    ],
    [
      "a QED disk",
      "old.qed",
      () => diskImageOf("old.qed", "qed"),
      "old.qed is a QED disk, which this page does not read: convert it with qemu-img convert -O qcow2 first.",
    ],
    [
      "a qcow2 of subclusters",
      "subclusters.qcow2",
      () => diskImageOf("subclusters.qcow2", "qcow2", ["-o", "extended_l2=on"]),
      "subclusters.qcow2 is a qcow2 whose clusters are split in subclusters (extended_l2), which this page does not write: convert it with qemu-img convert -O qcow2 first.",
    ],
    // A VDI's own field gives its sectors' size: the sentence names the VDI.
    [
      "a VDI of 4096-byte sectors",
      "sectors.vdi",
      () => {
        const image = diskImageOf("sectors.vdi", "vdi");
        const bytes = fs.readFileSync(image);
        bytes.writeUInt32LE(4096, 0x168);
        fs.writeFileSync(image, bytes);
        return image;
      },
      "sectors.vdi is a VDI whose sectors are 4096 bytes, not 512.",
    ],
    [
      "a VMDK's descriptor alone",
      "alone.vmdk",
      () => diskImageOf("alone.vmdk", "vmdk", ["-o", "subformat=monolithicFlat"]),
      "alone.vmdk is the descriptor of a VMDK (monolithicFlat) whose disk lies in alone-flat.vmdk: choose it with the descriptor.",
    ],
  ].map(([what, , make, says]) => ({ what, make, runs: [], says })),
  {
    what: "a setup disk's compressed set, chosen loose",
    make: () =>
      Object.keys(compressed(upper(ega))).map((name) => path.join(folderWith("setup", compressed(upper(ega))), name)),
    runs: [["mkvesa800e"]],
  },
  {
    what: "a setup floppy whose set is compressed",
    make: () => floppy("setup.img", 1440, { ...compressed(upper(ega)), ...others }),
    runs: [["mkvesa800e", "setup.img: the root folder"]],
    image: "setup-vesa800.img",
    volumes: () => [[0, { ...compressed(upper(ega)), ...others }, egaOnConsole.files]],
  },
  // Windows 3.1's setup disks spread the set over several floppies: chosen
  // together, the set is put together on the disk that holds the driver.
  {
    what: "a set spread over three setup floppies, chosen together",
    make: () => {
      const set = compressed(upper(ega));
      return [
        ["disk1.img", "EGAHIRES.DR_", others],
        ["disk2.img", "EGAHIRES.GR_", {}],
        ["disk3.img", "CGA.LG_", {}],
      ].map(([name, piece, extra]) => floppy(name, 1440, { [piece]: set[piece], ...extra }));
    },
    runs: [["mkvesa800e", "disk1.img: the root folder"]],
    containers: 3,
    notes: [
      "EGAHIRES.GR_ for the set in disk1.img: the root folder is taken from disk2.img: the root folder, a disk chosen with it.",
      "CGA.LG_ for the set in disk1.img: the root folder is taken from disk3.img: the root folder, a disk chosen with it.",
    ],
    othersSay: [
      "No driver set in disk2.img: its EGAHIRES.GR_ went into the set in disk1.img: the root folder.",
      "No driver set in disk3.img: its CGA.LG_ went into the set in disk1.img: the root folder.",
    ],
    image: "disk1-vesa800.img",
    volumes: () => [[0, { "EGAHIRES.DR_": compressed(upper(ega))["EGAHIRES.DR_"], ...others }, egaOnConsole.files]],
  },
  {
    what: "a set whose piece answers on two of the floppies chosen with it",
    make: () =>
      [
        ["one.img", upper(without(ega, "egahires.grb"))],
        ["two.img", { "EGAHIRES.GRB": upper(ega)["EGAHIRES.GRB"] }],
        ["three.img", { "OLD/EGAHIRES.GRB": upper(ega)["EGAHIRES.GRB"] }],
      ].map(([name, files]) => floppy(name, 1440, files)),
    runs: [],
    containers: 3,
    notes: [
      "2 files on the disks chosen with one.img: the root folder answer to egahires.grb (two.img: the root folder, three.img: \\OLD): " +
        "which one is meant cannot be told, so that set is not converted.",
    ],
  },
  {
    what: "a zip of a compressed set",
    make: () => storedZip("setup.zip", Object.entries(inFolder("disk1", compressed(upper(ega))))),
    runs: [["mkvesa800e", "setup.zip: disk1"]],
    image: "setup-vesa800.zip",
    bundle: "disk1",
  },
  {
    what: "a compressed driver cut short",
    make: () => {
      const set = compressed(upper(ega));
      set["EGAHIRES.DR_"] = set["EGAHIRES.DR_"].subarray(0, 3000);
      return Object.keys(set).map((name) => path.join(folderWith("cut-setup", set), name));
    },
    runs: [],
    status: "Nothing was converted: EGAHIRES.DR_ cannot be expanded: its compressed data ends early.",
  },
  {
    what: "a folder chosen, the set two folders down and a setup floppy beside it",
    make: () => {
      const chosen = folderWith("pick", {});
      folderWith("pick/WINDOWS/SYSTEM", { ...upper(ega), "VGA.DRV": Buffer.from("another driver") });
      folderWith("pick/DISKS", {});
      fs.renameSync(
        floppy("disk2.img", 1440, { ...setIn("DRIVERS"), ...others }),
        path.join(chosen, "DISKS", "disk2.img"),
      );
      return chosen;
    },
    how: "folder",
    original: path.join(work, "pick", "DISKS", "disk2.img"),
    runs: [
      ["mkvesa800e", "pick/WINDOWS/SYSTEM"],
      ["mkvesa800e", "disk2.img: \\DRIVERS"],
    ],
    says: "disk2-vesa800.img: disk2.img with the new files written into \\DRIVERS.",
    image: "disk2-vesa800.img",
    volumes: () => [[0, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)]],
  },
  {
    what: "a folder chosen holding a raw image named .raw, one with no extension, and a .bin that is no image",
    make: () => {
      const chosen = folderWith("raws", { "OLDSTUFF.BIN": Buffer.alloc(4096, 0x42) });
      fs.renameSync(floppy("win31.raw", 1440, { ...setIn("DRIVERS"), ...others }), path.join(chosen, "win31.raw"));
      fs.renameSync(floppy("harddisk", 1440, { ...setIn("WINDOWS"), ...others }), path.join(chosen, "harddisk"));
      return chosen;
    },
    how: "folder",
    original: path.join(work, "raws", "harddisk"),
    runs: [
      ["mkvesa800e", "harddisk: \\WINDOWS"],
      ["mkvesa800e", "win31.raw: \\DRIVERS"],
    ],
    says: "harddisk-vesa800: harddisk with the new files written into \\WINDOWS.",
    image: "harddisk-vesa800",
    volumes: () => [[0, { ...setIn("WINDOWS"), ...others }, inFolder("WINDOWS", egaOnConsole.files)]],
    containers: 2,
    otherSays: "win31-vesa800.raw: win31.raw with the new files written into \\DRIVERS.",
  },
  {
    what: "a folder chosen holding two machines, each with a disk.img",
    make: () => {
      const chosen = folderWith("two-machines", {});
      for (const machine of ["A", "B"]) {
        folderWith(`two-machines/${machine}`, {});
        fs.renameSync(
          floppy("disk.img", 1440, { ...setIn(machine === "A" ? "DRIVERS" : "WINDOWS"), ...others }),
          path.join(chosen, machine, "disk.img"),
        );
      }
      return chosen;
    },
    how: "folder",
    original: path.join(work, "two-machines", "A", "disk.img"),
    runs: [
      ["mkvesa800e", "two-machines/A/disk.img: \\DRIVERS"],
      ["mkvesa800e", "two-machines/B/disk.img: \\WINDOWS"],
    ],
    says: "two-machines-A-disk-vesa800.img: two-machines/A/disk.img with the new files written into \\DRIVERS.",
    image: "two-machines-A-disk-vesa800.img",
    volumes: () => [[0, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)]],
    containers: 2,
    otherSays: "two-machines-B-disk-vesa800.img: two-machines/B/disk.img with the new files written into \\WINDOWS.",
  },
  {
    what: "a folder dropped with the set inside, compressed, and a file beside it",
    make: () => ({
      "notes.txt": Buffer.from("a note"),
      drop: { SETUP: { DISK1: compressed(upper(ega)), "README.TXT": Buffer.from("read me") } },
    }),
    how: "drop",
    runs: [["mkvesa800e", "drop/SETUP/DISK1"]],
  },
  {
    what: "a floppy whose EGAHIRES.DRV is not the driver: nothing written into it",
    make: () =>
      egaFloppy("notdriver.img", {
        "DRIVERS/EGAHIRES.DRV": Buffer.from(Array.from({ length: 20000 }, (_, k) => (k * 40503) >>> 8)),
      }),
    runs: [["mkvesa800e", "notdriver.img: \\DRIVERS"]],
    runSays:
      /^EGAHIRES\.DRV is not the driver this program converts \(its description is not in it\): \d+ of 49 patterns applied\.$/,
    notes: [
      "notdriver.img: \\DRIVERS: EGAHIRES.DRV is not the driver mkvesa800e converts, so its files are not written into the image.",
    ],
    says: "Nothing is written into notdriver.img: no run made a driver from its files.",
  },
  {
    what: "a floppy whose driver holds its description but not every pattern: written, with a note",
    make: () =>
      egaFloppy("partial.img", {
        "DRIVERS/EGAHIRES.DRV": Buffer.from("EGA (more than 64K) with Enhanced Color Display", "latin1"),
      }),
    runs: [["mkvesa800e", "partial.img: \\DRIVERS"]],
    runSays: /^1 of 49 patterns applied: 48 were not found; the new driver may not work\. All three files written\.$/,
    notes: [
      "mkvesa800e in partial.img: \\DRIVERS did not find every pattern; its files are written, but the new driver may not work.",
    ],
    says: "partial-vesa800.img: partial.img with the new files written into \\DRIVERS.",
    image: "partial-vesa800.img",
    volumes: () => {
      const driver = Buffer.from("EGA (more than 64K) with Enhanced Color Display", "latin1");
      const made = consoleRun(
        hostBuild,
        "mkvesa800e",
        folderWith("partial-console", { ...ega, "egahires.drv": driver }),
      );
      return [[0, { ...setIn("DRIVERS"), ...others, "DRIVERS/EGAHIRES.DRV": driver }, inFolder("DRIVERS", made.files)]];
    },
  },
  {
    what: "a 3 GiB hard disk, one FAT32 partition, the set in \\DRIVERS\\VIDEO",
    make: () =>
      hardDisk("big.img", 3 * 2 * MB, "label: dos\nstart=2048, type=c\n", [
        [2048, 3 * 2 * MB - 2048, 32, { ...setIn("DRIVERS/VIDEO"), ...others }],
      ]),
    runs: [["mkvesa800e", "big.img: partition 1: \\DRIVERS\\VIDEO"]],
    image: "big-vesa800.img",
    volumes: [[2048 * SECTOR, { ...setIn("DRIVERS/VIDEO"), ...others }, inFolder("DRIVERS/VIDEO", egaOnConsole.files)]],
  },
  {
    what: "an extended partition whose first table lies in partition 1's free clusters",
    make: () =>
      handPartitioned(
        "ebr.img",
        65536,
        {
          0: [
            [6, 2048, 32768],
            [5, 30000, 35536],
          ],
          30000: [[6, 6000, 20000]],
        },
        [
          [2048, 32768, 16, { ...setIn("DRIVERS"), ...others }],
          [36000, 20000, 16, { "GAMES/SAVE.DAT": Buffer.alloc(5000, 0x33) }],
        ],
      ),
    runs: [["mkvesa800e", "ebr.img: partition 1: \\DRIVERS"]],
    says: `Nothing is written into ebr.img: partition 1 and the table of the extended partition overlap at sector 30000. ${TAKE}`,
  },
  {
    what: "a logical drive that lies outside its extended partition",
    make: () =>
      handPartitioned(
        "outside.img",
        40960,
        {
          0: [
            [6, 2048, 16384],
            [5, 18432, 8192],
          ],
          18432: [[6, 10240, 8192]],
        },
        [
          [2048, 16384, 12, {}],
          [28672, 8192, 12, { ...setIn("DRIVERS"), ...others }],
        ],
      ),
    runs: [["mkvesa800e", "outside.img: partition 5: \\DRIVERS"]],
    says: `Nothing is written into outside.img: partition 5 lies outside the extended partition. ${TAKE}`,
  },
  ...[
    [
      "twoblocks.vhd",
      "its table gives two blocks one place in the file",
      (p, free) =>
        p.setBlock(
          free,
          p.blocks.find((b) => b !== UNALLOCATED),
        ),
      /^block \d+ of the VHD and block \d+ of the VHD overlap at sector \d+ of the file$/,
    ],
    [
      "intable.vhd",
      "its table points a block into the table itself",
      (p, free) => p.setBlock(free, p.table / SECTOR),
      /^the VHD's block table and block \d+ of the VHD overlap at sector \d+ of the file$/,
    ],
    [
      "checksum.vhd",
      "its header's checksum is wrong",
      (p) => {
        p.bytes[p.header + 900] ^= 1;
      },
      /^its header is damaged \(its checksum is wrong\)$/,
    ],
    [
      "copy.vhd",
      "the copy of its footer at its start disagrees with the footer",
      (p) => {
        p.bytes[30] ^= 1;
      },
      /^its footer and the copy of it at its start differ$/,
    ],
  ].map(([name, what, damage, why]) => ({
    what: `a dynamic VHD: ${what}`,
    make: () => {
      const vhd = vhdOf(name, "dynamic");
      const parts = vhdParts(vhd);
      damage(
        parts,
        parts.blocks.findIndex((b, k) => b === UNALLOCATED && k > 0),
      );
      parts.save();
      return vhd;
    },
    runs: [["mkvesa800e", `${name}: partition 1: \\DRIVERS`]],
    says: new RegExp(
      `^Nothing is written into ${name.replace(".", "\\.")}: ${why.source.slice(1, -1)}\\. Take the files of each run below instead\\.$`,
    ),
  })),
  {
    what: "a stale file whose long name is vesa800e.drv and whose 8.3 name is VESA80~1.DRV",
    make: () => {
      const image = egaFloppy("longname.img");
      withLongName(image, 0, "DRIVERS", "vesa800e.drvx", "vesa800e.drv", Buffer.alloc(700, 0xee));
      return image;
    },
    runs: [["mkvesa800e", "longname.img: \\DRIVERS"]],
    image: "longname-vesa800.img",
    volumes: [[0, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)]],
    then: (saved) => {
      const listed = run("mdir", ["-i", saved, "::/DRIVERS"]).toString();
      check(
        /^VESA800E DRV /m.test(listed) && !listed.includes("VESA80~1"),
        `a stale long name: the folder lists\n${listed}`,
      );
    },
  },
  {
    what: "EGAHIRES.DRV beside another file whose long name is egahires.drv",
    make: () => {
      const image = egaFloppy("twonames.img");
      withLongName(image, 0, "DRIVERS", "egahires.drvx", "egahires.drv", sample["ibmps250.drv"]);
      return image;
    },
    runs: [],
    notes: [
      "2 files in \\DRIVERS of twonames.img answer to egahires.drv: which one is meant cannot be told, so that set is not converted.",
    ],
    says: "Nothing is written into twonames.img: no run wrote all three files.",
  },
  ...[
    [16, 4085],
    [32, 65525],
  ].map(([fat, clusters]) => ({
    what: `FAT${fat} with exactly ${clusters} clusters`,
    make: () => exactClusters(`fat${fat}edge.img`, fat, clusters, { ...setIn("DRIVERS"), ...others }),
    runs: [["mkvesa800e", `fat${fat}edge.img: \\DRIVERS`]],
    image: `fat${fat}edge-vesa800.img`,
    volumes: [[0, { ...setIn("DRIVERS"), ...others }, inFolder("DRIVERS", egaOnConsole.files)]],
  })),
  {
    what: "a FAT32 layout with only 60000 clusters",
    make: () => exactClusters("fewclusters.img", 32, 60000, {}),
    runs: [],
    says: "fewclusters.img cannot be read: it is laid out as FAT32 but has only 60000 clusters, so DOS and Windows take it for FAT16 and cannot read it.",
  },
  {
    what: "a zip whose end record counts 2 entries where its central directory holds 4",
    make: () => storedZip("count.zip", [...Object.entries(ega), ["README.TXT", others["README.TXT"]]], 2),
    runs: [],
    says: "count.zip is damaged: its end record counts 2 entries, but its central directory holds 4.",
  },
  ...[
    ["dot.zip", "x/./egahires.drv"],
    ["slashes.zip", "x//egahires.drv"],
    ["mixed.zip", "x/.//egahires.drv"],
  ].map(([name, twin]) => ({
    what: `x/egahires.drv beside ${twin}`,
    make: () => storedZip(name, [...Object.entries(inFolder("x", ega)), [twin, sample["ibmps250.drv"]]]),
    runs: [],
    notes: [
      `Two files in ${name} x are named egahires.drv: which one is meant cannot be told, so that set is not converted.`,
    ],
    says: `Nothing in ${name} was converted.`,
  })),
  {
    what: "EGAHIRES.DRV and egahires.drv chosen together, from two folders",
    make: () => [
      ...Object.keys(ega).map((f) => path.join(folderWith("lower-set", ega), f)),
      path.join(folderWith("upper-driver", { "EGAHIRES.DRV": ega["egahires.drv"] }), "EGAHIRES.DRV"),
    ],
    runs: [],
    status: "Two of these files are named egahires.drv: choose the files of one driver set, from one folder.",
  },
];

// In Chromium the folder rows are also picked with the directory picker
// (given the folder's handle), which must show what the input shows.
const session = await openPage(webBuild, undefined, engine, can("directoryHandles") ? { beforeLoad: stubPicker } : {});
const outline = ({ runs, containers }) => ({
  runs: runs.map((r) => [r.program, r.where, r.summary, r.links.map((l) => l.name)]),
  containers: containers.map((c) => [c.name, c.notes, c.summary, c.links.map((l) => l.name)]),
});
try {
  for (const row of rows) {
    if (row.how === "folder" && !can("folderUpload")) {
      skip(row.what, "folderUpload");
      continue;
    }
    await named(row.what, async () => {
      const made = row.make();
      const input = row.original ?? (Array.isArray(made) ? made[0] : made);
      const asText = (tree) =>
        Object.fromEntries(
          Object.entries(tree).map(([name, value]) => [
            name,
            Buffer.isBuffer(value) ? value.toString("base64") : asText(value),
          ]),
        );
      const shown =
        row.how === "folder"
          ? await session.chooseFolder(made)
          : row.how === "drop"
            ? await session.dropEntries(asText(made))
            : await session.choose(...[made].flat());
      const { runs, containers } = shown;
      const what = row.what;
      const container = containers[0] ?? { notes: [], summary: "", links: [] };
      check(
        containers.length === (row.containers ?? containers.length),
        `${what}: ${containers.length} containers shown`,
      );
      if (row.otherSays)
        check(containers[1]?.summary === row.otherSays, `${what}: the second says "${containers[1]?.summary}"`);
      if (row.othersSay) {
        const said = containers.slice(1).map((c) => c.summary);
        check(
          JSON.stringify(said) === JSON.stringify(row.othersSay),
          `${what}: the others say ${JSON.stringify(said)}`,
        );
      }
      check(
        JSON.stringify(runs.map((r) => [r.program, r.where])) ===
          JSON.stringify(row.runs.map(([p, w]) => [p, w ?? ""])),
        `${what}: ran ${JSON.stringify(runs.map((r) => [r.program, r.where]))}`,
      );
      for (const r of runs) {
        check(
          (row.runSays ?? /all three files written\.$/).test(r.summary),
          `${what}: ${r.program} says "${r.summary}"`,
        );
        for (const link of r.links.filter((l) => !l.name.endsWith(".ZIP") && !row.runSays)) {
          check(
            egaOnConsole.files[link.name]?.equals(await session.fetched(link.href)),
            `${what}: ${link.name} is not the console's`,
          );
        }
      }
      if (row.status) check(shown.status === row.status, `${what}: status "${shown.status}"`);
      if (row.notes)
        check(
          JSON.stringify(container.notes) === JSON.stringify(row.notes),
          `${what}: notes ${JSON.stringify(container.notes)}`,
        );
      if (row.says instanceof RegExp) check(row.says.test(container.summary), `${what}: says "${container.summary}"`);
      else if (row.says !== undefined) check(container.summary === row.says, `${what}: says "${container.summary}"`);
      const offered = container.links.map((l) => l.name);
      const expected = row.images ?? (row.image ? [row.image] : []);
      check(JSON.stringify(offered) === JSON.stringify(expected), `${what}: offers ${JSON.stringify(offered)}`);
      if (expected.length > 0 && expected.every((name) => offered.includes(name)))
        await checkImageGivenBack(row, input, what);
      report(
        `${what}: ${[...runs.map((r) => `${r.program} in ${r.where}`), ...container.notes, container.summary].join(" | ")}`,
      );
      if (row.how === "folder" && can("directoryHandles")) {
        await session.reload();
        const picked = await session.pickFolder(made);
        check(
          JSON.stringify(outline(picked)) === JSON.stringify(outline(shown)),
          `${what}: picked with the directory picker, it shows ${JSON.stringify(outline(picked))}`,
        );
      }
      if (/\.(img|vhd|vhdx|vdi|vmdk|qcow2|zip|jsdos)$/.test(input)) fs.rmSync(input, { force: true });
    });
  }
} finally {
  await session.browser.close();
}
await finish(`${rows.length} rows`, session.requests, session.pageUrl);

async function checkImageGivenBack(row, input, what) {
  // A copy in several files (a VMDK's descriptor and its extents) is saved
  // into one folder, the extents it keeps as they were beside them.
  const names = row.images ?? [row.image];
  let saved = null;
  for (const [k, name] of names.entries()) {
    const one = await session.download(name, k > 0);
    if (!check(one !== null, `${what}: ${name} could not be saved`)) return;
    saved ??= one;
  }
  row.before?.();
  if (row.bundle !== undefined) {
    checkBundle(input, saved, row.bundle, what);
    fs.rmSync(saved, { force: true });
    return;
  }
  let disk = saved;
  let inputDisk = input;
  if (row.format) {
    if (row.grows) check(fs.statSync(saved).size > fs.statSync(input).size, `${what}: no block was appended`);
    if (row.grows)
      check(vhdChangedOnlyItsBlocks(input, saved), `${what}: the VHD's own structures changed beyond its new blocks`);
    if (row.bothFooters) {
      const bytes = fs.readFileSync(saved);
      check(
        bytes.subarray(0, 8).toString("latin1") === "conectix" &&
          bytes.subarray(0, SECTOR).equals(bytes.subarray(bytes.length - SECTOR)),
        `${what}: the copy's footers differ, or one is missing`,
      );
    }
    if (row.format === "vpc") run("qemu-img", ["info", saved]);
    else if (row.parent === undefined) {
      const checked = spawnSync("qemu-img", ["check", "-f", row.format, saved], { encoding: "utf8" });
      check(checked.status === 0, `${what}: qemu-img check: ${checked.stdout}${checked.stderr}`);
    }
    // Every snapshot, applied to the copy and to the input, holds what it held.
    for (const name of row.snapshots ?? []) {
      const [was, now] = [input, saved].map((file) => {
        const scratch = `${file}.${name}`;
        fs.copyFileSync(file, scratch);
        run("qemu-img", ["snapshot", "-a", name, scratch]);
        return scratch;
      });
      const compared = spawnSync("qemu-img", ["compare", "-f", row.format, "-F", row.format, was, now], {
        encoding: "utf8",
      });
      check(compared.status === 0, `${what}: snapshot ${name}: qemu-img compare: ${compared.stdout}${compared.stderr}`);
      for (const file of [was, now]) fs.rmSync(file, { force: true });
    }
    disk = `${saved}.raw`;
    inputDisk = `${input}.raw`;
    if (row.parent !== undefined) {
      const parent = path.join(work, row.parent);
      fs.writeFileSync(disk, vhdChainDisk(saved, parent));
      fs.writeFileSync(inputDisk, vhdChainDisk(input, parent));
    } else {
      run("qemu-img", ["convert", "-f", row.format, "-O", "raw", saved, disk]);
      run("qemu-img", ["convert", "-f", row.format, "-O", "raw", input, inputDisk]);
    }
  } else {
    check(fs.statSync(saved).size === fs.statSync(input).size, `${what}: the image changed its size`);
  }
  const volumes = typeof row.volumes === "function" ? row.volumes() : row.volumes;
  const given = volumes.map(([offset, , made]) => givenSectors(disk, offset, made));
  const unexplained = changedSectors(inputDisk, disk).filter((s) => !given.some((g) => g(s)));
  check(
    unexplained.length === 0,
    `${what}: sectors ${unexplained.slice(0, 5).join(", ")} changed, which the new files were not given`,
  );
  for (const [offset, unchanged, made] of volumes) {
    const volume = `${disk}@@${offset}`;
    expectOnVolume(volume, unchanged, what, "changed");
    expectOnVolume(volume, made, what, "is not the console's");
    // fsck.fat reads a file system from its first byte: the volume alone, sparse.
    const alone = path.join(work, "volume-alone");
    fs.rmSync(alone, { force: true });
    run("dd", [
      `if=${disk}`,
      `of=${alone}`,
      "bs=1M",
      "iflag=skip_bytes",
      `skip=${offset}`,
      "conv=sparse",
      "status=none",
    ]);
    check(fsckClean(alone), `${what}: fsck.fat -n fails on the volume at ${offset}`);
    fs.rmSync(alone, { force: true });
  }
  row.then?.(saved);
  fs.rmSync(saved, { force: true });
  if (disk !== saved) fs.rmSync(disk, { force: true });
  if (inputDisk !== input) fs.rmSync(inputDisk, { force: true });
}

// A zip given back: it tests whole, and unpacked by unzip it is the chosen
// zip unpacked with the console's files in the very folder the set's
// driver unpacks to, in place of any of their names there. Where `folder`
// is given, its entries' names are checked too: every entry but the new
// files' names in `folder` unpacks as it did, and the new files are the
// console's.
function checkBundle(input, saved, folder, what) {
  check(spawnSync("unzip", ["-tq", saved]).status === 0, `${what}: unzip -t fails on the copy`);
  const was = unpackedTree(input);
  const unpacked = unpackedTree(saved);
  const driver = [...was.keys()].find((file) =>
    ["egahires.drv", "egahires.dr_"].includes(path.basename(file).toLowerCase()),
  );
  const expected = new Map(
    [...was].filter(
      ([file]) =>
        path.dirname(file) !== path.dirname(driver) ||
        !Object.keys(egaOnConsole.files).includes(path.basename(file).toUpperCase()),
    ),
  );
  for (const [name, bytes] of Object.entries(egaOnConsole.files))
    expected.set(path.join(path.dirname(driver), name), bytes);
  const wrong = [...new Set([...expected.keys(), ...unpacked.keys()])].filter(
    (file) => !unpacked.has(file) || !expected.get(file)?.equals(unpacked.get(file)),
  );
  check(wrong.length === 0, `${what}: unpacked, the copy differs at ${wrong.slice(0, 5).join(", ")}`);
  // Each new entry spelled as the set's driver is: its folder's bytes, and
  // the UTF-8 flag where the driver has it, as Python and Explorer read it.
  const records = centralRecords(saved);
  const driverRecord = records.find((r) =>
    ["egahires.drv", "egahires.dr_"].includes(r.name.toString("latin1").split("/").at(-1).toLowerCase()),
  );
  const prefix = driverRecord.name.subarray(0, driverRecord.name.lastIndexOf(0x2f) + 1);
  for (const name of Object.keys(egaOnConsole.files)) {
    const record = records.find((r) => r.name.equals(Buffer.concat([prefix, Buffer.from(name)])));
    check(
      record !== undefined && (record.flags & 0x800) === (driverRecord.flags & 0x800),
      `${what}: ${name} is not named as the set's driver is (${record ? `flags ${record.flags}` : "no such entry"})`,
    );
  }
  // As Python's zipfile reads it, a second reader that decodes each name
  // by its flag: every entry tests whole, the kept ones as they were, the
  // new ones the console's, beside the driver.
  const python = (file) =>
    new Map(JSON.parse(run("python3", ["-c", PYTHON_ZIP_ENTRIES, file], { maxBuffer: 1 << 30 }).toString()));
  const before = python(input);
  const after = python(saved);
  const driverName = [...before.keys()].find((name) =>
    ["egahires.drv", "egahires.dr_"].includes(name.split("/").at(-1).toLowerCase()),
  );
  const besideDriver = driverName.slice(0, driverName.lastIndexOf("/") + 1);
  const pythonExpected = new Map(
    [...before].filter(
      ([name]) =>
        !(
          name.startsWith(besideDriver) &&
          Object.keys(egaOnConsole.files).includes(name.slice(besideDriver.length).toUpperCase())
        ),
    ),
  );
  for (const [name, bytes] of Object.entries(egaOnConsole.files))
    pythonExpected.set(besideDriver + name, createHash("sha256").update(bytes).digest("hex"));
  const pythonWrong = [...new Set([...pythonExpected.keys(), ...after.keys()])].filter(
    (name) => pythonExpected.get(name) !== after.get(name),
  );
  check(
    pythonWrong.length === 0,
    `${what}: as Python reads it, the copy differs at ${pythonWrong.slice(0, 5).join(", ")}`,
  );
  if (folder === null) return;
  const names = (file) => run("unzip", ["-Z1", file]).toString().split("\n").filter(Boolean);
  const inFolderNamed = (name) => (folder === "" ? name : `${folder}/${name}`);
  const made = Object.keys(egaOnConsole.files).map(inFolderNamed);
  const kept = names(input).filter((name) => !made.some((m) => m.toLowerCase() === name.toLowerCase()));
  const now = names(saved);
  check(JSON.stringify(now) === JSON.stringify([...kept, ...made]), `${what}: the copy holds ${JSON.stringify(now)}`);
  for (const name of kept.filter((n) => !n.endsWith("/"))) {
    check(
      run("unzip", ["-p", saved, name]).equals(run("unzip", ["-p", input, name])),
      `${what}: ${name} unpacks otherwise`,
    );
  }
  for (const [name, bytes] of Object.entries(egaOnConsole.files)) {
    check(run("unzip", ["-p", saved, inFolderNamed(name)]).equals(bytes), `${what}: ${name} is not the console's`);
  }
}

// A zip's central records, each { name (its bytes), flags }, found from
// its end record (and zip64's, where its fields overflow).
function centralRecords(file) {
  const bytes = fs.readFileSync(file);
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  let at = bytes.readUInt32LE(end + 16);
  if (at === 0xffffffff) at = Number(bytes.readBigUInt64LE(Number(bytes.readBigUInt64LE(end - 12)) + 48));
  const records = [];
  while (bytes.readUInt32LE(at) === 0x02014b50) {
    const nameLength = bytes.readUInt16LE(at + 28);
    records.push({ name: bytes.subarray(at + 46, at + 46 + nameLength), flags: bytes.readUInt16LE(at + 8) });
    at += 46 + nameLength + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
  }
  return records;
}

// Every file a zip unpacks to with unzip, by its path (its bytes as
// Latin-1, whatever encoding unzip gave the names).
function unpackedTree(file) {
  const folder = fs.mkdtempSync(path.join(work, "unzipped-"));
  run("unzip", ["-qq", "-o", file, "-d", folder]);
  const files = new Map();
  const walk = (at) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true, encoding: "buffer" })) {
      const place = Buffer.concat([at, Buffer.from("/"), entry.name]);
      if (entry.isDirectory()) walk(place);
      else files.set(place.subarray(folder.length + 1).toString("latin1"), fs.readFileSync(place));
    }
  };
  walk(Buffer.from(folder));
  fs.rmSync(folder, { recursive: true, force: true });
  return files;
}

// The sectors in which two files of one size differ.
function changedSectors(a, b) {
  const changed = [];
  const step = 16 * MB;
  const one = fs.openSync(a);
  const two = fs.openSync(b);
  const left = Buffer.alloc(step);
  const right = Buffer.alloc(step);
  for (let at = 0; ; at += step) {
    const got = fs.readSync(one, left, 0, step, at);
    fs.readSync(two, right, 0, step, at);
    if (got === 0) break;
    if (left.subarray(0, got).equals(right.subarray(0, got))) continue;
    for (let k = 0; k < got; k += SECTOR) {
      if (!left.subarray(k, k + SECTOR).equals(right.subarray(k, k + SECTOR))) changed.push((at + k) / SECTOR);
    }
  }
  fs.closeSync(one);
  fs.closeSync(two);
  return changed;
}

// Whether a sector of the disk belongs to what the new files (`made`:
// their paths) were given on the volume at byte `offset`, as this test
// reads the volume written: the FATs, FSInfo, the folder's clusters and
// the new files' own.
function givenSectors(disk, offset, made) {
  const first = offset / SECTOR;
  const boot = Buffer.alloc(SECTOR);
  const fd = fs.openSync(disk);
  fs.readSync(fd, boot, 0, SECTOR, offset);
  fs.closeSync(fd);
  const reserved = boot.readUInt16LE(14);
  const fatSectors = boot.readUInt16LE(22) || boot.readUInt32LE(36);
  const rootStart = reserved + boot[16] * fatSectors;
  const dataStart = rootStart + Math.ceil((boot.readUInt16LE(17) * 32) / SECTOR);
  const volume = `${disk}@@${offset}`;
  const paths = [...new Set(Object.keys(made).flatMap((file) => [file, path.posix.dirname(file)]))];
  const inRoot = paths.includes(".");
  const clusters = new Set(paths.filter((file) => file !== ".").flatMap((file) => clustersOf(volume, file)));
  return (s) => {
    const r = s - first;
    if (r < 0) return false;
    if (r >= reserved && r < rootStart) return true;
    if (boot.readUInt16LE(22) === 0 && r === boot.readUInt16LE(48)) return true;
    if (r < dataStart) return r >= rootStart && inRoot;
    return clusters.has(Math.floor((r - dataStart) / boot[13]) + 2);
  };
}

// A dynamic VHD given back: its footer, the footer's copy and its header
// as they were, its block table changed only where a block was not yet
// allocated.
function vhdChangedOnlyItsBlocks(input, saved) {
  const was = vhdParts(input);
  const now = vhdParts(saved);
  const tail = (p) => p.bytes.subarray(p.bytes.length - SECTOR);
  if (!tail(was).equals(tail(now)) || !was.bytes.subarray(0, SECTOR).equals(now.bytes.subarray(0, SECTOR)))
    return false;
  if (!was.bytes.subarray(was.header, was.header + 1024).equals(now.bytes.subarray(now.header, now.header + 1024)))
    return false;
  return was.blocks.every((b, k) => b === now.blocks[k] || b === UNALLOCATED);
}
