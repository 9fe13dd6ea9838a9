// The programs' own code, compiled to WebAssembly: the module
// the page compiled once, made an instance of in each worker; files handed
// in under their names, one program run on them as on the console, its
// report and the files it wrote taken back.
import { COMPANIONS } from "../shared/programs.js";
import { CodedError } from "../shared/coded_error.js";
import { bytesOf } from "./bytes/sectors.js";
import { FILE_TOO_LARGE, FILE_UNREADABLE, TOO_LARGE_TOGETHER, TOO_MANY_FILES } from "../shared/words.js";

// Why a run could not start.
export class PageError extends CodedError {}

let wasm = null;

export async function loadConverter(compiled) {
  const instance = await WebAssembly.instantiate(compiled, {});
  instance.exports._initialize();
  wasm = instance.exports;
}

// The most bytes one file of a set may have: what a run reads and what it
// writes, a copy of each, share one arena.
export const largestFile = () => Math.floor(wasm.arena_capacity() / 2);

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
  for (let at = 0; at < memory.length;) {
    const stream = memory[at] === wasm.out_stream_tag() ? "out" : "err";
    const length = memory[at + 1] | (memory[at + 2] << 8);
    messages.push({ stream, text: decoder.decode(memory.subarray(at + 3, at + 3 + length)) });
    at += 3 + length;
  }
  return messages;
}

// The bytes of the files a run reads, read before the run starts, so that
// nothing another selection does while they are read can reach it.
// `cache` keeps the bytes read by file, for the next program's run on the
// same set: the companions are read once.
export async function readInputs(program, chosen, cache = new Map()) {
  const wanted = [program.driver, ...COMPANIONS];
  const inputs = chosen.filter((file) => wanted.includes(file.name.toLowerCase()));
  // The module holds these and the files the run writes.
  const mostInputs = wasm.most_inputs();
  if (inputs.length > mostInputs) {
    throw new PageError(TOO_MANY_FILES, { most: mostInputs });
  }
  // The image holds so many bytes; one byte more tells the run a driver is too large.
  const driverBytesNeeded = wasm.image_capacity() + 1;
  const isDriver = (file) => file.name.toLowerCase() === program.driver;
  const handed = inputs.map((file) => (isDriver(file) ? file.slice(0, driverBytesNeeded) : file));
  const needed = handed.reduce((sum, part) => sum + 2 * part.size, 0);
  if (needed > wasm.arena_capacity()) throw new PageError(TOO_LARGE_TOGETHER);
  const read = [];
  for (const [k, part] of handed.entries()) {
    try {
      // A driver is read in its own slice, for its own program only.
      if (!cache.has(inputs[k]) || isDriver(inputs[k])) cache.set(inputs[k], await bytesOf(part, 0, part.size));
      read.push({ name: inputs[k].name, bytes: cache.get(inputs[k]) });
    } catch (error) {
      throw new PageError(FILE_UNREADABLE, { name: inputs[k].name, error: error.words?.facts?.error ?? error.name });
    }
  }
  return read;
}

// Runs one program on files already read: no await from reset to the last
// file taken back, so that one run never sees another's files.
export function runProgram(program, inputs) {
  wasm.reset();
  for (const file of inputs) {
    if (!addFile(file.name, file.bytes)) throw new PageError(FILE_TOO_LARGE, { name: file.name });
  }
  const status = wasm.run(program.index);
  const files = [];
  for (let k = inputs.length; k < wasm.file_count(); k++) {
    const size = wasm.file_size(k);
    const bytes = new Uint8Array(wasm.memory.buffer, wasm.file_bytes(k), size).slice();
    files.push({ name: cString(wasm.file_name(k)).toUpperCase(), bytes });
  }
  const notApplied = wasm.entries_not_applied();
  const missing = wasm.missing_companion();
  return {
    program,
    status,
    messages: readReport(),
    files,
    entries: wasm.entry_count(program.index),
    notApplied,
    verdict: verdictOf(status, notApplied, wasm.description_found(program.index) !== 0),
    missing: missing === 0 ? null : COMPANIONS[missing - 1],
  };
}

// What a run made, as the run itself counts it: "whole" when every entry
// was applied; "partial" when some were not but the last, the driver's
// description, was; "not-driver" when the description was not (the file
// is not the driver); "failed" when the run stopped.
function verdictOf(status, notApplied, descriptionFound) {
  if (status !== 0) return "failed";
  if (!descriptionFound) return "not-driver";
  return notApplied === 0 ? "whole" : "partial";
}
