// .zip archives, through zip.js: the driver sets in one, every entry a set
// uses checked as it is unpacked (CRC-32, sizes, local header against the
// central directory, zip64 read).
import * as zip from "@zip.js/zip.js";
import { isContainerName } from "../formats/containers.js";
import { bytesOf } from "../bytes/sectors.js";
import { CodedError } from "../../shared/coded_error.js";
import {
  ZIP64_RECORD_DAMAGED,
  ZIP64_RECORD_OUTSIDE,
  ZIP_COUNT,
  ZIP_DAMAGED,
  ZIP_DAMAGED_AT,
  ZIP_DIRECTORY_SIZE,
  ZIP_DIRECTORY_TOO_LARGE,
  ZIP_DISKS,
  ZIP_ENCRYPTED,
  ZIP_TOO_LARGE,
  ZIP_TWO_NAMED,
  ZIP_UNPACKS_OTHERWISE,
  ZIP_UNREADABLE,
} from "../../shared/words.js";

// Why an archive is refused.
export class ArchiveError extends CodedError {}

// zip.js reads a Blob through this as every disk is read: by bytesOf,
// which the page answers where the worker may not read Blobs itself.
export class BlobBytesReader extends zip.Reader {
  constructor(blob) {
    super();
    this.blob = blob;
    this.size = blob.size;
  }

  readUint8Array(index, length) {
    return bytesOf(this.blob, index, Math.min(index + length, this.size));
  }
}

// The listing reads every entry, two of one name too (which are refused
// below, for the one folder they meet in); names are only matched, never
// made into paths. Each entry a set uses is then unpacked strictly: its
// local header must agree with the central directory, its CRC-32 and
// sizes with its bytes.
const LISTING = { useWebWorkers: false, strictness: "balanced", filenameValidation: "tolerant" };
const UNPACKING = {
  useWebWorkers: false,
  strictness: "strict",
  checkSignature: true,
  checkCrc32: true,
  checkOverlappingEntry: true,
  checkLocalDirectory: true,
  checkLocalFilename: true,
};

// An entry's folder and name as any unzipper makes them: "\" is a folder
// separator as DOS archivers wrote it, and an empty or "." step of the
// path ("/x", "x//y", "x/./y", "x/.") means nothing.
export function entryPath(filename) {
  const steps = filename
    .replaceAll("\\", "/")
    .split("/")
    .filter((step) => step !== "" && step !== ".");
  return { folder: steps.slice(0, -1).join("/"), name: steps.at(-1) ?? "" };
}

const END_RECORD = 0x06054b50;
const END_RECORD_64 = 0x06064b50;
const END_LOCATOR_64 = 0x07064b50;
const DIRECTORY_ENTRY = 0x02014b50;
const LONGEST_COMMENT = 0xffff;

// A zip's central directory, found from its end record: { directory (its
// bytes), from (where it lies in the file), shift (what data before the
// archive, a self-extractor's, moves every offset on by), records ([{ at,
// length, localAt, offsetAt }]: each record's place in the directory, its
// entry's place in the file and where its offset is written, in the record
// or in its zip64 field), comment }, or { failure } saying why the count of
// entries and the directory's size disagree with it; each record also with
// `packedSize` and `size`, its entry's bytes packed and unpacked. null
// without an end
// record.
export async function zipDirectory(file) {
  const tailFrom = Math.max(0, file.size - 22 - LONGEST_COMMENT);
  const tail = await bytesOf(file, tailFrom, file.size);
  const t = new DataView(tail.buffer);
  let end = -1;
  for (let at = tail.length - 22; at >= 0; at--) {
    if (t.getUint32(at, true) === END_RECORD && at + 22 + t.getUint16(at + 20, true) === tail.length) {
      end = at;
      break;
    }
  }
  if (end < 0) return null;
  let onDisk = t.getUint16(end + 8, true);
  let count = t.getUint16(end + 10, true);
  let size = t.getUint32(end + 12, true);
  let offset = t.getUint32(end + 16, true);
  let recordAt = tailFrom + end;
  if (
    (count === 0xffff || size === 0xffffffff || offset === 0xffffffff) &&
    end >= 20 &&
    t.getUint32(end - 20, true) === END_LOCATOR_64
  ) {
    const at64 = Number(t.getBigUint64(end - 12, true));
    if (at64 + 56 > file.size) return { failure: { code: ZIP64_RECORD_OUTSIDE } };
    const record = new DataView((await bytesOf(file, at64, at64 + 56)).buffer);
    if (record.getUint32(0, true) !== END_RECORD_64) return { failure: { code: ZIP64_RECORD_DAMAGED } };
    onDisk = Number(record.getBigUint64(24, true));
    count = Number(record.getBigUint64(32, true));
    size = Number(record.getBigUint64(40, true));
    offset = Number(record.getBigUint64(48, true));
    recordAt = at64;
  }
  if (onDisk !== count) return { failure: { code: ZIP_DISKS, facts: { count, onDisk } } };
  if (size > recordAt) return { failure: { code: ZIP_DIRECTORY_TOO_LARGE, facts: { size } } };
  // Data before the archive (a self-extractor's) moves the directory on.
  const from = offset + size === recordAt ? offset : recordAt - size;
  const directory = await bytesOf(file, from, from + size);
  const d = new DataView(directory.buffer);
  const records = [];
  let at = 0;
  while (at + 46 <= size && d.getUint32(at, true) === DIRECTORY_ENTRY) {
    const length = 46 + d.getUint16(at + 28, true) + d.getUint16(at + 30, true) + d.getUint16(at + 32, true);
    records.push({ at, length, ...localOffsetOf(d, at, Math.min(at + length, size)) });
    at += length;
  }
  if (at !== size) return { failure: { code: ZIP_DIRECTORY_SIZE, facts: { size } } };
  if (records.length !== count) return { failure: { code: ZIP_COUNT, facts: { count, held: records.length } } };
  return { directory, from, shift: from - offset, records, comment: tail.subarray(end + 22) };
}

// Where a central record's entry lies, how many bytes it packs and
// unpacks to, and where that offset is written: in the record, or in its
// zip64 field when the record's says 0xFFFFFFFF.
function localOffsetOf(d, at, end) {
  const offset = d.getUint32(at + 42, true);
  const packed = d.getUint32(at + 20, true);
  const unpacked = d.getUint32(at + 24, true);
  const found = { localAt: offset, offsetAt: at + 42, wide: false, packedSize: packed, size: unpacked };
  if (offset !== 0xffffffff && packed !== 0xffffffff && unpacked !== 0xffffffff) return found;
  let field = at + 46 + d.getUint16(at + 28, true);
  const extraEnd = field + d.getUint16(at + 30, true);
  while (field + 4 <= Math.min(extraEnd, end)) {
    const id = d.getUint16(field, true);
    const length = d.getUint16(field + 2, true);
    if (id === 1) {
      // The zip64 field holds, in order, only the sizes that overflowed.
      const fieldEnd = field + 4 + length;
      let k = field + 4;
      if (unpacked === 0xffffffff && k + 8 <= fieldEnd) {
        found.size = Number(d.getBigUint64(k, true));
        k += 8;
      }
      if (packed === 0xffffffff && k + 8 <= fieldEnd) {
        found.packedSize = Number(d.getBigUint64(k, true));
        k += 8;
      }
      if (offset === 0xffffffff && k + 8 <= fieldEnd) {
        Object.assign(found, { localAt: Number(d.getBigUint64(k, true)), offsetAt: k, wide: true });
      }
      return found;
    }
    field += 4 + length;
  }
  return found;
}

// What went wrong in zip.js, in a few words.
const reasonOf = (error) => (error && error.message ? error.message : String(error));

// The bytes of one entry, unpacked as a stream that stops at `limit`.
async function unpack(entry, zipName, limit) {
  const facts = { name: zipName, entry: entry.filename };
  if (entry.encrypted) throw new ArchiveError(ZIP_ENCRYPTED, facts);
  if (entry.uncompressedSize > limit) throw new ArchiveError(ZIP_TOO_LARGE, facts);
  const parts = [];
  let total = 0;
  const sink = new WritableStream({
    write(chunk) {
      total += chunk.length;
      if (total > limit) throw new ArchiveError(ZIP_TOO_LARGE, facts);
      parts.push(chunk);
    },
  });
  try {
    await entry.getData(sink, UNPACKING);
  } catch (error) {
    if (error instanceof ArchiveError) throw error;
    if (total > limit) throw new ArchiveError(ZIP_TOO_LARGE, facts);
    throw new ArchiveError(ZIP_DAMAGED_AT, { ...facts, reason: reasonOf(error) });
  }
  if (total !== entry.uncompressedSize) {
    throw new ArchiveError(ZIP_UNPACKS_OTHERWISE, { ...facts, got: total, said: entry.uncompressedSize });
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

// The sets in a .zip: { sets, images }, one set per folder that holds one
// of `drivers`, with the files of that folder named like one of `setNames`
// (names compared ignoring case), and the names of the disk images it
// holds, which are not opened inside it. A folder with two entries of one
// such name is refused; a damaged entry of a set refuses the whole archive.
export async function zipSets(file, setNames, drivers, limit) {
  // An end record that disagrees with the directory's records (their
  // count, its size) is damage: an unzipper that trusts it reads only
  // part of the set.
  const directory = await zipDirectory(file);
  if (directory?.failure) throw new ArchiveError(ZIP_DAMAGED, { name: file.name, why: directory.failure });
  let entries;
  const reader = new zip.ZipReader(new BlobBytesReader(file), LISTING);
  try {
    entries = await reader.getEntries();
  } catch (error) {
    throw new ArchiveError(ZIP_UNREADABLE, { name: file.name, reason: reasonOf(error) });
  }
  const folders = new Map();
  const images = [];
  for (const entry of entries) {
    if (entry.directory) continue;
    const { folder, name } = entryPath(entry.filename);
    if (isContainerName(name)) images.push(entry.filename);
    if (!setNames.includes(name.toLowerCase())) continue;
    const key = folder.toLowerCase();
    if (!folders.has(key)) folders.set(key, { folder, members: [] });
    folders.get(key).members.push({ name, entry });
  }
  const sets = [];
  for (const { folder, members } of folders.values()) {
    if (!members.some((m) => drivers.includes(m.name.toLowerCase()))) continue;
    const names = members.map((m) => m.name.toLowerCase());
    const repeated = names.find((name, k) => names.indexOf(name) !== k);
    if (repeated !== undefined) {
      sets.push({
        folder,
        files: [],
        failure: { code: ZIP_TWO_NAMED, facts: { name: file.name, folder, file: repeated } },
      });
      continue;
    }
    const files = [];
    for (const { name, entry } of members) files.push({ name, bytes: await unpack(entry, file.name, limit) });
    sets.push({ folder, files });
  }
  await reader.close();
  return { sets: sets.sort((a, b) => (a.folder < b.folder ? -1 : a.folder > b.folder ? 1 : 0)), images, directory };
}
