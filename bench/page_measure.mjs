// The page's figures, in headless Chromium, Firefox and WebKit side by
// side (ENGINES picks some), each beside the same job done
// by hand with the tools a user has, in the same run: qemu-img convert to
// raw (but for a raw disk), mcopy the set out, the Linux program, mcopy
// its three files back, qemu-img convert back; for a zip, unzip the set,
// the program, zip its files in; for a folder, the program run in it.
// For each: how long from the selection to the copy offered, from the
// page's first word of the selection to its report and as seen from here
// (where the driving of the page adds to it), how much the browser (every
// chromium process, sampled) grows over the idle page, and the longest
// task on the page's thread. The cases: a 1.44 MB floppy;
// FAT32 disks of 1 GiB nearly empty, raw and as VHD, VDI, VMDK and qcow2
// keep them; a folder of 10,003 files; zips of 1,250 and 10,000 entries,
// read and given back; then the page's first paint and readiness, with
// loose files converted. FULL=1 adds disks of 4 and 16 GiB, and each size
// filled with 3 GB in thousands of fragments, a 2 GiB compressed qcow2, a
// 1 GB zip and a zip of 66,000 entries (it needs about 40 GB of /tmp and
// a quarter of an hour). It prints figures; nothing here is held against
// a limit.
//
//   node bench/page_measure.mjs [WEB_BUILD] [HOST_BUILD]   default: build/web build/default
//   RUNS=N ...                    each case N times, figures as ranges (default 1)
//   FULL=1 ...                    every size of disk, filled too
//   AGAINST=OTHER_WEB_BUILD ...   the loose files' figures of another build's page too
//   LOOSE=1 ...                   the loose files' figures alone
//   ONLY=REGEXP ...               the cases whose words it matches ("16 GiB.*filled")
//   ENGINES="chromium firefox" ...  these engines only (default: all three; WebKit under xvfb-run)
import fs from "node:fs";
import path from "node:path";
import {
  MAY_WRITE,
  builds,
  fillVolume,
  floppy,
  inFolder,
  openPage,
  partitionImage,
  run,
  sample,
  stubPicker,
  upper,
  without,
  work,
} from "../tests/web/harness.mjs";
import { CANNOT, ENGINES } from "../tests/web/engines.mjs";

const { webBuild, hostBuild } = builds();
const SECTOR = 512;
const set = inFolder("DRIVERS/VIDEO", upper(without(sample, "ibmps250.drv")));

const GiB = 2 ** 30;

// A FAT32 hard disk of `gib` GiB, one partition from sector 2048, the set
// in DRIVERS/VIDEO and 40 MB beside it; `filled`, 3 GB more (or 70% of a
// smaller disk) in files whose clusters lie in thousands of fragments:
// many files written, every other one deleted, and one large file written
// into the holes.
function hardDisk(gib, filled) {
  const image = path.join(work, `disk-${gib}${filled ? "-filled" : ""}.img`);
  const sectors = (gib * GiB) / SECTOR;
  fs.writeFileSync(image, "");
  fs.truncateSync(image, gib * GiB);
  partitionImage(image, "label: dos\nstart=2048, type=c\n");
  run("mkfs.fat", ["-F", "32", "-s", "8", "--offset", "2048", image, String((sectors - 2048) / 2)]);
  const volume = `${image}@@${2048 * SECTOR}`;
  fillVolume(volume, { ...set, "GAMES/DATA.BIN": Buffer.alloc(40 * 2 ** 20, 0x47) });
  if (filled) fragmentFill(volume, Math.min(3 * 10 ** 9, 0.7 * gib * GiB));
  return image;
}

// About `bytes` of data on a volume, in fragments: pieces of 384 KB, every
// other one deleted, then one file as large as the holes they left.
function fragmentFill(volume, bytes) {
  const piece = 384 * 1024;
  const count = Math.floor(bytes / piece);
  const folder = fs.mkdtempSync(path.join(work, "pieces-"));
  const names = [];
  for (let k = 0; k < count; k++) {
    names.push(path.join(folder, `P${k}.BIN`));
    fs.writeFileSync(names.at(-1), Buffer.alloc(piece, 1 + (k % 255)));
  }
  run("mmd", ["-i", volume, "::/PIECES"]);
  for (let k = 0; k < count; k += 500) run("mcopy", ["-i", volume, ...names.slice(k, k + 500), "::/PIECES/"]);
  const deleted = names.filter((_, k) => k % 2 === 0).map((name) => `::/PIECES/${path.basename(name)}`);
  for (let k = 0; k < deleted.length; k += 500) run("mdel", ["-i", volume, ...deleted.slice(k, k + 500)]);
  fs.rmSync(folder, { recursive: true, force: true });
  const large = path.join(work, "LARGE.BIN");
  const out = fs.openSync(large, "w");
  const chunk = Buffer.alloc(piece * 64, 0x5a);
  for (let left = deleted.length * piece; left > 0; left -= chunk.length) {
    fs.writeSync(out, chunk, 0, Math.min(left, chunk.length));
  }
  fs.closeSync(out);
  // FSInfo's hint of the next free cluster says "not known", so that the
  // large file starts in the first hole, not past the last piece.
  const [image, at] = volume.split("@@");
  const info = fs.openSync(image, "r+");
  const boot = Buffer.alloc(SECTOR);
  fs.readSync(info, boot, 0, SECTOR, Number(at));
  fs.writeSync(info, Buffer.from([0xff, 0xff, 0xff, 0xff]), 0, 4, Number(at) + boot.readUInt16LE(48) * SECTOR + 492);
  fs.closeSync(info);
  run("mcopy", ["-i", volume, large, "::/LARGE.BIN"]);
  fs.rmSync(large);
}

// The disk as a virtual machine keeps it: only its clusters in use stored.
function asFormat(raw, format) {
  const image = path.join(work, `${path.basename(raw, ".img")}.${format === "vpc" ? "vhd" : format}`);
  run("qemu-img", ["convert", "-f", "raw", "-O", format, raw, image]);
  return image;
}

// The memory of a process and all its children, in bytes: each one's
// proportional set size, so that pages they share count once.
function treeMemory(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "latin1");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // The process ended while it was looked at.
    }
  }
  let total = 0;
  for (const queue = [pid]; queue.length > 0;) {
    const next = queue.pop();
    try {
      const rollup = fs.readFileSync(`/proc/${next}/smaps_rollup`, "latin1");
      total += Number(rollup.match(/^Pss:\s+(\d+)/m)?.[1] ?? 0) * 1024;
    } catch {
      continue;
    }
    queue.push(...(children.get(next) ?? []));
  }
  return total;
}

const engines = (process.env.ENGINES ?? ENGINES.join(" ")).split(/\s+/).filter(Boolean);
const sessions = [];
// Chromium's folder button opens its directory picker, given here the
// handle of a folder dropped by DevTools, and may write into it.
const pickerOf = (engine) =>
  CANNOT[engine].directoryHandles ? {} : { preferences: MAY_WRITE, beforeLoad: stubPicker };
for (const engine of engines) sessions.push(await openPage(webBuild, undefined, engine, pickerOf(engine)));
const RUNS = Number(process.env.RUNS ?? 1);
const FULL = process.env.FULL === "1";

// The job by hand on a scratch copy of `image`: a disk of `format` whose
// set lies in DRIVERS/VIDEO of the volume at `offset`, a zip, or a folder
// whose set is in it (the program run there): seconds.
function byHand(image, format, offset) {
  if (format === "folder") {
    const started = performance.now();
    run(path.join(hostBuild, "mkvesa800e"), [], { cwd: image });
    return (performance.now() - started) / 1000;
  }
  const folder = fs.mkdtempSync(path.join(work, "hand-"));
  const scratch = path.join(folder, path.basename(image));
  // As sparse as the image, or a 16 GiB raw disk would take 16 GiB here.
  run("cp", ["--sparse=always", image, scratch]);
  const started = performance.now();
  const names = Object.keys(set).map((name) => path.basename(name));
  // The Linux program names its files as a file system that tells case
  // apart expects: in lower case.
  const made = ["vesa800e.drv", "vesa800e.grb", "vesa800e.lgo"];
  if (format === "zip") {
    run("unzip", ["-q", scratch, ...Object.keys(set), "-d", folder]);
    run(path.join(hostBuild, "mkvesa800e"), [], { cwd: path.join(folder, "DRIVERS/VIDEO") });
    run("zip", ["-q", scratch, ...made.map((name) => `DRIVERS/VIDEO/${name}`)], { cwd: folder });
  } else {
    const raw = format === "raw" ? scratch : path.join(folder, "disk.raw");
    if (format !== "raw") run("qemu-img", ["convert", "-f", format, "-O", "raw", scratch, raw]);
    const volume = `${raw}@@${offset}`;
    run("mcopy", ["-i", volume, ...names.map((name) => `::/DRIVERS/VIDEO/${name}`), folder]);
    run(path.join(hostBuild, "mkvesa800e"), [], { cwd: folder });
    run("mcopy", ["-o", "-i", volume, ...made.map((name) => path.join(folder, name)), "::/DRIVERS/VIDEO/"]);
    if (format !== "raw")
      run("qemu-img", ["convert", "-f", "raw", "-O", format, raw, path.join(folder, `back.${format}`)]);
  }
  const seconds = (performance.now() - started) / 1000;
  fs.rmSync(folder, { recursive: true, force: true });
  return seconds;
}

// The page on a fresh load in each engine, idle, then given `image` (a
// file, or a folder with the folder button): seconds to the copy offered,
// the browser's growth over the idle page at its peak, the longest task on
// the page's thread; beside them the job by hand, each RUNS times, as
// ranges. The job by hand is done once for all engines.
async function measure(what, image, hand = null) {
  const hands = [];
  for (let k = 0; hand !== null && k < RUNS; k++) hands.push(byHand(image, ...hand));
  console.log(`${what}:${hands.length === 0 ? "" : ` by hand ${range(hands, 2)} s`}`);
  for (const session of sessions) await measureIn(session, image, hand, hands);
}

const range = (values, digits) => {
  const low = Math.min(...values).toFixed(digits);
  const high = Math.max(...values).toFixed(digits);
  return low === high ? low : `${low}–${high}`;
};

async function measureIn(session, image, hand, hands) {
  const { page, browser, engine } = session;
  if (hand?.[0] === "folder" && CANNOT[engine].folderUpload) {
    console.log(`  ${engine}: not measured: ${CANNOT[engine].folderUpload}`);
    return;
  }
  const pid = browser.process().pid;
  const figures = [];
  for (let k = 0; k < RUNS; k++) {
    await session.reload();
    const reportsLongTasks = await page.evaluate(() => {
      window.longestTask = 0;
      if (!PerformanceObserver.supportedEntryTypes.includes("longtask")) return false;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
      }).observe({ type: "longtask", buffered: true });
      return true;
    });
    // When the page first hears of the selection, and when its report is
    // done: what comes before is the browser's own making of the File
    // objects (10,003 of them for the folder), what comes after the
    // driving of the page from here.
    await page.evaluate(() => {
      for (const id of ["files", "folder"]) {
        document.getElementById(id).addEventListener(
          "change",
          () => {
            window.changedAt = performance.now();
          },
          true,
        );
      }
      new MutationObserver(() => {
        window.doneAt = performance.now();
      }).observe(document.getElementById("report"), { attributes: true, attributeFilter: ["data-done"] });
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    const idle = treeMemory(pid);
    let peak = idle;
    const sampler = setInterval(() => {
      peak = Math.max(peak, treeMemory(pid));
    }, 100);
    const started = performance.now();
    const shown = hand?.[0] === "folder" ? await session.chooseFolder(image) : await session.choose(image);
    const seconds = (performance.now() - started) / 1000;
    clearInterval(sampler);
    peak = Math.max(peak, treeMemory(pid));
    const longest = await page.evaluate(() => window.longestTask);
    const pageShare = await page.evaluate(() => (window.doneAt - window.changedAt) / 1000);
    const offered = (hand?.[0] === "folder" ? shown.runs[0] : shown.containers[0])?.links.map((l) => l.name).join(" ");
    figures.push({
      seconds,
      pageShare,
      growth: (peak - idle) / 2 ** 20,
      longest,
      offered: offered || "nothing",
      reportsLongTasks,
    });
  }
  const longest = Math.max(...figures.map((f) => f.longest));
  const longTasks = !figures[0].reportsLongTasks
    ? "not reported by this engine"
    : longest === 0
      ? "under 50 ms (none reported)"
      : `${longest.toFixed(0)} ms`;
  const ofHand =
    hands.length === 0
      ? ""
      : `, ${range(
          figures.map((f, k) => f.pageShare / hands[k % hands.length]),
          2,
        )} of the job by hand`;
  console.log(
    `  ${engine}: the page's own ${range(
      figures.map((f) => f.pageShare),
      2,
    )} s${ofHand}; ` +
      `${range(
        figures.map((f) => f.seconds),
        2,
      )} s seen from here to ${figures[0].offered} offered; ` +
      `the browser ${range(
        figures.map((f) => f.growth),
        0,
      )} MiB over the idle page at most; longest main-thread task ${longTasks}`,
  );
}

// A folder picked with the directory picker in each engine that has one,
// and the run's files written into it: the page's own time from the folder
// button's click to the report, and from the write button's click to the
// files read back, and the longest task on the page's thread.
async function measurePicked(what, folder) {
  console.log(`${what}:`);
  for (const session of sessions) {
    const { page, engine } = session;
    if (CANNOT[engine].directoryHandles) {
      console.log(`  ${engine}: not measured: ${CANNOT[engine].directoryHandles}`);
      continue;
    }
    const figures = [];
    for (let k = 0; k < RUNS; k++) {
      await session.reload();
      await page.evaluate(() => {
        window.longestTask = 0;
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
        }).observe({ type: "longtask", buffered: true });
        document.getElementById("folder").addEventListener(
          "click",
          () => {
            window.clickedAt = performance.now();
          },
          true,
        );
        document.addEventListener(
          "click",
          (event) => {
            if (event.target.closest?.("button.write-folder")) window.writeAt = performance.now();
          },
          true,
        );
        const report = document.getElementById("report");
        new MutationObserver(() => {
          window.doneAt ??= report.dataset.done ? performance.now() : undefined;
          if (report.querySelector(".folder-note[data-written]")) window.writtenAt ??= performance.now();
        }).observe(report, { attributes: true, subtree: true, attributeFilter: ["data-done", "data-written"] });
      });
      await session.pickFolder(folder);
      const wrote = await session.writeIntoFolder();
      const seen = await page.evaluate(() => ({
        pick: window.doneAt - window.clickedAt,
        write: window.writtenAt - window.writeAt,
        longest: window.longestTask,
      }));
      figures.push({ ...seen, how: wrote.how });
    }
    const longest = Math.max(...figures.map((f) => f.longest));
    console.log(
      `  ${engine}: the page's own ${range(
        figures.map((f) => (f.pick + f.write) / 1000),
        2,
      )} s: ` +
        `${range(
          figures.map((f) => f.pick / 1000),
          2,
        )} s from the folder button to the report, ` +
        `${range(
          figures.map((f) => f.write / 1000),
          2,
        )} s from the write button to the files read back ` +
        `(${figures.map((f) => f.how).join(", ")}); longest main-thread task ${longest === 0 ? "under 50 ms (none reported)" : `${longest.toFixed(0)} ms`}`,
    );
  }
}

// A zip of `count` small entries beside the set in its folder, and the
// same zip without the set: the page given the first makes and proves a
// copy, given the second it only reads the zip. `large` bytes more in
// one stored entry, where given.
function bundleOf(count, withSet, large = 0) {
  const folder = fs.mkdtempSync(path.join(work, "bundle-"));
  fs.mkdirSync(path.join(folder, "MANY"));
  for (let k = 0; k < count; k++) fs.writeFileSync(path.join(folder, "MANY", `F${k}.TXT`), String(k));
  if (withSet) {
    for (const [name, bytes] of Object.entries(set)) {
      fs.mkdirSync(path.join(folder, path.dirname(name)), { recursive: true });
      fs.writeFileSync(path.join(folder, name), bytes);
    }
  }
  if (large > 0) fs.writeFileSync(path.join(folder, "LARGE.BIN"), Buffer.alloc(large, 0x5a));
  const zip = path.join(work, `bundle-${count}${withSet ? "" : "-bare"}${large ? "-large" : ""}.zip`);
  run("zip", ["-q", "-r", ...(large ? ["-0"] : []), zip, "."], { cwd: folder });
  fs.rmSync(folder, { recursive: true, force: true });
  return zip;
}

// A folder of `count` other files in folders of 500 beside the set's
// three, as a user's Windows folder holds them.
function crowdedFolder(count) {
  const folder = fs.mkdtempSync(path.join(work, "folder-"));
  for (const [name, bytes] of Object.entries(set)) fs.writeFileSync(path.join(folder, path.basename(name)), bytes);
  for (let k = 0; k < count; k++) {
    const sub = path.join(folder, `SUB${Math.floor(k / 500)}`);
    if (k % 500 === 0) fs.mkdirSync(sub);
    fs.writeFileSync(path.join(sub, `F${k}.TXT`), String(k));
  }
  return folder;
}

const FORMATS = [
  ["raw", "raw"],
  ["vpc", "VHD"],
  ["vdi", "VDI"],
  ["vmdk", "sparse VMDK"],
  ["qcow2", "qcow2"],
];
try {
  if (process.env.LOOSE !== "1") await everyCase();
} finally {
  for (const session of sessions) await session.browser.close();
}
for (const engine of engines) await looseFigures(webBuild, engine);
if (process.env.AGAINST) for (const engine of engines) await looseFigures(path.resolve(process.env.AGAINST), engine);
fs.rmSync(work, { recursive: true, force: true });

// The cases whose words ONLY matches, where it is given.
function wanted(what) {
  return !process.env.ONLY || new RegExp(process.env.ONLY).test(what);
}

async function everyCase() {
  if (wanted("1.44 MB floppy")) await measure("1.44 MB floppy", floppy("floppy.img", 1440, set), ["raw", 0]);
  for (const filled of FULL ? [false, true] : [false]) {
    for (const gib of FULL ? [1, 4, 16] : [1]) {
      const disk = `${gib} GiB FAT32 disk, ${filled ? `filled with ${gib < 16 ? "70%" : "3 GB"} in fragments` : "nearly empty"}`;
      if (!FORMATS.some(([, shown]) => wanted(`${disk}, ${shown}`))) continue;
      const raw = hardDisk(gib, filled);
      for (const [format, shown] of FORMATS) {
        if (!wanted(`${disk}, ${shown}`)) continue;
        const image = format === "raw" ? raw : asFormat(raw, format);
        const size = (fs.statSync(image).blocks * 512) / 2 ** 20;
        await measure(`${disk}, ${shown} (${size.toFixed(0)} MB stored)`, image, [format, 2048 * SECTOR]);
        if (format !== "raw") fs.rmSync(image);
      }
      fs.rmSync(raw);
    }
  }
  if (FULL && wanted("2 GiB FAT32 disk as a compressed qcow2")) {
    const raw = hardDisk(2, false);
    const packed = path.join(work, "packed.qcow2");
    run("qemu-img", ["convert", "-c", "-f", "raw", "-O", "qcow2", raw, packed]);
    fs.rmSync(raw);
    await measure("2 GiB FAT32 disk as a compressed qcow2", packed, ["qcow2", 2048 * SECTOR]);
    fs.rmSync(packed);
  }
  if (FULL && wanted("a 1 GB zip")) {
    const large = bundleOf(3, true, 10 ** 9);
    await measure("a 1 GB zip of few entries (its copy made and proven)", large, ["zip"]);
    fs.rmSync(large);
  }
  if (wanted("a folder of 10,003 files")) {
    const folder = crowdedFolder(10000);
    await measure("a folder of 10,003 files, chosen with the folder button", folder, ["folder"]);
    await measurePicked(
      "a folder of 10,003 files, picked with the directory picker, the files written into it",
      folder,
    );
    fs.rmSync(folder, { recursive: true, force: true });
  }
  // Last, so that the memory these take is not counted against the disks.
  for (const count of FULL ? [1250, 10000, 66000] : [1250, 10000]) {
    const bare = `a zip of ${count} entries without a set (read only)`;
    if (wanted(bare)) await measure(bare, bundleOf(count, false));
    const given = `a zip of ${count} entries with the set (its copy made and proven)`;
    if (wanted(given)) await measure(given, bundleOf(count, true), ["zip"]);
  }
}

// First paint and readiness of a fresh load, then loose files converted,
// each the median of five loads.
async function looseFigures(build, engine) {
  const folder = fs.mkdtempSync(path.join(work, "loose-"));
  for (const [name, bytes] of Object.entries(sample)) fs.writeFileSync(path.join(folder, name), bytes);
  const figures = [];
  const other = await openPage(build, undefined, engine);
  try {
    for (let k = 0; k < 5; k++) {
      await other.reload();
      // A page that is ready at once may be measured before its first
      // paint is recorded: wait for it, where the engine reports paints.
      const paint = await other.page.evaluate(
        () =>
          new Promise((resolve) => {
            if (!PerformanceObserver.supportedEntryTypes.includes("paint")) resolve(null);
            new PerformanceObserver((list) => {
              const entry = list.getEntriesByName("first-contentful-paint")[0];
              if (entry) resolve(entry.startTime);
            }).observe({ type: "paint", buffered: true });
          }),
      );
      const ready = await other.page.evaluate(() => {
        document.getElementById("files").addEventListener(
          "change",
          () => {
            window.changedAt = performance.now();
          },
          true,
        );
        new MutationObserver(() => {
          window.doneAt = performance.now();
        }).observe(document.getElementById("report"), { attributes: true, attributeFilter: ["data-done"] });
        return performance.now();
      });
      const started = performance.now();
      await other.choose(...Object.keys(sample).map((name) => path.join(folder, name)));
      const seen = performance.now() - started;
      figures.push([paint, ready, await other.page.evaluate(() => window.doneAt - window.changedAt), seen]);
    }
  } finally {
    await other.browser.close();
  }
  const median = (k) =>
    figures
      .map((f) => f[k])
      .sort((a, b) => a - b)[2]
      ?.toFixed(0);
  const bytes = fs.statSync(path.join(build, "mkvesa800.html")).size;
  const paint =
    figures[0][0] === null ? "first contentful paint not reported" : `first contentful paint ${median(0)} ms`;
  console.log(
    `${path.relative(process.cwd(), build) || build} in ${engine}, a page of ${bytes} bytes: ${paint}, ` +
      `ready by ${median(1)} ms; the sample set's loose files converted by both programs in ${median(2)} ms ` +
      `from the page's first word of them (${median(3)} ms seen from here)`,
  );
}
