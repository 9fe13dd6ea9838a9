// MBR, EBR and GPT partition tables read, and a GPT disk written into.
//
//   node tests/web/worker/partitions_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../memory_blob.mjs";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { openDisk, writeDisk } from "../../../web/worker/disk_copy/open_and_write.js";
import { partitionsOf } from "../../../web/worker/partitions.js";
import { partsSize, readerOfParts } from "../../../web/worker/bytes/sectors.js";
import { hardDisk, others, setIn } from "../fixtures.mjs";
import { check, expectOnVolume, named, work } from "../harness.mjs";
import { SECTOR, readerOf, diskOf, words, NAMES_ON_DISK } from "./support.mjs";

// An MBR with the entries given as [type, start, count], on a disk of `sectors`.
function mbr(sectors, entries, extra = () => {}) {
  const bytes = Buffer.alloc(sectors * SECTOR);
  entries.forEach(([type, start, count], k) => {
    bytes[446 + 16 * k + 4] = type;
    bytes.writeUInt32LE(start, 446 + 16 * k + 8);
    bytes.writeUInt32LE(count, 446 + 16 * k + 12);
  });
  bytes[510] = 0x55;
  bytes[511] = 0xaa;
  extra(bytes);
  return bytes;
}

// Partition tables: what volumes they give and what they forbid.
await named("Partition tables", async () => {
  for (const [what, bytes, volumes, unwritable, unreadable] of [
    [
      "two partitions apart",
      mbr(300, [
        [6, 10, 100],
        [6, 110, 100],
      ]),
      ["partition 1", "partition 2"],
      undefined,
    ],
    [
      "two entries for one range",
      mbr(300, [
        [0x0c, 10, 100],
        [0x0c, 10, 100],
      ]),
      ["partition 1"],
      undefined,
    ],
    [
      "one inside the other",
      mbr(300, [
        [6, 10, 200],
        [6, 50, 20],
      ]),
      ["partition 1", "partition 2"],
      "partition 1 and partition 2 overlap at sector 50",
    ],
    [
      "one over the MBR",
      mbr(300, [[6, 0, 100]]),
      ["partition 1"],
      "the partition table and partition 1 overlap at sector 0",
    ],
    [
      "an extended partition whose first record lies in partition 1",
      mbr(
        400,
        [
          [6, 10, 200],
          [5, 100, 300],
        ],
        (b) => {
          b.set(mbr(1, [[6, 150, 40]]), 100 * SECTOR);
        },
      ),
      ["partition 1", "partition 5"],
      "partition 1 and the table of the extended partition overlap at sector 100",
    ],
    [
      "a primary partition inside the extended one",
      mbr(
        400,
        [
          [5, 100, 300],
          [6, 300, 50],
        ],
        (b) => {
          b.set(mbr(1, [[6, 10, 40]]), 100 * SECTOR);
        },
      ),
      ["partition 2", "partition 5"],
      "partition 2 and the extended partition overlap at sector 300",
    ],
    [
      "a logical drive outside its extended partition",
      mbr(400, [[5, 100, 100]], (b) => {
        b.set(mbr(1, [[6, 150, 40]]), 100 * SECTOR);
      }),
      ["partition 5"],
      "partition 5 lies outside the extended partition",
    ],
    [
      "a second record outside the extended partition",
      mbr(400, [[5, 100, 100]], (b) => {
        b.set(
          mbr(1, [
            [6, 10, 40],
            [5, 150, 10],
          ]),
          100 * SECTOR,
        );
      }),
      ["partition 5"],
      "the table of partition 6 lies outside the extended partition",
    ],
    [
      "one past the end",
      mbr(300, [
        [6, 10, 100],
        [6, 200, 200],
      ]),
      ["partition 1"],
      "partition 2 runs past the end of the image",
    ],
    [
      "a GPT disk whose header is not there",
      mbr(300, [[0xee, 1, 299]]),
      [],
      undefined,
      "its GPT header or partition table is damaged (its CRC-32 is wrong)",
    ],
    [
      "logical drives in a chain",
      mbr(
        400,
        [
          [6, 10, 50],
          [5, 100, 300],
        ],
        (b) => {
          b.set(
            mbr(1, [
              [6, 10, 40],
              [5, 100, 100],
            ]),
            100 * SECTOR,
          );
          b.set(mbr(1, [[0x0b, 10, 50]]), 200 * SECTOR);
        },
      ),
      ["partition 1", "partition 5", "partition 6"],
      undefined,
    ],
    [
      "a chain of logical drives that loops",
      mbr(400, [[5, 100, 300]], (b) => {
        b.set(
          mbr(1, [
            [6, 10, 40],
            [5, 0, 100],
          ]),
          100 * SECTOR,
        );
      }),
      ["partition 5"],
      "its chain of logical drives is broken",
    ],
  ]) {
    const found = await partitionsOf(diskOf(bytes));
    check(
      JSON.stringify(found.volumes.map((v) => v.where)) === JSON.stringify(volumes),
      `${what}: ${JSON.stringify(found)}`,
    );
    check(words(found.unwritable) === unwritable, `${what}: unwritable ${words(found.unwritable)}`);
    check(words(found.failure) === unreadable, `${what}: unreadable ${words(found.failure)}`);
  }
});

// A GPT disk (as sfdisk writes one) holding a FAT volume of Microsoft's
// basic data type beside one of another type: the FAT volume is found and
// written into, the copy passes sfdisk --verify, and outside the volume
// (the protective MBR, both GPT headers and tables) it is the disk as it
// was, qemu-img compare says. A table whose CRC-32 is wrong is refused.
async function gptCases() {
  const names = NAMES_ON_DISK;
  const targets = ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO"].map((name, k) => ({
    name,
    bytes: new Uint8Array(4000 * (k + 1)).fill(k + 7),
  }));
  const sectors = 40 * 2048;
  const image = hardDisk(
    "gpt.img",
    sectors,
    "label: gpt\nstart=2048, size=30720, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\nstart=34816, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n",
    [[2048, 30720, 16, { ...setIn("DRIVERS"), ...others }]],
  );
  const bytes = fs.readFileSync(image);
  const opened = await openDisk(readerOf(bytes), "gpt.img", bytes.length, "raw", names);
  if (
    !check(
      opened.sets?.length === 1 &&
        opened.state.unwritable === undefined &&
        opened.sets[0].folder === "partition 1: \\DRIVERS",
      `a GPT disk: ${words(opened.failure ?? opened.state?.unwritable)} ${JSON.stringify(opened.sets?.map((set) => set.folder))}`,
    )
  )
    return;
  const back = await writeDisk(
    opened.state,
    [{ volume: 0, path: "\\DRIVERS", shown: "\\DRIVERS", files: targets }],
    new Date(2026, 11, 24, 12),
  );
  if (!check(back.parts !== undefined, `a GPT disk written: ${words(back.failure)}`)) return;
  const copy = path.join(work, "gpt-copy.img");
  fs.writeFileSync(copy, Buffer.from(await readerOfParts(readerOf(bytes), back.parts)(0, partsSize(back.parts))));
  const verified = spawnSync("sfdisk", ["--verify", copy], { encoding: "utf8" });
  check(
    verified.status === 0 && /No errors detected/.test(verified.stdout),
    `sfdisk --verify: ${verified.stdout}${verified.stderr}`,
  );
  const now = fs.readFileSync(copy);
  check(
    now.subarray(0, 2048 * SECTOR).equals(bytes.subarray(0, 2048 * SECTOR)) &&
      now.subarray(32768 * SECTOR).equals(bytes.subarray(32768 * SECTOR)),
    "a GPT disk's copy changed outside its FAT volume",
  );
  const outside = spawnSync("qemu-img", ["compare", "-q", "-f", "raw", "-F", "raw", image, copy], { encoding: "utf8" });
  check(outside.status === 1, `qemu-img compare sees the volume written, and it alone: status ${outside.status}`);
  expectOnVolume(
    `${copy}@@${2048 * SECTOR}`,
    { ...others, ...Object.fromEntries(targets.map((t) => [`DRIVERS/${t.name}`, Buffer.from(t.bytes)])) },
    "a GPT disk's copy",
    "reads back otherwise",
  );
  const damaged = Buffer.from(bytes);
  damaged[2 * SECTOR + 40] ^= 1;
  const refused = await openDisk(readerOf(damaged), "gpt.img", damaged.length, "raw", names);
  check(
    words(refused.failure) ===
      "gpt.img cannot be read: its GPT header or partition table is damaged (its CRC-32 is wrong).",
    `a GPT whose table's CRC-32 is wrong: ${words(refused.failure)}`,
  );
  for (const file of [image, copy]) fs.rmSync(file, { force: true });
}

await named("A GPT disk with a FAT volume", gptCases);
