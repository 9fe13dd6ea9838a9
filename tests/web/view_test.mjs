// The page as a person uses it, in a real browser, on a desktop (1280×800)
// and a phone (390×844), light and dark: the results in view and focused
// after a run, the image given back first, reports folded when there are
// several, a failure that looks like one, nothing scrolling sideways, one
// archive of all six files when both programs ran, and axe-core finding
// nothing in any state.
//
//   node tests/web/view_test.mjs [WEB_BUILD] [HOST_BUILD]   default: build/web build/default
import fs from "node:fs";
import path from "node:path";
import {
  builds,
  can,
  check,
  finish,
  floppy,
  named,
  folderWith,
  inFolder,
  openPage,
  report,
  root,
  sample,
  skip,
  upper,
  without,
} from "./harness.mjs";

const { webBuild } = builds();
const axeSource = fs.readFileSync(path.join(root, "tests/web/node_modules/axe-core/axe.min.js"), "utf8");
const ega = without(sample, "ibmps250.drv");
const vga = without(sample, "egahires.drv");
const filesOf = (name, files) => {
  const folder = folderWith(name, files);
  return Object.keys(files).map((file) => path.join(folder, file));
};

// Each state: the files chosen (none for the empty page) and what it must show.
const states = [
  { name: "empty", files: [] },
  { name: "loose files", files: filesOf("loose", ega), runs: 1 },
  {
    name: "both sets",
    files: filesOf("both", sample),
    runs: 2,
    all: ["VESA800E.DRV", "VESA800E.GRB", "VESA800E.LGO", "VESA800V.DRV", "VESA800V.GRB", "VESA800V.LGO"],
  },
  {
    name: "a failure",
    files: filesOf("failure", { ...ega, "egahires.drv": Buffer.alloc(50000, 0x90) }),
    runs: 1,
    failed: true,
  },
  {
    name: "a floppy with two sets",
    runs: 2,
    firstLink: "two-vesa800.img",
    files: [floppy("two.img", 1440, { ...inFolder("DRIVERS", upper(ega)), ...inFolder("VGA", vga) })],
  },
  {
    name: "a driver to check",
    runs: 1,
    warned: true,
    files: filesOf("check", {
      ...ega,
      "egahires.drv": Buffer.from("EGA (more than 64K) with Enhanced Color Display", "latin1"),
    }),
  },
  // Its files are offered, marked: they are no driver.
  {
    name: "not the driver",
    files: filesOf("not-driver", { ...ega, "egahires.drv": Buffer.alloc(0) }),
    runs: 1,
    failed: true,
    offered: true,
  },
  // Two EGA sets, one deep in folders of long names: no two links save
  // under one name, and the long path wraps on a phone.
  {
    name: "two EGA sets, one deep down",
    runs: 2,
    firstLink: "deep-vesa800.img",
    files: [
      floppy("deep.img", 1440, {
        ...inFolder("WINDOWS/SYSTEM", upper(ega)),
        ...inFolder(
          "Backups of the old office computer/Windows for Workgroups 3.11/System folder as it was",
          upper(ega),
        ),
      }),
    ],
  },
];
const viewports = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];

const session = await openPage(webBuild);
const { page } = session;
try {
  for (const viewport of viewports) {
    await page.setViewport(viewport);
    const at = `${viewport.width}×${viewport.height}`;
    for (const state of states) {
      const what = `${state.name} at ${at}`;
      await named(what, async () => {
        if (can("colourScheme")) await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
        await session.reload();
        if (state.files.length > 0) {
          const shown = await session.choose(...state.files);
          const seen = await page.evaluate(() => {
            const box = (e) => e && e.getBoundingClientRect();
            const results = document.getElementById("results");
            const first = document.querySelector("#report a[download]");
            return {
              focused: document.activeElement?.id,
              results: box(results) && { top: box(results).top, bottom: box(results).bottom },
              first: first && { name: first.download, bottom: box(first).bottom },
              height: innerHeight,
              open: document.querySelectorAll("details.report[open]").length,
              reports: document.querySelectorAll("details.report").length,
              sideways: document.documentElement.scrollWidth - document.documentElement.clientWidth,
              failures: [...document.querySelectorAll("section.run .summary.failure")].map((e) => ({
                word: getComputedStyle(e, "::before").content,
                colour: getComputedStyle(e).color,
              })),
              successColour: [...document.querySelectorAll(".summary.success")].map(
                (e) => getComputedStyle(e).color,
              )[0],
              all: [...document.querySelectorAll("section.all a[download]")].map((a) => ({
                name: a.download,
                href: a.href,
              })),
              warnings: [...document.querySelectorAll("section.run .summary.warning")].map(
                (e) => getComputedStyle(e, "::before").content,
              ),
              names: [...document.querySelectorAll("#report a[download]")].map((a) => a.download),
              smallest: Math.min(
                ...[...document.querySelectorAll("#report a[download]")].map((a) => {
                  const { width, height } = a.getBoundingClientRect();
                  return Math.min(width, height);
                }),
              ),
            };
          });
          check(seen.focused === "results", `${what}: the focus is on ${seen.focused}, not the results`);
          check(
            seen.results && seen.results.top >= -1 && seen.results.bottom <= seen.height,
            `${what}: the results heading is out of view: ${JSON.stringify(seen.results)}`,
          );
          check(
            state.failed && !state.offered ? seen.first === null : seen.first?.bottom <= seen.height,
            `${what}: the first download is out of view: ${JSON.stringify(seen.first)}`,
          );
          if (state.firstLink)
            check(seen.first?.name === state.firstLink, `${what}: the first download is ${seen.first?.name}`);
          check(
            seen.reports === state.runs && seen.open === (state.runs === 1 ? 1 : 0),
            `${what}: ${seen.open} of ${seen.reports} reports open`,
          );
          check(seen.sideways <= 0, `${what}: the page scrolls ${seen.sideways} pixels sideways`);
          check(
            new Set(seen.names).size === seen.names.length,
            `${what}: two links save under one name: ${seen.names}`,
          );
          check(seen.names.length === 0 || seen.smallest >= 24, `${what}: a link is ${seen.smallest} px across`);
          if (state.failed) {
            check(
              seen.failures.length === 1 &&
                seen.failures[0].word.includes("Failed") &&
                shown.status.startsWith("Finished: 1 failure. "),
              `${what}: the failure does not look like one: ` + `${JSON.stringify(seen.failures)}, "${shown.status}"`,
            );
          } else if (state.warned) {
            check(
              seen.warnings.length === 1 &&
                seen.warnings[0].includes("Check") &&
                seen.failures.length === 0 &&
                shown.status.startsWith("Finished: 1 run to check. "),
              `${what}: the run to check does not look like one: ` +
                `${JSON.stringify(seen.warnings)}, "${shown.status}"`,
            );
          } else {
            check(seen.failures.length === 0 && shown.status.startsWith("Done. "), `${what}: "${shown.status}"`);
          }
          if (state.all) {
            check(
              seen.all.length === 1 && seen.all[0].name === "VESA800.ZIP",
              `${what}: no VESA800.ZIP: ${JSON.stringify(seen.all)}`,
            );
            const names = seen.all[0] ? storedNames(await session.fetched(seen.all[0].href)) : [];
            check(JSON.stringify(names) === JSON.stringify(state.all), `${what}: VESA800.ZIP holds ${names}`);
          }
          if (state.name === "a floppy with two sets" && viewport.width === 1280) {
            await page.screenshot({ path: path.join(webBuild, "screenshot-image.png") });
          }
          if (state.name === "both sets" && viewport.width === 1280) {
            await page.screenshot({ path: path.join(webBuild, "screenshot.png") });
          }
        }
        // Where the engine cannot emulate a colour scheme, the page is
        // checked in the one it shows.
        const schemes = can("colourScheme") ? ["light", "dark"] : ["as shown"];
        if (!can("colourScheme")) skip("each state in the dark", "colourScheme");
        for (const scheme of schemes) {
          if (can("colourScheme")) await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
          const violations = await axeViolations();
          check(violations.length === 0, `${what}, ${scheme}: axe-core finds ${JSON.stringify(violations)}`);
        }
        report(`${what}: checked, ${schemes.join(" and ")}`);
      });
    }
  }
} finally {
  await session.browser.close();
}
await finish(`${states.length} states on ${viewports.length} screens`, session.requests, session.pageUrl);

// What axe-core finds on the page as it stands: each rule broken, with
// the elements that break it.
async function axeViolations() {
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () =>
    (await window.axe.run(document, { resultTypes: ["violations"] })).violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 3),
    })),
  );
  return found;
}

// The names in a stored .zip, in order.
function storedNames(bytes) {
  const names = [];
  for (let at = 0; bytes.readUInt32LE(at) === 0x04034b50;) {
    const size = bytes.readUInt32LE(at + 18);
    const nameLength = bytes.readUInt16LE(at + 26);
    names.push(bytes.toString("latin1", at + 30, at + 30 + nameLength));
    at += 30 + nameLength + bytes.readUInt16LE(at + 28) + size;
  }
  return names;
}
