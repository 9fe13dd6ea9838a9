// The emulator's own folder, as DOSBox mounts a host folder for drive C:,
// picked with the folder button or dropped, through its directory handle:
// the set found in it as in a folder chosen before, and the runs' files
// written into the set's own folder through the same click a person
// makes. The folder is then held against the console's own run in a copy
// of it: the same files under the same names, byte for byte, every other
// file as it was, nothing left over.
//
// The picker is replaced by one that gives the handle of a real folder,
// which the test takes from a drop of the folder through DevTools; leave
// to write is granted by the profile, as a person grants it. Chromium
// alone has directory handles: in other engines every case is skipped.
//
//   node tests/web/folder_test.mjs [WEB_BUILD] [HOST_BUILD]   default: build/web build/default
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  MAY_WRITE,
  builds,
  can,
  check,
  engine,
  finish,
  folderWith,
  named,
  openPage,
  report,
  sample,
  skip,
  stubPicker,
  upper,
  without,
  work,
} from "./harness.mjs";

const { webBuild, hostBuild } = builds();
if (!can("directoryHandles")) {
  skip("every folder picked or dropped as a directory handle", "directoryHandles");
  console.log(`folder_test in ${engine}: skipped`);
  process.exit(0);
}

const ega = without(sample, "ibmps250.drv");

// Every file under `folder`: its path from there -> its bytes.
function snapshot(folder) {
  const files = {};
  for (const name of fs.readdirSync(folder, { recursive: true })) {
    const file = path.join(folder, name);
    if (fs.statSync(file).isFile()) files[name] = fs.readFileSync(file);
  }
  return files;
}

// A machine's folder: the EGA set in WINDOWS/SYSTEM beside stale targets,
// one in upper case and one in lower, and other files about it.
function machineFolder(name) {
  const root = folderWith(name, { "AUTOEXEC.BAT": Buffer.from("@ECHO OFF\r\n") });
  folderWith(`${name}/GAMES`, { "KEEN.EXE": Buffer.alloc(3000, 0x4b) });
  folderWith(`${name}/WINDOWS/SYSTEM`, {
    ...upper(ega),
    "VESA800E.DRV": Buffer.from("an old driver"),
    "vesa800e.grb": Buffer.from("an old grabber"),
    "VGA.DRV": Buffer.alloc(1000, 0x56),
  });
  return root;
}

// The console's own run in a copy of `root`, in its set's folder: the copy.
function consoleInPlace(root, set) {
  const copy = path.join(fs.mkdtempSync(path.join(work, "console-")), path.basename(root));
  fs.cpSync(root, copy, { recursive: true });
  const ran = spawnSync(path.join(hostBuild, "mkvesa800e"), [], { cwd: path.join(copy, set) });
  check(ran.status === 0, `the console in ${set}: ${ran.stderr}`);
  return copy;
}

// Whether `now` holds exactly the files of `expected`, byte for byte.
function sameFiles(now, expected, what) {
  const names = (files) => Object.keys(files).sort().join(", ");
  if (
    !check(names(now) === names(expected), `${what}: the folder holds ${names(now)}, the console's ${names(expected)}`)
  )
    return;
  for (const [name, bytes] of Object.entries(expected))
    check(now[name].equals(bytes), `${what}: ${name} differs from the console's`);
}

const session = await openPage(webBuild, undefined, engine, { preferences: MAY_WRITE, beforeLoad: stubPicker });
const { page } = session;
const dropOnDisk = (paths) => session.dropFromDisk(paths, null);
const pick = (folder) => session.pickFolder(folder);
const write = () => session.writeIntoFolder();

try {
  await named("A machine's folder picked, and the files written into its set's folder", async () => {
    const root = machineFolder("machine");
    const expected = snapshot(consoleInPlace(root, "WINDOWS/SYSTEM"));
    const before = snapshot(root);
    const shown = await pick(root);
    check(
      shown.runs.length === 1 &&
        shown.runs[0].where === "machine/WINDOWS/SYSTEM" &&
        /all three files written\.$/.test(shown.runs[0].summary),
      `the set found: ${JSON.stringify(shown.runs)} (${shown.status})`,
    );
    check(
      JSON.stringify(snapshot(root)) === JSON.stringify(before),
      "the folder changed before the write was asked for",
    );
    const wrote = await write();
    check(
      wrote.how === "written" &&
        wrote.said ===
          "Written into machine/WINDOWS/SYSTEM: VESA800E.DRV, vesa800e.grb, vesa800e.lgo. Every other file there is as it was.",
      `the write: ${JSON.stringify(wrote)}`,
    );
    sameFiles(snapshot(root), expected, "a machine's folder");
    report(`a machine's folder: ${wrote.said}`);
  });

  await named("A stale target changed after the folder was read is not replaced", async () => {
    await session.reload();
    const root = machineFolder("changed");
    const shown = await pick(root);
    check(shown.runs.length === 1, `the set found: ${shown.status}`);
    fs.appendFileSync(path.join(root, "WINDOWS/SYSTEM/vesa800e.grb"), "!");
    const before = snapshot(root);
    const wrote = await write();
    check(
      wrote.how === "failed" &&
        wrote.said ===
          "vesa800e.grb in changed/WINDOWS/SYSTEM changed or appeared since the folder " +
            "was chosen, so it is not replaced. Nothing was written. Take the files below instead.",
      `the write: ${JSON.stringify(wrote)}`,
    );
    sameFiles(snapshot(root), before, "a stale target changed");
    report(`a stale target changed: ${wrote.said}`);
  });

  await named("What a write cut short left is removed by the next", async () => {
    await session.reload();
    const root = machineFolder("cut-short");
    const expected = snapshot(consoleInPlace(root, "WINDOWS/SYSTEM"));
    for (const left of ["vesa800e.drv.mkvesa800-partial", "vesa800e.lgo.mkvesa800-partial.crswap"])
      fs.writeFileSync(path.join(root, "WINDOWS/SYSTEM", left), "");
    await pick(root);
    const wrote = await write();
    check(wrote.how === "written", `the write: ${JSON.stringify(wrote)}`);
    sameFiles(snapshot(root), expected, "after a write cut short");
  });

  await named("A file that reads back otherwise than written is not put in place", async () => {
    await session.reload();
    const root = machineFolder("other-bytes");
    await pick(root);
    const before = snapshot(root);
    await page.evaluate(() => {
      window.keepOtherBytes = true;
    });
    const wrote = await write();
    check(
      wrote.how === "failed" &&
        wrote.said ===
          "VESA800E.DRV in other-bytes/WINDOWS/SYSTEM read back otherwise than " +
            "written. Nothing was written. Take the files below instead.",
      `the write: ${JSON.stringify(wrote)}`,
    );
    sameFiles(snapshot(root), before, "a file read back otherwise");
  });

  await named("A folder dropped from the disk converts, and its files are written in place", async () => {
    await session.reload();
    const root = machineFolder("dropped");
    const expected = snapshot(consoleInPlace(root, "WINDOWS/SYSTEM"));
    await dropOnDisk([root]);
    const shown = await session.settle();
    check(
      shown.runs.length === 1 && shown.runs[0].where === "dropped/WINDOWS/SYSTEM",
      `the drop: ${JSON.stringify(shown.runs)} (${shown.status})`,
    );
    const wrote = await write();
    check(wrote.how === "written", `the write: ${JSON.stringify(wrote)}`);
    sameFiles(snapshot(root), expected, "a folder dropped");
  });

  await named(
    "A folder handed over through the folder input is not written into, and the page says so once",
    async () => {
      await session.reload();
      const root = machineFolder("through-input");
      const shown = await session.chooseFolder(root);
      const notes = await page.$$eval(".folder-note", (all) => all.map((e) => e.textContent));
      check(
        shown.runs.length === 1 &&
          (await page.$$eval("button.write-folder", (all) => all.length)) === 0 &&
          JSON.stringify(notes) ===
            JSON.stringify([
              "A folder handed over this way cannot be written into: pick it with the folder " +
                "button to write into it, or take the files below, and copy them into the folder of the set.",
            ]),
        `a folder through the input: ${JSON.stringify(notes)}`,
      );
    },
  );

  await named("The browser's own picker cancelled changes nothing and says nothing", async () => {
    await page.evaluate(() => sessionStorage.setItem("browser's own picker", "yes"));
    await session.reload();
    await page.click("label.folder-button");
    await new Promise((resolve) => setTimeout(resolve, 500));
    const after = await page.evaluate(() => ({
      status: document.getElementById("status").textContent,
      done: document.getElementById("report").dataset.done ?? "",
    }));
    check(after.status === "Ready." && after.done === "", `a cancelled picker: ${JSON.stringify(after)}`);
    await page.evaluate(() => sessionStorage.removeItem("browser's own picker"));
  });
} finally {
  await session.browser.close();
}

// Leave to write refused, as a browser that denies its prompts refuses
// it: nothing written, and the downloads still offered.
const refusing = await openPage(webBuild, undefined, engine, {
  args: ["--deny-permission-prompts"],
  beforeLoad: stubPicker,
});
try {
  await named("Leave to write refused", async () => {
    const root = machineFolder("refused");
    const before = snapshot(root);
    const shown = await refusing.pickFolder(root);
    const { said } = await refusing.writeIntoFolder();
    check(
      said === "The browser may not write into this folder: nothing was written. Take the files below instead.",
      `refused: "${said}"`,
    );
    check(shown.runs[0]?.links.length === 4, `the downloads after a refusal: ${JSON.stringify(shown.runs[0]?.links)}`);
    sameFiles(snapshot(root), before, "leave to write refused");
    report(`leave to write refused: ${said}`);
  });
} finally {
  await refusing.browser.close();
}
await finish("folders picked and dropped", [...session.requests, ...refusing.requests], session.pageUrl);
