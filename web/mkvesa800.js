// The page: hands the chosen files to the programs' own code, compiled to
// WebAssembly and inlined below, runs mkvesa800e and/or mkvesa800v on them,
// and offers what they wrote for download.

const WASM_BASE64 = "@WASM_BASE64@";

// The programs and the files each reads, by the names they open them under.
const PROGRAMS = [
  { index: 0, name: "mkvesa800e", driver: "egahires.drv", target: "vesa800e.drv" },
  { index: 1, name: "mkvesa800v", driver: "ibmps250.drv", target: "vesa800v.drv" },
];
const COMPANIONS = ["egahires.grb", "cga.lgo"];

let wasm = null;
let runsDone = 0;
// Each selection or drop counts up; a run that finds the count moved on
// while it waited for a file gives way to the newer one.
let selection = 0;
const madeUrls = [];

async function loadWasm() {
  const bytes = Uint8Array.from(atob(WASM_BASE64), (c) => c.charCodeAt(0));
  const { instance } = await WebAssembly.instantiate(bytes, {});
  instance.exports._initialize();
  return instance.exports;
}

function cString(pointer) {
  const memory = new Uint8Array(wasm.memory.buffer);
  let end = pointer;
  while (memory[end] !== 0) end++;
  return new TextDecoder("latin1").decode(memory.subarray(pointer, end));
}

// Hands one file to the run under its own name; false when it does not fit.
function addFile(name, bytes) {
  const nameBytes = new TextEncoder().encode(name);
  const capacity = wasm.name_capacity();
  const buffer = new Uint8Array(wasm.memory.buffer, wasm.name_buffer(), capacity);
  buffer.fill(0);
  buffer.set(nameBytes.subarray(0, capacity - 1));
  const at = wasm.add_file(bytes.length);
  if (at === 0) return false;
  new Uint8Array(wasm.memory.buffer, at, bytes.length).set(bytes);
  return true;
}

// The console record: one entry per message, with the stream it went to.
function readReport() {
  const memory = new Uint8Array(wasm.memory.buffer, wasm.report(), wasm.report_size());
  const messages = [];
  const decoder = new TextDecoder("latin1");
  for (let at = 0; at < memory.length; ) {
    const stream = memory[at] === wasm.out_stream_tag() ? "out" : "err";
    const length = memory[at + 1] | (memory[at + 2] << 8);
    messages.push({ stream, text: decoder.decode(memory.subarray(at + 3, at + 3 + length)) });
    at += 3 + length;
  }
  return messages;
}

class PageError extends Error {}

// The bytes of the files a run reads, read before the run starts, so that
// nothing another selection does while they are read can reach it.
async function readInputs(program, chosen) {
  const wanted = [program.driver, ...COMPANIONS];
  const inputs = chosen.filter((file) => wanted.includes(file.name.toLowerCase()));
  // The module holds these and the files the run writes.
  const mostInputs = wasm.most_inputs();
  if (inputs.length > mostInputs) {
    throw new PageError(`More than ${mostInputs} of these files are named like the driver set.`);
  }
  // The image holds so many bytes; one byte more tells the run a driver is too large.
  const driverBytesNeeded = wasm.image_capacity() + 1;
  const isDriver = (file) => file.name.toLowerCase() === program.driver;
  const handed = inputs.map((file) => (isDriver(file) ? file.slice(0, driverBytesNeeded) : file));
  // What the run reads and what it writes, a copy of each, share one arena.
  const needed = handed.reduce((sum, part) => sum + 2 * part.size, 0);
  if (needed > wasm.arena_capacity()) throw new PageError("These files are too large for this page together.");
  const read = [];
  for (const [k, part] of handed.entries()) {
    try {
      read.push({ name: inputs[k].name, bytes: new Uint8Array(await part.arrayBuffer()) });
    } catch (error) {
      throw new PageError(`${inputs[k].name} could not be read (${error.name}).`);
    }
  }
  return read;
}

// Runs one program on files already read: no await from reset to the last
// file taken back, so that one run never sees another's files.
function runProgram(program, inputs) {
  wasm.reset();
  for (const file of inputs) {
    if (!addFile(file.name, file.bytes)) throw new PageError(`${file.name} is too large for this page.`);
  }
  const status = wasm.run(program.index);
  const files = [];
  for (let k = inputs.length; k < wasm.file_count(); k++) {
    const size = wasm.file_size(k);
    const bytes = new Uint8Array(wasm.memory.buffer, wasm.file_bytes(k), size).slice();
    files.push({ name: cString(wasm.file_name(k)).toUpperCase(), bytes });
  }
  return { program, status, messages: readReport(), files, entries: wasm.entry_count(program.index) };
}

// A .zip of stored files: nothing to unpack with but what every system has.
const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) crc = CRC_TABLE[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function makeZip(files) {
  const now = new Date();
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  const parts = [];
  const central = [];
  let offset = 0;
  for (const file of files) {
    const name = new TextEncoder().encode(file.name);
    const crc = crc32(file.bytes);
    const header = new DataView(new ArrayBuffer(30));
    header.setUint32(0, 0x04034b50, true);
    header.setUint16(4, 10, true);
    header.setUint16(10, time, true);
    header.setUint16(12, date, true);
    header.setUint32(14, crc, true);
    header.setUint32(18, file.bytes.length, true);
    header.setUint32(22, file.bytes.length, true);
    header.setUint16(26, name.length, true);
    parts.push(new Uint8Array(header.buffer), name, file.bytes);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 10, true);
    entry.setUint16(6, 10, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, date, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, file.bytes.length, true);
    entry.setUint32(24, file.bytes.length, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, offset, true);
    central.push(new Uint8Array(entry.buffer), name);
    offset += 30 + name.length + file.bytes.length;
  }
  const centralSize = central.reduce((sum, part) => sum + part.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, new Uint8Array(end.buffer)], { type: "application/zip" });
}

function element(tag, properties = {}, children = []) {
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

function showRun(result) {
  const { program } = result;
  const section = element("section", { className: "run" });
  section.dataset.program = program.name;
  section.append(element("h2", {
    textContent: `${program.name}: ${program.target.toUpperCase()} from ${program.driver.toUpperCase()}`,
  }));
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
    if (result.status === 0) {
      const base = program.target.replace(".drv", "").toUpperCase();
      list.append(element("li", {}, [downloadLink(`${base}.ZIP`, makeZip(result.files), `All three in ${base}.ZIP`)]));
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

// Two files of one name come from two folders: which one is meant cannot be told.
function repeatedName(chosen) {
  const seen = new Set();
  for (const file of chosen) {
    if (seen.has(file.name)) return file.name;
    seen.add(file.name);
  }
  return null;
}

async function convert(chosen) {
  const mine = ++selection;
  const status = document.getElementById("status");
  const report = document.getElementById("report");
  for (const url of madeUrls.splice(0)) URL.revokeObjectURL(url);
  report.replaceChildren();
  const names = chosen.map((file) => file.name.toLowerCase());
  const programs = PROGRAMS.filter((program) => names.includes(program.driver));
  const repeated = repeatedName(chosen);
  if (repeated !== null) {
    status.textContent = `Two of these files are named ${repeated}: choose the files of one driver set, from one folder.`;
  } else if (programs.length === 0) {
    status.textContent = "None of these is egahires.drv or ibmps250.drv: nothing to convert.";
  } else {
    status.textContent = `Converting with ${programs.map((p) => p.name).join(" and ")}…`;
    // The status line is what a screen reader announces: the summaries, not the whole report.
    const summaries = [];
    for (const program of programs) {
      let result;
      try {
        const inputs = await readInputs(program, chosen);
        if (mine !== selection) return;
        result = runProgram(program, inputs);
      } catch (error) {
        if (mine !== selection) return;
        result = { program, pageError: error instanceof PageError ? error.message : `The run failed: ${error}` };
      }
      const shown = showRun(result);
      report.append(shown.section);
      summaries.push(`${program.name}: ${shown.summary}`);
    }
    status.textContent = `Done. ${summaries.join(" ")}`;
  }
  report.dataset.done = String(++runsDone);
}

async function main() {
  const input = document.getElementById("files");
  const drop = document.getElementById("drop");
  const status = document.getElementById("status");
  try {
    wasm = await loadWasm();
  } catch (error) {
    status.textContent = `This browser cannot run the converter: ${error}`;
    return;
  }
  input.addEventListener("change", () => convert([...input.files]));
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
