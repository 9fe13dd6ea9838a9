// The page's figures, in headless chromium: how long a disk image takes
// from its selection to the copy offered, the browser's peak memory in all
// (every chromium process, sampled), and the longest task on the page's
// main thread; for a 3 GiB FAT32 hard disk image (about 50 MB of it in
// use), raw and as VDI, VMDK and qcow2 keep it, and a 1.44 MB floppy, and
// the page's first paint and readiness, with loose files converted, and
// zips of 10,000 and 66,000 entries, read and given back. Beside each
// disk and zip given back, the same job done by hand with the tools a
// user has, in the same run: qemu-img convert to raw (but for a raw disk),
// mcopy the set out, the Linux program, mcopy its three files back,
// qemu-img convert back; for a zip, unzip the set, the program, zip its
// files in. It prints figures; nothing here is held against a limit.
//
//   node bench/page_measure.mjs [WEB_BUILD] [HOST_BUILD]   default: build/web build/default
//   AGAINST=OTHER_WEB_BUILD ...   the loose files' figures of another build's page too
import fs from "node:fs";
import path from "node:path";
import {
  builds, fillVolume, floppy, inFolder, openPage, run, sample, upper, without, work,
} from "../tests/web/harness.mjs";

const { webBuild, hostBuild } = builds();
const SECTOR = 512;
const set = inFolder("DRIVERS/VIDEO", upper(without(sample, "ibmps250.drv")));

function bigDisk() {
  const image = path.join(work, "big.img");
  const sectors = 3 * 2 * 1024 * 1024;
  fs.writeFileSync(image, "");
  fs.truncateSync(image, sectors * SECTOR);
  run("sfdisk", ["--quiet", image], { input: "label: dos\nstart=2048, type=c\n" });
  run("mkfs.fat", ["-F", "32", "-s", "8", "--offset", "2048", image, String((sectors - 2048) / 2)]);
  fillVolume(`${image}@@${2048 * SECTOR}`, { ...set, "GAMES/DATA.BIN": Buffer.alloc(40 * 2 ** 20, 0x47) });
  return image;
}

// The disk as a virtual machine keeps it: only its clusters in use stored.
function asFormat(raw, format) {
  const image = path.join(work, `big.${format}`);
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
  for (const queue = [pid]; queue.length > 0; ) {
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

const session = await openPage(webBuild);
const { page, browser } = session;
const pid = browser.process().pid;
await page.evaluate(() => {
  window.longestTask = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
  }).observe({ type: "longtask", buffered: true });
});

// The job by hand on a scratch copy of `image`, a disk of `format` whose
// set lies in DRIVERS/VIDEO of the volume at `offset`, or a zip: seconds.
function byHand(image, format, offset) {
  const folder = fs.mkdtempSync(path.join(work, "hand-"));
  const scratch = path.join(folder, path.basename(image));
  fs.copyFileSync(image, scratch);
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
    if (format !== "raw") run("qemu-img", ["convert", "-f", "raw", "-O", format, raw, path.join(folder, `back.${format}`)]);
  }
  const seconds = (performance.now() - started) / 1000;
  fs.rmSync(folder, { recursive: true, force: true });
  return seconds;
}

async function measure(what, image, hand = null) {
  await page.evaluate(() => { window.longestTask = 0; });
  let peak = treeMemory(pid);
  const sampler = setInterval(() => { peak = Math.max(peak, treeMemory(pid)); }, 250);
  const started = performance.now();
  const shown = await session.choose(image);
  const seconds = (performance.now() - started) / 1000;
  clearInterval(sampler);
  peak = Math.max(peak, treeMemory(pid));
  const longest = await page.evaluate(() => window.longestTask);
  const offered = shown.containers[0]?.links.map((l) => l.name).join(" ") || "nothing";
  const byHandSeconds = hand === null ? null : byHand(image, ...hand);
  console.log(`${what}: ${seconds.toFixed(2)} s from selection to ${offered} offered; browser memory at most ` +
    `${(peak / 2 ** 20).toFixed(0)} MiB in all; longest main-thread task ` +
    `${longest === 0 ? "under 50 ms (none reported)" : `${longest.toFixed(0)} ms`}` +
    `${byHandSeconds === null ? "" : `; by hand ${byHandSeconds.toFixed(2)} s, the page ${(seconds / byHandSeconds).toFixed(2)} of it`}`);
}

// A zip of `count` small entries beside the set in its folder, and the
// same zip without the set: the page given the first makes and proves a
// copy, given the second it only reads the zip.
function bundleOf(count, withSet) {
  const folder = fs.mkdtempSync(path.join(work, "bundle-"));
  fs.mkdirSync(path.join(folder, "MANY"));
  for (let k = 0; k < count; k++) fs.writeFileSync(path.join(folder, "MANY", `F${k}.TXT`), String(k));
  if (withSet) {
    for (const [name, bytes] of Object.entries(set)) {
      fs.mkdirSync(path.join(folder, path.dirname(name)), { recursive: true });
      fs.writeFileSync(path.join(folder, name), bytes);
    }
  }
  const zip = path.join(work, `bundle-${count}${withSet ? "" : "-bare"}.zip`);
  run("zip", ["-q", "-r", zip, "."], { cwd: folder });
  fs.rmSync(folder, { recursive: true, force: true });
  return zip;
}

try {
  const small = floppy("floppy.img", 1440, set);
  await measure("1.44 MB floppy", small, ["raw", 0]);
  const big = bigDisk();
  await measure("3 GiB FAT32 hard disk image", big, ["raw", 2048 * SECTOR]);
  for (const [format, shown] of [["vdi", "VDI"], ["vmdk", "sparse VMDK"], ["qcow2", "qcow2"]]) {
    const image = asFormat(big, format);
    await measure(`3 GiB FAT32 hard disk as a ${shown} of ${(fs.statSync(image).size / 2 ** 20).toFixed(0)} MB`, image,
      [format, 2048 * SECTOR]);
    fs.rmSync(image);
  }
  // Last, so that the memory these take is not counted against the disks.
  for (const count of [10000, 66000]) {
    await measure(`a zip of ${count} entries without a set (read only)`, bundleOf(count, false));
    await measure(`a zip of ${count} entries with the set (its copy made and proven)`, bundleOf(count, true), ["zip"]);
  }
} finally {
  await browser.close();
}
await looseFigures(webBuild);
if (process.env.AGAINST) await looseFigures(path.resolve(process.env.AGAINST));
fs.rmSync(work, { recursive: true, force: true });

// First paint and readiness of a fresh load, then loose files converted,
// each the median of five loads.
async function looseFigures(build) {
  const folder = fs.mkdtempSync(path.join(work, "loose-"));
  for (const [name, bytes] of Object.entries(sample)) fs.writeFileSync(path.join(folder, name), bytes);
  const figures = [];
  const other = await openPage(build);
  try {
    for (let k = 0; k < 5; k++) {
      await other.reload();
      // A page that is ready at once may be measured before its first paint is recorded: wait for it.
      const paint = await other.page.evaluate(() => new Promise((resolve) => {
        new PerformanceObserver((list) => {
          const entry = list.getEntriesByName("first-contentful-paint")[0];
          if (entry) resolve(entry.startTime);
        }).observe({ type: "paint", buffered: true });
      }));
      const ready = await other.page.evaluate(() => performance.now());
      const started = performance.now();
      await other.choose(...Object.keys(sample).map((name) => path.join(folder, name)));
      figures.push([paint, ready, performance.now() - started]);
    }
  } finally {
    await other.browser.close();
  }
  const median = (k) => figures.map((f) => f[k]).sort((a, b) => a - b)[2].toFixed(0);
  const bytes = fs.statSync(path.join(build, "mkvesa800.html")).size;
  console.log(`${path.relative(process.cwd(), build) || build}, a page of ${bytes} bytes: first contentful paint ` +
    `${median(0)} ms, ready by ${median(1)} ms; the sample set's loose files converted by both programs in ${median(2)} ms`);
}
