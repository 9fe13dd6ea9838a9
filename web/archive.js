// .zip archives, through zip.js: the driver sets in one, every entry a set
// uses checked as it is unpacked (CRC-32, sizes, local header against the
// central directory, zip64 read).
import * as zip from "@zip.js/zip.js";

export class ArchiveError extends Error {}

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

// An entry's folder and name: a leading "/", "\" or "./" means nothing, and
// "\" is a folder separator as DOS archivers wrote it.
export function entryPath(filename) {
  let path = filename.replaceAll("\\", "/");
  for (;;) {
    if (path.startsWith("/")) path = path.slice(1);
    else if (path.startsWith("./")) path = path.slice(2);
    else break;
  }
  const slash = path.lastIndexOf("/");
  return { folder: path.slice(0, Math.max(slash, 0)), name: path.slice(slash + 1) };
}

// What went wrong in zip.js, in a few words.
const reasonOf = (error) => (error && error.message ? error.message : String(error));

// The bytes of one entry, unpacked as a stream that stops at `limit`.
async function unpack(entry, zipName, limit) {
  const shown = entry.filename;
  if (entry.encrypted) throw new ArchiveError(`${shown} in ${zipName} is encrypted.`);
  if (entry.uncompressedSize > limit) throw new ArchiveError(`${shown} in ${zipName} is too large for this page.`);
  const parts = [];
  let total = 0;
  const sink = new WritableStream({
    write(chunk) {
      total += chunk.length;
      if (total > limit) throw new ArchiveError(`${shown} in ${zipName} is too large for this page.`);
      parts.push(chunk);
    },
  });
  try {
    await entry.getData(sink, UNPACKING);
  } catch (error) {
    if (error instanceof ArchiveError) throw error;
    if (total > limit) throw new ArchiveError(`${shown} in ${zipName} is too large for this page.`);
    throw new ArchiveError(`${zipName} is damaged at ${shown} (${reasonOf(error)}).`);
  }
  if (total !== entry.uncompressedSize) {
    throw new ArchiveError(`${zipName} is damaged at ${shown} (it unpacks to ${total} bytes, not ${entry.uncompressedSize}).`);
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

// The sets in a .zip: one per folder that holds one of `drivers`, with the
// files of that folder named like one of `setNames` (names compared
// ignoring case). A folder with two entries of one such name is refused; a
// damaged entry of a set refuses the whole archive.
export async function zipSets(file, setNames, drivers, limit) {
  let entries;
  const reader = new zip.ZipReader(new zip.BlobReader(file), LISTING);
  try {
    entries = await reader.getEntries();
  } catch (error) {
    throw new ArchiveError(`${file.name} is no .zip archive this page can read (${reasonOf(error)}).`);
  }
  const folders = new Map();
  for (const entry of entries) {
    if (entry.directory) continue;
    const { folder, name } = entryPath(entry.filename);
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
      sets.push({ folder, files: [], refused: `Two files in ${file.name}${folder ? ` ${folder}` : ""} are named ${repeated}: ` +
        "which one is meant cannot be told, so that set is not converted." });
      continue;
    }
    const files = [];
    for (const { name, entry } of members) files.push({ name, bytes: await unpack(entry, file.name, limit) });
    sets.push({ folder, files });
  }
  await reader.close();
  return sets.sort((a, b) => (a.folder < b.folder ? -1 : a.folder > b.folder ? 1 : 0));
}
