// The page in a real browser: Debian's chromium, headless, opens the built
// page from file://, is given driver sets through its file input, and must
// show each run's report exactly as the console program prints it (both
// streams in one, in order) and offer for download exactly the files the
// console program writes. The browser must make no network request.
//
//   node tests/web/web_test.mjs [WEB_BUILD] [HOST_BUILD]   default: build/web build/default
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  builds,
  can,
  check,
  consoleRun as consoleRunIn,
  skip,
  crc32,
  expectOnVolume,
  fillVolume,
  finish,
  floppy,
  folderWith,
  fsckClean,
  inFolder,
  openPage,
  partitionImage,
  run,
  sample,
  upper,
  without,
  work,
  named,
  report,
} from "./harness.mjs";

const { webBuild, hostBuild } = builds();
// The number of entries each program applies, as the build wrote it out.
const ENTRIES = JSON.parse(fs.readFileSync(path.join(webBuild, "entry_counts.json"), "utf8"));
const consoleRun = (program, folder) => consoleRunIn(hostBuild, program, folder);

const plantedFolder = path.join(work, "planted-source");
execFileSync(path.join(hostBuild, "tests/make-sample-set"), ["--planted", plantedFolder]);
const planted = Object.fromEntries(
  fs.readdirSync(plantedFolder).map((f) => [f, fs.readFileSync(path.join(plantedFolder, f))]),
);

// A file that holds only a driver's description: the description entry
// applies, every other is not found.
const descriptionOnly = (text) =>
  Buffer.concat([Buffer.alloc(300, 0x90), Buffer.from(text, "latin1"), Buffer.alloc(300, 0x90)]);

// name, files given, the programs expected to run
const cases = [
  {
    name: "an empty driver",
    files: { ...without(sample, "ibmps250.drv"), "egahires.drv": Buffer.alloc(0) },
    programs: ["mkvesa800e"],
  },
  {
    name: "random bytes named as the VGA driver",
    programs: ["mkvesa800v"],
    files: {
      ...without(sample, "egahires.drv"),
      "ibmps250.drv": Buffer.from(Array.from({ length: 30000 }, (_, k) => (k * 2654435761) >>> 24)),
    },
  },
  {
    name: "the EGA driver's description alone",
    programs: ["mkvesa800e"],
    files: {
      ...without(sample, "ibmps250.drv"),
      "egahires.drv": descriptionOnly("EGA (more than 64K) with Enhanced Color Display"),
    },
  },
  {
    name: "the VGA driver's description alone",
    programs: ["mkvesa800v"],
    files: {
      ...without(sample, "egahires.drv"),
      "ibmps250.drv": descriptionOnly("IBM Personal System/2 Model 50 Color Display"),
    },
  },
  { name: "sample", files: sample, programs: ["mkvesa800e", "mkvesa800v"] },
  { name: "planted", files: planted, programs: ["mkvesa800e", "mkvesa800v"] },
  { name: "missing-grb", files: without(without(sample, "egahires.grb"), "ibmps250.drv"), programs: ["mkvesa800e"] },
  { name: "missing-lgo", files: without(without(sample, "cga.lgo"), "egahires.drv"), programs: ["mkvesa800v"] },
  {
    name: "oversize",
    files: { ...without(sample, "ibmps250.drv"), "egahires.drv": Buffer.alloc(50000, 0x90) },
    programs: ["mkvesa800e"],
  },
  { name: "upper-case", files: upper(without(sample, "egahires.drv")), programs: ["mkvesa800v"] },
  // Case variants beside the exact names: on DOS they would be one file,
  // so which one is meant cannot be told, and nothing runs.
  {
    name: "case-variants",
    files: {
      ...without(sample, "ibmps250.drv"),
      ...upper(without(sample, "ibmps250.drv")),
      "EgaHires.Grb": Buffer.alloc(10, 0xee),
    },
    programs: [],
    says: "Two of these files are named cga.lgo: choose the files of one driver set, from one folder.",
  },
  {
    name: "no-driver",
    files: {
      ...without(without(sample, "egahires.drv"), "ibmps250.drv"),
      "readme.txt": Buffer.from("x"),
      "setup.inf": Buffer.from("y"),
    },
    programs: [],
    says:
      "Nothing to convert in cga.lgo, egahires.grb, readme.txt and 1 more file: the page wants egahires.drv or ibmps250.drv " +
      "with egahires.grb and cga.lgo, or a zip, a disk image or a folder that holds them.",
    refused: true,
  },
  // Larger than any companion, and still all three written, as on the console.
  {
    name: "large-companions",
    files: {
      ...without(sample, "ibmps250.drv"),
      "egahires.grb": Buffer.alloc(2200000, 0x47),
      "cga.lgo": Buffer.alloc(2200000, 0x4c),
    },
    programs: ["mkvesa800e"],
  },
];

// The status line's first words after a selection: its counts of
// failures and of runs to check, or "Done.".
function finishedLine(failures, checks) {
  const counts = [
    failures ? `${failures} failure${failures === 1 ? "" : "s"}` : "",
    checks ? `${checks} run${checks === 1 ? "" : "s"} to check` : "",
  ];
  return failures || checks ? `Finished: ${counts.filter(Boolean).join(", ")}.` : "Done.";
}

const session = await openPage(webBuild);
const { page } = session;
try {
  for (const c of cases) {
    await named(c.name, async () => {
      const folder = folderWith(c.name, c.files);
      await session.choose(...Object.keys(c.files).map((f) => path.join(folder, f)));
      // Cleared once read, so that the same files chosen again make a new selection.
      check(
        (await page.$eval("#files", (e) => e.files.length)) === 0,
        `${c.name}: the file input still holds the files`,
      );

      const runs = await page.$$eval("#report section.run", (sections) =>
        sections.map((s) => ({
          program: s.dataset.program,
          summary: s.querySelector(".summary")?.textContent ?? "",
          failed: s.querySelector(".summary")?.classList.contains("failure") ?? false,
          warned: s.querySelector(".summary")?.classList.contains("warning") ?? false,
          text: s.querySelector("pre")?.textContent ?? "",
          region: s.querySelector("pre")?.getAttribute("role") ?? "region",
          warnings: [...s.querySelectorAll("pre em.warning")].map((e) => e.textContent),
          failures: [...s.querySelectorAll("pre strong.failure")].map((e) => e.textContent),
          links: [...s.querySelectorAll("a[download]")].map((a) => ({
            name: a.download,
            href: a.href,
            label: a.textContent,
            incomplete: a.classList.contains("incomplete"),
          })),
        })),
      );
      const said = await page.$eval("#status", (e) => e.textContent);
      // A screen reader hears the status line, not the whole report at each change.
      check(
        runs.every((r) => r.region === "region"),
        `${c.name}: a report box is no region`,
      );
      check(await page.$eval("#report", (e) => !e.hasAttribute("aria-live")), `${c.name}: the whole report is live`);
      if (runs.length > 0) {
        const outcome = finishedLine(runs.filter((r) => r.failed).length, runs.filter((r) => r.warned).length);
        check(
          said === `${outcome} ${runs.map((r) => `${r.program}: ${r.summary}`).join(" ")}`,
          `${c.name}: the status line says "${said}", not the summaries`,
        );
      }
      if (c.says) check(said === c.says, `${c.name}: the status line says "${said}"`);
      if (c.refused)
        check(
          await page.$eval("#status", (e) => e.classList.contains("failure")),
          `${c.name}: the refusal is not marked a failure`,
        );
      check(
        JSON.stringify(runs.map((r) => r.program)) === JSON.stringify(c.programs),
        `${c.name}: ran ${runs.map((r) => r.program)}, expected ${c.programs}`,
      );

      for (const run of runs) {
        const what = `${c.name} ${run.program}`;
        const expected = consoleRun(run.program, folder);
        check(run.text === expected.text, `${what}: the report differs from the console's`);
        const errLines = expected.text
          .split(/(?<=\n)/)
          .filter((l) => !l.startsWith("Creating") && !l.startsWith("Patching"));
        check(
          JSON.stringify([...run.warnings, ...run.failures].sort()) === JSON.stringify(errLines.sort()),
          `${what}: the marked lines are not the console's standard error`,
        );
        const entries = ENTRIES[run.program];
        // The console's last patch line is the description entry's.
        const patchLines = expected.text
          .split(/(?<=\n)/)
          .filter((l) => l.startsWith("Patching ") || l.startsWith("!! Not applied: "));
        const notDriver = expected.status === 0 && (patchLines.length === 0 || patchLines.at(-1).startsWith("!!"));
        const applied = entries - run.warnings.length;
        const driver = run.program === "mkvesa800e" ? "EGAHIRES.DRV" : "IBMPS250.DRV";
        const missed = entries - applied;
        if (notDriver) {
          check(
            run.failed &&
              run.summary ===
                `${driver} is not the driver this program converts (its description is not in it): ` +
                  `${applied} of ${entries} patterns applied.`,
            `${what}: summary "${run.summary}"`,
          );
        } else if (expected.status === 0 && missed > 0) {
          check(
            run.warned &&
              run.summary ===
                `${applied} of ${entries} patterns applied: ${missed} ${missed === 1 ? "was" : "were"} not found; ` +
                  "the new driver may not work. All three files written.",
            `${what}: summary "${run.summary}"`,
          );
        } else if (expected.status === 0) {
          check(
            !run.failed &&
              !run.warned &&
              run.summary === `${applied} of ${entries} patterns applied; all three files written.`,
            `${what}: summary "${run.summary}"`,
          );
        } else {
          check(run.summary.includes(run.failures.at(-1)?.trimEnd() ?? "?"), `${what}: summary "${run.summary}"`);
        }

        const fileLinks = run.links.filter((l) => !l.name.endsWith(".ZIP"));
        check(
          JSON.stringify(fileLinks.map((l) => l.name).sort()) === JSON.stringify(Object.keys(expected.files).sort()),
          `${what}: offers ${fileLinks.map((l) => l.name)}, the console wrote ${Object.keys(expected.files)}`,
        );
        for (const link of fileLinks) {
          const bytes = await session.fetched(link.href);
          check(expected.files[link.name]?.equals(bytes), `${what}: ${link.name} differs from the console's`);
          check(link.incomplete === (expected.status !== 0 || notDriver), `${what}: ${link.name} marked wrongly`);
        }
        const zip = run.links.find((l) => l.name.endsWith(".ZIP"));
        check((zip !== undefined) === (expected.status === 0 && !notDriver), `${what}: the .zip offered wrongly`);
        if (zip) {
          const bytes = await session.fetched(zip.href);
          const held = readStoredZip(bytes);
          check(
            JSON.stringify(Object.keys(held).sort()) === JSON.stringify(Object.keys(expected.files).sort()),
            `${what}: the .zip holds ${Object.keys(held)}`,
          );
          for (const [name, content] of Object.entries(held)) {
            check(expected.files[name]?.equals(content), `${what}: ${name} in the .zip differs`);
          }
        }
      }
      report(`${c.name}: ${runs.map((r) => `${r.program}: ${r.summary}`).join(" | ") || "nothing to convert"}`);
    });
  }

  // Selections that the page must refuse, or give way to a newer one. Each
  // waits for the page to say it is done with the last selection.
  const settle = async () => (await session.settle()).runs;
  const upload = async (folder, names) =>
    (await page.$("#files")).uploadFile(...names.map((f) => path.join(folder, f)));
  await named("Selections that the page must refuse, or give way to a newer one", async () => {
    const vgaSet = without(sample, "egahires.drv");
    const vgaFolder = folderWith("second-selection", vgaSet);
    const vgaExpected = consoleRun("mkvesa800v", vgaFolder);
    // Two drops in one moment, as a user who drops again at once: the first
    // set is still being read when the second comes.
    const dropBoth = (first, second, megabytes) =>
      page.evaluate(
        (sets, megabytes) => {
          const drop = (files) => {
            const transfer = new DataTransfer();
            for (const file of files) transfer.items.add(file);
            document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
          };
          const made = (set) => Object.entries(set).map(([name, bytes]) => new File([new Uint8Array(bytes)], name));
          drop([...made(sets[0]), new File([new Uint8Array(megabytes << 20)], "egahires.grb")]);
          drop(made(sets[1]));
        },
        [first, second].map((set) => Object.fromEntries(Object.entries(set).map(([f, b]) => [f, [...b]]))),
        megabytes,
      );
    for (const megabytes of [1, 7]) {
      await dropBoth(without(without(sample, "egahires.grb"), "egahires.drv"), vgaSet, megabytes);
      const runs = await settle();
      const what = `a second selection after a ${megabytes} MB set`;
      check(runs.length === 1 && runs[0].program === "mkvesa800v", `${what}: shows ${runs.map((r) => r.program)}`);
      const offered = runs[0]?.links.filter((l) => !l.name.endsWith(".ZIP")) ?? [];
      check(offered.length === 3, `${what}: offers ${offered.map((l) => l.name)}`);
      for (const link of offered) {
        const bytes = Buffer.from(
          await page.evaluate(async (href) => [...new Uint8Array(await (await fetch(href)).arrayBuffer())], link.href),
        );
        check(vgaExpected.files[link.name]?.equals(bytes), `${what}: ${link.name} is not the second set's`);
      }
      report(`${what}: ${runs.map((r) => `${r.program}: ${r.summary}`).join(" | ")}`);
    }

    const sparse = folderWith("sparse-companion", without(sample, "ibmps250.drv"));
    fs.truncateSync(path.join(sparse, "cga.lgo"), Math.round(2.1 * 2 ** 30));
    await upload(sparse, Object.keys(without(sample, "ibmps250.drv")));
    let runs = await settle();
    check(
      runs.length === 1 &&
        runs[0].summary === "These files are too large for this page together." &&
        runs[0].links.length === 0,
      `a 2.1 GiB companion: ${JSON.stringify(runs)}`,
    );
    report(`a 2.1 GiB companion: ${runs.map((r) => `${r.program}: ${r.summary}`).join(" | ")}`);

    const other = folderWith("one-name-elsewhere", { "egahires.drv": planted["egahires.drv"] });
    const here = folderWith("one-name-here", without(sample, "ibmps250.drv"));
    await (
      await page.$("#files")
    ).uploadFile(
      ...Object.keys(without(sample, "ibmps250.drv")).map((f) => path.join(here, f)),
      path.join(other, "egahires.drv"),
    );
    runs = await settle();
    const said = await page.$eval("#status", (e) => e.textContent);
    check(
      runs.length === 0 &&
        said === "Two of these files are named egahires.drv: choose the files of one driver set, from one folder.",
      `two files of one name: "${said}", ${runs.length} runs`,
    );
    report(`two files of one name: ${said}`);
  });

  // Disk images and archives, made here with mtools, sfdisk and mkfs.fat
  // (and zip): the page finds the set in its folder, runs on it, and gives
  // an image back with the outputs in that folder and all else as it was.
  const settleContainers = () => session.settle();
  const { fetched } = session;
  // The image the page offers under `name`, saved in the work folder, with
  // the size and the first sector of the original; null when none is offered.
  const imageGivenBack = async (containers, name, original, what) => {
    const link = containers[0]?.links.find((l) => l.name === name);
    check(link !== undefined, `${what}: no ${name} offered: ${JSON.stringify(containers)}`);
    if (link === undefined) return null;
    const bytes = await fetched(link.href);
    const saved = path.join(work, name);
    fs.writeFileSync(saved, bytes);
    check(bytes.length === original.length, `${what}: the image changed its size`);
    check(bytes.subarray(0, 512).equals(original.subarray(0, 512)), `${what}: the first sector changed`);
    return { bytes, saved };
  };
  const ega = without(sample, "ibmps250.drv");
  const vga = without(sample, "egahires.drv");
  const egaOnConsole = consoleRun("mkvesa800e", folderWith("ega-console", ega));
  const vgaOnConsole = consoleRun("mkvesa800v", folderWith("vga-console", vga));
  const otherFiles = {
    "README.TXT": Buffer.from("Other files stay as they were.\r\n"),
    "DRIVERS/OTHER.DAT": Buffer.alloc(3000, 0x5a),
  };

  // A 1.44 MB floppy (FAT12) with the EGA set in \DRIVERS beside a stale
  // target, and the VGA set, in lower case, in \VGA.
  await named("A 1.44 MB floppy with the EGA set beside a stale target, and the VGA set in lower case", async () => {
    const files = {
      ...inFolder("DRIVERS", upper(ega)),
      ...otherFiles,
      "DRIVERS/VESA800E.DRV": Buffer.alloc(90000, 0xee),
      ...inFolder("VGA", vga),
    };
    const image = floppy("disk1.img", 1440, files);
    await upload(work, ["disk1.img"]);
    const { runs, containers } = await settleContainers();
    const what = "a 1.44 MB floppy";
    check(
      JSON.stringify(runs.map((r) => [r.program, r.where])) ===
        JSON.stringify([
          ["mkvesa800e", "disk1.img: \\DRIVERS"],
          ["mkvesa800v", "disk1.img: \\VGA"],
        ]),
      `${what}: ran ${JSON.stringify(runs.map((r) => [r.program, r.where]))}`,
    );
    const back = await imageGivenBack(containers, "disk1-vesa800.img", fs.readFileSync(image), what);
    if (back) {
      check(fsckClean(back.saved), `${what}: fsck.fat -n fails on the image given back`);
      expectOnVolume(
        back.saved,
        { ...inFolder("DRIVERS", egaOnConsole.files), ...inFolder("VGA", vgaOnConsole.files) },
        what,
        "is not the console's",
      );
      expectOnVolume(
        back.saved,
        { ...inFolder("DRIVERS", upper(ega)), ...otherFiles, ...inFolder("VGA", vga) },
        what,
        "changed",
      );
    }
    report(`${what}: ${containers.map((c) => c.summary).join(" | ")}`);
  });

  // A hard disk with two partitions: FAT16 without a set, FAT32 with the VGA set.
  await named("A hard disk with two partitions", async () => {
    const image = path.join(work, "hard.img");
    fs.rmSync(image, { force: true });
    const first = 2048,
      firstSize = 32768,
      second = first + firstSize,
      secondSize = 81920;
    fs.writeFileSync(image, Buffer.alloc((second + secondSize) * 512));
    partitionImage(
      image,
      `label: dos\nstart=${first}, size=${firstSize}, type=6\nstart=${second}, size=${secondSize}, type=c\n`,
    );
    run("mkfs.fat", ["-F", "16", "--offset", String(first), image, String(firstSize / 2)]);
    run("mkfs.fat", ["-F", "32", "-s", "1", "--offset", String(second), image, String(secondSize / 2)]);
    const partition = (start) => `${image}@@${start * 512}`;
    const firstPartition = { "GAMES/SAVE.DAT": Buffer.alloc(5000, 0x33) };
    const secondOthers = { "AUTOEXEC.BAT": Buffer.from("@ECHO OFF\r\n") };
    fillVolume(partition(first), firstPartition);
    fillVolume(partition(second), { ...inFolder("DRIVERS/VIDEO", vga), ...secondOthers });
    await upload(work, ["hard.img"]);
    const { runs, containers } = await settleContainers();
    const what = "a partitioned hard disk";
    check(
      runs.length === 1 &&
        runs[0].program === "mkvesa800v" &&
        runs[0].where === "hard.img: partition 2: \\DRIVERS\\VIDEO",
      `${what}: ran ${JSON.stringify(runs.map((r) => [r.program, r.where]))}`,
    );
    const original = fs.readFileSync(image);
    const back = await imageGivenBack(containers, "hard-vesa800.img", original, what);
    if (back) {
      const { bytes } = back;
      for (const [start, size] of [
        [first, firstSize],
        [second, secondSize],
      ]) {
        const volume = path.join(work, `volume-${start}.img`);
        fs.writeFileSync(volume, bytes.subarray(start * 512, (start + size) * 512));
        check(
          bytes.subarray(start * 512, start * 512 + 512).equals(original.subarray(start * 512, start * 512 + 512)),
          `${what}: the boot sector of the partition at ${start} changed`,
        );
        check(fsckClean(volume), `${what}: fsck.fat -n fails on the partition at ${start}`);
      }
      const partitionBack = (start) => `${back.saved}@@${start * 512}`;
      expectOnVolume(
        partitionBack(second),
        inFolder("DRIVERS/VIDEO", vgaOnConsole.files),
        what,
        "is not the console's",
      );
      expectOnVolume(partitionBack(first), firstPartition, what, "changed");
      expectOnVolume(partitionBack(second), { ...inFolder("DRIVERS/VIDEO", vga), ...secondOthers }, what, "changed");
    }
    report(`${what}: ${containers.map((c) => c.summary).join(" | ")}`);
  });

  // A 160 KB floppy with too little room left for the outputs.
  await named("A 160 KB floppy with too little room left for the outputs", async () => {
    floppy("full.img", 160, { ...ega, "FILLER.DAT": Buffer.alloc(100000, 0x46) });
    await upload(work, ["full.img"]);
    const { runs, containers } = await settleContainers();
    const what = "a floppy too full for the outputs";
    check(
      runs.length === 1 && runs[0].links.filter((l) => !l.name.endsWith(".ZIP")).length === 3,
      `${what}: the three files are not offered alone: ${JSON.stringify(runs)}`,
    );
    check(
      containers.length === 1 &&
        containers[0].links.length === 0 &&
        new RegExp(
          "^The new files do not fit on full\\.img: they need [\\d.]+ KB, and [\\d.]+ KB are free there\\. Make room on it " +
            "\\(delete what it does not need, in an emulator or with mtools\\), then choose it again, or take the files of each run below instead\\.$",
        ).test(containers[0].summary),
      `${what}: ${JSON.stringify(containers)}`,
    );
    report(`${what}: ${containers.map((c) => c.summary).join(" | ")}`);
  });

  // A .zip with the set in a subfolder, one file stored and the others deflated.
  await named("A .zip with the set in a subfolder, one file stored and the others deflated", async () => {
    const zipped = folderWith("zipped", {});
    folderWith(path.join("zipped", "backup", "Drivers"), ega);
    fs.rmSync(path.join(work, "set.zip"), { force: true });
    run("zip", ["-q", "-r", "-n", ".grb", path.join(work, "set.zip"), "backup"], { cwd: zipped });
    await upload(work, ["set.zip"]);
    const { runs, containers } = await settleContainers();
    const what = "a .zip with the set in a subfolder";
    check(
      runs.length === 1 &&
        runs[0].where === "set.zip: backup/Drivers" &&
        containers.length === 1 &&
        containers[0].links.map((l) => l.name).join() === "set-vesa800.zip",
      `${what}: ${JSON.stringify(runs.map((r) => [r.program, r.where]))}, ${JSON.stringify(containers)}`,
    );
    for (const link of runs[0]?.links.filter((l) => !l.name.endsWith(".ZIP")) ?? []) {
      check(
        egaOnConsole.files[link.name]?.equals(await fetched(link.href)),
        `${what}: ${link.name} is not the console's`,
      );
    }
    report(`${what}: ${runs.map((r) => `${r.program} in ${r.where}: ${r.summary}`).join(" | ")}`);
  });

  // Text dropped on the page after a run (a bit of a mail, a link) carries
  // no file: the results stay as they were.
  await named("Text dropped on the page after a run (a bit of a mail, a link) carries no file", async () => {
    const before = await page.evaluate(() => ({
      done: document.getElementById("report").dataset.done,
      html: document.getElementById("report").innerHTML,
      status: document.getElementById("status").textContent,
    }));
    await page.evaluate(() => {
      const event = new Event("drop", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "dataTransfer", {
        value: { items: [{ kind: "string", webkitGetAsEntry: () => null }], files: [] },
      });
      document.dispatchEvent(event);
    });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const after = await page.evaluate(() => ({
      done: document.getElementById("report").dataset.done,
      html: document.getElementById("report").innerHTML,
      status: document.getElementById("status").textContent,
    }));
    check(JSON.stringify(after) === JSON.stringify(before), "text dropped after a run changed the results");
    report("text dropped after a run: the results stay");
  });

  // A real drop from the disk on the page opened from a file, as a file
  // manager makes it: files dropped are converted, and a folder dropped,
  // which comes as its directory handle.
  const dropName = "A real drop from the disk on the page opened from a file, as a file manager makes it";
  if (!can("dropFromDisk")) skip(dropName, "dropFromDisk");
  else
    await named(dropName, async () => {
      const dropped = folderWith("dropped", ega);
      const shown = await session.dropFromDisk(Object.keys(ega).map((name) => path.join(dropped, name)));
      check(
        shown.runs.length === 1 &&
          shown.runs[0].program === "mkvesa800e" &&
          /all three files written\.$/.test(shown.runs[0].summary),
        `files dropped from the disk: ${JSON.stringify(shown.runs)} (${shown.status})`,
      );
      for (const link of shown.runs[0]?.links.filter((l) => !l.name.endsWith(".ZIP")) ?? []) {
        check(
          egaOnConsole.files[link.name]?.equals(await fetched(link.href)),
          `files dropped from the disk: ${link.name} is not the console's`,
        );
      }
      await session.reload();
      // A folder's drop comes as its directory handle, on a page opened from
      // a file too, and is walked by names.
      const folder = await session.dropFromDisk([dropped]);
      check(
        folder.runs?.length === 1 &&
          folder.runs[0].where === "dropped" &&
          /all three files written\.$/.test(folder.runs[0].summary),
        `a folder dropped from the disk: "${folder.status}"`,
      );
      report(
        `files dropped from the disk: ${shown.runs.map((r) => r.summary).join(" | ")}; a folder: ${folder.status}`,
      );
      await session.reload();
    });

  // A folder pick that hands over no folder, as WebKitGTK's input does
  // (files without their places, or the folder as one empty file): the
  // page says once that this browser cannot pick a folder here.
  const pickName = "A folder pick that hands over no folder";
  if (!can("folderAsFiles")) skip(pickName, "folderAsFiles");
  else
    await named(pickName, async () => {
      const picked = folderWith("picked-as-files", ega);
      const before = await page.$eval("#report", (e) => e.dataset.done ?? "");
      await (await page.$("#folder")).uploadFile(...Object.keys(ega).map((name) => path.join(picked, name)));
      // Polled through $eval: Firefox ESR 140 runs no waitForFunction on a
      // page whose policy forbids eval, as this page's does.
      for (let tries = 0; !(await page.$eval("#status", (e) => e.classList.contains("failure"))); tries++) {
        if (tries > 200) throw new Error("the status never said it failed");
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      const said = await page.$eval("#status", (e) => e.textContent);
      check(
        said ===
          "This browser cannot pick a folder here: drop the folder on the page, or choose the files of the set with the first button.",
        `a folder pick without a folder: "${said}"`,
      );
      check(
        (await page.$eval("#report", (e) => e.dataset.done ?? "")) === before,
        "a folder pick without a folder ran a selection",
      );
      report(`a folder pick without a folder: ${said}`);
      await session.reload();
    });

  // An image with no set, and random bytes named .img: a message, nothing offered.
  await named("An image with no set, and random bytes named .img", async () => {
    for (const [name, make, said] of [
      [
        "empty.img",
        () => floppy("empty.img", 2880, otherFiles),
        "No driver set in empty.img: no folder in it holds egahires.drv or ibmps250.drv.",
      ],
      [
        "noise.img",
        () =>
          fs.writeFileSync(
            path.join(work, "noise.img"),
            Buffer.from(Array.from({ length: 1474560 }, (_, k) => (k * 2654435761) >>> 24)),
          ),
        "noise.img is no FAT disk image this page can read.",
      ],
    ]) {
      make();
      await upload(work, [name]);
      const { runs, containers } = await settleContainers();
      check(
        runs.length === 0 &&
          containers.length === 1 &&
          containers[0].summary === said &&
          containers[0].links.length === 0,
        `${name}: ${JSON.stringify({ runs, containers })}`,
      );
      report(`${name}: ${containers.map((c) => c.summary).join(" | ")}`);
    }
  });

  // On a phone, or at 200% zoom, nothing runs off the side of the page; the
  // file input is the first stop of the keyboard.
  await named(
    "On a phone, or at 200% zoom, nothing runs off the side of the page, and the file input is the first stop of the keyboard",
    async () => {
      for (const width of [360, 410]) {
        await page.setViewport({ width, height: 800 });
        const overflow = await page.evaluate(
          () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
        );
        check(overflow <= 0, `at ${width} pixels wide the page runs ${overflow} pixels off the side`);
      }
      await page.reload();
      await page.waitForSelector("body[data-ready=true]");
      if (!can("keyboardFocus")) skip("Tab reaches the file input first", "keyboardFocus");
      else {
        await page.keyboard.press("Tab");
        check(
          (await page.evaluate(() => document.activeElement?.id)) === "files",
          "Tab does not reach the file input first",
        );
      }
    },
  );
} finally {
  await session.browser.close();
}
await finish(`${cases.length} cases`, session.requests, session.pageUrl);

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
