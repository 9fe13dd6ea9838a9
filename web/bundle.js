// A zip, or a .jsdos bundle (a zip a browser's DOS emulator runs), given
// back with the runs' files in their sets' folders: every other entry
// copied as it was, byte for byte (its local header, its data as packed,
// its data descriptor), the new files stored after them, replacing the
// entries of their names in those folders, and the central directory
// written anew with each entry's new place. The copy is offered only once
// zip.js, reading it afresh, finds every entry kept as it was and each new
// file once, with its bytes.
import * as zip from "@zip.js/zip.js";
import { entryPath, zipDirectory } from "./archive.js";
import { bytesOf, sameBytes, view } from "./sectors.js";
import { endRecords, storedRecords } from "./stored_zip.js";

const UTF8_NAMES = 0x800;
const BUNDLE_READING = { useWebWorkers: false, strictness: "strict", checkSignature: true, checkCrc32: true };

const nameOf = (directory, record) => {
  const d = view(directory);
  const bytes = directory.subarray(record.at + 46, record.at + 46 + d.getUint16(record.at + 28, true));
  return new TextDecoder(d.getUint16(record.at + 8, true) & UTF8_NAMES ? "utf-8" : "latin1").decode(bytes);
};

// The copy of `file` with `writes` ([{ folder, files: [{ name, bytes }] }],
// each folder as the set's entries name it) in place: { blob } or
// { message } ({ code, facts }).
export async function bundleCopy(file, writes, when) {
  const found = await zipDirectory(file);
  if (found === null || found.wrong) return { message: { code: "bundle-unreadable", facts: { name: file.name } } };
  const { directory, from, shift, records } = found;
  const replaced = new Set();
  for (const { folder, files } of writes) for (const { name } of files) replaced.add(`${folder}/${name}`.toLowerCase());
  const isReplaced = (record) => {
    const name = nameOf(directory, record);
    if (name.endsWith("/")) return false;
    const { folder, name: leaf } = entryPath(name);
    return replaced.has(`${folder}/${leaf}`.toLowerCase());
  };
  // Each entry runs from its local header to the next one's, or to the
  // directory: its data descriptor goes with it.
  const byPlace = [...records].sort((a, b) => a.localAt - b.localAt);
  const spans = new Map();
  for (let k = 0; k < byPlace.length; k++) {
    const start = byPlace[k].localAt + shift;
    const end = k + 1 < byPlace.length ? byPlace[k + 1].localAt + shift : from;
    if (start < 0 || end <= start || end > from) return { message: { code: "bundle-entries-overlap", facts: { name: file.name } } };
    spans.set(byPlace[k], { start, end });
  }
  const first = byPlace.length > 0 ? spans.get(byPlace[0]).start : from;
  const parts = [file.slice(0, first)];
  let at = first;
  const placed = new Map();
  for (const record of byPlace) {
    if (isReplaced(record)) continue;
    const { start, end } = spans.get(record);
    placed.set(record, at - shift);
    parts.push(file.slice(start, end));
    at += end - start;
  }
  const centrals = [];
  for (const record of records) {
    if (!placed.has(record)) continue;
    const bytes = directory.slice(record.at, record.at + record.length);
    const offset = placed.get(record);
    if (record.wide) view(bytes).setBigUint64(record.offsetAt - record.at, BigInt(offset), true);
    else if (offset > 0xfffffffe) return { message: { code: "bundle-too-large", facts: { name: file.name } } };
    else view(bytes).setUint32(record.offsetAt - record.at, offset, true);
    centrals.push(bytes);
  }
  const added = writes.flatMap(({ folder, files }) => files.map((f) => ({ name: folder === "" ? f.name : `${folder}/${f.name}`, bytes: f.bytes })));
  const stored = storedRecords(added, when, at - shift);
  if (at - shift + stored.locals.reduce((sum, p) => sum + p.length, 0) > 0xfffffffe) {
    return { message: { code: "bundle-too-large", facts: { name: file.name } } };
  }
  parts.push(...stored.locals);
  at += stored.locals.reduce((sum, p) => sum + p.length, 0);
  centrals.push(...stored.centrals);
  const size = centrals.reduce((sum, p) => sum + p.length, 0);
  parts.push(...centrals, ...endRecords(placed.size + added.length, size, at - shift, found.comment));
  const blob = new Blob(parts, { type: "application/zip" });
  const wrong = await bundleWrong(file, blob, added, (record) => !placed.has(record), found);
  if (wrong !== null) return { message: { code: "copy-not-offered", facts: { name: file.name, why: wrong } } };
  return { blob };
}

// What is wrong with the copy as zip.js reads it afresh: every entry of
// the chosen file not replaced there as it was (name, CRC-32, sizes, its
// packed bytes), each new one there once with its bytes; null when right.
async function bundleWrong(file, copy, added, dropped, found) {
  const list = async (blob) => {
    const reader = new zip.ZipReader(new zip.BlobReader(blob), { useWebWorkers: false });
    try {
      return await reader.getEntries();
    } finally {
      await reader.close();
    }
  };
  let was;
  let now;
  try {
    [was, now] = [await list(file), await list(copy)];
  } catch (error) {
    return { code: "bundle-unlisted", facts: { reason: error?.message ?? String(error) } };
  }
  const kept = was.filter((_, k) => !dropped(found.records[k]));
  if (now.length !== kept.length + added.length) return { code: "bundle-count", facts: { count: now.length } };
  for (let k = 0; k < kept.length; k++) {
    const a = kept[k];
    const b = now[k];
    if (a.filename !== b.filename || a.signature !== b.signature || a.compressedSize !== b.compressedSize ||
        a.uncompressedSize !== b.uncompressedSize || a.compressionMethod !== b.compressionMethod) {
      return { code: "bundle-entry-changed", facts: { entry: a.filename } };
    }
    const packed = await bytesOf(copy, b.offset, b.offset + 30);
    const original = await bytesOf(file, a.offset, a.offset + 30);
    if (!sameBytes(packed, original)) return { code: "bundle-entry-changed", facts: { entry: a.filename } };
  }
  for (let k = 0; k < added.length; k++) {
    const entry = now[kept.length + k];
    if (entry.filename !== added[k].name) return { code: "bundle-entry-changed", facts: { entry: added[k].name } };
    const bytes = await entry.getData(new zip.Uint8ArrayWriter(), BUNDLE_READING);
    if (!sameBytes(bytes, added[k].bytes)) return { code: "bundle-entry-changed", facts: { entry: added[k].name } };
  }
  return null;
}
