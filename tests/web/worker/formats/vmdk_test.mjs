// VMDKs: a snapshot with its parent, damaged stream grains, a flat descriptor given back.
//
//   node tests/web/worker/formats/vmdk_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../../memory_blob.mjs";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { openDisk } from "../../../../web/worker/disk_copy/open_and_write.js";
import { containerOf } from "../../../../web/worker/formats/containers.js";
import { sortSelection } from "../../../../web/worker/sort_selection.js";
import { diskImageOf, others } from "../../fixtures.mjs";
import { check, expectOnVolume, fillVolume, named, fsckClean, run, work } from "../../harness.mjs";
import { SECTOR, readerOf, words, childWritten } from "../support.mjs";

// A VMDK snapshot (a delta, as qemu-img and VMware make one) over its
// parent, its own changes since (a file deleted, one changed) in its
// grains: chosen with its parent, the parent is taken as its companion,
// never converted alone, and the snapshot is written over it, the copy
// passing qemu-img check, reading back through qemu-img as the snapshot's
// disk with the new files, under a new CID and its parent's CID kept.
// Chosen alone, it names its parent.
async function snapshotCases() {
  const targets = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"].map((name, k) => ({
    name,
    bytes: new Uint8Array(5000 * (k + 1)).map((_, j) => (j * 5 + k) & 0xff),
  }));
  // The snapshot changes only the root folder, so that the set's folder,
  // where the new files' entries go, is the parent's.
  const parent = diskImageOf("parent.vmdk", "vmdk", [], 16);
  fillVolume(`${parent}.raw@@${2048 * SECTOR}`, { "NOTE.TXT": Buffer.alloc(3000, 0x6e) });
  run("qemu-img", ["convert", "-f", "raw", "-O", "vmdk", `${parent}.raw`, parent]);
  const parentRaw = fs.readFileSync(`${parent}.raw`);
  const changed = path.join(work, "changed.raw");
  fs.copyFileSync(`${parent}.raw`, changed);
  const volume = `${changed}@@${2048 * SECTOR}`;
  run("mdel", ["-i", volume, "::/README.TXT"]);
  const otherNow = Buffer.alloc(3000, 0x61);
  fs.writeFileSync(path.join(work, "NOTE.TXT"), otherNow);
  run("mcopy", ["-o", "-i", volume, path.join(work, "NOTE.TXT"), "::/NOTE.TXT"]);
  const child = path.join(work, "parent-000001.vmdk");
  fs.rmSync(child, { force: true });
  run("qemu-img", ["create", "-q", "-f", "vmdk", "-b", "parent.vmdk", "-F", "vmdk", "parent-000001.vmdk"], {
    cwd: work,
  });
  const now = fs.readFileSync(changed);
  const chunk = path.join(work, "chunk");
  for (let at = 0; at < now.length; at += 65536) {
    if (now.subarray(at, at + 65536).equals(parentRaw.subarray(at, at + 65536))) continue;
    fs.writeFileSync(chunk, now.subarray(at, at + 65536));
    run("qemu-io", ["-f", "vmdk", "-c", `write -q -s ${chunk} ${at} 65536`, child]);
  }
  run("qemu-img", ["convert", "-f", "vmdk", "-O", "raw", child, `${child}.raw`]);
  check(fs.readFileSync(`${child}.raw`).equals(now), "the snapshot made reads as the disk changed");

  const parentBytes = fs.readFileSync(parent);
  const childBytes = fs.readFileSync(child);
  const parentFile = new File([parentBytes], "parent.vmdk");
  const childFile = new File([childBytes], "parent-000001.vmdk");
  const copy = path.join(work, "parent-000001-vesa800.vmdk");
  const copyBytes = await childWritten("vmdk", parentFile, childFile, targets, "snapshot");
  if (copyBytes === null) return;
  fs.writeFileSync(copy, copyBytes);
  const checked = spawnSync("qemu-img", ["check", "-f", "vmdk", copy], { encoding: "utf8" });
  check(checked.status === 0, `the snapshot's copy: qemu-img check: ${checked.stdout}${checked.stderr}`);
  run("qemu-img", ["convert", "-f", "vmdk", "-O", "raw", copy, `${copy}.raw`]);
  const copyRaw = fs.readFileSync(`${copy}.raw`);
  check(
    copyRaw.subarray(0, 2048 * SECTOR).equals(now.subarray(0, 2048 * SECTOR)),
    "the snapshot's copy: the disk outside its volume changed",
  );
  const copyVolume = `${copy}.raw@@${2048 * SECTOR}`;
  const listed = run("mdir", ["-b", "-i", copyVolume, "::/", "::/DRIVERS"]).toString();
  check(!listed.includes("README.TXT"), "the snapshot's copy: the file deleted in the snapshot is back");
  expectOnVolume(
    copyVolume,
    {
      "NOTE.TXT": otherNow,
      "DRIVERS/OTHER.DAT": others["DRIVERS/OTHER.DAT"],
      ...Object.fromEntries(targets.map((t) => [`DRIVERS/${t.name}`, Buffer.from(t.bytes)])),
    },
    "the snapshot's copy",
    "reads back otherwise",
  );
  const alone = path.join(work, "snapshot-volume");
  run("dd", [`if=${copy}.raw`, `of=${alone}`, "bs=1M", "iflag=skip_bytes", `skip=${2048 * SECTOR}`, "status=none"]);
  check(fsckClean(alone), "the snapshot's copy: fsck.fat -n fails on its volume");
  fs.rmSync(alone);
  // CIDs are hex numbers, written without leading zeros.
  const cidOf = (bytes) => parseInt(/^CID=([0-9a-f]{1,8})$/m.exec(bytes.toString("latin1", 512, 512 * 21))?.[1], 16);
  const parentCidOf = (bytes) =>
    parseInt(/^parentCID=([0-9a-f]{1,8})$/m.exec(bytes.toString("latin1", 512, 512 * 21))?.[1], 16);
  check(
    !Number.isNaN(cidOf(copyBytes)) &&
      cidOf(copyBytes) !== cidOf(childBytes) &&
      parentCidOf(copyBytes) === cidOf(parentBytes),
    `the snapshot's copy: CID ${cidOf(copyBytes)} (was ${cidOf(childBytes)}), parentCID ${parentCidOf(copyBytes)} (the parent's ${cidOf(parentBytes)})`,
  );

  // A parent changed since the snapshot was made, as its CID says.
  const stale = Buffer.from(parentBytes);
  const cidAt = stale.indexOf("CID=", 512, "latin1") + 4;
  stale[cidAt] = stale[cidAt] === 0x31 ? 0x32 : 0x31;
  const staleBacking = await containerOf("vmdk", readerOf(stale), stale.length);
  const overStale = await containerOf("vmdk", readerOf(childBytes), childBytes.length, staleBacking);
  check(
    words(overStale.failure) ===
      "a VMDK snapshot whose parent parent.vmdk was changed since the snapshot was made, as its CID says",
    `a snapshot over a parent changed since: ${words(overStale.failure)}`,
  );
  // Alone, it names its parent.
  const single = await containerOf("vmdk", readerOf(childBytes), childBytes.length);
  check(
    words(single.failure) ===
      "a VMDK snapshot (a delta) over parent.vmdk, which needs its parent: choose parent.vmdk with it",
    `a snapshot alone: ${words(single.failure)}`,
  );
  for (const file of [parent, `${parent}.raw`, changed, child, `${child}.raw`, copy, `${copy}.raw`, chunk])
    fs.rmSync(file, { force: true });
}

await named("A VMDK snapshot with its parent, and alone", snapshotCases);

// A stream-optimized VMDK whose grains are damaged in ways the inflater
// alone does not see, each refused as qemu-img refuses it: a grain whose
// stream's checksum is wrong, and one that inflates 512 bytes short.
async function streamCases() {
  const names = { setNames: ["egahires.drv", "egahires.grb", "cga.lgo"], drivers: ["egahires.drv"] };
  const made = diskImageOf("stream.vmdk", "vmdk", ["-o", "subformat=streamOptimized"], 16);
  const bytes = fs.readFileSync(made);
  // The grains in the order the stream holds them: { at, sector, length }.
  const grains = [];
  for (let at = Number(bytes.readBigUInt64LE(64)) * SECTOR; at < bytes.length;) {
    const length = bytes.readUInt32LE(at + 8);
    if (length > 0) {
      grains.push({ at, sector: Number(bytes.readBigUInt64LE(at)), length });
      at += Math.ceil((12 + length) / SECTOR) * SECTOR;
    } else if (bytes.readUInt32LE(at + 12) === 0) break;
    else at += (1 + Number(bytes.readBigUInt64LE(at))) * SECTOR;
  }
  const first = grains.find((g) => g.sector === 0);
  const grain = Number(bytes.readBigUInt64LE(20)) * SECTOR;
  for (const [what, edit] of [
    [
      "its checksum changed",
      (b) => {
        b[first.at + 12 + first.length - 1] ^= 1;
      },
    ],
    [
      "it inflates 512 bytes short",
      (b) => {
        const plain = zlib.inflateSync(b.subarray(first.at + 12, first.at + 12 + first.length));
        const short = zlib.deflateSync(plain.subarray(0, grain - SECTOR));
        check(short.length <= first.length, "the short grain fits where the grain was");
        b.fill(0, first.at + 12, first.at + 12 + first.length);
        short.copy(b, first.at + 12);
        b.writeUInt32LE(short.length, first.at + 8);
      },
    ],
  ]) {
    const changed = Buffer.from(bytes);
    edit(changed);
    const file = path.join(work, "damaged.vmdk");
    fs.writeFileSync(file, changed);
    check(
      spawnSync("qemu-img", ["convert", "-O", "raw", file, path.join(work, "damaged.raw")]).status !== 0,
      `a stream whose first grain has ${what}: qemu-img reads it`,
    );
    let said;
    try {
      const opened = await openDisk(readerOf(changed), "damaged.vmdk", changed.length, "vmdk", names);
      said = words(opened.failure) ?? "opened";
    } catch (error) {
      said = words(error.words) ?? String(error);
    }
    check(
      said === "the compressed data of grain 0 of its disk is damaged or ends early",
      `a stream whose first grain has ${what}: says "${said}"`,
    );
  }
  for (const file of [made, `${made}.raw`, path.join(work, "damaged.vmdk"), path.join(work, "damaged.raw")])
    fs.rmSync(file, { force: true });
}

await named("A stream-optimized VMDK whose grains are damaged", streamCases);

// A flat VMDK's descriptor given back as its grammar reads it: the extent
// renamed on its own line, in the folder it names ("./"), whatever its
// name holds ("$$"), after a comment that quotes the old name, in a
// descriptor longer than 64 KB; an extent longer than its line's sectors
// kept whole. qemu-img reads the copy as the disk written.
async function descriptorCases() {
  const folder = path.join(work, "flat");
  fs.mkdirSync(folder, { recursive: true });
  run("qemu-img", ["create", "-q", "-f", "vmdk", "-o", "subformat=monolithicFlat", "win$$31.vmdk", "1M"], {
    cwd: folder,
  });
  const extentName = "win$$31-flat.vmdk";
  const extentBytes = Buffer.concat([Buffer.alloc(1 << 20, 0x5a), Buffer.alloc(1 << 20, 0x7e)]);
  fs.writeFileSync(path.join(folder, extentName), extentBytes);
  const original = fs.readFileSync(path.join(folder, "win$$31.vmdk"), "latin1");
  const descriptor =
    `# Disk DescriptorFile\n# the disk was "${extentName}" before\n` +
    `${original.slice(original.indexOf("\n") + 1).replace(`"${extentName}"`, () => `"./${extentName}"`)}${"# padding\n".repeat(8000)}`;
  fs.writeFileSync(path.join(folder, "win$$31.vmdk"), descriptor, "latin1");
  const descriptorFile = new File([Buffer.from(descriptor, "latin1")], "win$$31.vmdk");
  const extentFile = new File([extentBytes], extentName);
  const sorted = await sortSelection([descriptorFile, extentFile]);
  const { joined } = sorted.companions.get(descriptorFile);
  if (!check(joined !== undefined, "a descriptor longer than 64 KB is paired with its extent")) return;
  const written = new Uint8Array(SECTOR).fill(0xab);
  const parts = [
    { at: 0, from: 0, length: SECTOR },
    { at: SECTOR, bytes: written },
    { at: 2 * SECTOR, from: 2 * SECTOR, length: (1 << 20) - 2 * SECTOR },
  ];
  const copies = joined.copyOf(parts, "win$$31-vesa800.vmdk");
  check(
    JSON.stringify(copies.map((c) => c.name)) === JSON.stringify(["win$$31-vesa800.vmdk", "win$$31-vesa800-flat.vmdk"]),
    `the copies are ${JSON.stringify(copies.map((c) => c.name))}`,
  );
  for (const copy of copies) fs.writeFileSync(path.join(folder, copy.name), Buffer.from(await copy.blob.arrayBuffer()));
  const text = fs.readFileSync(path.join(folder, "win$$31-vesa800.vmdk"), "latin1");
  // The disk's content changed: so did its CID, in as many digits.
  const cidOf = (t) => /^CID=([0-9a-f]+)$/m.exec(t)?.[1];
  check(
    cidOf(text)?.length === cidOf(descriptor)?.length &&
      cidOf(text) !== cidOf(descriptor) &&
      text.replace(/^CID=.*$/m, "") ===
        descriptor.replace(/^(RW \d+ FLAT )"[^"]*"/m, `$1"./win$$$$31-vesa800-flat.vmdk"`).replace(/^CID=.*$/m, ""),
    "the descriptor given back differs from the chosen one beyond its extent's name and its CID",
  );
  const extentCopy = fs.readFileSync(path.join(folder, "win$$31-vesa800-flat.vmdk"));
  check(
    extentCopy.length === extentBytes.length && extentCopy.subarray(1 << 20).equals(extentBytes.subarray(1 << 20)),
    "the extent's bytes past its line's sectors are kept",
  );
  const raw = path.join(folder, "copy.raw");
  run("qemu-img", ["convert", "-f", "vmdk", "-O", "raw", path.join(folder, "win$$31-vesa800.vmdk"), raw]);
  const expected = Buffer.from(extentBytes.subarray(0, 1 << 20));
  expected.set(written, SECTOR);
  check(fs.readFileSync(raw).equals(expected), "qemu-img reads the copy otherwise than as the disk written");
  fs.rmSync(folder, { recursive: true, force: true });
}

await named("A flat VMDK's descriptor given back", descriptorCases);
