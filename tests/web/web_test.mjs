// The page in a real browser: Debian's chromium, headless, opens the built
// page from file://, is given driver sets through its file input, and must
// show each run's report exactly as the console program prints it (both
// streams in one, in order) and offer for download exactly the files the
// console program writes. The browser must make no network request.
//
//   node tests/web/web_test.mjs [WEB_BUILD] [HOST_BUILD]   default: build/web build/default
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const webBuild = path.resolve(process.argv[2] ?? path.join(root, "build/web"));
const hostBuild = path.resolve(process.argv[3] ?? path.join(root, "build/default"));
// What the test needs, each missing one said in a line of what to run.
function needs(file, toMakeIt) {
  if (fs.existsSync(file)) return;
  console.error(`web_test.mjs needs ${file}: ${toMakeIt}`);
  process.exit(2);
}
needs(path.join(webBuild, "mkvesa800.html"), "run cmake --workflow --preset web first");
needs(path.join(hostBuild, "mkvesa800e"), "run cmake --workflow --preset test first");
needs(path.join(root, "tests/web/node_modules/puppeteer-core"), "run npm ci in tests/web first");
const { default: puppeteer } = await import("puppeteer-core");
// The number of entries each program applies, as its variant states it.
function statedEntryCount(variant) {
  const header = fs.readFileSync(path.join(root, `variants/${variant}_variant.h`), "latin1");
  const stated = header.match(new RegExp(`static_assert\\(line_count\\(${variant}_table\\) == (\\d+)`));
  if (stated === null) throw new Error(`variants/${variant}_variant.h states no entry count`);
  return Number(stated[1]);
}
const ENTRIES = { mkvesa800e: statedEntryCount("ega"), mkvesa800v: statedEntryCount("vga") };
const pageUrl = pathToFileURL(path.join(webBuild, "mkvesa800.html")).href;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "mkvesa-web-"));

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    const found = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).stdout.trim();
    if (found) return found;
  }
  throw new Error("no chromium on PATH; set CHROMIUM");
}

let failures = 0;
function check(condition, what) {
  if (!condition) {
    failures++;
    console.error(`FAIL: ${what}`);
  }
}

// A folder holding the given files: name -> bytes.
function folderWith(name, files) {
  const folder = path.join(work, name);
  fs.mkdirSync(folder, { recursive: true });
  for (const [file, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, file), bytes);
  return folder;
}

// What the console program prints (both streams in one) and writes, run on
// a copy of the folder.
function consoleRun(program, folder) {
  const copy = fs.mkdtempSync(path.join(work, "console-"));
  for (const file of fs.readdirSync(folder)) fs.copyFileSync(path.join(folder, file), path.join(copy, file));
  const before = new Set(fs.readdirSync(copy));
  const result = spawnSync("sh", ["-c", `'${path.join(hostBuild, program)}' 2>&1`], { cwd: copy });
  const files = {};
  for (const file of fs.readdirSync(copy)) {
    if (!before.has(file)) files[file.toUpperCase()] = fs.readFileSync(path.join(copy, file));
  }
  return { status: result.status, text: result.stdout.toString("latin1"), files };
}

const sample = Object.fromEntries(
  fs.readdirSync(path.join(root, "sample")).map((f) => [f, fs.readFileSync(path.join(root, "sample", f))]),
);
const plantedFolder = path.join(work, "planted-source");
execFileSync(path.join(hostBuild, "tests/make-sample-set"), ["--planted", plantedFolder]);
const planted = Object.fromEntries(
  fs.readdirSync(plantedFolder).map((f) => [f, fs.readFileSync(path.join(plantedFolder, f))]),
);
const upper = (files) => Object.fromEntries(Object.entries(files).map(([f, b]) => [f.toUpperCase(), b]));
const without = (files, name) => Object.fromEntries(Object.entries(files).filter(([f]) => f !== name));

// name, files given, the programs expected to run
const cases = [
  { name: "sample", files: sample, programs: ["mkvesa800e", "mkvesa800v"], screenshot: true },
  { name: "planted", files: planted, programs: ["mkvesa800e", "mkvesa800v"] },
  { name: "missing-grb", files: without(without(sample, "egahires.grb"), "ibmps250.drv"), programs: ["mkvesa800e"] },
  { name: "missing-lgo", files: without(without(sample, "cga.lgo"), "egahires.drv"), programs: ["mkvesa800v"] },
  { name: "oversize", files: { ...without(sample, "ibmps250.drv"), "egahires.drv": Buffer.alloc(50000, 0x90) },
    programs: ["mkvesa800e"] },
  { name: "upper-case", files: upper(without(sample, "egahires.drv")), programs: ["mkvesa800v"] },
  // Case variants beside the exact names: the exact names win, as on the console.
  { name: "case-variants", files: { ...without(sample, "ibmps250.drv"), ...upper(without(sample, "ibmps250.drv")),
    "EgaHires.Grb": Buffer.alloc(10, 0xee) }, programs: ["mkvesa800e"] },
  { name: "no-driver", files: without(without(sample, "egahires.drv"), "ibmps250.drv"), programs: [] },
  // Larger than any companion, and still all three written, as on the console.
  { name: "large-companions", files: { ...without(sample, "ibmps250.drv"), "egahires.grb": Buffer.alloc(2200000, 0x47),
    "cga.lgo": Buffer.alloc(2200000, 0x4c) }, programs: ["mkvesa800e"] },
];

const browser = await puppeteer.launch({
  executablePath: findChromium(),
  headless: true,
  userDataDir: fs.mkdtempSync(path.join(work, "profile-")),
  // Root runs chromium only without its sandbox; users are not root.
  args: [
    "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
    ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
  ],
});
const requests = [];
try {
  const page = await browser.newPage();
  page.on("request", (request) => requests.push(request.url()));
  await page.setViewport({ width: 820, height: 1100 });
  await page.goto(pageUrl);
  await page.waitForSelector("body[data-ready=true]");

  let done = 0;
  for (const c of cases) {
    const folder = folderWith(c.name, c.files);
    const input = await page.$("#files");
    await input.uploadFile(...Object.keys(c.files).map((f) => path.join(folder, f)));
    done++;
    await page.waitForSelector(`#report[data-done="${done}"]`);

    const runs = await page.$$eval("#report section.run", (sections) =>
      sections.map((s) => ({
        program: s.dataset.program,
        summary: s.querySelector(".summary")?.textContent ?? "",
        text: s.querySelector("pre")?.textContent ?? "",
        region: s.querySelector("pre")?.getAttribute("role") ?? "region",
        warnings: [...s.querySelectorAll("pre em.warning")].map((e) => e.textContent),
        failures: [...s.querySelectorAll("pre strong.failure")].map((e) => e.textContent),
        links: [...s.querySelectorAll("a[download]")].map((a) => ({
          name: a.download, href: a.href, label: a.textContent, incomplete: a.classList.contains("incomplete"),
        })),
      })),
    );
    const said = await page.$eval("#status", (e) => e.textContent);
    // A screen reader hears the status line, not the whole report at each change.
    check(runs.every((r) => r.region === "region"), `${c.name}: a report box is no region`);
    check(await page.$eval("#report", (e) => !e.hasAttribute("aria-live")), `${c.name}: the whole report is live`);
    if (runs.length > 0) {
      check(said === `Done. ${runs.map((r) => `${r.program}: ${r.summary}`).join(" ")}`,
        `${c.name}: the status line says "${said}", not the summaries`);
    }
    check(JSON.stringify(runs.map((r) => r.program)) === JSON.stringify(c.programs),
      `${c.name}: ran ${runs.map((r) => r.program)}, expected ${c.programs}`);

    for (const run of runs) {
      const what = `${c.name} ${run.program}`;
      const expected = consoleRun(run.program, folder);
      check(run.text === expected.text, `${what}: the report differs from the console's`);
      const errLines = expected.text.split(/(?<=\n)/).filter((l) => !l.startsWith("Creating") && !l.startsWith("Patching"));
      check(JSON.stringify([...run.warnings, ...run.failures].sort()) === JSON.stringify(errLines.sort()),
        `${what}: the marked lines are not the console's standard error`);
      const entries = ENTRIES[run.program];
      if (expected.status === 0) {
        check(run.summary === `${entries - run.warnings.length} of ${entries} patterns applied; all three files written.`,
          `${what}: summary "${run.summary}"`);
      } else {
        check(run.summary.includes(run.failures.at(-1)?.trimEnd() ?? "?"), `${what}: summary "${run.summary}"`);
      }

      const fileLinks = run.links.filter((l) => !l.name.endsWith(".ZIP"));
      check(JSON.stringify(fileLinks.map((l) => l.name).sort()) === JSON.stringify(Object.keys(expected.files).sort()),
        `${what}: offers ${fileLinks.map((l) => l.name)}, the console wrote ${Object.keys(expected.files)}`);
      for (const link of fileLinks) {
        const bytes = Buffer.from(await page.evaluate(async (href) =>
          [...new Uint8Array(await (await fetch(href)).arrayBuffer())], link.href));
        check(expected.files[link.name]?.equals(bytes), `${what}: ${link.name} differs from the console's`);
        check(link.incomplete === (expected.status !== 0), `${what}: ${link.name} marked wrongly`);
      }
      const zip = run.links.find((l) => l.name.endsWith(".ZIP"));
      check((zip !== undefined) === (expected.status === 0), `${what}: the .zip offered wrongly`);
      if (zip) {
        const bytes = Buffer.from(await page.evaluate(async (href) =>
          [...new Uint8Array(await (await fetch(href)).arrayBuffer())], zip.href));
        const held = readStoredZip(bytes);
        check(JSON.stringify(Object.keys(held).sort()) === JSON.stringify(Object.keys(expected.files).sort()),
          `${what}: the .zip holds ${Object.keys(held)}`);
        for (const [name, content] of Object.entries(held)) {
          check(expected.files[name]?.equals(content), `${what}: ${name} in the .zip differs`);
        }
      }
    }
    if (c.screenshot) await page.screenshot({ path: path.join(webBuild, "screenshot.png"), fullPage: false });
    console.log(`${c.name}: ${runs.map((r) => `${r.program}: ${r.summary}`).join(" | ") || "nothing to convert"}`);
  }

  // Selections that the page must refuse, or give way to a newer one. Each
  // waits for the page to say it is done with the last selection.
  const settle = async () => {
    await page.waitForFunction(() => !document.getElementById("status").textContent.startsWith("Converting"));
    return page.$$eval("#report section.run", (sections) =>
      sections.map((s) => ({ program: s.dataset.program, summary: s.querySelector(".summary")?.textContent ?? "",
        links: [...s.querySelectorAll("a[download]")].map((a) => ({ name: a.download, href: a.href })) })));
  };
  const upload = async (folder, names) => (await page.$("#files")).uploadFile(...names.map((f) => path.join(folder, f)));
  const vgaSet = without(sample, "egahires.drv");
  const vgaFolder = folderWith("second-selection", vgaSet);
  const vgaExpected = consoleRun("mkvesa800v", vgaFolder);
  // Two drops in one moment, as a user who drops again at once: the first
  // set is still being read when the second comes.
  const dropBoth = (first, second, megabytes) => page.evaluate((sets, megabytes) => {
    const drop = (files) => {
      const transfer = new DataTransfer();
      for (const file of files) transfer.items.add(file);
      document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    };
    const made = (set) => Object.entries(set).map(([name, bytes]) => new File([new Uint8Array(bytes)], name));
    drop([...made(sets[0]), new File([new Uint8Array(megabytes << 20)], "egahires.grb")]);
    drop(made(sets[1]));
  }, [first, second].map((set) => Object.fromEntries(Object.entries(set).map(([f, b]) => [f, [...b]]))), megabytes);
  for (const megabytes of [1, 7]) {
    await dropBoth(without(without(sample, "egahires.grb"), "egahires.drv"), vgaSet, megabytes);
    await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Done. mkvesa800v:"));
    const runs = await settle();
    const what = `a second selection after a ${megabytes} MB set`;
    check(runs.length === 1 && runs[0].program === "mkvesa800v", `${what}: shows ${runs.map((r) => r.program)}`);
    const offered = runs[0]?.links.filter((l) => !l.name.endsWith(".ZIP")) ?? [];
    check(offered.length === 3, `${what}: offers ${offered.map((l) => l.name)}`);
    for (const link of offered) {
      const bytes = Buffer.from(await page.evaluate(async (href) =>
        [...new Uint8Array(await (await fetch(href)).arrayBuffer())], link.href));
      check(vgaExpected.files[link.name]?.equals(bytes), `${what}: ${link.name} is not the second set's`);
    }
    console.log(`${what}: ${runs.map((r) => `${r.program}: ${r.summary}`).join(" | ")}`);
  }

  const sparse = folderWith("sparse-companion", without(sample, "ibmps250.drv"));
  fs.truncateSync(path.join(sparse, "cga.lgo"), Math.round(2.1 * 2 ** 30));
  await upload(sparse, Object.keys(without(sample, "ibmps250.drv")));
  let runs = await settle();
  check(runs.length === 1 && runs[0].summary === "These files are too large for this page together." &&
    runs[0].links.length === 0, `a 2.1 GiB companion: ${JSON.stringify(runs)}`);
  console.log(`a 2.1 GiB companion: ${runs.map((r) => `${r.program}: ${r.summary}`).join(" | ")}`);

  const other = folderWith("one-name-elsewhere", { "egahires.drv": planted["egahires.drv"] });
  const here = folderWith("one-name-here", without(sample, "ibmps250.drv"));
  await (await page.$("#files")).uploadFile(...Object.keys(without(sample, "ibmps250.drv")).map((f) => path.join(here, f)),
    path.join(other, "egahires.drv"));
  runs = await settle();
  const said = await page.$eval("#status", (e) => e.textContent);
  check(runs.length === 0 && said === "Two of these files are named egahires.drv: choose the files of one driver set, from one folder.",
    `two files of one name: "${said}", ${runs.length} runs`);
  console.log(`two files of one name: ${said}`);

  // On a phone, or at 200% zoom, nothing runs off the side of the page; the
  // file input is the first stop of the keyboard.
  for (const width of [360, 410]) {
    await page.setViewport({ width, height: 800 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    check(overflow <= 0, `at ${width} pixels wide the page runs ${overflow} pixels off the side`);
  }
  await page.reload();
  await page.waitForSelector("body[data-ready=true]");
  await page.keyboard.press("Tab");
  check(await page.evaluate(() => document.activeElement?.id) === "files", "Tab does not reach the file input first");
} finally {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}

// The page itself is the one file:// load; downloads are blob: URLs of the
// page's own making. Anything else went to a network.
const foreign = requests.filter((url) => url !== pageUrl && !url.startsWith("blob:") && !url.startsWith("data:"));
check(foreign.length === 0, `the browser made requests: ${foreign.join(" ")}`);
console.log(`${cases.length} cases, ${requests.length} requests, all the page's own: ${failures} failures`);
process.exit(failures === 0 ? 0 : 1);

// The entries of a .zip whose files are stored, not compressed, checked
// against their CRC-32.
function readStoredZip(bytes) {
  const files = {};
  let at = 0;
  while (bytes.readUInt32LE(at) === 0x04034b50) {
    const method = bytes.readUInt16LE(at + 8);
    const crc = bytes.readUInt32LE(at + 14);
    const size = bytes.readUInt32LE(at + 18);
    const nameLength = bytes.readUInt16LE(at + 26);
    const extra = bytes.readUInt16LE(at + 28);
    const name = bytes.toString("latin1", at + 30, at + 30 + nameLength);
    const content = bytes.subarray(at + 30 + nameLength + extra, at + 30 + nameLength + extra + size);
    check(method === 0 && crc32(content) === crc, `zip entry ${name} is not stored whole`);
    files[name] = Buffer.from(content);
    at += 30 + nameLength + extra + size;
  }
  return files;
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
