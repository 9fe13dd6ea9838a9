// What the growable formats share, and each format a VM keeps, made by qemu-img.
//
//   node tests/web/worker/formats/formats_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../../memory_blob.mjs";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { openDisk, writeDisk } from "../../../../web/worker/disk_copy/open_and_write.js";
import { blockChanges } from "../../../../web/worker/formats/block_map.js";
import { containerOf } from "../../../../web/worker/formats/containers.js";
import { ownerMap } from "../../../../web/worker/bytes/owner_map.js";
import { proveCopy } from "../../../../web/worker/disk_copy/proof.js";
import { partsSize, readerOfParts } from "../../../../web/worker/bytes/sectors.js";
import { MB, diskImageOf, keepBytes, others, setIn } from "../../fixtures.mjs";
import { check, named, fsckClean, run, work } from "../../harness.mjs";
import { SECTOR, readerOf, words, NAMES_ON_DISK } from "../support.mjs";

// The share of the proof the growable formats have in common, behind each
// format's own judgement of its tables: a block mapped before stays where
// it was, even where a format's judge let its table change.
await named(
  "The share of the proof the growable formats have in common, behind each format's own judgement of its tables",
  async () => {
    const owners = ownerMap();
    owners.claim(0, 8, { kind: "vdi-map", judged: true });
    const container = (blockAt) => ({
      kind: "vdi",
      blocks: 2,
      perBlock: 8,
      blockAt,
      mapped: [0],
      owners,
      disk: { size: 16 * SECTOR },
    });
    const before = { ...container((b) => (b === 0 ? 8 * SECTOR : null)), size: 16 * SECTOR, judge: () => null };
    const copy = { parts: [], size: 16 * SECTOR, container: container((b) => (b === 0 ? 9 * SECTOR : null)) };
    check(
      words((await blockChanges(copy, before)).failure) === "the VDI's map moved block 0 of its disk",
      "a block moved by its map",
    );
  },
);

// Each growable or fixed format a VM keeps, made by qemu-img: the copy
// written through its own tables passes qemu-img check, reads back through
// qemu-img as the chosen disk outside the volume, and in the volume holds
// every file as it was and the new ones.
async function formatCases() {
  const names = NAMES_ON_DISK;
  const targets = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"].map((name, k) => ({
    name,
    bytes: new Uint8Array(70000 * (k + 1)).map((_, j) => (j * 7 + k) & 0xff),
  }));
  // Changes a faulty writer could make to a copy, each named by the proof.
  const header = (at) => (b) => {
    b[at] ^= 1;
  };
  const firstData = (b, state) => {
    b[state.container.blockAt(0) + 1] ^= 1;
  };
  const tampered = {
    "a dynamic VDI": [
      [header(0x188), "the VDI's header changed"],
      [
        (b) => b.writeUInt32LE(0, 0x200 + 4 * 10),
        "block 0 of the VDI and block 10 of the VDI overlap at sector 2 of the file",
      ],
      [firstData, "sector 0 of the disk (the partition table) changed, which the new files were not given"],
    ],
    "a qcow2, version 3": [
      [header(0x70), "the qcow2's header changed"],
      [(b) => b.writeUInt16BE(2, 0x20000), "its reference counts are wrong or its clusters shared"],
      [
        (b) => b.writeUInt16BE(1, 0x20000 + 2 * (b.length / 65536 + 3)),
        /^the qcow2's reference count of cluster \d+ of the file is wrong$/,
      ],
      [firstData, "sector 0 of the disk (the partition table) changed, which the new files were not given"],
    ],
    // A snapshot's own structures and the clusters it holds with the disk stay as they were.
    "a qcow2 with internal snapshots": [
      [
        (b) => {
          b[Number(b.readBigUInt64BE(64)) + 48] ^= 1;
        },
        "the qcow2's snapshot table changed",
      ],
      [
        (b) => {
          b[Number(b.readBigUInt64BE(Number(b.readBigUInt64BE(64)))) + 7] ^= 1;
        },
        "the L1 table of snapshot 1 of the qcow2 changed",
      ],
      [
        (b, state) => {
          const shared = state.container.mapped
            .map((k) => state.container.blockAt(k))
            .find((at) => state.container.shared(at));
          b[shared + 100] ^= 1;
        },
        /^cluster \d+ of the qcow2's disk \(a snapshot holds it too\) changed$/,
      ],
    ],
    "a qcow2 whose refcount table must grow for the new clusters": [
      [
        (b) => {
          const at = Number(b.readBigUInt64BE(48));
          b.writeBigUInt64BE(b.readBigUInt64BE(at + 8), at);
        },
        "refcount block 0 of the qcow2 and refcount block 1 of the qcow2 overlap at sector 94 of the file",
      ],
      [
        (b) => {
          b.writeUInt32BE(1, 56);
        },
        "its reference counts are wrong or its clusters shared",
      ],
    ],
    "a sparse VMDK": [
      [header(100), "the VMDK's header changed"],
      [
        (b) => {
          b[22 * SECTOR + 4 * 5] ^= 1;
        },
        "its grain tables and their redundant copy differ",
      ],
      // The copy's descriptor changes its CID alone.
      [
        (b) => {
          b[b.indexOf("version=", SECTOR, "latin1") + 8] ^= 0x03;
        },
        "the VMDK's descriptor changed",
      ],
      [
        (b) => {
          const at = b.indexOf("CID=", SECTOR, "latin1") + 4;
          b[at] = 0x7a;
        },
        "the VMDK's descriptor changed",
      ],
    ],
  };
  for (const [what, kind, format, options, over] of [
    ["a dynamic VDI", "vdi", "vdi", []],
    ["a fixed VDI", "vdi", "vdi", ["-o", "static=on"]],
    ["a qcow2, version 3", "qcow2", "qcow2", []],
    ["a qcow2, version 2", "qcow2", "qcow2", ["-o", "compat=0.10"]],
    ["a qcow2 of 4 KB clusters, whose new clusters need an L2 table", "qcow2", "qcow2", ["-o", "cluster_size=4096"]],
    [
      "a qcow2 of 512-byte clusters and 64-bit counts, whose new clusters need a refcount block",
      "qcow2",
      "qcow2",
      ["-o", "cluster_size=512,refcount_bits=64"],
    ],
    ["a qcow2 whose clusters are compressed", "qcow2", "qcow2", ["-c"]],
    [
      "a compressed qcow2 of version 2 and 4 KB clusters",
      "qcow2",
      "qcow2",
      ["-c", "-o", "compat=0.10,cluster_size=4096"],
    ],
    // Each cluster's zstd frame runs on into the sector the next one starts in.
    [
      "a qcow2 whose clusters are compressed with zstd, 4 KB each",
      "qcow2",
      "qcow2",
      ["-c", "-o", "compression_type=zstd,cluster_size=4096"],
    ],
    ["a sparse VMDK", "vmdk", "vmdk", []],
    ["a qcow2 overlay, written with its base showing through", "qcow2", "qcow2", [], "overlay"],
    // Over the options of qemu-img that change how a qcow2 lays its disk
    // out, and VMDK's and VDI's other forms.
    ...[1, 2, 4, 8, 32].map((bits) => [
      `a qcow2 of ${bits}-bit reference counts`,
      "qcow2",
      "qcow2",
      ["-o", `refcount_bits=${bits}`],
    ]),
    ["a qcow2 of 512-byte clusters and 1-bit counts", "qcow2", "qcow2", ["-o", "cluster_size=512,refcount_bits=1"]],
    ["a qcow2 of 2 MB clusters", "qcow2", "qcow2", ["-o", "cluster_size=2M"]],
    ["a qcow2 with lazy reference counts", "qcow2", "qcow2", ["-o", "lazy_refcounts=on"]],
    [
      "a qcow2 whose refcount table must grow for the new clusters",
      "qcow2",
      "qcow2",
      ["-o", "cluster_size=512,refcount_bits=64"],
      "full-table",
    ],
    ...["metadata", "falloc", "full"].map((mode) => [
      `a qcow2 preallocated (${mode})`,
      "qcow2",
      "qcow2",
      ["-o", `preallocation=${mode}`],
    ]),
    [
      "a qcow2 whose free clusters read as zeros in their own place",
      "qcow2",
      "qcow2",
      ["-o", "preallocation=metadata"],
      "zeroed",
    ],
    ["a compressed qcow2 of 2 MB clusters", "qcow2", "qcow2", ["-c", "-o", "cluster_size=2M"]],
    ["a qcow2 with an enabled persistent bitmap", "qcow2", "qcow2", [], "bitmap"],
    ["a qcow2 with internal snapshots", "qcow2", "qcow2", [], "snapshots"],
    ["a qcow2 of version 2 with internal snapshots", "qcow2", "qcow2", ["-o", "compat=0.10"], "snapshots"],
    ["a qcow2 of 4 KB clusters with internal snapshots", "qcow2", "qcow2", ["-o", "cluster_size=4096"], "snapshots"],
    ["a compressed qcow2 with internal snapshots", "qcow2", "qcow2", ["-c", "-o", "cluster_size=4096"], "snapshots"],
    [
      "a qcow2 preallocated, with an enabled persistent bitmap",
      "qcow2",
      "qcow2",
      ["-o", "preallocation=metadata"],
      "bitmap",
    ],
    ["a sparse VMDK of version 3", "vmdk", "vmdk", ["-o", "hwversion=6"]],
    ["a sparse VMDK without its redundant tables' zeroed grains", "vmdk", "vmdk", ["-o", "zeroed_grain=on"]],
  ]) {
    const made = diskImageOf(`format.${format}`, format, options, 16);
    let image = made;
    let backing = null;
    // The free space the volume's ZEROS.DAT left, 2 MB to 6 MB of the disk,
    // zeroed as a guest's discard leaves it: each cluster keeps its place
    // and reads as zeros by its entry's flag.
    if (over === "zeroed") run("qemu-io", ["-f", format, "-c", "write -z 2M 4M", made]);
    if (over === "bitmap") run("qemu-img", ["bitmap", "--add", "-f", format, made, "backup"]);
    // Two snapshots, the disk written between them in the volume's free
    // space, so that some clusters and tables are the first one's alone.
    const snapshots = over === "snapshots" ? ["installed", "later"] : [];
    for (const [k, name] of snapshots.entries()) {
      run("qemu-img", ["snapshot", "-c", name, made]);
      if (k === 0) run("qemu-io", ["-f", format, "-c", "write -P 0x77 3M 256k", made]);
    }
    // The end of the volume's free space written until the file nearly
    // reaches what its refcount table can count: the new files, which
    // take the first free clusters, go past it.
    if (over === "full-table") {
      const room = () => {
        const head = fs.readFileSync(made).subarray(0, 64);
        return head.readUInt32BE(56) * (512 / 8) * ((512 * 8) / 64) * 512 - fs.statSync(made).size;
      };
      for (let at = 6 * MB - 32768; room() > 100000 && at > 3 * MB; at -= 32768)
        run("qemu-io", ["-f", format, "-c", `write -P 0x5a ${at} 32768`, made]);
    }
    if (over === "overlay") {
      // The overlay holds nothing yet: every cluster written is the base's, changed.
      image = path.join(work, "overlay.qcow2");
      fs.rmSync(image, { force: true });
      run("qemu-img", ["create", "-q", "-f", "qcow2", "-b", made, "-F", "qcow2", image]);
      fs.renameSync(`${made}.raw`, `${image}.raw`);
      const baseBytes = fs.readFileSync(made);
      backing = await containerOf("qcow2", readerOf(baseBytes), baseBytes.length);
    }
    const bytes = fs.readFileSync(image);
    const opened = await openDisk(readerOf(bytes), path.basename(image), bytes.length, kind, { ...names, backing });
    if (
      !check(
        opened.sets?.length === 1 && opened.state.unwritable === undefined,
        `${what}: ${words(opened.failure ?? opened.state?.unwritable)}`,
      )
    )
      continue;
    const back = await writeDisk(
      opened.state,
      [{ volume: 0, path: "\\DRIVERS", shown: "\\DRIVERS", files: targets }],
      new Date(2026, 11, 24, 12),
    );
    if (!check(back.parts !== undefined, `${what}: ${words(back.failure)}`)) continue;
    const copy = path.join(work, `copy.${format}`);
    const copyBytes = Buffer.from(await readerOfParts(readerOf(bytes), back.parts)(0, partsSize(back.parts)));
    fs.writeFileSync(copy, copyBytes);
    if (over === "full-table")
      check(
        copyBytes.readBigUInt64BE(48) !== bytes.readBigUInt64BE(48),
        `${what}: the refcount table stayed where it was`,
      );
    if (kind === "vdi") {
      check(
        copyBytes.subarray(0x188, 0x198).equals(bytes.subarray(0x188, 0x198)) &&
          !copyBytes.subarray(0x198, 0x1a8).equals(bytes.subarray(0x198, 0x1a8)),
        `${what}: the copy's creation UUID changed, or its modification UUID did not`,
      );
    }
    if (kind === "vmdk") {
      const cid = (b) => /^CID=([0-9a-f]{1,8})$/m.exec(b.toString("latin1", SECTOR, 21 * SECTOR))?.[1];
      check(
        cid(copyBytes) !== undefined && cid(copyBytes) !== cid(bytes),
        `${what}: the copy kept its CID ${cid(bytes)}`,
      );
    }
    const written = [{ volume: 0, writes: [{ folder: "\\DRIVERS", files: targets }] }];
    for (const [edit, says] of tampered[what] ?? []) {
      const changed = Buffer.from(copyBytes);
      edit(changed, opened.state);
      const said = words(await proveCopy(opened.state, [{ at: 0, bytes: changed }], written));
      check(
        says instanceof RegExp ? says.test(said) : said === says,
        `${what}, changed by hand: says "${said}", not "${says}"`,
      );
    }
    const checked = spawnSync("qemu-img", ["check", "-f", format, copy], { encoding: "utf8" });
    check(checked.status === 0, `${what}: qemu-img check: ${checked.stdout}${checked.stderr}`);
    const raw = `${copy}.raw`;
    run("qemu-img", ["convert", "-f", format, "-O", "raw", copy, raw]);
    const was = fs.readFileSync(`${image}.raw`);
    const now = fs.readFileSync(raw);
    check(
      was.length === now.length && was.subarray(0, 2048 * SECTOR).equals(now.subarray(0, 2048 * SECTOR)),
      `${what}: the disk outside its volume changed`,
    );
    // An incremental backup reads the bitmap as qemu-nbd serves it: every
    // sector of the disk the copy changed lies in a part it marks.
    if (over === "bitmap") {
      const dirty = dirtyRanges(copy, "backup");
      const unmarked = [];
      for (let k = 0; k < was.length && unmarked.length < 5; k += SECTOR) {
        if (was.subarray(k, k + SECTOR).equals(now.subarray(k, k + SECTOR))) continue;
        if (!dirty.some(({ start, length }) => k >= start && k < start + length)) unmarked.push(k / SECTOR);
      }
      check(
        dirty.length > 0 && unmarked.length === 0,
        `${what}: sectors ${unmarked.join(", ")} of the disk changed, unmarked by the bitmap`,
      );
    }
    const volume = `${raw}@@${2048 * SECTOR}`;
    const kept = { ...setIn("DRIVERS"), ...others, "KEEP.DAT": keepBytes };
    // The whole volume copied out at once, every file read back from it.
    const out = fs.mkdtempSync(path.join(work, "volume-"));
    run("mcopy", ["-i", volume, "-s", "-n", "::/*", out]);
    for (const [file, content] of [
      ...Object.entries(kept),
      ...targets.map((t) => [`DRIVERS/${t.name}`, Buffer.from(t.bytes)]),
    ]) {
      const local = path.join(out, file);
      check(fs.existsSync(local) && fs.readFileSync(local).equals(content), `${what}: ${file} reads back otherwise`);
    }
    fs.rmSync(out, { recursive: true, force: true });
    const alone = path.join(work, "volume-alone");
    run("dd", [`if=${raw}`, `of=${alone}`, "bs=1M", "iflag=skip_bytes", `skip=${2048 * SECTOR}`, "status=none"]);
    check(fsckClean(alone), `${what}: fsck.fat -n fails on the copy's volume`);
    // Every snapshot, applied to the copy and to the input, holds what it held.
    for (const name of snapshots) {
      const applied = [image, copy].map((file) => {
        const scratch = `${file}.${name}`;
        fs.copyFileSync(file, scratch);
        run("qemu-img", ["snapshot", "-a", name, scratch]);
        run("qemu-img", ["convert", "-f", format, "-O", "raw", scratch, `${scratch}.raw`]);
        const disk = fs.readFileSync(`${scratch}.raw`);
        for (const made of [scratch, `${scratch}.raw`]) fs.rmSync(made, { force: true });
        return disk;
      });
      check(applied[0].equals(applied[1]), `${what}: snapshot ${name} of the copy holds otherwise than the input's`);
    }
    for (const file of [made, image, `${image}.raw`, copy, raw, alone]) fs.rmSync(file, { force: true });
  }
}

await named("Each format a VM keeps, made by qemu-img", formatCases);

// The parts of a qcow2's disk its bitmap `name` marks, as qemu-nbd serves
// them: [{ start, length }] in bytes.
function dirtyRanges(image, name) {
  const socket = path.join(work, "nbd.sock");
  fs.rmSync(socket, { force: true });
  const script =
    `qemu-nbd -r -f qcow2 -B ${name} -k "$1" "$2" & ` +
    `for _ in $(seq 200); do [ -S "$1" ] && break; sleep 0.05; done; ` +
    `qemu-img map --output=json --image-opts "driver=nbd,server.type=unix,server.path=$1,x-dirty-bitmap=qemu:dirty-bitmap:${name}"; ` +
    "status=$?; wait; exit $status";
  const mapped = JSON.parse(run("sh", ["-c", script, "sh", socket, image]).toString());
  // Served through the bitmap, a marked part reads as holding no data.
  return mapped.filter((part) => !part.data).map(({ start, length }) => ({ start, length }));
}
