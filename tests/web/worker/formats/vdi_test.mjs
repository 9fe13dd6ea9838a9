// Differencing VDIs, with their parents and alone.
//
//   node tests/web/worker/formats/vdi_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../../memory_blob.mjs";
import fs from "node:fs";
import path from "node:path";
import { blobOfParts } from "../../../../web/worker/bytes/sectors.js";
import { vhdChecksum, vhdContainer } from "../../../../web/worker/formats/vhd.js";
import { convertSelection } from "../../../../web/worker/run_selection.js";
import { sortSelection } from "../../../../web/worker/sort_selection.js";
import { say } from "../../../../web/shared/words.js";
import { dynamicVhdOf } from "../../fixtures.mjs";
import { check, named, floppy, inFolder, run, sample, upper, without, work } from "../../harness.mjs";
import { SECTOR, readerOf, words } from "../support.mjs";

// Differencing VDIs, whose chains this page reads but does not write:
// chosen with its parent, the child takes the parent with it, and neither
// is converted, the words saying what to do; alone, the child names its
// parent by its parent's UUID, as it names no file.
async function differencingCases() {
  const raw = fs.readFileSync(
    floppy("chain-floppy.img", 160, { ...inFolder("DRIVERS", upper(without(sample, "ibmps250.drv"))) }),
  );
  const vhdParent = dynamicVhdOf(raw, 4096);
  const vdiRaw = path.join(work, "chain.raw");
  fs.writeFileSync(vdiRaw, raw);
  const vdiParentFile = path.join(work, "chain.vdi");
  fs.rmSync(vdiParentFile, { force: true });
  run("qemu-img", ["convert", "-f", "raw", "-O", "vdi", vdiRaw, vdiParentFile]);
  const vdiParent = fs.readFileSync(vdiParentFile);
  const vdiChild = Buffer.from(vdiParent);
  // A differencing VDI: type 4, a creation UUID of its own, and its parent's in its link.
  vdiChild.writeUInt32LE(4, 0x4c);
  vdiChild[0x188] ^= 0xff;
  vdiParent.copy(vdiChild, 0x1a8, 0x188, 0x198);
  const uuid = [...vdiParent.subarray(0x188, 0x198)].map((b) => b.toString(16).padStart(2, "0"));
  const shownUuid = [
    uuid.slice(0, 4).reverse(),
    uuid.slice(4, 6).reverse(),
    uuid.slice(6, 8).reverse(),
    uuid.slice(8, 10),
    uuid.slice(10),
  ]
    .map((part) => part.join(""))
    .join("-");
  for (const [what, parent, child, withParent, alone] of [
    [
      "a differencing VDI",
      new File([vdiParent], "chain.vdi"),
      new File([vdiChild], "snapshot.vdi"),
      "snapshot.vdi is a differencing VDI (a snapshot) over chain.vdi, chosen with it; this page does not write into a chain " +
        "of VDIs: clone the snapshot into one disk first (VBoxManage clonemedium), and choose that.",
      `snapshot.vdi is a differencing VDI (a snapshot) over the VDI of UUID ${shownUuid}, which needs its parent: ` +
        "clone the snapshot into one disk first (VBoxManage clonemedium), and choose that.",
    ],
  ]) {
    const sorted = await sortSelection([parent, child]);
    const parts = await convertSelection(sorted, () => {});
    const shown = parts.slice(1).map((part) => [part.name, say(part.words), part.images]);
    check(
      JSON.stringify(shown) === JSON.stringify([[child.name, withParent, []]]),
      `${what} with its parent: ${JSON.stringify(shown)}`,
    );
    const single = await convertSelection(await sortSelection([child]), () => {});
    check(say(single[1]?.words ?? {}) === alone, `${what} alone: ${say(single[1]?.words ?? {})}`);
  }
  for (const file of [vdiRaw, vdiParentFile]) fs.rmSync(file, { force: true });

  // A dynamic VHD whose footer at its end is gone, its copy at its start
  // whole: read through the copy, as qemu reads it, and given back with
  // both, in the last sector where nothing else holds it, after the file
  // where the file was cut short.
  const zeroed = Buffer.from(vhdParent).fill(0, vhdParent.length - SECTOR);
  const cut = vhdParent.subarray(0, vhdParent.length - SECTOR);
  for (const [what, bytes] of [
    ["zeroed", zeroed],
    ["cut", cut],
  ]) {
    const container = await vhdContainer(readerOf(bytes), bytes.length);
    const copy = container.failure
      ? Buffer.alloc(0)
      : Buffer.from(await blobOfParts(new Blob([bytes]), await container.parts()).arrayBuffer());
    check(
      copy.equals(vhdParent),
      `a VHD without its end footer (${what}): ${words(container.failure ?? {})}, ${copy.length} bytes`,
    );
  }
  // A copy at its start that calls it fixed, which keeps no copy, tells nothing of where its disk ends.
  const fixedCopy = Buffer.from(zeroed);
  fixedCopy.writeUInt32BE(2, 60);
  fixedCopy.writeUInt32BE(vhdChecksum(fixedCopy.subarray(0, SECTOR)), 64);
  const refused = await vhdContainer(readerOf(fixedCopy), fixedCopy.length);
  check(
    words(refused.failure) ===
      "a VHD whose footer at its end is missing, and whose copy of it at its start " +
        "calls it a fixed disk, which keeps no such copy: this page cannot tell where its disk ends",
    `a VHD without its end footer, its copy fixed: ${words(refused.failure)}`,
  );

  // A qcow2 whose data lies in a file of its own: chosen with it, neither
  // is converted, and no raw copy of the data file is offered as its disk.
  const dataFile = path.join(work, "data.raw");
  const external = path.join(work, "external.qcow2");
  for (const file of [dataFile, external]) fs.rmSync(file, { force: true });
  fs.writeFileSync(dataFile, raw);
  run(
    "qemu-img",
    ["create", "-q", "-f", "qcow2", "-o", `data_file=data.raw,data_file_raw=on`, "external.qcow2", String(raw.length)],
    { cwd: work },
  );
  const says =
    "external.qcow2 is a qcow2 whose disk's data lies in another file, data.raw (an external data file), which this page " +
    "does not read: make it one file first (qemu-img convert -O qcow2), and choose that.";
  const both = await convertSelection(
    await sortSelection([
      new File([fs.readFileSync(external)], "external.qcow2"),
      new File([fs.readFileSync(dataFile)], "data.raw"),
    ]),
    () => {},
  );
  const bothShown = both.slice(1).map((part) => [part.name, say(part.words), part.images]);
  check(
    JSON.stringify(bothShown) === JSON.stringify([["external.qcow2", says, []]]),
    `a qcow2 with its data file: ${JSON.stringify(bothShown)}`,
  );
  const externalAlone = await convertSelection(
    await sortSelection([new File([fs.readFileSync(external)], "external.qcow2")]),
    () => {},
  );
  check(
    say(externalAlone[1]?.words ?? {}) === says,
    `a qcow2 without its data file: ${say(externalAlone[1]?.words ?? {})}`,
  );
  for (const file of [dataFile, external]) fs.rmSync(file, { force: true });

  // Archives of forms the page does not open, known by their bytes.
  for (const [name, head, form] of [
    ["drivers.7z", [0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c], "7-Zip archive"],
    ["drivers.rar", [0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00], "RAR archive"],
    ["drivers.tar.gz", [0x1f, 0x8b, 0x08], "gzip file (a .tar.gz, say)"],
    ["DRIVERS.ARJ", [0x60, 0xea, 0x26], "ARJ archive"],
    ["DRIVERS.LZH", [0x20, 0x00, ...Buffer.from("-lh5-")], "LHA archive (.lzh)"],
  ]) {
    const sorted = await sortSelection([new File([Uint8Array.from([...head, ...new Array(600).fill(0)])], name)]);
    check(
      say(sorted.failure ?? {}) ===
        `Nothing to convert: ${name} is a ${form}, which this page does not open. ` +
          "Unpack it and choose the files, or pack them as a .zip and choose that.",
      `${name}: ${say(sorted.failure ?? {})}`,
    );
  }
}

await named("Differencing VDIs, with their parents and alone", differencingCases);
