// The page's flow: the files chosen or dropped handed to the worker of the
// selection, which does the whole job, and what comes back shown: each
// run's report and files, each container's words and copy. The programs'
// WebAssembly is compiled once, here, and handed to each worker.
import { ChannelError, channelTo } from "../shared/channel.js";
import { element, forgetDownloads, showAll, showContainer, showRun } from "./view.js";
import { mayWrite, writeIntoFolder } from "./folder_write.js";
import {
  CANNOT_RUN,
  CONVERTING,
  DROP_UNREAD,
  FAULT,
  FINISHED,
  FOLDER_NOT_PICKED,
  FOLDER_NOT_WRITTEN,
  FOLDER_NO_WRITING,
  FOLDER_PICK_FAILED,
  FOLDER_WRITE,
  FOLDER_WRITE_REFUSED,
  FOLDER_WRITTEN,
  PLACE,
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
  // Each choice of files, folder or drop counts up when it is made: one
  // that must first wait for the browser (a drop's handles, a picker) runs
  // only if no other was made meanwhile.
  asked: 0,
  // The worker the next selection takes, started ahead of it, and the
  // current selection's.
  spare: null,
  current: null,
  // The folders of the current selection picked or dropped as directory
  // handles, by name, and the stale targets the worker saw in them: a
  // run's files may be written into its set's folder there.
  roots: new Map(),
  seen: [],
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
// (their files' names would clash): the tag of its place, as the worker
// gives it, before the archive's own name; one taken already gets a
// number.
function zipNamer() {
  const taken = new Set();
  return (place, archive) => {
    const tag = place?.tag ?? "";
    let name = tag ? `${tag}-${archive}` : archive;
    for (let k = 2; taken.has(name); k++) name = `${tag ? `${tag}-` : ""}${k}-${archive}`;
    taken.add(name);
    return name;
  };
}

// One set's runs, each run's section appended to `into` and its summary
// to `outcome`; the six files' archive first when both programs wrote all.
function showSet({ place, runs, all }, into, outcome, naming) {
  const where = place === null ? "" : say({ code: PLACE, facts: place });
  const inFolder = place?.chosenFolder === true;
  const root = inFolder ? state.roots.get(place.steps[0]) : undefined;
  for (const result of runs) {
    const base = `${result.program.target.replace(".drv", "").toUpperCase()}.ZIP`;
    const shown = showRun({ ...result, where }, result.archive ?? null, naming ? naming(place, base) : null);
    const whole = result.status === 0 && (result.verdict === "whole" || result.verdict === "partial");
    if (root !== undefined && whole)
      shown.section.querySelector(".summary").after(folderWriter(root, place, result.files));
    else if (inFolder && whole) outcome.unwritable = true;
    into.append(shown.section);
    outcome.summaries.push(
      say({ code: RUN_SUMMARY_LINE, facts: { program: result.program.name, where, summary: shown.summary } }),
    );
    if (shown.mark === "failure") outcome.failures++;
    if (shown.mark === "warning") outcome.checks++;
  }
  if (all) into.prepend(showAll(all, naming ? naming(place, "VESA800.ZIP") : undefined));
}

// The button that writes a run's files into its set's folder, and the
// words of what it did. The browser asks for leave to write on its click,
// the gesture it needs; a user who takes only the downloads is never asked.
function folderWriter(root, place, files) {
  const { folder } = place;
  const button = element("button", { type: "button", className: "write-folder" });
  button.textContent = say({ code: FOLDER_WRITE, facts: { folder } });
  const said = element("p", { className: "folder-note" });
  said.setAttribute("role", "status");
  button.addEventListener("click", async () => {
    button.disabled = true;
    let words;
    if (!(await mayWrite(root))) words = { code: FOLDER_WRITE_REFUSED };
    else {
      const back = await writeIntoFolder(root, place, files, state.seen);
      words = back.failure
        ? { code: FOLDER_NOT_WRITTEN, facts: { why: back.failure, written: back.written } }
        : { code: FOLDER_WRITTEN, facts: { folder, names: back.written } };
      said.dataset.written = back.failure ? "failed" : "written";
    }
    said.dataset.written ??= "refused";
    said.className = `folder-note ${said.dataset.written === "written" ? "success" : "failure"}`;
    said.textContent = say(words);
    button.hidden = said.dataset.written === "written";
    button.disabled = false;
  });
  return element("div", { className: "folder-write" }, [button, said]);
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
    if (outcome.unwritable && !outcome.unwritableSaid) {
      outcome.unwritableSaid = true;
      shown.append(
        element("p", {
          className: "folder-note",
          textContent: say({
            code: FOLDER_NO_WRITING,
            facts: { picker: typeof window.showDirectoryPicker === "function" },
          }),
        }),
      );
    }
    if (part.kind === "sets") {
      shown.append(runs);
      continue;
    }
    shown.append(showContainer(part.name, part.notes, part.words, part.images), runs);
    outcome.summaries.push(...part.notes.map(say), say(part.words));
    if (part.images.length === 0) outcome.failures++;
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
  const items = [...(dataTransfer.items ?? [])].filter((item) => item.kind === "file");
  // A browser with directory handles hands them over for every drop, a
  // page opened from a file too: the worker walks the folders by names.
  const asHandles = items.map((item) => item.getAsFileSystemHandle?.() ?? null);
  const entries = items.map((item) => item.webkitGetAsEntry?.() ?? null);
  if (asHandles.length > 0 && !asHandles.includes(null)) {
    // A drop the page did not get from the browser (one a script made)
    // gives no handles.
    const handles = await Promise.all(asHandles.map((promise) => promise.catch(() => null)));
    if (handles.every((handle) => typeof handle?.kind === "string")) return { handles };
  }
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

// The selection's files and their paths, or the directory and file
// handles picked or dropped (`handles`), which the worker walks itself.
async function convert(chosen, paths = [], handles = null) {
  const mine = ++state.selection;
  state.roots = new Map((handles ?? []).filter((h) => h.kind === "directory").map((h) => [h.name, h]));
  state.seen = [];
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
    const selection = handles ? { handles } : await handedOver(state.current.channel, chosen, paths);
    answer = await state.current.channel.request("convert", selection);
  } catch (error) {
    const why = error instanceof ChannelError ? error.words : { code: FAULT, facts: { reason: String(error) } };
    answer = { failure: { code: SELECTION_FAILED, facts: { why } } };
  }
  if (mine !== state.selection) return;
  status.classList.toggle("failure", Boolean(answer.failure));
  if (answer.failure) {
    status.textContent = say(answer.failure);
  } else {
    state.seen = answer.seen ?? [];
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

// Where the browser has a directory picker, the folder button opens it:
// the worker then walks the folder by names, and the runs' files may be
// written back into it. A picker cancelled changes nothing.
function pickFoldersWith(folder, status) {
  if (typeof window.showDirectoryPicker !== "function") return;
  folder.addEventListener("click", async (event) => {
    event.preventDefault();
    const turn = ++state.asked;
    let picked;
    try {
      picked = await window.showDirectoryPicker({ mode: "read" });
    } catch (error) {
      if (error?.name === "AbortError") return;
      status.classList.add("failure");
      status.textContent = say({ code: FOLDER_PICK_FAILED, facts: { error: error?.name ?? String(error) } });
      return;
    }
    if (turn === state.asked) convert([], [], [picked]);
  });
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
    state.asked++;
    const chosen = [...input.files];
    input.value = "";
    convert(chosen);
  });
  const folder = document.getElementById("folder");
  pickFoldersWith(folder, status);
  folder.addEventListener("change", () => {
    state.asked++;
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
    const turn = ++state.asked;
    const { files = [], paths, unread, handles } = await droppedFiles(event.dataTransfer);
    if (turn !== state.asked) return;
    // Text or a link dropped carries no file: it changes nothing.
    if (handles) convert([], [], handles);
    else if (files.length > 0) convert(files, paths);
    else if (unread) {
      status.classList.add("failure");
      status.textContent = say({ code: DROP_UNREAD });
    }
  });
  status.textContent = say({ code: READY });
  document.body.dataset.ready = "true";
}

main();
