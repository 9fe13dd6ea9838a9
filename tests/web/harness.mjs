// What the page's tests share: the builds they need, Debian's chromium
// started headless on the built page, the console programs' own run to
// compare with, and the disk images and archives the tests make with
// mtools, mkfs.fat, sfdisk and zip.
import "./memory_blob.mjs";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { test } from "node:test";
import { CANNOT, browserOf, engineName, launch } from "./engines.mjs";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// mtools reads and writes the names it is handed in the locale's
// character set: the tests hand it names of code page 437 in UTF-8, which
// a fresh machine's POSIX locale would take for other names. C.UTF-8 is
// there on every Debian.
if (!/utf-?8/i.test(process.env.LC_ALL || process.env.LC_CTYPE || process.env.LANG || ""))
  process.env.LC_ALL = "C.UTF-8";

// fsck.fat, mkfs.fat and sfdisk live in /usr/sbin, which a plain user's
// PATH on Debian leaves out.
for (const folder of ["/usr/sbin", "/sbin"]) {
  if (!(process.env.PATH ?? "").split(":").includes(folder)) process.env.PATH = `${process.env.PATH ?? ""}:${folder}`;
}

let failures = 0;
let checks = 0;
// The mutation check needs one failure, not all of them: with
// FIRST_FAILURE_ENDS=1 the first failed check ends the tests.
const FIRST_FAILURE_ENDED = "the tests ended at their first failure";
export function check(condition, what) {
  checks++;
  if (!condition) {
    failures++;
    console.error(`FAIL: ${what}`);
    if (process.env.FIRST_FAILURE_ENDS === "1") {
      console.error(FIRST_FAILURE_ENDED);
      process.exit(1);
    }
  }
  return condition;
}
export const failureCount = () => failures;

// A named test, run when its turn comes (the caller awaits it): it fails
// when any of its checks failed, each of which has said what it found.
export function named(name, body) {
  return test(name, async () => {
    const before = failures;
    await body();
    assert.equal(failures - before, 0, `${failures - before} of its checks failed`);
  });
}
export const checkCount = () => checks;

// One result line of a test, counted for its closing line.
let printed = 0;
export function report(line) {
  printed++;
  console.log(line);
}

// What a test needs, each missing one said in a line of what to run; the
// test is then skipped (77, as ctest counts a skip), which a caller that
// expects it to pass takes for a failure all the same.
export const SKIPPED = 77;
export function needs(file, toMakeIt) {
  if (fs.existsSync(file)) return;
  console.error(`${path.basename(process.argv[1])} needs ${file}: ${toMakeIt}`);
  process.exit(SKIPPED);
}

export function builds() {
  const webBuild = path.resolve(process.argv[2] ?? path.join(root, "build/web"));
  const hostBuild = path.resolve(process.argv[3] ?? path.join(root, "build/default"));
  needs(path.join(webBuild, "mkvesa800.html"), "run cmake --workflow --preset web first");
  needs(path.join(hostBuild, "mkvesa800e"), "run cmake --workflow --preset test first");
  needs(path.join(root, "tests/web/node_modules/puppeteer-core"), "run npm ci in tests/web first");
  return { webBuild, hostBuild };
}

export const work = fs.mkdtempSync(path.join(os.tmpdir(), "mkvesa-web-"));
// Gone however the suite ends, at its first failure too.
process.on("exit", () => fs.rmSync(work, { recursive: true, force: true }));

// The engine this run of a suite is in (BROWSER), and its skips: a check
// its driver cannot make is said once, with the reason, and counted.
export const engine = engineName();
const skipped = new Map();
export function can(capability) {
  return CANNOT[engine][capability] === undefined;
}
export function skip(what, capability) {
  const reason = CANNOT[engine][capability];
  if (!skipped.has(what)) console.log(`SKIP in ${engine}: ${what}: ${reason}`);
  skipped.set(what, reason);
}

// The profile's leave to write into folders of pages opened from a file,
// as a person gives it at the browser's prompt.
export const MAY_WRITE = {
  profile: { content_settings: { exceptions: { file_system_write_guard: { "file:///*,*": { setting: 1 } } } } },
};

// Chromium's directory picker in a test (openPage's `beforeLoad`): a drop
// made while the test asks for one gives the test its directory handle,
// not the page, and the folder button's picker gives that handle back,
// unless the tab asked for the browser's own picker. Writes keep other
// bytes than given while the test asks, as a disk that lies would.
export const stubPicker = (page) =>
  page.evaluateOnNewDocument(() => {
    document.addEventListener(
      "drop",
      (event) => {
        if (!window.takeDrop) return;
        event.stopImmediatePropagation();
        event.preventDefault();
        window.takeDrop = false;
        window.pickedHandle = event.dataTransfer.items[0].getAsFileSystemHandle();
      },
      true,
    );
    if (sessionStorage.getItem("browser's own picker") === null) {
      window.showDirectoryPicker = async () => window.pickedHandle;
    }
    const write = FileSystemWritableFileStream.prototype.write;
    FileSystemWritableFileStream.prototype.write = function (data) {
      if (!window.keepOtherBytes || !(data instanceof Uint8Array)) return write.call(this, data);
      const other = data.slice();
      other[0] ^= 1;
      return write.call(this, other);
    };
  });

// The built page served from a loopback server, as a user who serves it
// opens it (SERVED=1): the page's one file, nothing else.
async function servedPage(webBuild) {
  const http = await import("node:http");
  const page = fs.readFileSync(path.join(webBuild, "mkvesa800.html"));
  const server = http.createServer((request, response) => {
    if (request.url !== "/mkvesa800.html") {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(page);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/mkvesa800.html`, close: () => server.close() };
}

// The browser on the built page, opened from a file (or served, with
// SERVED=1), with the page's requests and the folder its downloads land in.
// `options`: Chromium's `args` and `preferences` (launch), and
// `beforeLoad(page)`, run before the page is first loaded.
export async function openPage(webBuild, viewport = { width: 820, height: 1100 }, inEngine = engine, options = {}) {
  const browserFound = browserOf(inEngine);
  if (browserFound.missing) {
    console.error(`${path.basename(process.argv[1])} in ${inEngine} needs its browser: ${browserFound.missing}`);
    process.exit(SKIPPED);
  }
  const server = process.env.SERVED === "1" ? await servedPage(webBuild) : null;
  const pageUrl = server?.url ?? pathToFileURL(path.join(webBuild, "mkvesa800.html")).href;
  const launched = await launch(inEngine, pageUrl, viewport, work, options);
  const { page, session, goto } = launched;
  const browser = {
    ...launched.browser,
    close: async () => {
      await launched.browser.close();
      server?.close();
    },
  };
  if (launched.browser.process) browser.process = () => launched.browser.process();
  const requests = CANNOT[inEngine].requestLog === undefined ? [] : null;
  page.on("request", (request) => requests?.push(request.url()));
  const downloads = fs.mkdtempSync(path.join(work, "downloads-"));
  await session?.send("Browser.setDownloadBehavior", {
    behavior: "allow",
    downloadPath: downloads,
    eventsEnabled: true,
  });
  await options.beforeLoad?.(page);
  await goto();
  await page.waitForSelector("body[data-ready=true]");
  let done = 0;
  const names = new Map();
  session?.on("Browser.downloadWillBegin", ({ guid, suggestedFilename }) => names.set(guid, suggestedFilename));
  // The bytes behind a link, fetched in the page and handed over in base64.
  const fetched = async (href) =>
    Buffer.from(
      await page.evaluate(async (h) => {
        const bytes = new Uint8Array(await (await fetch(h)).arrayBuffer());
        let text = "";
        for (let at = 0; at < bytes.length; at += 0x8000)
          text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
        return btoa(text);
      }, href),
      "base64",
    );
  // The file of a link saved without a download folder: its Blob fetched
  // in the page and handed over a piece at a time, a piece of zeros as a
  // hole, as a disk's copy of gigabytes is mostly zeros.
  const savedFromPage = async (name) => {
    const size = await page.$eval(`a[download="${name}"]`, async (a) => {
      window.savedForTest = await (await fetch(a.href)).blob();
      return window.savedForTest.size;
    });
    const saved = path.join(downloads, name);
    const fd = fs.openSync(saved, "w");
    try {
      for (let at = 0; at < size; at += 4 << 20) {
        const piece = await page.evaluate(async (from) => {
          const bytes = new Uint8Array(await window.savedForTest.slice(from, from + (4 << 20)).arrayBuffer());
          if (bytes.every((byte) => byte === 0)) return null;
          let text = "";
          for (let k = 0; k < bytes.length; k += 0x8000) text += String.fromCharCode(...bytes.subarray(k, k + 0x8000));
          return btoa(text);
        }, at);
        if (piece !== null) fs.writeSync(fd, Buffer.from(piece, "base64"), 0, undefined, at);
      }
      fs.ftruncateSync(fd, size);
    } finally {
      fs.closeSync(fd);
      await page.evaluate(() => delete window.savedForTest);
    }
    return saved;
  };
  return {
    engine: inEngine,
    browser,
    page,
    pageUrl,
    requests,
    downloadsFolder: downloads,
    // A fresh load of the page, whose count of selections starts again.
    async reload() {
      await page.reload();
      await page.waitForSelector("body[data-ready=true]");
      done = 0;
    },
    // Hands the files to the page's input and waits until it has done with them.
    async choose(...files) {
      await (await page.$("#files")).uploadFile(...files);
      return this.settle();
    },
    // Hands a folder to the page's folder input, as a user chooses one.
    async chooseFolder(folder) {
      await (await page.$("#folder")).uploadFile(folder);
      return this.settle();
    },
    // Drops files and folders on the page as a file manager does: each
    // entry a file or a folder walked through its reader.
    async dropEntries(tree) {
      await page.evaluate((given) => {
        const entryOf = (name, value) =>
          typeof value === "string"
            ? {
                isFile: true,
                name,
                file: (done) => done(new File([Uint8Array.from(atob(value), (c) => c.charCodeAt(0))], name)),
              }
            : {
                isFile: false,
                name,
                createReader: () => {
                  let read = false;
                  return {
                    readEntries: (done) => {
                      done(read ? [] : Object.entries(value).map(([n, v]) => entryOf(n, v)));
                      read = true;
                    },
                  };
                },
              };
        const items = Object.entries(given).map(([name, value]) => ({
          kind: "file",
          webkitGetAsEntry: () => entryOf(name, value),
        }));
        const event = new Event("drop", { bubbles: true, cancelable: true });
        Object.defineProperty(event, "dataTransfer", { value: { items, files: [] } });
        document.dispatchEvent(event);
      }, tree);
      return this.settle();
    },
    // Drops files and folders from the disk on the page as the browser
    // itself delivers a drop from a file manager (DevTools' drag events),
    // and waits until the page has done with them; `settles` false when
    // the page is to run nothing, and only its status is wanted.
    // With `settles` null, nothing is waited for.
    async dropFromDisk(paths, settles = true) {
      const data = { items: [], files: paths, dragOperationsMask: 1 };
      for (const type of ["dragEnter", "dragOver", "drop"])
        await session.send("Input.dispatchDragEvent", { type, x: 200, y: 200, data });
      if (settles === null) return null;
      if (settles) return this.settle();
      await page.waitForFunction(() => document.getElementById("status").textContent !== "Ready.", { timeout: 20000 });
      return { status: await page.$eval("#status", (s) => s.textContent) };
    },
    // With stubPicker: the folder picked with the folder button, as a
    // person picks it, and the first run's files written into its set's
    // folder with its button, giving what the page said of it.
    async pickFolder(folder) {
      await page.evaluate(() => {
        window.takeDrop = true;
      });
      await this.dropFromDisk([folder], null);
      await page.waitForFunction(() => window.pickedHandle !== undefined);
      await page.click("label.folder-button");
      return this.settle();
    },
    async writeIntoFolder() {
      await page.click("button.write-folder");
      await page.waitForSelector(".folder-note[data-written]", { timeout: 20000 });
      return page.$eval(".folder-note[data-written]", (e) => ({ how: e.dataset.written, said: e.textContent }));
    },
    async settle() {
      await page.waitForSelector(`#report[data-done="${++done}"]`, { timeout: 120000 });
      return page.evaluate(() => ({
        status: document.getElementById("status").textContent,
        runs: [...document.querySelectorAll("#report section.run")].map((s) => ({
          program: s.dataset.program,
          where: s.dataset.where ?? "",
          summary: s.querySelector(".summary")?.textContent ?? "",
          links: [...s.querySelectorAll("a[download]")].map((a) => ({ name: a.download, href: a.href })),
        })),
        containers: [...document.querySelectorAll("#report section.container")].map((s) => ({
          name: s.dataset.container,
          notes: [...s.querySelectorAll(".note")].map((p) => p.textContent),
          summary: s.querySelector(".summary")?.textContent ?? "",
          links: [...s.querySelectorAll("a[download]")].map((a) => ({ name: a.download, href: a.href })),
        })),
      }));
    },
    fetched,
    // Saves the file of the link named `name`, as a user does, and gives
    // the path of the file saved; the files saved before stay when `keep`.
    // Where the driver has no download folder, the file is the bytes
    // behind the link, fetched in the page.
    async download(name, keep = false) {
      if (!keep) for (const file of fs.readdirSync(downloads)) fs.rmSync(path.join(downloads, file), { force: true });
      if (session === null) return savedFromPage(name);
      const ended = new Promise((resolve) => {
        const progress = ({ guid, state }) => {
          if ((state === "completed" || state === "canceled") && names.get(guid) === name) {
            session.off("Browser.downloadProgress", progress);
            resolve(state);
          }
        };
        session.on("Browser.downloadProgress", progress);
      });
      await page.$eval(`a[download="${name}"]`, (a) => a.click());
      return (await ended) === "completed" ? path.join(downloads, name) : null;
    },
  };
}

export function run(command, args, options = {}) {
  const result = spawnSync(command, args, { ...options, stdio: [options.input ? "pipe" : "ignore", "pipe", "pipe"] });
  if (result.error?.code === "ENOENT")
    throw new Error(`${command} not found: install it (Debian: see the README's page section)`);
  if (result.status !== 0) throw new Error(`${command} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

// Writes the partition table of sfdisk's script `table` into an image
// file. Told of no kernel's partitions, as a file has none, sfdisk takes a
// few milliseconds in place of a quarter of a second.
export function partitionImage(image, table) {
  run("sfdisk", ["--quiet", "--no-reread", "--no-tell-kernel", image], { input: table });
}

// A folder holding the given files: name -> bytes.
export function folderWith(name, files) {
  const folder = path.join(work, name);
  fs.mkdirSync(folder, { recursive: true });
  for (const [file, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, file), bytes);
  return folder;
}

// What the console program prints (both streams in one) and writes, run on
// a copy of the folder.
export function consoleRun(hostBuild, program, folder) {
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

export const sample = Object.fromEntries(
  fs.readdirSync(path.join(root, "sample")).map((f) => [f, fs.readFileSync(path.join(root, "sample", f))]),
);
export const upper = (files) => Object.fromEntries(Object.entries(files).map(([f, b]) => [f.toUpperCase(), b]));
export const without = (files, name) => Object.fromEntries(Object.entries(files).filter(([f]) => f !== name));
export const inFolder = (folder, files) =>
  Object.fromEntries(Object.entries(files).map(([f, b]) => [`${folder}/${f}`, b]));

// Writes the files (path in the volume -> bytes) onto a FAT volume (an
// image, or IMAGE@@OFFSET), making folders first.
export function fillVolume(volume, files) {
  const folders = new Set();
  for (const file of Object.keys(files)) {
    const parts = file.split("/").slice(0, -1);
    for (let k = 1; k <= parts.length; k++) folders.add(parts.slice(0, k).join("/"));
  }
  for (const folder of [...folders].sort()) run("mmd", ["-i", volume, `::/${folder}`]);
  // Files that follow each other into one folder go in one mcopy, in their
  // order, so that they take the clusters they would one by one.
  const entries = Object.entries(files);
  for (let k = 0; k < entries.length;) {
    const folder = path.posix.dirname(entries[k][0]);
    const batch = fs.mkdtempSync(path.join(work, "mcopy-"));
    const locals = [];
    for (; k < entries.length && path.posix.dirname(entries[k][0]) === folder; k++) {
      const local = path.join(batch, path.posix.basename(entries[k][0]));
      if (locals.includes(local)) break;
      fs.writeFileSync(local, entries[k][1]);
      locals.push(local);
    }
    run("mcopy", ["-i", volume, ...locals, folder === "." ? "::/" : `::/${folder}/`]);
    fs.rmSync(batch, { recursive: true, force: true });
  }
}

export function readVolume(volume, file) {
  const local = path.join(work, "mcopy-out");
  fs.rmSync(local, { force: true });
  run("mcopy", ["-n", "-i", volume, `::/${file}`, local]);
  return fs.readFileSync(local);
}

// Each file (path -> bytes) reads back from the volume as given.
export function expectOnVolume(volume, files, what, wrong) {
  for (const [file, content] of Object.entries(files)) {
    let back = null;
    try {
      back = readVolume(volume, file);
    } catch (error) {
      check(false, `${what}: ${file} cannot be read back: ${error.message}`);
      continue;
    }
    check(back.equals(content), `${what}: ${file} ${wrong}`);
  }
}

export function floppy(name, kilobytes, files) {
  const image = path.join(work, name);
  fs.rmSync(image, { force: true });
  run("mformat", ["-C", "-f", String(kilobytes), "-i", image, "::"]);
  fillVolume(image, files);
  return image;
}

export function fsckClean(volume) {
  const checked = spawnSync("fsck.fat", ["-n", volume]);
  if (checked.error?.code === "ENOENT") throw new Error("fsck.fat not found: install dosfstools");
  return checked.status === 0;
}

export function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

export async function finish(what, requests, pageUrl) {
  // The page itself is the one file:// load; downloads are blob: URLs of the
  // page's own making. Anything else went to a network.
  if (requests === null) skip("The browser asked for nothing but the page's own", "requestLog");
  else {
    await named("The browser asked for nothing but the page's own", () => {
      const foreign = requests.filter((url) => url !== pageUrl && !url.startsWith("blob:") && !url.startsWith("data:"));
      check(foreign.length === 0, `the browser made requests: ${foreign.join(" ")}`);
    });
  }
  fs.rmSync(work, { recursive: true, force: true });
  const asked = requests === null ? "requests not logged" : `${requests.length} requests, all the page's own`;
  const from = process.env.SERVED === "1" ? "served from a loopback server" : "opened from a file";
  console.log(
    `${printed} result lines above (${what}) in ${engine}, ${from}; ${asked}; ${skipped.size} checks skipped: ${failures} failures`,
  );
  if (failures > 0) process.exitCode = 1;
}

export { execFileSync };
