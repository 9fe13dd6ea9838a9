// The page's door for disks and archives as a fuzz target, run by
// run_door_fuzzer.mjs on zips, raw images, VHDs, VDIs, qcow2s and sparse
// VMDKs mutated from the tests'
// own. Every input must end in words, or in a copy in which every sector
// that differs from the chosen file's, read through its container, lies
// where the new files were given room: a FAT, FSInfo, or a cluster that
// the target folder or a new file owns in the copy. That is checked here,
// on the copy's bytes, with none of the writer's or the proof's reckoning.
//
// With QEMU_IMG_JUDGE set, qemu-img judges too: a copy of a qcow2, VDI or
// sparse VMDK that qemu-img check passed as chosen must pass it as given
// back.
import "../../tests/web/memory_blob.mjs";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { ArchiveError, zipSets } from "../../web/worker/archives/archive.js";
import { containerOf, kindOfBytes } from "../../web/worker/formats/containers.js";
import { openDisk, writeDisk } from "../../web/worker/disk_copy/open_and_write.js";
import { answering, readVolume } from "../../web/worker/fat/fat_volume.js";
import { DiskError, SECTOR, partsSize, readerOfParts, sameBytes } from "../../web/worker/bytes/sectors.js";

const SET_NAMES = ["egahires.drv", "ibmps250.drv", "egahires.grb", "cga.lgo"];
const DRIVERS = ["egahires.drv", "ibmps250.drv"];
const TARGETS = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"];
const LIMIT = 1 << 22;
const CHUNK_SECTORS = 2048;

const kindOf = (data) =>
  kindOfBytes(data.subarray(0, SECTOR), data.subarray(Math.max(0, data.length - SECTOR)), "fuzz") ?? "raw";

export async function fuzz(input) {
  const data = new Uint8Array(input);
  const kind = kindOf(data);
  if (kind === "zip") {
    try {
      await zipSets(Object.assign(new Blob([data]), { name: "fuzz.zip" }), SET_NAMES, DRIVERS, LIMIT);
    } catch (error) {
      if (!(error instanceof ArchiveError)) throw error;
    }
    return;
  }
  const read = (offset, length) => {
    if (offset < 0 || offset + length > data.length)
      throw new Error(`the door read past the chosen file (${offset}, ${length})`);
    return data.slice(offset, offset + length);
  };
  // A fault met reading the disk (compressed data that ends early) is
  // words on the page, as a message is.
  let opened;
  try {
    opened = await openDisk(read, "fuzz.img", data.length, kind, { setNames: SET_NAMES, drivers: DRIVERS });
  } catch (error) {
    if (error instanceof DiskError) return;
    throw error;
  }
  if (opened.failure !== undefined) return;
  const set = opened.sets.find((s) => !s.failure);
  if (set === undefined) return;
  const files = TARGETS.map((name, k) => ({ name, bytes: new Uint8Array(700 * (k + 1)).fill(0x41 + k) }));
  let back;
  try {
    back = await writeDisk(
      opened.state,
      [{ volume: set.volume, path: set.path, shown: set.folder, files }],
      new Date(2026, 0, 1),
    );
  } catch (error) {
    if (error instanceof DiskError) return;
    throw error;
  }
  if (back.failure !== undefined) return;
  const wrong = await unexplainedChange(data, kind, back.parts, opened.state.readings[set.volume], set.path);
  if (wrong !== null) throw new Error(`a copy was offered in which ${wrong}`);
  if (process.env.QEMU_IMG_JUDGE && CHECKED.includes(kind)) {
    const copy = await readerOfParts((offset, length) => data.slice(offset, offset + length), back.parts)(
      0,
      partsSize(back.parts),
    );
    if (qemuChecks(kind, data) && !qemuChecks(kind, copy))
      throw new Error("qemu-img check fails on the copy of a disk it passed");
  }
}

// The formats qemu-img check judges, and whether it passes `bytes` as one.
const CHECKED = ["qcow2", "vdi", "vmdk"];
let judged = null;
function qemuChecks(kind, bytes) {
  judged ??= path.join(fs.mkdtempSync(path.join(os.tmpdir(), "door-judge-")), "disk");
  fs.writeFileSync(judged, bytes);
  return spawnSync("qemu-img", ["check", "-q", "-f", kind, judged]).status === 0;
}

async function unexplainedChange(data, kind, parts, volume, folder) {
  const read = (offset, length) => data.slice(offset, offset + length);
  const copy = readerOfParts(read, parts);
  const size = partsSize(parts);
  const was = await containerOf(kind, read, data.length);
  const now = await containerOf(kind, copy, size);
  if (now.failure) return `the copy ${now.failure.code}`;
  if (now.unwritable) return `the copy ${now.unwritable.map((p) => p.code).join(", ")}`;
  if (kind === "raw" && size !== data.length) return "the file changed its size";
  if (now.disk.size !== was.disk.size) return "the disk changed its size";
  const after = await readVolume(now.disk.read, volume);
  if (after.failure) return `the volume ${after.failure}`;
  const owners = new Set([after.items.find((i) => i.isFolder && i.path === folder)?.id]);
  for (const name of TARGETS) for (const item of answering(after, folder, name)) owners.add(item.id);
  const first = volume.offset / SECTOR;
  // A sparse disk may be large: it is compared a megabyte at a time, and
  // a sector at a time only where a megabyte differs.
  const sectors = was.disk.size / SECTOR;
  for (let s = 0; s < sectors; s++) {
    if (s % CHUNK_SECTORS === 0) {
      const length = Math.min(CHUNK_SECTORS, sectors - s) * SECTOR;
      const [a, b] = [await was.disk.read(s * SECTOR, length), await now.disk.read(s * SECTOR, length)];
      if (Buffer.from(a.buffer, a.byteOffset, a.length).equals(Buffer.from(b.buffer, b.byteOffset, b.length))) {
        s += CHUNK_SECTORS - 1;
        continue;
      }
    }
    if (sameBytes(await was.disk.read(s * SECTOR, SECTOR), await now.disk.read(s * SECTOR, SECTOR))) continue;
    const r = s - first;
    if (r < 0 || r >= volume.count) return `sector ${s} outside the volume changed`;
    if (r >= volume.fatStart && r < volume.rootStart) continue;
    if (volume.bits === 32 && r === volume.fsInfoSector) continue;
    if (r >= volume.rootStart && r < volume.dataStart && folder === "" && volume.bits !== 32) continue;
    const c = Math.floor((r - volume.dataStart) / volume.perCluster) + 2;
    if (r >= volume.dataStart && c <= volume.lastCluster && owners.has(after.ownerOf(c))) continue;
    return `sector ${s} of the disk changed`;
  }
  return null;
}
