// A disk opened, written and proven at its edges, and reads that fail or come short.
//
//   node tests/web/worker/disk_copy/disk_copy_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../../memory_blob.mjs";
import fs from "node:fs";
import path from "node:path";
import { openDisk, writeDisk } from "../../../../web/worker/disk_copy/open_and_write.js";
import { proveCopy } from "../../../../web/worker/disk_copy/proof.js";
import { partsSize, readerOfParts } from "../../../../web/worker/bytes/sectors.js";
import { vhdChecksum } from "../../../../web/worker/formats/vhd.js";
import { convertSelection } from "../../../../web/worker/run_selection.js";
import { sortSelection } from "../../../../web/worker/sort_selection.js";
import { readPlan } from "../../read_plan.mjs";
import { say } from "../../../../web/shared/words.js";
import { hardDisk, others, setIn } from "../../fixtures.mjs";
import {
  check,
  fillVolume,
  named,
  floppy,
  fsckClean,
  inFolder,
  run,
  sample,
  upper,
  without,
  work,
} from "../../harness.mjs";
import { SECTOR, readerOf, words, NAMES_ON_DISK } from "../support.mjs";

// The door at its edges: the writer where a folder is full and where the
// files do not fit, and the proof against copies changed by hand where
// the new files were not given.
async function doorCases() {
  const names = NAMES_ON_DISK;
  const ega = upper(without(sample, "ibmps250.drv"));
  const targets = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"].map((name, k) => ({
    name,
    bytes: new Uint8Array(1500 * (k + 1)).fill(k + 1),
  }));
  const open = async (image, kind = "raw") => {
    const bytes = fs.readFileSync(image);
    return { bytes, opened: await openDisk(readerOf(bytes), path.basename(image), bytes.length, kind, names) };
  };
  const write = (opened, folder) =>
    writeDisk(opened.state, [{ volume: 0, path: folder, shown: folder, files: targets }], new Date(2026, 11, 24, 12));
  const copyOf = async (bytes, parts) => Buffer.from(await readerOfParts(readerOf(bytes), parts)(0, partsSize(parts)));

  for (const [what, make, folder, says] of [
    [
      "a folder whose one cluster is full grows by a cluster",
      () =>
        floppy("full-folder.img", 1440, {
          ...inFolder("DRIVERS", ega),
          ...Object.fromEntries(Array.from({ length: 11 }, (_, k) => [`DRIVERS/F${k}.DAT`, Buffer.from(`file ${k}`)])),
        }),
      "\\DRIVERS",
    ],
    // FAT12's entry of cluster 341 lies in two sectors of the FAT: the
    // new files' 18 clusters end there, so that only it changes the second.
    [
      "new chains that end in an entry in two sectors of the FAT",
      async () => {
        const image = floppy("across.img", 1440, inFolder("DRIVERS", ega));
        const { free, lastCluster } = (await open(image)).opened.state.readings[0];
        fillVolume(image, { "FILLER.DAT": Buffer.alloc((324 - (lastCluster + 1 - free)) * SECTOR, 0x46) });
        return image;
      },
      "\\DRIVERS",
    ],
    [
      "a full root folder of FAT12",
      () =>
        floppy("full-root.img", 720, {
          ...ega,
          ...Object.fromEntries(Array.from({ length: 109 }, (_, k) => [`F${k}.DAT`, Buffer.from(`file ${k}`)])),
        }),
      "",
      "The new files cannot be written: the root folder of full-root.img has no free entry. Take the files of each run below instead.",
    ],
    [
      "a volume without room for them",
      () => floppy("no-room.img", 360, { ...ega, "FILLER.DAT": Buffer.alloc(308 * 1024, 0x46) }),
      "",
      /^The new files do not fit on no-room\.img: they need 8\.8 KB, and [\d.]+ (KB|bytes?) (is|are) free there\. Make room on it .+, or take the files of each run below instead\.$/,
    ],
  ]) {
    const image = await make();
    const { bytes, opened } = await open(image);
    const back = await write(opened, folder);
    if (says === undefined) {
      if (!check(back.parts !== undefined, `${what}: ${words(back.failure)}`)) continue;
      const copy = path.join(work, `copy-${path.basename(image)}`);
      fs.writeFileSync(copy, await copyOf(bytes, back.parts));
      check(fsckClean(copy), `${what}: fsck.fat -n fails on the copy`);
      const listed = run("mdir", ["-i", copy, `::${folder.replaceAll("\\", "/")}`]).toString();
      check(
        targets.every((t) => listed.includes(t.name.replace(".", " ").padEnd(12, " ").slice(0, 8))),
        `${what}: ${listed}`,
      );
    } else {
      const said = words(back.failure);
      check(says instanceof RegExp ? says.test(said) : said === says, `${what}: says "${said}"`);
    }
  }

  // A proven copy of a floppy, then changed by hand, one sector at a time,
  // as a faulty writer would: each change outside what the new files were
  // given is named, and no copy is proven.
  {
    const image = floppy("proof.img", 1440, {
      ...inFolder("DRIVERS", ega),
      "README.TXT": Buffer.from("It stays.\r\n"),
    });
    // A lost cluster, marked in use in both FATs with no file to own it,
    // as a crash leaves one: the new files are not given it either.
    const lost = 2800;
    const lostAt = (k) => SECTOR + k * 9 * SECTOR + lost + (lost >> 1);
    {
      const raw = fs.readFileSync(image);
      for (let k = 0; k < 2; k++) raw.writeUInt16LE((raw.readUInt16LE(lostAt(k)) & 0xf000) | 0xfff, lostAt(k));
      fs.writeFileSync(image, raw);
    }
    const { bytes, opened } = await open(image);
    const back = await write(opened, "\\DRIVERS");
    const { state } = opened;
    const reading = state.readings[0];
    const grouped = [{ volume: 0, writes: [{ folder: "\\DRIVERS", files: targets }] }];
    check((await proveCopy(state, back.parts, grouped)) === null, "the proof of a copy as written");
    const copy = await copyOf(bytes, back.parts);
    const readme = reading.files.find((f) => f.name === "README.TXT").chain[0];
    const fatByte = (c) => reading.fatStart * SECTOR + c + (c >> 1);
    for (const [what, edit, says] of [
      [
        "a byte of README.TXT",
        (b) => {
          b[reading.clusterOffset(readme)] ^= 1;
        },
        /^sector \d+ of the disk \(\\README\.TXT\) changed, which the new files were not given$/,
      ],
      [
        "the boot sector",
        (b) => {
          b[3] ^= 1;
        },
        "sector 0 of the disk (its boot sector) changed, which the new files were not given",
      ],
      [
        "a free cluster no new file took",
        (b) => {
          b[reading.clusterOffset(reading.lastCluster)] = 1;
        },
        `sector ${reading.clusterOffset(reading.lastCluster) / SECTOR} of the disk (its cluster ${reading.lastCluster}, which no file owns) changed, which the new files were not given`,
      ],
      [
        "README.TXT's FAT entry, in both copies",
        (b) => {
          for (let k = 0; k < 2; k++) b[fatByte(readme) + k * reading.fatSectors * SECTOR] ^= 0x01;
        },
        /^sector \d+ of the disk \(its FAT copy 1\) changed, which the new files were not given$/,
      ],
      [
        "a lost cluster made free",
        (b) => {
          for (let k = 0; k < 2; k++) b.writeUInt16LE(b.readUInt16LE(lostAt(k)) & 0xf000, lostAt(k));
        },
        /^sector \d+ of the disk \(its FAT copy 1\) changed, which the new files were not given$/,
      ],
      [
        "the entry of a FAT's last cluster, which the new files did not take",
        (b) => {
          for (let k = 0; k < 2; k++) b[fatByte(reading.lastCluster) + k * reading.fatSectors * SECTOR] ^= 0x10;
        },
        /^sector \d+ of the disk \(its FAT copy 1\) changed, which the new files were not given$/,
      ],
      // The copy's FATs are read where they changed: copies that differ
      // there show.
      [
        "the entry of the last cluster in the second FAT copy only",
        (b) => {
          b[fatByte(reading.lastCluster) + reading.fatSectors * SECTOR] ^= 0x10;
        },
        "its 2 FAT copies differ",
      ],
    ]) {
      const changed = Buffer.from(copy);
      edit(changed);
      const said = words(await proveCopy(state, [{ at: 0, bytes: new Uint8Array(changed) }], grouped));
      check(
        said !== null && (says instanceof RegExp ? says.test(said) : said === says),
        `the proof against ${what}: "${said}"`,
      );
    }
    const moved = back.parts.map((p) => (p.bytes || p.from === 0 ? p : { ...p, from: p.from - SECTOR }));
    check(
      /^bytes \d+ to \d+ were taken from elsewhere in the file$/.test(words(await proveCopy(state, moved, grouped))),
      "the proof against a range of the file taken from elsewhere",
    );
  }

  // On FAT32 the copy's free count, made from the FAT read before and the
  // sectors that changed, is FSInfo's as the writer left it, and one
  // FSInfo gives otherwise is refused.
  {
    const sectors = 80 * 2048;
    const image = hardDisk("fat32.img", sectors, "label: dos\nstart=2048, type=c\n", [
      [2048, sectors - 2048, 32, { ...setIn("DRIVERS"), ...others }],
    ]);
    const { bytes, opened } = await open(image);
    const back = await write(opened, "\\DRIVERS");
    const { state } = opened;
    const reading = state.readings[0];
    const grouped = [{ volume: 0, writes: [{ folder: "\\DRIVERS", files: targets }] }];
    if (
      check(
        reading.bits === 32 && back.parts !== undefined && (await proveCopy(state, back.parts, grouped)) === null,
        `the proof of a FAT32 copy as written: ${words(back.failure)}`,
      )
    ) {
      const changed = Buffer.from(await copyOf(bytes, back.parts));
      const free = reading.offset + reading.fsInfoSector * SECTOR + 488;
      changed.writeUInt32LE(changed.readUInt32LE(free) + 1, free);
      const said = words(await proveCopy(state, [{ at: 0, bytes: new Uint8Array(changed) }], grouped));
      check(
        said === "its free cluster count is wrong in partition 1",
        `the proof against a free count one too many: "${said}"`,
      );
    }
  }

  // The same for a dynamic VHD: its header and a block table's entry for a
  // block it had are its own, never the new files'.
  {
    const vhd = path.join(work, "proof.vhd");
    const raw = path.join(work, "proof.raw");
    fs.rmSync(raw, { force: true });
    run("mformat", ["-C", "-f", "1440", "-i", raw, "::"]);
    fillVolume(raw, { ...inFolder("DRIVERS", ega), "README.TXT": Buffer.from("It stays.\r\n") });
    run("qemu-img", ["convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic", raw, vhd]);
    const { bytes, opened } = await open(vhd, "vhd");
    const back = await write(opened, "\\DRIVERS");
    const grouped = [{ volume: 0, writes: [{ folder: "\\DRIVERS", files: targets }] }];
    check(
      back.parts !== undefined && (await proveCopy(opened.state, back.parts, grouped)) === null,
      `a dynamic VHD's copy: ${back.failure}`,
    );
    const copy = await copyOf(bytes, back.parts);
    const header = Number(copy.readBigUInt64BE(copy.length - SECTOR + 16));
    const table = Number(copy.readBigUInt64BE(header + 16));
    const sealed = (b) => b.writeUInt32BE(vhdChecksum(b.subarray(header, header + 1024), 36), header + 36);
    for (const [what, edit, says] of [
      [
        "its header",
        (b) => {
          b[header + 900] ^= 1;
          sealed(b);
        },
        "the VHD's header changed",
      ],
      [
        "the table's entry for block 0",
        (b) => {
          b.writeUInt32BE(0, table);
        },
        "the copy of the VHD's footer and block 0 of the VHD overlap at sector 0 of the file",
      ],
    ]) {
      const changed = Buffer.from(copy);
      edit(changed);
      const said = words(await proveCopy(opened.state, [{ at: 0, bytes: new Uint8Array(changed) }], grouped));
      check(
        said !== null && (says instanceof RegExp ? says.test(said) : said === says),
        `the proof against a VHD's ${what}: "${said}"`,
      );
    }
  }
}

await named("The door at its edges", doorCases);

// A chosen disk whose reads fail or come short as the worker makes them,
// each read in turn: the container's words say it could not be read, and
// why, or (where that read did not matter) what the whole reading says;
// a fault of the page's own is named as one. Never a hang, never another
// answer.
async function readFaultCases() {
  const image = fs.readFileSync(
    hardDisk("reads.img", 8192, "label: dos\nstart=2048, type=1\n", [
      [2048, 6144, 12, { "KEEP.DAT": Buffer.alloc(5000, 0x4b) }],
    ]),
  );
  const answer = async (options) => {
    const plan = readPlan(options);
    try {
      const sorted = await sortSelection([plan.file(image, "reads.img")]);
      const parts = await convertSelection(sorted, () => {});
      return { said: say(parts[1].words), reads: plan.reads.length };
    } finally {
      plan.end();
    }
  };
  const clean = await answer({});
  check(
    clean.said === "No driver set in reads.img: no folder in it holds egahires.drv or ibmps250.drv." && clean.reads > 3,
    `a disk read whole: ${clean.said}`,
  );
  const unreadable = "reads.img could not be read: the browser could not read it (NotReadableError).";
  for (let k = 1; k <= clean.reads; k++) {
    const failed = await answer({ failFrom: k });
    check(
      failed.said === unreadable || (k === 1 && failed.said === clean.said),
      `reads failing from read ${k}: ${failed.said}`,
    );
    const cut = await answer({ shortAt: k });
    check(
      cut.said === clean.said ||
        /^reads\.img could not be read: the browser gave \d+ of the \d+ bytes asked for at byte \d+\.$/.test(cut.said),
      `read ${k} cut short: ${cut.said}`,
    );
  }
  // The reads that sort the selection, before the disk is opened, pass.
  const sorting = readPlan();
  await sortSelection([sorting.file(image, "reads.img")]);
  const fault = await answer({ faultFrom: sorting.reads.length + 1 });
  check(
    fault.said ===
      "reads.img could not be read: the page met a fault of its own (TypeError: the page's reader met a fault of its own).",
    `a fault of the page's own: ${fault.said}`,
  );
}

await named("A chosen disk whose reads fail or come short", readFaultCases);
