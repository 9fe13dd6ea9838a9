// The page's flow: the files chosen or dropped, each program run on the set
// among the loose ones, each container (a .zip or a disk image) handed to a
// worker that finds the sets in it and writes the runs' files back into a
// copy of an image, and each result shown as it comes.
import { PROGRAMS, PageError, SET_NAMES, largestFile, loadConverter, readInputs, runProgram } from "./converter.js";
import { storedZip } from "./stored_zip.js";
import { element, forgetDownloads, showAll, showContainer, showRun } from "./view.js";

const WASM_BASE64 = "@WASM_BASE64@";

const CONTAINER_EXTENSIONS = [".zip", ".img", ".ima", ".vfd", ".dsk", ".flp", ".hdd", ".vhd"];

let runsDone = 0;
// Each selection or drop counts up; a flow that finds the count moved on
// after an await gives way to the newer one.
let selection = 0;
let helper = null;
let workerUrl = null;
let showProgress = () => {};

// The worker of one selection, and the requests it answers in turn,
// started on the first request.
const ask = (...request) => (helper ??= startHelper()).ask(...request);

function startHelper() {
  workerUrl ??= URL.createObjectURL(new Blob([document.getElementById("worker-source").textContent],
    { type: "text/javascript" }));
  // A classic worker: a page opened from file:// may not start a module one.
  const worker = new Worker(workerUrl);
  const pending = new Map();
  let next = 0;
  let broken = null;
  worker.onmessage = ({ data }) => {
    if (data.progress !== undefined) showProgress(data.progress);
    if (!data.done) return;
    pending.get(data.id)?.(data);
    pending.delete(data.id);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    broken = `the page's worker stopped (${event.message || "an error"})`;
    for (const answer of pending.values()) answer({ message: `The image could not be read: ${broken}.` });
    pending.clear();
  };
  const request = (type, data = {}, transfer = []) => new Promise((resolve) => {
    if (broken) {
      resolve({ message: `The image could not be read: ${broken}.` });
      return;
    }
    const id = next++;
    pending.set(id, resolve);
    worker.postMessage({ id, type, ...data }, transfer);
  });
  return { ask: request, end: () => worker.terminate() };
}

function extensionOf(name) {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot).toLowerCase();
}

// A container by its name, or by its first sector: a zip's signature, the
// copy of a dynamic VHD's footer, a FAT boot sector or an MBR (a fixed
// VHD's first sector). A file named like one of the set never is.
async function isContainer(file) {
  if (SET_NAMES.includes(file.name.toLowerCase())) return false;
  if (CONTAINER_EXTENSIONS.includes(extensionOf(file.name))) return true;
  try {
    const head = new Uint8Array(await file.slice(0, 512).arrayBuffer());
    return (head[0] === 0x50 && head[1] === 0x4b && head[2] === 3 && head[3] === 4) ||
      String.fromCharCode(...head.subarray(0, 8)) === "conectix" ||
      (head.length === 512 && head[510] === 0x55 && head[511] === 0xaa);
  } catch {
    return false;
  }
}

// Two files of one set's name, case aside, come from two folders: which one
// is meant cannot be told.
function repeatedName(chosen) {
  const seen = new Set();
  for (const file of chosen) {
    const name = file.name.toLowerCase();
    if (!SET_NAMES.includes(name)) continue;
    if (seen.has(name)) return name;
    seen.add(name);
  }
  return null;
}

// Runs each program whose driver is among the files, each run's section
// put in `report`; the result of each run, or null when a newer selection
// has taken over. `outcome` gathers the summaries and whether one failed.
async function runSet(files, where, mine, outcome, report) {
  const names = files.map((file) => file.name.toLowerCase());
  const results = [];
  for (const program of PROGRAMS.filter((p) => names.includes(p.driver))) {
    let result;
    try {
      const inputs = await readInputs(program, files);
      if (mine !== selection) return null;
      result = runProgram(program, inputs);
    } catch (error) {
      if (mine !== selection) return null;
      result = { program, pageError: error instanceof PageError ? error.message : `The run failed: ${error}` };
    }
    result.where = where;
    const shown = showRun(result, result.status === 0 ? storedZip(result.files) : null);
    report.append(shown.section);
    outcome.summaries.push(`${program.name}${where ? ` in ${where}` : ""}: ${shown.summary}`);
    outcome.failed ||= shown.failed;
    results.push(result);
  }
  // Both programs, both whole: their six files in one archive, first.
  const whole = results.filter((result) => result.status === 0);
  if (whole.length > 1) {
    const all = whole.flatMap((result) => result.files);
    report.prepend(showAll({ archive: storedZip(all), names: all.map((file) => file.name) }));
  }
  return results;
}

function convertedImageName(name) {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? `${name}-vesa800` : `${name.slice(0, dot)}-vesa800${name.slice(dot)}`;
}

// One container: each set in it run, and a disk image given back with the
// outputs in it. Returns false when a newer selection has taken over.
async function convertContainer(file, mine, outcome, report) {
  const drivers = PROGRAMS.map((p) => p.driver);
  const opened = await ask("open", { file, setNames: SET_NAMES, drivers, limit: largestFile() });
  if (mine !== selection) return false;
  const notes = opened.notes ?? [];
  // The container's own words, and the image given back, come before its
  // runs.
  const runs = document.createDocumentFragment();
  const finish = (text, image) => {
    report.append(showContainer(file.name, notes, text, image), runs);
    outcome.summaries.push(...notes, text);
    outcome.failed ||= image === null;
    return true;
  };
  if (opened.message) return finish(opened.message, null);
  if (opened.sets.length === 0) {
    return finish(`No driver set in ${file.name}: no folder in it holds ${drivers.join(" or ")}.`, null);
  }
  const written = [];
  for (const set of opened.sets) {
    if (set.refused) {
      notes.push(set.refused);
      continue;
    }
    const files = set.files.map(({ name, bytes }) => new File([bytes], name));
    const where = set.folder ? `${file.name}: ${set.folder}` : file.name;
    const results = await runSet(files, where, mine, outcome, runs);
    if (results === null) return false;
    for (const result of results) {
      if (result.status === 0) written.push({ volume: set.volume, path: set.path, shown: set.folder, files: result.files });
    }
  }
  if (opened.image === undefined) {
    if (notes.length > 0 && written.length === 0) return finish(`Nothing in ${file.name} was converted.`, null);
    report.append(runs);
    return true;
  }
  if (written.length === 0) return finish(`Nothing is written into ${file.name}: no run wrote all three files.`, null);
  const back = await ask("write", { image: opened.image, written });
  if (mine !== selection) return false;
  if (!back.blob) return finish(back.message, null);
  const name = convertedImageName(file.name);
  return finish(`${name}: ${file.name} with the new files written into ${back.folders}.`, { name, blob: back.blob });
}

async function convert(chosen) {
  const mine = ++selection;
  helper?.end();
  helper = null;
  const status = document.getElementById("status");
  const report = document.getElementById("report");
  const progress = document.getElementById("progress");
  forgetDownloads();
  report.replaceChildren();
  showProgress = (text) => {
    if (mine !== selection) return;
    progress.hidden = false;
    status.textContent = text;
  };
  const kinds = await Promise.all(chosen.map(isContainer));
  if (mine !== selection) return;
  const containers = chosen.filter((_, k) => kinds[k]);
  const loose = chosen.filter((_, k) => !kinds[k]);
  const names = loose.map((file) => file.name.toLowerCase());
  const programs = PROGRAMS.filter((program) => names.includes(program.driver));
  const repeated = repeatedName(loose);
  if (repeated !== null) {
    status.textContent = `Two of these files are named ${repeated}: choose the files of one driver set, from one folder.`;
  } else if (programs.length === 0 && containers.length === 0) {
    status.textContent = `None of these is ${PROGRAMS.map((p) => p.driver).join(" or ")}: nothing to convert.`;
  } else {
    const what = [...programs.map((p) => p.name), ...containers.map((c) => c.name)];
    status.textContent = `Converting with ${what.join(" and ")}…`;
    report.setAttribute("aria-busy", "true");
    // The status line is what a screen reader announces: the summaries, not the whole report.
    const outcome = { summaries: [], failed: false };
    const results = document.createDocumentFragment();
    if ((await runSet(loose, "", mine, outcome, results)) === null) return;
    for (const container of containers) {
      if (!(await convertContainer(container, mine, outcome, results))) return;
    }
    const heading = showResults(report, results);
    report.removeAttribute("aria-busy");
    progress.hidden = true;
    status.textContent = `${outcome.failed ? "Finished with a failure." : "Done."} ${outcome.summaries.join(" ")}`;
    heading.scrollIntoView({ block: "start" });
    heading.focus({ preventScroll: true });
  }
  report.dataset.done = String(++runsDone);
}

// The results under a heading that will take the focus, so that they are
// in view wherever the page was; each report open when it is the only one.
function showResults(report, results) {
  const heading = element("h2", { id: "results", tabIndex: -1, textContent: "Results" });
  report.replaceChildren(heading, results);
  const reports = report.querySelectorAll("details.report");
  for (const details of reports) details.open = reports.length === 1;
  return heading;
}

async function main() {
  const input = document.getElementById("files");
  const drop = document.getElementById("drop");
  const status = document.getElementById("status");
  try {
    await loadConverter(WASM_BASE64);
  } catch (error) {
    status.textContent = `This browser cannot run the converter: ${error}`;
    return;
  }
  // The input is cleared once its files are taken, so that choosing the
  // same files again (after fixing one on disk) is a new selection.
  input.addEventListener("change", () => {
    const chosen = [...input.files];
    input.value = "";
    convert(chosen);
  });
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => drop.classList.remove("dragging"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("dragging");
    convert([...event.dataTransfer.files]);
  });
  status.textContent = "Ready.";
  document.body.dataset.ready = "true";
}

main();
