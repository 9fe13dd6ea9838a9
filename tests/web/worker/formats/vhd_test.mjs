// VHDs: a block written anew, damaged tables, a differencing child with its parent.
//
//   node tests/web/worker/formats/vhd_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../../memory_blob.mjs";
import fs from "node:fs";
import path from "node:path";
import { containerOf } from "../../../../web/worker/formats/containers.js";
import { blobOfParts } from "../../../../web/worker/bytes/sectors.js";
import { vhdChecksum, vhdContainer } from "../../../../web/worker/formats/vhd.js";
import { baseContainer } from "../../../../web/worker/multi_file.js";
import { sortSelection } from "../../../../web/worker/sort_selection.js";
import { diskImageOf, dynamicVhdOf, vhdChainDisk, others } from "../../fixtures.mjs";
import {
  check,
  expectOnVolume,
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
import { SECTOR, readerOf, words, childWritten } from "../support.mjs";

// A dynamic VHD written into a block it had not allocated: the copy reads
// back through its own table, and qemu-img reads it as the same disk.
await named("A dynamic VHD written into a block it had not allocated", async () => {
  const raw = path.join(work, "disk.raw");
  const vhd = path.join(work, "disk.vhd");
  fs.writeFileSync(raw, Buffer.alloc(8 << 20));
  fs.writeFileSync(raw, Buffer.from("first block"), { flag: "r+" });
  run("qemu-img", ["convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic", raw, vhd]);
  const bytes = fs.readFileSync(vhd);
  check(
    vhdChecksum(bytes.subarray(bytes.length - 512)) === bytes.readUInt32BE(bytes.length - 512 + 64),
    "the footer's checksum",
  );
  const container = await vhdContainer(readerOf(bytes), bytes.length);
  check(container.unwritable === undefined, `a dynamic VHD made by qemu-img: ${container.unwritable}`);
  const sector = new Uint8Array(SECTOR).fill(0x5a);
  container.disk.write(3 << 20, sector);
  container.disk.write(0, sector);
  const copy = Buffer.from(await blobOfParts(new Blob([bytes]), await container.parts()).arrayBuffer());
  check(copy.length > bytes.length, "a dynamic VHD grows by the block it needed");
  const again = await vhdContainer(readerOf(copy), copy.length);
  check(again.unwritable === undefined, `the copy of a dynamic VHD: ${again.unwritable}`);
  check(Buffer.from(await again.disk.read(3 << 20, SECTOR)).equals(Buffer.from(sector)), "the new block reads back");
  fs.writeFileSync(path.join(work, "copy.vhd"), copy);
  run("qemu-img", ["convert", "-f", "vpc", "-O", "raw", path.join(work, "copy.vhd"), path.join(work, "copy.raw")]);
  const flat = fs.readFileSync(path.join(work, "copy.raw"));
  check(
    flat.subarray(3 << 20, (3 << 20) + SECTOR).equals(Buffer.from(sector)) &&
      flat.subarray(0, SECTOR).equals(Buffer.from(sector)) &&
      flat.subarray(SECTOR, 2 * SECTOR).equals(Buffer.alloc(SECTOR)),
    "qemu-img reads the copy as the disk written",
  );
});

// A small dynamic VHD whose tables are damaged, one way at a time: nothing
// may be written into it, and the words say why.
async function vhdDamageCases() {
  const raw = fs.readFileSync(
    floppy("vhd-floppy.img", 160, { ...inFolder("DRIVERS", upper(without(sample, "ibmps250.drv"))) }),
  );
  const whole = dynamicVhdOf(raw, 4096);
  const header = 512;
  const table = 1536;
  for (const [what, damage, says] of [
    ["whole", () => {}, undefined],
    [
      "two blocks in one place",
      (b) => b.writeUInt32BE(b.readUInt32BE(table), table + 4),
      "block 0 of the VHD and block 1 of the VHD overlap at sector 4 of the file",
    ],
    [
      "a block over the header",
      (b) => b.writeUInt32BE(1, table + 4),
      "the VHD's header and block 1 of the VHD overlap at sector 1 of the file",
    ],
    [
      "a header whose checksum is wrong",
      (b) => {
        b[header + 900] ^= 1;
      },
      "its header is damaged (its checksum is wrong)",
    ],
    [
      "a footer copy that disagrees",
      (b) => {
        b[30] ^= 1;
      },
      "its footer and the copy of it at its start differ",
    ],
  ]) {
    const bytes = Buffer.from(whole);
    damage(bytes);
    const container = await vhdContainer(readerOf(bytes), bytes.length);
    check(
      container.failure === undefined && words(container.unwritable) === says,
      `a dynamic VHD, ${what}: ${words(container.unwritable ?? container.failure)}`,
    );
  }
  // A block in the room between the header and the table overlaps
  // nothing, and lies where no block may.
  const roomy = dynamicVhdOf(raw, 4096, 9);
  roomy.writeUInt32BE(3, 1536 + 9 * SECTOR + 4);
  check(
    words((await vhdContainer(readerOf(roomy), roomy.length)).unwritable) ===
      "block 1 of the VHD lies before the end of its header and block table",
    "a dynamic VHD with a block between its header and its table",
  );
}

await named("A small dynamic VHD whose tables are damaged", vhdDamageCases);

// A differencing VHD over its parent, the parent chosen with it: the copy
// is a new child over the same parent, which libvhdi (the format's own
// reader, in Debian) reads over the parent as the child's disk with the
// new files; the parent is not converted on its own. Alone, or over a disk
// of its parent's name that is another, the child names its parent.
async function vhdChildCases() {
  const targets = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"].map((name, k) => ({
    name,
    bytes: new Uint8Array(5000 * (k + 1)).map((_, j) => (j * 3 + k) & 0xff),
  }));
  const made = diskImageOf("vhd-chain.img", "raw", [], 16);
  const parentRaw = fs.readFileSync(made);
  const volume = `${made}@@${2048 * SECTOR}`;
  run("mdel", ["-i", volume, "::/README.TXT"]);
  const note = Buffer.alloc(3000, 0x6e);
  fs.writeFileSync(path.join(work, "NOTE.TXT"), note);
  run("mcopy", ["-o", "-i", volume, path.join(work, "NOTE.TXT"), "::/NOTE.TXT"]);
  const childRaw = fs.readFileSync(made);
  const parentBytes = dynamicVhdOf(parentRaw, 65536);
  const childBytes = dynamicVhdOf(childRaw, 65536, 0, { parent: parentBytes, name: "win31.vhd" });
  const [parent, child, copy] = ["win31.vhd", "win31-child.vhd", "win31-child-vesa800.vhd"].map((name) =>
    path.join(work, name),
  );
  fs.writeFileSync(parent, parentBytes);
  fs.writeFileSync(child, childBytes);
  check(vhdChainDisk(child, parent).equals(childRaw), "the child made reads otherwise over its parent");

  const parentFile = new File([parentBytes], "win31.vhd");
  const childFile = new File([childBytes], "win31-child.vhd");
  const copyBytes = await childWritten("vhd", parentFile, childFile, targets, "child");
  if (copyBytes === null) return;
  fs.writeFileSync(copy, copyBytes);
  // The copy names the same parent: its footer and its header are the child's.
  check(
    copyBytes.subarray(0, 3 * SECTOR).equals(childBytes.subarray(0, 3 * SECTOR)) &&
      copyBytes.subarray(-SECTOR).equals(childBytes.subarray(-SECTOR)),
    "the child's copy: its footer or header changed",
  );
  const copyRaw = vhdChainDisk(copy, parent);
  fs.writeFileSync(`${copy}.raw`, copyRaw);
  check(
    copyRaw.subarray(0, 2048 * SECTOR).equals(childRaw.subarray(0, 2048 * SECTOR)),
    "the child's copy: the disk outside its volume changed",
  );
  const copyVolume = `${copy}.raw@@${2048 * SECTOR}`;
  check(
    !run("mdir", ["-b", "-i", copyVolume, "::/"]).toString().includes("README.TXT"),
    "the child's copy: the file the child deleted is back",
  );
  expectOnVolume(
    copyVolume,
    {
      "NOTE.TXT": note,
      "DRIVERS/OTHER.DAT": others["DRIVERS/OTHER.DAT"],
      ...Object.fromEntries(targets.map((t) => [`DRIVERS/${t.name}`, Buffer.from(t.bytes)])),
    },
    "the child's copy",
    "reads back otherwise",
  );
  const alone = path.join(work, "child-volume");
  run("dd", [`if=${copy}.raw`, `of=${alone}`, "bs=1M", "iflag=skip_bytes", `skip=${2048 * SECTOR}`, "status=none"]);
  check(fsckClean(alone), "the child's copy: fsck.fat -n fails on its volume");

  // A grandchild, every link chosen, reads through the whole chain.
  run("mdel", ["-i", volume, "::/NOTE.TXT"]);
  const grandRaw = fs.readFileSync(made);
  const grandBytes = dynamicVhdOf(grandRaw, 65536, 0, { parent: childBytes, name: "win31-child.vhd", disk: childRaw });
  const grandFile = new File([grandBytes], "win31-grandchild.vhd");
  const chain = await sortSelection([grandFile, parentFile, childFile]);
  const grandBacking = await baseContainer(childFile, chain.companions);
  const grand = await containerOf("vhd", readerOf(grandBytes), grandBytes.length, grandBacking);
  check(
    chain.containers.length === 1 &&
      chain.containers[0] === grandFile &&
      !grand.failure &&
      Buffer.from(await grand.disk.read(0, grandRaw.length)).equals(grandRaw),
    `a grandchild over its chain: ${words(grand.failure)}`,
  );

  // Alone, and over another disk of its parent's name, it names its parent.
  const single = await containerOf("vhd", readerOf(childBytes), childBytes.length);
  check(
    words(single.failure) === "a differencing VHD over win31.vhd, which needs its parent: choose win31.vhd with it",
    `a child alone: ${words(single.failure)}`,
  );
  const other = dynamicVhdOf(childRaw, 65536);
  const overOther = await containerOf(
    "vhd",
    readerOf(childBytes),
    childBytes.length,
    await containerOf("vhd", readerOf(other), other.length),
  );
  check(
    words(overOther.failure) ===
      "a differencing VHD over win31.vhd, chosen with a disk of that name that is not the one it was made over: " +
        "choose the parent it was made over",
    `a child over another disk: ${words(overOther.failure)}`,
  );
  for (const file of [made, `${made}.raw`, parent, child, copy, `${copy}.raw`, alone]) fs.rmSync(file, { force: true });
}

await named("A differencing VHD with its parent, and alone", vhdChildCases);
