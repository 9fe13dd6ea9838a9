// What the page shows: each run's report as the console shows it, its
// summary and its downloads, and what became of each container.
import { say } from "./words.js";

const madeUrls = [];

export function forgetDownloads() {
  for (const url of madeUrls.splice(0)) URL.revokeObjectURL(url);
}

export function element(tag, properties = {}, children = []) {
  const made = document.createElement(tag);
  Object.assign(made, properties);
  for (const child of children) made.append(child);
  return made;
}

function downloadLink(name, blob, label) {
  const url = URL.createObjectURL(blob);
  madeUrls.push(url);
  return element("a", { href: url, download: name, textContent: label });
}

// The section of one run; `archive`, when the run wrote all three files,
// is the .zip of them. Returns the section and its summary.
export function showRun(result, archive) {
  const { program } = result;
  const section = element("section", { className: "run" });
  section.dataset.program = program.name;
  section.append(element("h2", {
    textContent: `${program.name}: ${program.target.toUpperCase()} from ${program.driver.toUpperCase()}` +
      (result.where ? `, in ${result.where}` : ""),
  }));
  if (result.where) section.dataset.where = result.where;
  if (result.pageError) {
    const summary = say(result.pageError);
    section.append(summaryLine(summary, true));
    return { section, summary, failed: true };
  }

  const lines = element("pre", { className: "console" });
  let notApplied = 0;
  let failure = null;
  let announced = false;
  for (const message of result.messages) {
    if (message.stream === "out") {
      announced = true;
      lines.append(message.text);
    } else if (message.text.startsWith("!! Not applied: ")) {
      notApplied++;
      lines.append(element("em", { className: "warning", textContent: message.text }));
    } else {
      failure = message.text.trimEnd();
      lines.append(element("strong", { className: "failure", textContent: message.text }));
    }
  }

  const summary = say({ code: "run-summary", facts: {
    announced, applied: result.entries - notApplied, entries: result.entries, status: result.status, failure,
  } });
  section.append(summaryLine(summary, result.status !== 0));

  if (result.files.length > 0) section.append(...downloadsOf(result, archive));
  // The report can be long: it folds, and open it scrolls in its own box,
  // from the keyboard too.
  const name = `${program.name} report${result.where ? `, ${result.where}` : ""}`;
  lines.tabIndex = 0;
  lines.setAttribute("aria-label", name);
  lines.setAttribute("role", "region");
  section.append(element("details", { className: "report", open: true }, [element("summary", { textContent: name }), lines]));
  return { section, summary, failed: result.status !== 0 };
}

// A run's files to download, marked as incomplete when it stopped at a
// failure, and the .zip of all three when it did not.
function downloadsOf(result, archive) {
  const { program } = result;
  const shown = [];
  const list = element("ul", { className: "downloads" });
  if (result.status !== 0) {
    shown.push(element("p", {
      className: "incomplete",
      textContent: "The run stopped at a failure. These files were written before it; the set is incomplete:",
    }));
  }
  for (const file of result.files) {
    const suffix = result.status !== 0 ? " (written before the failure)" : "";
    const link = downloadLink(file.name, new Blob([file.bytes]), `${file.name}${suffix}`);
    if (result.status !== 0) link.className = "incomplete";
    list.append(element("li", {}, [link, ` ${file.bytes.length} bytes`]));
  }
  if (archive) {
    const base = program.target.replace(".drv", "").toUpperCase();
    list.append(element("li", {}, [downloadLink(`${base}.ZIP`, archive, `All three in ${base}.ZIP`)]));
  }
  shown.push(list);
  return shown;
}

// A summary, marked as a failure or a success by its class: the style
// gives each its colour and its word ("Failed:"), read out with it.
const summaryLine = (text, failed) => element("p", { className: failed ? "summary failure" : "summary success", textContent: text });

// One archive of everything the runs of a selection wrote, when more than
// one program ran: the six files together.
export function showAll(files) {
  const section = element("section", { className: "all" });
  section.append(element("h2", { textContent: "Both programs' files" }));
  section.append(element("ul", { className: "downloads" }, [element("li", {}, [
    downloadLink("VESA800.ZIP", files.archive, "All six in VESA800.ZIP"), ` ${files.names.join(", ")}`,
  ])]));
  return section;
}

// What became of a container: its notes, its words, and for a disk image
// the copy with the outputs written into it.
export function showContainer(name, notes, text, image) {
  const section = element("section", { className: "container" });
  section.dataset.container = name;
  section.append(element("h2", { textContent: name }));
  for (const note of notes) section.append(element("p", { className: "note failure", textContent: say(note) }));
  section.append(summaryLine(say(text), !image));
  // A copy is one file, or several (a VMDK's descriptor and its extents).
  const images = image ? [image].flat() : [];
  if (images.length > 0) {
    section.append(element("ul", { className: "downloads" },
      images.map((one) => element("li", {}, [downloadLink(one.name, one.blob, one.name), ` ${one.blob.size} bytes`]))));
  }
  return section;
}
