// Zips and COMPRESS's files: entry names, damaged records, expansion, a zip given back.
//
//   node tests/web/worker/archives/archives_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../../memory_blob.mjs";
import fs from "node:fs";
import path from "node:path";
import { entryPath, zipDirectory } from "../../../../web/worker/archives/archive.js";
import { openDisk } from "../../../../web/worker/disk_copy/open_and_write.js";
import { expandSzdd, expandedSet } from "../../../../web/worker/archives/szdd.js";
import { say } from "../../../../web/shared/words.js";
import { overlappingZip, storedZip, withLongName } from "../../fixtures.mjs";
import { bundleCopy } from "../../../../web/worker/archives/bundle.js";
import { check, named, floppy, inFolder, run, sample, upper, without, work } from "../../harness.mjs";
import { readerOf, words, NAMES_ON_DISK } from "../support.mjs";

// Zip entry names: the folder and name a set is matched by.
await named("Zip entry names", async () => {
  for (const [name, folder, file] of [
    ["egahires.drv", "", "egahires.drv"],
    ["/egahires.drv", "", "egahires.drv"],
    ["./backup/EGAHIRES.DRV", "backup", "EGAHIRES.DRV"],
    ["backup\\Drivers\\cga.lgo", "backup/Drivers", "cga.lgo"],
    ["//\\./x/cga.lgo", "x", "cga.lgo"],
    ["x/./egahires.drv", "x", "egahires.drv"],
    ["x//y/./cga.lgo", "x/y", "cga.lgo"],
  ]) {
    const found = entryPath(name);
    check(found.folder === folder && found.name === file, `${name}: ${JSON.stringify(found)}`);
  }
});

// A zip whose end record disagrees with its central directory, and two
// files of a disk's folder that answer to one name of the set.
await named(
  "A zip whose end record disagrees with its central directory, and two files of a disk's folder that answer to one name of the set",
  async () => {
    const entries = Object.entries(without(sample, "ibmps250.drv"));
    const zip = (count) =>
      Object.assign(new Blob([fs.readFileSync(storedZip("count.zip", entries, count))]), { name: "count.zip" });
    check((await zipDirectory(zip(entries.length))).failure === undefined, "a zip whose records agree");
    check(
      words((await zipDirectory(zip(2))).failure) ===
        "its end record counts 2 entries, but its central directory holds 3",
      "a zip whose end record says 2 of 3",
    );
    const image = floppy("twonames.img", 1440, inFolder("DRIVERS", upper(without(sample, "ibmps250.drv"))));
    withLongName(image, 0, "DRIVERS", "egahires.drvx", "egahires.drv", Buffer.alloc(100));
    const bytes = fs.readFileSync(image);
    const opened = await openDisk(readerOf(bytes), "twonames.img", bytes.length, "raw", NAMES_ON_DISK);
    check(
      opened.sets.length === 1 &&
        opened.sets[0].failure !== undefined &&
        say(opened.sets[0].failure) ===
          "2 files in \\DRIVERS of twonames.img answer to egahires.drv: which one is meant cannot be told, so that set is not converted.",
      `two files answering to egahires.drv: ${JSON.stringify(opened.sets)}`,
    );
  },
);

// COMPRESS's files, as mscompress writes them: each expands to the bytes
// it was made from, whatever they hold; a file cut short, or one whose
// header names another file, is refused.
function szddCases() {
  const random = Buffer.alloc(20000);
  for (let k = 0, x = 1; k < random.length; k++) random[k] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  const compress = (bytes) => {
    const file = path.join(work, "SZDD.DRV");
    fs.writeFileSync(file, bytes);
    run("mscompress", [file]);
    const packed = fs.readFileSync(`${file}_`);
    fs.rmSync(`${file}_`);
    return packed;
  };
  for (const [what, bytes] of [
    ["the sample driver", sample["egahires.drv"]],
    ["the sample logo", sample["cga.lgo"]],
    ["bytes that do not compress", random],
    ["spaces, which the window starts with", Buffer.alloc(9000, 0x20)],
    ["nothing", Buffer.alloc(0)],
  ]) {
    const back = expandSzdd(compress(bytes), 1 << 20);
    check(
      back.bytes !== undefined && Buffer.from(back.bytes).equals(bytes),
      `${what}: expands otherwise (${words(back.failure)})`,
    );
  }
  const packed = compress(sample["egahires.drv"]);
  const limit = 1 << 20;
  // The same data under a header that gives `fewer` bytes fewer; msexpand,
  // the reference, expands the data whole whatever the header gives.
  const shorter = (bytes, fewer) => {
    const changed = Buffer.from(bytes);
    changed.writeUInt32LE(changed.readUInt32LE(10) - fewer, 10);
    return changed;
  };
  const file = path.join(work, "LONGER.DR_");
  fs.writeFileSync(file, shorter(packed, 100));
  run("msexpand", [file]);
  const expandedByTool = fs.readdirSync(work).find((name) => name.startsWith("LONGER.") && !name.endsWith("_"));
  check(
    expandedByTool !== undefined && fs.readFileSync(path.join(work, expandedByTool)).equals(sample["egahires.drv"]),
    "msexpand expands a file whose header gives fewer bytes to its data whole",
  );
  for (const name of fs.readdirSync(work).filter((n) => n.toUpperCase().startsWith("LONGER.")))
    fs.rmSync(path.join(work, name));
  for (const [what, files, says] of [
    [
      "cut short",
      [{ name: "EGAHIRES.DR_", bytes: packed.subarray(0, packed.length - 100) }],
      "EGAHIRES.DR_ cannot be expanded: its compressed data ends early",
    ],
    [
      "with a header that gives 100 bytes fewer than its data, which msexpand expands whole",
      [{ name: "EGAHIRES.DR_", bytes: shorter(packed, 100) }],
      `EGAHIRES.DR_ cannot be expanded: its compressed data holds more than the ${sample["egahires.drv"].length - 100} bytes its header gives`,
    ],
    [
      "with a header that gives one byte more than its data",
      [{ name: "EGAHIRES.DR_", bytes: shorter(packed, -1) }],
      "EGAHIRES.DR_ cannot be expanded: its compressed data ends early",
    ],
    [
      "named for another letter",
      [{ name: "EGAHIRES.DR_", bytes: Buffer.concat([packed.subarray(0, 9), Buffer.from("X"), packed.subarray(10)]) }],
      "EGAHIRES.DR_ expands to a name ending in X, not to egahires.drv",
    ],
    [
      "not compressed at all",
      [{ name: "cga.lg_", bytes: sample["cga.lgo"] }],
      "cga.lg_ is not a file compressed by COMPRESS, so it cannot stand for cga.lgo",
    ],
  ]) {
    const back = expandedSet(files, ["egahires.drv", "egahires.grb", "cga.lgo"], limit);
    check(words(back.failure) === says, `${what}: says "${words(back.failure)}"`);
  }
  const named = Buffer.concat([packed.subarray(0, 9), Buffer.from("V"), packed.subarray(10)]);
  const back = expandedSet(
    [
      { name: "EGAHIRES.DR_", bytes: named },
      { name: "cga.lgo", bytes: sample["cga.lgo"] },
    ],
    ["egahires.drv", "egahires.grb", "cga.lgo"],
    limit,
  );
  check(
    JSON.stringify(back.files?.map((f) => f.name)) === JSON.stringify(["EGAHIRES.DRV", "cga.lgo"]) &&
      Buffer.from(back.files[0].bytes).equals(sample["egahires.drv"]),
    "a set with its driver compressed expands under the driver's name",
  );
}

await named("COMPRESS's files", szddCases);

// A zip given back: entries that overlap are damage, named with both; one
// in a folder named in UTF-8 under the flag gets its new files named so.
async function bundleCases() {
  const targets = [{ name: "VESA800E.DRV", bytes: new Uint8Array(2000).fill(0x61) }];
  const overlapping = fs.readFileSync(overlappingZip("overlap.zip", { "EGAHIRES.DRV": sample["egahires.drv"] }));
  const refused = await bundleCopy(
    new File([overlapping], "overlap.zip"),
    [{ folder: "", files: targets }],
    new Date(2026, 11, 24),
  );
  check(
    words(refused.failure) ===
      "The copy of overlap.zip is not offered: its entries OLDSTUFF.BIN and VESA800E.DRV overlap. " +
        "Take the files of each run below instead.",
    `entries that overlap: says "${words(refused.failure)}"`,
  );
  const flagged = fs.readFileSync(
    storedZip("flagged.zip", [["Драйверы/EGAHIRES.DRV", sample["egahires.drv"], { utf8: true }]]),
  );
  const back = await bundleCopy(
    new File([flagged], "flagged.zip"),
    [{ folder: "Драйверы", files: targets }],
    new Date(2026, 11, 24),
  );
  const copy = Buffer.from(await back.blob.arrayBuffer());
  const record = copy.lastIndexOf(Buffer.from("Драйверы/VESA800E.DRV")) - 46;
  check(
    record > 0 && copy.readUInt32LE(record) === 0x02014b50 && (copy.readUInt16LE(record + 8) & 0x800) !== 0,
    "a new file in a folder named in UTF-8 is not flagged as UTF-8",
  );
  // A stale target in the set's folder, of another case, is replaced; a
  // file of its name elsewhere, and every other file, stay.
  const stale = fs.readFileSync(
    storedZip("stale.zip", [
      ["WIN/SYSTEM/EGAHIRES.DRV", sample["egahires.drv"]],
      ["WIN/SYSTEM/vesa800e.drv", Buffer.from("old")],
      ["WIN/SYSTEM/OTHER.DAT", Buffer.from("other")],
      ["OLD/VESA800E.DRV", Buffer.from("kept")],
    ]),
  );
  const renewed = await bundleCopy(
    new File([stale], "stale.zip"),
    [{ folder: "WIN/SYSTEM", files: targets }],
    new Date(2026, 11, 24),
  );
  const listed = await zipDirectory(renewed.blob);
  const d = new DataView(listed.directory.buffer, listed.directory.byteOffset);
  const entryNames = listed.records.map((r) =>
    Buffer.from(listed.directory.subarray(r.at + 46, r.at + 46 + d.getUint16(r.at + 28, true))).toString(),
  );
  check(
    JSON.stringify(entryNames) ===
      JSON.stringify([
        "WIN/SYSTEM/EGAHIRES.DRV",
        "WIN/SYSTEM/OTHER.DAT",
        "OLD/VESA800E.DRV",
        "WIN/SYSTEM/VESA800E.DRV",
      ]),
    `a stale target of another case in the set's folder is replaced, and only there: ${entryNames.join(", ")}`,
  );
  for (const name of ["overlap.zip", "flagged.zip", "stale.zip"]) fs.rmSync(path.join(work, name), { force: true });
}

await named("A zip given back", bundleCases);
