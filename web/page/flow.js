// The page's flow: the files chosen or dropped handed to the worker of the
// selection, which does the whole job, and what comes back shown: each
// run's report and files, each container's words and copy. The programs'
// WebAssembly is compiled once, here, and handed to each worker.
import { ChannelError, channelTo } from "../shared/channel.js";
import { element, forgetDownloads, showAll, showContainer, showRun } from "./view.js";
import {
  CANNOT_RUN,
  CONVERTING,
  DROP_UNREAD,
  FAULT,
  FINISHED,
  FOLDER_NOT_PICKED,
  READY,
  RESULTS,
  RUN_SUMMARY_LINE,
  SELECTION_FAILED,
  say,
} from "../shared/words.js";

const WASM_BASE64 = "@WASM_BASE64@";

// The page's state, owned by this flow alone.
const state = {
  // Selections answered so far, which the report says for its tests.
  runsDone: 0,
  // Each selection or drop counts up; a flow that finds the count moved on
  // after an await gives way to the newer one.
  selection: 0,
  // The programs' WebAssembly, compiled once, and the worker's script.
  programs: null,
  workerUrl: null,
  // The worker the next selection takes, started ahead of it, and the
  // current selection's.
  spare: null,
  current: null,
};

function startWorker() {
  state.workerUrl ??= URL.createObjectURL(
    new Blob([document.getElementById("worker-source").textContent], { type: "text/javascript" }),
  );
  // A classic worker: a page opened from file:// may not start a module one.
  let listener = () => {};
  const channel = channelTo(new Worker(state.workerUrl), (progress) => listener(progress));
  return {
    channel,
    started: channel.request("start", { programs: state.programs }),
    listen: (heard) => {
      listener = heard;
    },
  };
}

// The name a set's .zip saves under when the selection holds several sets
// (their files' names would clash): the container's name and the set's
// folder, in DOS's letters, before the archive's own name; one taken
// already gets a number.
function zipNamer() {
  const taken = new Set();
  return (where, archive) => {
    const steps = where
      .split(/[:\\/]/)
      .map((step) => step.trim())
      .filter((step) => step !== "" && !/^partition \d+$/.test(step));
    const tag = [...new Set([steps[0]?.replace(/\.[^.]*$/, ""), steps.at(-1)])]
      .filter(Boolean)
      .map((step) => step.toUpperCase().replace(/[^A-Z0-9_-]+/g, "_"))
      .join("-");
    let name = tag ? `${tag}-${archive}` : archive;
    for (let k = 2; taken.has(name); k++) name = `${tag ? `${tag}-` : ""}${k}-${archive}`;
    taken.add(name);
    return name;
  };
}

// One set's runs, each run's section appended to `into` and its summary
// to `outcome`; the six files' archive first when both programs wrote all.
function showSet({ where, runs, all }, into, outcome, naming) {
  for (const result of runs) {
    const base = `${result.program.target.replace(".drv", "").toUpperCase()}.ZIP`;
    const shown = showRun(result, result.archive ?? null, naming ? naming(where, base) : null);
    into.append(shown.section);
    outcome.summaries.push(
      say({ code: RUN_SUMMARY_LINE, facts: { program: result.program.name, where, summary: shown.summary } }),
    );
    if (shown.mark === "failure") outcome.failures++;
    if (shown.mark === "warning") outcome.checks++;
  }
  if (all) into.prepend(showAll(all, naming ? naming(where, "VESA800.ZIP") : undefined));
}

// What the worker sent back, as the page shows it: each container's
// section before its runs, the runs' summaries before the container's words.
function showParts(parts, outcome) {
  const shown = document.createDocumentFragment();
  // Several sets of one program would offer files of one name: each
  // set's files then go as one .zip named after its place.
  const perProgram = new Map();
  for (const set of parts.flatMap((part) => part.sets)) {
    for (const result of set.runs) perProgram.set(result.program.name, (perProgram.get(result.program.name) ?? 0) + 1);
  }
  const naming = [...perProgram.values()].some((count) => count > 1) ? zipNamer() : null;
  for (const part of parts) {
    const runs = document.createDocumentFragment();
    for (const set of part.sets) showSet(set, runs, outcome, naming);
    if (part.name === undefined) {
      shown.append(runs);
      continue;
    }
    shown.append(showContainer(part.name, part.notes, part.text, part.image), runs);
    outcome.summaries.push(...part.notes.map(say), say(part.text));
    if (part.image === null) outcome.failures++;
  }
  return shown;
}

// The files of a drop, each folder in it walked: { files, paths }, the
// path of each file under the folder dropped ("" for a file dropped
// alone). The entries and the files handed over are taken before the
// first await, while the drop's data is still there. Where the entries
// cannot be read (Chromium refuses them to a page opened from a file),
// the drop is the files handed over, its folders left out; none, and the
// answer is { unread } with no files.
async function droppedFiles(dataTransfer) {
  const handed = [...(dataTransfer.files ?? [])];
  const entries = [...(dataTransfer.items ?? [])]
    .filter((item) => item.kind === "file")
    .map((item) => item.webkitGetAsEntry?.() ?? null);
  if (entries.length === 0 || entries.includes(null)) return { files: handed, paths: [] };
  try {
    return await walkedEntries(entries);
  } catch {
    const folders = new Set(entries.filter((entry) => entry.isDirectory).map((entry) => entry.name));
    const files = handed.filter((file) => !folders.has(file.name));
    return { files, paths: [], unread: files.length === 0 };
  }
}

// Every file under the entries of a drop: { files, paths }.
async function walkedEntries(entries) {
  const files = [];
  const paths = [];
  const walk = async (entry, folder) => {
    if (entry.isFile) {
      files.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
      paths.push(folder === "" ? "" : `${folder}/${entry.name}`);
      return;
    }
    const inside = folder === "" ? entry.name : `${folder}/${entry.name}`;
    const reader = entry.createReader();
    // A folder's entries come in batches until one is empty.
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const found of batch) await walk(found, inside);
    }
  };
  for (const entry of entries) await walk(entry, "");
  return { files, paths };
}

// What a selection hands the worker: files chosen alone as they are; of
// a folder's, only those the worker asks for by their names, as copying
// thousands of Files into it, or asking each its size, would hold the page
// for seconds.
async function handedOver(channel, chosen, paths) {
  if (paths.length === 0) return { files: chosen, paths };
  const { indices } = await channel.request("wanted", { names: chosen.map((file) => file.name), paths });
  return {
    files: indices.map((k) => chosen[k]),
    paths: indices.map((k) => paths[k]),
    shown: { first: chosen.slice(0, 3).map((file) => file.name), count: chosen.length },
  };
}

async function convert(chosen, paths = []) {
  const mine = ++state.selection;
  state.current?.channel.end();
  state.current = state.spare ?? startWorker();
  state.spare = null;
  const status = document.getElementById("status");
  const report = document.getElementById("report");
  const progress = document.getElementById("progress");
  forgetDownloads();
  report.replaceChildren();
  state.current.listen((heard) => {
    if (mine !== state.selection) return;
    if (heard.converting) {
      status.textContent = say({ code: CONVERTING, facts: { names: heard.converting } });
      report.setAttribute("aria-busy", "true");
      return;
    }
    progress.hidden = false;
    status.textContent = say(heard.text);
  });
  let answer;
  try {
    await state.current.started;
    answer = await state.current.channel.request("convert", await handedOver(state.current.channel, chosen, paths));
  } catch (error) {
    const why = error instanceof ChannelError ? error.words : { code: FAULT, facts: { reason: String(error) } };
    answer = { failure: { code: SELECTION_FAILED, facts: { why } } };
  }
  if (mine !== state.selection) return;
  status.classList.toggle("failure", Boolean(answer.failure));
  if (answer.failure) {
    status.textContent = say(answer.failure);
  } else {
    // The status line is what a screen reader announces: the summaries, not the whole report.
    const outcome = { summaries: [], failures: 0, checks: 0 };
    const heading = showResults(report, showParts(answer.parts, outcome));
    // How to read a report is said only beside one.
    document.querySelector(".legend").hidden = report.querySelector("details.report") === null;
    report.removeAttribute("aria-busy");
    progress.hidden = true;
    status.textContent = say({ code: FINISHED, facts: outcome });
    heading.scrollIntoView({ block: "start" });
    heading.focus({ preventScroll: true });
  }
  report.dataset.done = String(++state.runsDone);
  state.spare ??= startWorker();
}

// The results under a heading that will take the focus, so that they are
// in view wherever the page was; each report open when it is the only one.
function showResults(report, results) {
  const heading = element("h2", { id: "results", tabIndex: -1, textContent: say({ code: RESULTS }) });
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
    state.programs = await WebAssembly.compile(Uint8Array.from(atob(WASM_BASE64), (c) => c.charCodeAt(0)));
  } catch (error) {
    status.textContent = say({ code: CANNOT_RUN, facts: { reason: String(error) } });
    return;
  }
  state.spare = startWorker();
  // The input is cleared once its files are taken, so that choosing the
  // same files again (after fixing one on disk) is a new selection.
  input.addEventListener("change", () => {
    const chosen = [...input.files];
    input.value = "";
    convert(chosen);
  });
  const folder = document.getElementById("folder");
  folder.addEventListener("change", () => {
    const chosen = [...folder.files];
    folder.value = "";
    // A browser that cannot pick a folder (WebKitGTK's input opens a file
    // chooser) hands over files without their places, or the folder as one
    // empty file: said once, in place of a failure for each file.
    const paths = chosen.map((file) => file.webkitRelativePath ?? "");
    if (chosen.length > 0 && paths.every((place) => place === "")) {
      status.classList.add("failure");
      status.textContent = say({ code: FOLDER_NOT_PICKED });
      return;
    }
    convert(chosen, paths);
  });
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => drop.classList.remove("dragging"));
  document.addEventListener("drop", async (event) => {
    event.preventDefault();
    drop.classList.remove("dragging");
    const { files, paths, unread } = await droppedFiles(event.dataTransfer);
    // Text or a link dropped carries no file: it changes nothing.
    if (files.length > 0) convert(files, paths);
    else if (unread) {
      status.classList.add("failure");
      status.textContent = say({ code: DROP_UNREAD });
    }
  });
  status.textContent = say({ code: READY });
  document.body.dataset.ready = "true";
}

main();
