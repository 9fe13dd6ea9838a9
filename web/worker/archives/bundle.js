// A zip, or a .jsdos bundle (a zip a browser's DOS emulator runs), given
// back with the runs' files in their sets' folders: every other entry
// copied as it was, byte for byte (its local header, its data as packed,
// its data descriptor), the new files stored after them, replacing the
// entries of their names in those folders, and the central directory
// written anew with each entry's new place. Each entry owns the bytes from
// its local header to the end of its data descriptor, as a disk's
// structures own its sectors: two that overlap are damage. The copy is
// offered only once zip.js, reading it afresh, finds every entry kept with
// its record as it was, at a place of the copy that is the entry's own
// bytes of the chosen file, and each new file once, with its bytes.
import * as zip from "@zip.js/zip.js";
import { BlobBytesReader, entryPath, zipDirectory } from "./archive.js";
import { bytesOf, sameBytes, view } from "../bytes/sectors.js";
import { UTF8_NAMES, endRecords, storedRecords } from "./stored_zip.js";
import {
  BUNDLE_COUNT,
  BUNDLE_ENTRY_CHANGED,
  BUNDLE_TOO_LARGE,
  BUNDLE_UNLISTED,
  BUNDLE_UNREADABLE,
  COPY_NOT_OFFERED,
  ZIP_ENTRIES_OVERLAP,
  ZIP_ENTRY_OUTSIDE,
} from "../../shared/words.js";

const HAS_DESCRIPTOR = 0x8;
const LOCAL_HEADER = 0x04034b50;
const DESCRIPTOR_SIGNATURE = 0x08074b50;
const AES_METHOD = 99;
const BUNDLE_READING = { useWebWorkers: false, strictness: "strict", checkSignature: true, checkCrc32: true };
// Local headers are read a window at a time: one read for the many small
// entries a window holds, one for each entry larger than it.
const HEADER_WINDOW = 1 << 20;

// The letters of DOS's code page 437, as zip.js reads a name without the
// UTF-8 flag: the same names here as in the sets it found.
const CP437 = [
  "\0☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼",
  ...Array.from({ length: 95 }, (_, k) => String.fromCharCode(32 + k)),
  "⌂ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0",
]
  .join("")
  .split("");

const STRICT_UTF8 = new TextDecoder("utf-8", { fatal: true });
const LOOSE_UTF8 = new TextDecoder("utf-8");

// A central record's name: its bytes, whether they are UTF-8, and the
// text zip.js reads them as.
// zip.js takes a name without the flag for UTF-8 too when its bytes are.
function nameOf(directory, record) {
  const d = view(directory);
  const bytes = nameBytesOf(directory, record);
  const utf8 = (d.getUint16(record.at + 8, true) & UTF8_NAMES) !== 0;
  let text = null;
  try {
    text = STRICT_UTF8.decode(bytes);
  } catch {
    if (utf8) text = LOOSE_UTF8.decode(bytes);
  }
  if (text === null) text = Array.from(bytes, (byte) => CP437[byte]).join("");
  return { bytes, utf8, text };
}

const nameBytesOf = (directory, record) =>
  directory.subarray(record.at + 46, record.at + 46 + (directory[record.at + 28] | (directory[record.at + 29] << 8)));

// Each record's name, read as text when first asked for: nearly every one
// is only compared as bytes, and reading ten thousand as text costs more
// than the rest of the copy.
function namesOf(directory) {
  const read = new Map();
  return {
    get(record) {
      let name = read.get(record);
      if (name === undefined) read.set(record, (name = nameOf(directory, record)));
      return name;
    },
  };
}

// Whether a name is surely none of the new files': its last step (after
// its last separator) is plain ASCII, which every reading of it gives as
// it is, names a file ("" and "." do not), and is of none of their lengths.
function surelyNoneOf(bytes, lengths) {
  let step = bytes.length;
  while (step > 0 && bytes[step - 1] !== 0x2f && bytes[step - 1] !== 0x5c) {
    if (bytes[step - 1] >= 0x80) return false;
    step--;
  }
  const length = bytes.length - step;
  return length > 0 && !(length === 1 && bytes[step] === 0x2e) && !lengths.has(length);
}

// Whether a local header's extra fields hold zip64's: its data descriptor's
// sizes are then of eight bytes each.
function hasZip64Field(extra) {
  const d = view(extra);
  for (let field = 0; field + 4 <= extra.length; field += 4 + d.getUint16(field + 2, true)) {
    if (d.getUint16(field, true) === 1) return true;
  }
  return false;
}

// Each entry's span of the file, from its local header to the end of its
// data descriptor: [{ record, start, end }], in the order of the file, or
// { failure } when one lies outside the archive or two overlap.
async function entrySpans(file, records, names, shift, from) {
  const byPlace = [...records].sort((a, b) => a.localAt - b.localAt);
  const spans = [];
  let window = { at: 0, bytes: new Uint8Array(0) };
  const read = async (at, length) => {
    if (at < window.at || at + length > window.at + window.bytes.length) {
      window = { at, bytes: await bytesOf(file, at, Math.min(from, at + Math.max(length, HEADER_WINDOW))) };
    }
    return window.bytes.subarray(at - window.at, at - window.at + length);
  };
  for (const record of byPlace) {
    const start = record.localAt + shift;
    const outside = () => ({ failure: { code: ZIP_ENTRY_OUTSIDE, facts: { entry: names.get(record).text } } });
    if (start < 0 || start + 30 > from) return outside();
    const local = view(await read(start, 30));
    if (local.getUint32(0, true) !== LOCAL_HEADER) return outside();
    const dataAt = start + 30 + local.getUint16(26, true) + local.getUint16(28, true);
    if (dataAt > from) return outside();
    let end = dataAt + record.packedSize;
    if (local.getUint16(6, true) & HAS_DESCRIPTOR) {
      // A descriptor: its signature maybe, the CRC-32 and both sizes, of
      // eight bytes each when the entry's sizes are zip64's.
      const extra = await read(start + 30 + local.getUint16(26, true), local.getUint16(28, true));
      const sizes = hasZip64Field(extra) ? 16 : 8;
      const head = end + 4 <= from ? view(await read(end, 4)).getUint32(0, true) : 0;
      end += (head === DESCRIPTOR_SIGNATURE ? 8 : 4) + sizes;
    }
    if (end > from) return outside();
    const last = spans.at(-1);
    if (last !== undefined && last.end > start) {
      return {
        failure: {
          code: ZIP_ENTRIES_OVERLAP,
          facts: { first: names.get(last.record).text, second: names.get(record).text },
        },
      };
    }
    spans.push({ record, start, end });
  }
  return { spans };
}

// The copy of `file` with `writes` ([{ folder, files: [{ name, bytes }] }],
// each folder as the set's entries name it) in place: { blob } or
// { failure } ({ code, facts }). `directory` is the chosen file's
// directory as zipDirectory read it, where it has been read already.
export async function bundleCopy(file, writes, when, directory = null) {
  const found = directory ?? (await zipDirectory(file));
  if (found === null || found.failure) return { failure: { code: BUNDLE_UNREADABLE, facts: { name: file.name } } };
  const { from, shift, records } = found;
  const names = namesOf(found.directory);
  const owned = await entrySpans(file, records, names, shift, from);
  if (owned.failure) return { failure: { code: COPY_NOT_OFFERED, facts: { name: file.name, why: owned.failure } } };
  const kept = keptRuns(owned.spans, replacedBy(writes, found.directory, names), shift, from);
  const parts = kept.runs.map(([start, end]) => file.slice(start, end));
  const added = writes.flatMap(({ folder, files }) => {
    const naming = namingOf(folder, records, names);
    return files.map((f) => ({
      name: folder === "" ? f.name : `${folder}/${f.name}`,
      rawName: concatenated(naming.prefix, new TextEncoder().encode(f.name)),
      utf8: naming.utf8,
      bytes: f.bytes,
    }));
  });
  const storedAt = kept.at - shift;
  const stored = storedRecords(added, when, storedAt);
  const storedBytes = stored.locals.reduce((sum, p) => sum + p.length, 0);
  const directoryCopy = directoryWith(found, kept.placed, stored.centrals);
  if (storedAt + storedBytes > 0xfffffffe || directoryCopy === null) {
    return { failure: { code: BUNDLE_TOO_LARGE, facts: { name: file.name } } };
  }
  parts.push(
    ...stored.locals,
    directoryCopy,
    ...endRecords(kept.placed.size + added.length, directoryCopy.length, storedAt + storedBytes, found.comment),
  );
  const blob = new Blob(parts, { type: "application/zip" });
  const wrong = await bundleWrong(blob, added, kept.placed, found, shift, names);
  if (wrong !== null) return { failure: { code: COPY_NOT_OFFERED, facts: { name: file.name, why: wrong } } };
  return { blob };
}

// Whether a record is of an entry that one of `writes` replaces: one of
// the new files' names in its folder.
function replacedBy(writes, directory, names) {
  const replaced = new Set();
  for (const { folder, files } of writes) for (const { name } of files) replaced.add(`${folder}/${name}`.toLowerCase());
  const lengths = new Set(writes.flatMap(({ files }) => files.map(({ name }) => name.length)));
  return (record) => {
    if (surelyNoneOf(nameBytesOf(directory, record), lengths)) return false;
    const { text } = names.get(record);
    if (text.endsWith("/")) return false;
    const { folder, name: leaf } = entryPath(text);
    return replaced.has(`${folder}/${leaf}`.toLowerCase());
  };
}

// The ranges of the chosen file the copy is made of, up to its new
// entries: the bytes before its first entry, then every entry not
// replaced. Entries that follow each other there go into the copy as one
// slice: a Blob of a part per entry costs the browser dearly to make and
// read. { runs: [[start, end]], placed (where each kept entry lies in the
// copy, and where in the chosen file), at (where the kept entries end) }.
function keptRuns(spans, isReplaced, shift, from) {
  const first = spans.length > 0 ? spans[0].start : from;
  const placed = new Map();
  const runs = [[0, first]];
  let at = first;
  for (const { record, start, end } of spans) {
    if (isReplaced(record)) continue;
    placed.set(record, { at: at - shift, start, length: end - start });
    if (runs.at(-1)[1] === start) runs.at(-1)[1] = end;
    else runs.push([start, end]);
    at += end - start;
  }
  return { runs, placed, at };
}

// The copy's central directory: each kept record as it was but for its
// entry's new place, then the new ones; null where a place is past what
// a record without zip64's field can say.
function directoryWith({ directory, records }, placed, newRecords) {
  let size = newRecords.reduce((sum, p) => sum + p.length, 0);
  for (const record of records) if (placed.has(record)) size += record.length;
  const copy = new Uint8Array(size);
  const c = view(copy);
  let to = 0;
  for (const record of records) {
    const entry = placed.get(record);
    if (entry === undefined) continue;
    copy.set(directory.subarray(record.at, record.at + record.length), to);
    if (record.wide) c.setBigUint64(to + record.offsetAt - record.at, BigInt(entry.at), true);
    else if (entry.at > 0xfffffffe) return null;
    else c.setUint32(to + record.offsetAt - record.at, entry.at, true);
    to += record.length;
  }
  for (const part of newRecords) {
    copy.set(part, to);
    to += part.length;
  }
  return copy;
}

const concatenated = (a, b) => {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
};

// How the new files of a folder are named: as the folder's own entries
// spell it (its bytes before the entry's own name) and with their UTF-8
// flag, so that every unzipper puts them in that very folder.
function namingOf(folder, records, names) {
  if (folder === "") return { prefix: new Uint8Array(0), utf8: false };
  for (const record of records) {
    const { bytes, utf8, text } = names.get(record);
    if (text.endsWith("/") || entryPath(text).folder.toLowerCase() !== folder.toLowerCase()) continue;
    // The folder's bytes end at the last separator, which is the same
    // byte in both encodings.
    let end = bytes.length;
    while (end > 0 && bytes[end - 1] !== 0x2f && bytes[end - 1] !== 0x5c) end--;
    return { prefix: bytes.slice(0, end), utf8 };
  }
  return { prefix: new TextEncoder().encode(`${folder}/`), utf8: /[^\x20-\x7e]/.test(folder) };
}

// What is wrong with the copy as zip.js reads it afresh: every entry of
// the chosen file not replaced there as its record in the chosen file
// gives it (name, CRC-32, method, sizes), at a place of the copy holding
// the entry's own bytes of the chosen file (`placed`: where each kept
// entry was put, and from where), each new one there once with its bytes;
// null when right. The chosen file's records are this page's own reading,
// which holds only where they fill its directory exactly and their count
// is its end record's; zip.js reading the copy made from them would find
// any record taken at a wrong place.
async function bundleWrong(copy, added, placed, found, shift, names) {
  const kept = found.records.filter((record) => placed.has(record));
  const reader = new zip.ZipReader(new BlobBytesReader(copy), { useWebWorkers: false });
  // Each entry is judged as zip.js lists it, and let go: ten thousand of
  // them held to the end cost the collector more than the listing.
  let count = 0;
  try {
    for await (const entry of reader.getEntriesGenerator()) {
      const k = count++;
      const wrong =
        k < kept.length
          ? keptWrong(entry, kept[k], found.directory, placed, shift, names)
          : k < kept.length + added.length
            ? await addedWrong(entry, added[k - kept.length])
            : null;
      if (wrong !== null) return wrong;
    }
  } catch (error) {
    return { code: BUNDLE_UNLISTED, facts: { reason: error?.message ?? String(error) } };
  } finally {
    await reader.close();
  }
  if (count !== kept.length + added.length) return { code: BUNDLE_COUNT, facts: { count } };
  return null;
}

// What is wrong with a kept entry as zip.js lists it in the copy, against
// its record in the chosen file; null when right.
function keptWrong(entry, record, directory, placed, shift, names) {
  const d = view(directory);
  // zip.js gives an AES entry's method as its AES field names it.
  const method = d.getUint16(record.at + 10, true);
  // The copy is made of slices of the chosen file: the entry's place in
  // the copy must be where its own bytes were put.
  if (
    !sameBytes(entry.rawFilename, nameBytesOf(directory, record)) ||
    entry.signature !== d.getUint32(record.at + 16, true) ||
    (entry.compressionMethod !== method && method !== AES_METHOD) ||
    entry.compressedSize !== record.packedSize ||
    entry.uncompressedSize !== record.size ||
    entry.offset !== placed.get(record).at + shift
  ) {
    return { code: BUNDLE_ENTRY_CHANGED, facts: { entry: names.get(record).text } };
  }
  return null;
}

// What is wrong with a new file as zip.js lists and unpacks it; null when
// right.
async function addedWrong(entry, file) {
  if (!sameBytes(entry.rawFilename, file.rawName)) return { code: BUNDLE_ENTRY_CHANGED, facts: { entry: file.name } };
  const bytes = await entry.getData(new zip.Uint8ArrayWriter(), BUNDLE_READING);
  if (!sameBytes(bytes, file.bytes)) return { code: BUNDLE_ENTRY_CHANGED, facts: { entry: file.name } };
  return null;
}
