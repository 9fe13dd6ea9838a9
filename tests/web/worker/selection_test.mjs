// Disks of several files paired by place.
//
//   node tests/web/worker/selection_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../memory_blob.mjs";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { containerOf } from "../../../web/worker/formats/containers.js";
import { baseContainer, placeNamed } from "../../../web/worker/multi_file.js";
import { sortSelection, wantedFiles } from "../../../web/worker/sort_selection.js";
import { say } from "../../../web/shared/words.js";
import { diskImageOf, storedZip } from "../fixtures.mjs";
import { check, named, run, work } from "../harness.mjs";
import { readerOf, words } from "./support.mjs";

// Disks of several files paired by place: two machines in one folder
// chosen, each overlay laid over the base its own header names from its
// own folder, each descriptor over its own extent; two images of one name
// given back under names of their places.
async function pairingCases() {
  const top = path.join(work, "machines");
  const made = {};
  const qemu = (folder, ...args) => {
    fs.mkdirSync(path.join(top, folder), { recursive: true });
    run("qemu-img", args, { cwd: path.join(top, folder) });
  };
  for (const machine of ["A", "B"]) {
    qemu(machine, "create", "-q", "-f", "qcow2", "base.qcow2", "1M");
    qemu(machine, "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", "top.qcow2");
    qemu(`${machine}/snap`, "create", "-q", "-f", "qcow2", "-b", "../base.qcow2", "-F", "qcow2", "later.qcow2");
    qemu(machine, "create", "-q", "-f", "vmdk", "-o", "subformat=monolithicFlat", "disk.vmdk", "1M");
  }
  const chosen = [];
  const paths = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(path.join(top, folder), { withFileTypes: true })) {
      const place = folder === "" ? entry.name : `${folder}/${entry.name}`;
      if (entry.isDirectory()) walk(place);
      else {
        made[place] = new File([fs.readFileSync(path.join(top, place))], entry.name);
        chosen.push(made[place]);
        paths.push(`machines/${place}`);
      }
    }
  };
  walk("");
  const sorted = await sortSelection(chosen, paths);
  for (const machine of ["A", "B"]) {
    check(
      sorted.companions.get(made[`${machine}/top.qcow2`])?.base === made[`${machine}/base.qcow2`],
      `${machine}'s overlay is laid over its own base`,
    );
    check(
      sorted.companions.get(made[`${machine}/snap/later.qcow2`])?.base === made[`${machine}/base.qcow2`],
      `${machine}'s overlay one folder down is laid over the base its "../" names`,
    );
    check(
      sorted.companions.get(made[`${machine}/disk.vmdk`])?.joined !== undefined &&
        sorted.companions.get(made[`${machine}/disk.vmdk`])?.files[0] === made[`${machine}/disk-flat.vmdk`],
      `${machine}'s descriptor is read with its own extent`,
    );
  }
  // Handed over as the page hands a folder, with other files beside: only
  // the files the worker names, sorted as the whole selection is.
  const others = Array.from({ length: 50 }, (_, k) => new File(["text"], `NOTE${k}.TXT`));
  const everything = [...others, ...chosen];
  const everyPath = [...others.map((file) => `machines/${file.name}`), ...paths];
  const wanted = wantedFiles(
    everything.map((file) => file.name),
    everyPath,
  );
  const handed = await sortSelection(
    wanted.map((k) => everything[k]),
    wanted.map((k) => everyPath[k]),
  );
  check(
    wanted.length === chosen.length &&
      JSON.stringify(handed.containers.map((file) => handed.named.copy(file))) ===
        JSON.stringify(sorted.containers.map((file) => sorted.named.copy(file))),
    `a folder handed over by name: ${wanted.length} files`,
  );
  const none = await sortSelection([], [], { first: ["NOTE0.TXT", "NOTE1.TXT", "NOTE2.TXT"], count: 50 });
  check(
    none.failure !== undefined &&
      say(none.failure).startsWith("Nothing to convert in NOTE0.TXT, NOTE1.TXT, NOTE2.TXT and 47 more files:"),
    `a folder with nothing to hand over: ${none.failure && say(none.failure)}`,
  );
  const copies = sorted.containers.map((file) => sorted.named.copy(file)).sort();
  check(
    JSON.stringify(copies) ===
      JSON.stringify(
        [
          "machines-A-disk-vesa800.vmdk",
          "machines-A-snap-later-vesa800.qcow2",
          "machines-A-top-vesa800.qcow2",
          "machines-B-disk-vesa800.vmdk",
          "machines-B-snap-later-vesa800.qcow2",
          "machines-B-top-vesa800.qcow2",
        ].sort(),
      ),
    `two machines' copies are named after their places: ${JSON.stringify(copies)}`,
  );
  // A VMDK split in sparse extents, chosen with them: the descriptor alone
  // is answered, with how to make one disk of it.
  const split = path.join(top, "split");
  fs.mkdirSync(split, { recursive: true });
  run("qemu-img", ["create", "-q", "-f", "vmdk", "-o", "subformat=twoGbMaxExtentSparse", "split.vmdk", "3G"], {
    cwd: split,
  });
  const splitFiles = fs
    .readdirSync(split)
    .sort()
    .map((name) => new File([fs.readFileSync(path.join(split, name))], name));
  const splitSorted = await sortSelection(splitFiles);
  check(
    JSON.stringify(splitSorted.containers.map((f) => f.name)) === JSON.stringify(["split.vmdk"]) &&
      splitFiles.length === 3,
    `a VMDK in sparse extents, chosen with them: converts ${JSON.stringify(splitSorted.containers.map((f) => f.name))}`,
  );
  const descriptor = splitFiles.find((f) => f.name === "split.vmdk");
  const head = new Uint8Array(await descriptor.arrayBuffer());
  check(
    words((await containerOf("vmdk-descriptor", readerOf(head), head.length)).failure) ===
      "the descriptor of a VMDK (twoGbMaxExtentSparse) kept in extents of a kind this page does not read: convert it with qemu-img convert -O vmdk first",
    "a VMDK in sparse extents: its words say how to convert it",
  );
  for (const [from, named, place] of [
    ["A/top.qcow2", "base.qcow2", "A/base.qcow2"],
    ["A/top.qcow2", "./base.qcow2", "A/base.qcow2"],
    ["A/s/top.qcow2", "../base.qcow2", "A/base.qcow2"],
    ["top.qcow2", "../base.qcow2", null],
    ["A/top.qcow2", "/home/someone/vm/base.qcow2", "A/base.qcow2"],
    ["A/top.vmdk", "C:\\VMs\\disk-flat.vmdk", "A/disk-flat.vmdk"],
  ])
    check(placeNamed(from, named) === place, `${named} named from ${from} is at ${placeNamed(from, named)}`);
  // A base that is no disk, and a chain of overlays that comes back to
  // where it began, are said in whole sentences.
  const zipBase = new File([fs.readFileSync(storedZip("base.zip", [["x.txt", Buffer.from("x")]]))], "base.zip");
  const loopTop = new File([fs.readFileSync(diskImageOf("loop.qcow2", "qcow2", [], 16))], "loop.qcow2");
  for (const [base, companions, says] of [
    [
      zipBase,
      new Map(),
      "top.qcow2 cannot be read through its base base.zip: base.zip is no disk an overlay can be laid over.",
    ],
    [
      loopTop,
      new Map([[loopTop, { files: [loopTop], base: loopTop }]]),
      "top.qcow2 cannot be read through its base loop.qcow2: loop.qcow2 is a disk laid over itself, through a chain of overlays.",
    ],
  ]) {
    const why = (await baseContainer(base, companions)).failure;
    const sentence = say({ code: "base-unreadable", facts: { name: "top.qcow2", base: base.name, why } });
    check(sentence === says, `a base of an overlay that cannot be read: ${sentence}`);
  }
  fs.rmSync(top, { recursive: true, force: true });

  // An overlay read only over a base of the format its header names, as
  // QEMU reads it: one that names a qcow2 base, chosen with a raw one, is
  // refused, as qemu-img refuses it; one that names a raw base is read.
  const base = diskImageOf("base.img", "raw", [], 16);
  const baseBytes = fs.readFileSync(base);
  const rawBase = await containerOf("raw", readerOf(baseBytes), baseBytes.length);
  for (const [format, says] of [
    [
      "qcow2",
      "a qcow2 overlay that names its base base.img as qcow2, but the base.img chosen is a raw disk: choose the base it was made on",
    ],
    ["raw", undefined],
  ]) {
    const overlay = path.join(work, "top.qcow2");
    fs.rmSync(overlay, { force: true });
    run("qemu-img", ["create", "-q", "-f", "qcow2", "-u", "-b", "base.img", "-F", format, "top.qcow2", "16M"], {
      cwd: work,
    });
    const qemuOpens = spawnSync("qemu-img", ["info", "--backing-chain", overlay]).status === 0;
    check(
      qemuOpens === (says === undefined),
      `an overlay naming a ${format} base over a raw one: qemu-img opens it: ${qemuOpens}`,
    );
    const bytes = fs.readFileSync(overlay);
    const container = await containerOf("qcow2", readerOf(bytes), bytes.length, rawBase);
    check(
      words(container.failure) === says,
      `an overlay naming a ${format} base over a raw one: says "${words(container.failure)}"`,
    );
    fs.rmSync(overlay, { force: true });
  }
  for (const file of [base, `${base}.raw`]) fs.rmSync(file, { force: true });
}

await named("Disks of several files paired by place", pairingCases);
