// The door fuzzer's seeds, made as the page's tests make their disks: a
// small floppy holding the set, the same on an MBR disk with a logical
// drive and on a GPT disk, as a fixed and as a dynamic VHD, as a VDI,
// qcow2s (with snapshots, with zstd clusters) and VMDKs (a delta among
// them), and a zip of the set; then every
// finding kept in fuzz/web/findings.
//
//   node fuzz/web/make_seeds.mjs CORPUS_FOLDER
import fs from "node:fs";
import path from "node:path";
import { floppy, inFolder, run, work } from "../../tests/web/harness.mjs";
import { SECTOR, dynamicVhdOf, ega, handPartitioned, hardDisk, storedZip } from "../../tests/web/fixtures.mjs";

const corpus = process.argv[2];
fs.mkdirSync(corpus, { recursive: true });
const set = inFolder(
  "DRIVERS",
  Object.fromEntries(Object.entries(ega).map(([name, bytes]) => [name.toUpperCase(), bytes])),
);
const small = { ...set, "DRIVERS/VESA800E.DRV": Buffer.alloc(700, 0xee), "README.TXT": Buffer.from("It stays.\r\n") };
const raw = fs.readFileSync(floppy("seed.img", 160, small));
const disk = fs.readFileSync(
  handPartitioned(
    "seed-disk.img",
    1200,
    {
      0: [
        [1, 1, 400],
        [5, 500, 700],
      ],
      500: [[1, 10, 600]],
    },
    [
      [1, 400, 12, {}],
      [510, 600, 12, small],
    ],
  ),
);
const fixed = Buffer.concat([raw, dynamicVhdOf(raw, 4096).subarray(-SECTOR)]);
fixed.writeUInt32BE(2, fixed.length - SECTOR + 60);
let sum = 0;
for (let k = fixed.length - SECTOR; k < fixed.length; k++)
  if (k < fixed.length - SECTOR + 64 || k >= fixed.length - SECTOR + 68) sum += fixed[k];
fixed.writeUInt32BE(~sum >>> 0, fixed.length - SECTOR + 64);
const seeds = {
  "floppy.img": raw,
  "disk.img": disk,
  "fixed.vhd": fixed,
  "dynamic.vhd": dynamicVhdOf(raw, 4096),
  "disk-dynamic.vhd": dynamicVhdOf(disk, 8192),
  "set.zip": fs.readFileSync(storedZip("seed.zip", Object.entries(inFolder("x", ega)))),
  "gpt.img": fs.readFileSync(
    hardDisk("seed-gpt.img", 1400, "label: gpt\nstart=40, size=1300, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n", [
      [40, 1300, 12, small],
    ]),
  ),
};
// The formats qemu-img writes, each from the floppy, in its smallest form.
fs.writeFileSync(path.join(work, "seed.raw"), raw);
for (const [name, format, options] of [
  ["dynamic.vdi", "vdi", []],
  ["small.qcow2", "qcow2", ["-o", "cluster_size=512"]],
  ["v2.qcow2", "qcow2", ["-o", "compat=0.10,cluster_size=4096"]],
  ["packed.qcow2", "qcow2", ["-c", "-o", "cluster_size=4096"]],
  ["sparse.vmdk", "vmdk", []],
  ["stream.vmdk", "vmdk", ["-o", "subformat=streamOptimized"]],
  ["saved.qcow2", "qcow2", ["-o", "cluster_size=4096"]],
  ["zstd.qcow2", "qcow2", ["-c", "-o", "compression_type=zstd,cluster_size=4096"]],
]) {
  run("qemu-img", [
    "convert",
    "-f",
    "raw",
    "-O",
    format,
    ...options,
    path.join(work, "seed.raw"),
    path.join(work, name),
  ]);
  seeds[name] = fs.readFileSync(path.join(work, name));
}
// Chains and snapshots: a qcow2 holding two internal snapshots with the
// disk written between them, a VMDK delta over the sparse one (refused
// alone, its parent named), and a dynamic VHD whose end footer is gone.
const inWork = (name) => path.join(work, name);
run("qemu-img", ["snapshot", "-c", "first", inWork("saved.qcow2")]);
run("qemu-io", ["-f", "qcow2", "-c", "write -P 0x77 8k 8k", inWork("saved.qcow2")]);
run("qemu-img", ["snapshot", "-c", "second", inWork("saved.qcow2")]);
seeds["saved.qcow2"] = fs.readFileSync(inWork("saved.qcow2"));
run("qemu-img", ["create", "-q", "-f", "vmdk", "-b", "sparse.vmdk", "-F", "vmdk", "delta.vmdk"], { cwd: work });
run("qemu-io", ["-f", "vmdk", "-c", "write -P 0x66 4k 4k", inWork("delta.vmdk")]);
seeds["delta.vmdk"] = fs.readFileSync(inWork("delta.vmdk"));
seeds["cut.vhd"] = seeds["dynamic.vhd"].subarray(0, seeds["dynamic.vhd"].length - SECTOR);
for (const [name, bytes] of Object.entries(seeds)) fs.writeFileSync(path.join(corpus, name), bytes);
const findings = path.join(path.dirname(new URL(import.meta.url).pathname), "findings");
if (fs.existsSync(findings))
  for (const file of fs.readdirSync(findings)) fs.copyFileSync(path.join(findings, file), path.join(corpus, file));
fs.rmSync(work, { recursive: true, force: true });
