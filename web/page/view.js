// What the page shows: each run's report as the console shows it, its
// summary and its downloads, and what became of each container.
import {
  ALL_SIX_IN,
  ALL_THREE_IN,
  BOTH_PROGRAMS_FILES,
  FILES_BEFORE_FAILURE,
  FILES_NOT_CONVERTED,
  FILE_BEFORE_FAILURE,
  FILE_NOT_CONVERTED,
  PARTIAL_WRITTEN,
  RUN_REPORT,
  RUN_SUMMARY,
  say,
  sizeShown,
} from "../shared/words.js";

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
// is the .zip of them, and `zipOnly` names it when the selection holds
// several sets, whose files would save under one name: it stands for the
// files then. Returns the section, its summary and its mark ("success",
// "warning" or "failure").
export function showRun(result, archive, zipOnly = null) {
  const { program } = result;
  const section = element("section", { className: "run" });
  section.dataset.program = program.name;
  section.append(
    element("h2", {
      textContent:
        `${program.name}: ${program.target.toUpperCase()} from ${program.driver.toUpperCase()}` +
        (result.where ? `, in ${result.where}` : ""),
    }),
  );
  if (result.where) section.dataset.where = result.where;
  if (result.pageError) {
    const summary = say(result.pageError);
    section.append(summaryLine(summary, "failure"));
    return { section, summary, mark: "failure" };
  }

  const lines = element("pre", { className: "console" });
  // A run that stopped says why in its last line to standard error; every
  // other line there is an entry not applied.
  const last = result.status !== 0 ? result.messages.findLastIndex((m) => m.stream === "err") : -1;
  const failure = last >= 0 ? result.messages[last].text.trimEnd() : null;
  const announced = result.messages.some((m) => m.stream === "out");
  result.messages.forEach((message, k) => {
    if (message.stream === "out") lines.append(message.text);
    else if (k === last) lines.append(element("strong", { className: "failure", textContent: message.text }));
    else lines.append(element("em", { className: "warning", textContent: message.text }));
  });

  // A run that stopped because a companion was not chosen says what to add.
  const summary = say({
    code: RUN_SUMMARY,
    facts: {
      announced,
      applied: result.entries - result.notApplied,
      entries: result.entries,
      status: result.status,
      failure,
      verdict: result.verdict,
      driver: program.driver,
      missing: result.missing,
    },
  });
  const mark = { whole: "success", partial: "warning" }[result.verdict] ?? "failure";
  section.append(summaryLine(summary, mark));

  if (result.files.length > 0) section.append(...downloadsOf(result, archive, zipOnly));
  // The report can be long: it folds, and open it scrolls in its own box,
  // from the keyboard too.
  const name = say({ code: RUN_REPORT, facts: { program: program.name, where: result.where } });
  lines.tabIndex = 0;
  lines.setAttribute("aria-label", name);
  lines.setAttribute("role", "region");
  section.append(
    element("details", { className: "report", open: true }, [element("summary", { textContent: name }), lines]),
  );
  return { section, summary, mark };
}

// A run's files to download: marked as incomplete when it stopped at a
// failure, or as not converted when its driver was not the one; the .zip
// of all three when it wrote them, alone when `zipOnly` names it.
function downloadsOf(result, archive, zipOnly) {
  const { program } = result;
  const shown = [];
  const list = element("ul", { className: "downloads" });
  const marked = {
    failed: { list: { code: FILES_BEFORE_FAILURE }, each: { code: FILE_BEFORE_FAILURE } },
    "not-driver": { list: { code: FILES_NOT_CONVERTED }, each: { code: FILE_NOT_CONVERTED } },
  }[result.verdict];
  if (marked) shown.push(element("p", { className: "incomplete", textContent: say(marked.list) }));
  const base = program.target.replace(".drv", "").toUpperCase();
  if (zipOnly && archive) {
    list.append(
      element("li", {}, [
        downloadLink(zipOnly, archive, `${zipOnly}`),
        ` ${result.files.map((f) => f.name).join(", ")}`,
      ]),
    );
  } else {
    for (const file of result.files) {
      const link = downloadLink(
        file.name,
        new Blob([file.bytes]),
        marked ? say({ ...marked.each, facts: { name: file.name } }) : file.name,
      );
      if (marked) link.className = "incomplete";
      list.append(element("li", {}, [link, ` ${sizeShown(file.bytes.length)}`]));
    }
    if (archive && result.status === 0 && !marked)
      list.append(
        element("li", {}, [
          downloadLink(`${base}.ZIP`, archive, say({ code: ALL_THREE_IN, facts: { name: `${base}.ZIP` } })),
        ]),
      );
  }
  shown.push(list);
  return shown;
}

// A summary, marked by its class as a success, a warning or a failure:
// the style gives each its colour and its word ("Check:", "Failed:"),
// read out with it.
const summaryLine = (text, mark) => element("p", { className: `summary ${mark}`, textContent: text });

// One archive of everything the runs of a selection wrote, when more than
// one program ran: the six files together.
export function showAll(files, name = "VESA800.ZIP") {
  const section = element("section", { className: "all" });
  section.append(element("h2", { textContent: say({ code: BOTH_PROGRAMS_FILES }) }));
  section.append(
    element("ul", { className: "downloads" }, [
      element("li", {}, [
        downloadLink(name, files.archive, say({ code: ALL_SIX_IN, facts: { name } })),
        ` ${files.names.join(", ")}`,
      ]),
    ]),
  );
  return section;
}

// What became of a container: its notes, its words, and for a disk image
// the copy with the outputs written into it.
export function showContainer(name, notes, words, images) {
  const section = element("section", { className: "container" });
  section.dataset.container = name;
  section.append(element("h2", { textContent: name }));
  for (const note of notes) {
    const mark = note.code === PARTIAL_WRITTEN ? "warning" : "failure";
    section.append(element("p", { className: `note ${mark}`, textContent: say(note) }));
  }
  // A copy is one file, or several (a VMDK's descriptor and its extents).
  section.append(summaryLine(say(words), images.length > 0 ? "success" : "failure"));
  if (images.length > 0) {
    section.append(
      element(
        "ul",
        { className: "downloads" },
        images.map((one) =>
          element("li", {}, [downloadLink(one.name, one.blob, one.name), ` ${sizeShown(one.blob.size)}`]),
        ),
      ),
    );
  }
  return section;
}
