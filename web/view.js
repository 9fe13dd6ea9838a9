// What the page shows: each run's report as the console shows it, its
// summary and its downloads, and what became of each container.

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
    section.append(element("p", { className: "summary failure", textContent: result.pageError }));
    return { section, summary: result.pageError };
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

  let summary = announced ? `${result.entries - notApplied} of ${result.entries} patterns applied` : "";
  if (result.status !== 0) summary += `${summary ? "; then the run stopped: " : "Stopped: "}${failure}`;
  else summary += "; all three files written.";
  section.append(element("p", { className: "summary", textContent: summary }));

  if (result.files.length > 0) {
    const list = element("ul", { className: "downloads" });
    if (result.status !== 0) {
      section.append(element("p", {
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
    section.append(list);
  }
  // The report can be long; it scrolls in its own box, from the keyboard too.
  lines.tabIndex = 0;
  lines.setAttribute("aria-label", `${program.name} report`);
  lines.setAttribute("role", "region");
  section.append(lines);
  return { section, summary };
}

// What became of a container: its notes, a message, and for a disk image
// the copy with the outputs written into it.
export function showContainer(name, notes, text, image) {
  const section = element("section", { className: "container" });
  section.dataset.container = name;
  section.append(element("h2", { textContent: name }));
  for (const note of notes) section.append(element("p", { className: "note failure", textContent: note }));
  section.append(element("p", { className: image ? "summary" : "summary failure", textContent: text }));
  if (image) {
    const link = downloadLink(image.name, image.blob, image.name);
    section.append(element("ul", { className: "downloads" }, [element("li", {}, [link, ` ${image.blob.size} bytes`])]));
  }
  return section;
}
