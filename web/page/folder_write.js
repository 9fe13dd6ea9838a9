// A run's three files written into the folder that holds its set, in the
// folder the user picked or dropped, as the console would write them
// there: each under the name the console gives on a file system that
// tells case apart, first under a name of its own, read back and compared,
// then moved onto its name. Nothing but the set's stale targets is ever
// replaced, and each only while it is still the file the walk saw.
import { FOLDER_GONE, FOLDER_TARGET_CHANGED, FOLDER_WRITE_FAILED, FOLDER_WRITTEN_OTHER } from "../shared/words.js";

// What a file is written under before it is whole: a tab closed while it
// is written leaves only this, which the next write into the folder
// removes; the browser's own swap file (NAME.crswap) beside it too.
const PARTIAL = ".mkvesa800-partial";

const asciiLower = (name) => name.replace(/[A-Z]/g, (letter) => letter.toLowerCase());

// The name the console writes `name` under in a folder of `listing`: the
// entry of exactly its lower-case name, else the first in byte order of
// those that differ from it only in ASCII letter case, else its lower-case
// name, which is then made.
export function consoleName(name, listing) {
  const lower = asciiLower(name);
  if (listing.includes(lower)) return lower;
  const variants = listing.filter((entry) => asciiLower(entry) === lower).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return variants[0] ?? lower;
}

// Asks to write into `root` (on the click that asked for the write, the
// gesture the browser needs): true when it may.
export async function mayWrite(root) {
  try {
    if ((await root.queryPermission({ mode: "readwrite" })) === "granted") return true;
    return (await root.requestPermission({ mode: "readwrite" })) === "granted";
  } catch {
    return false;
  }
}

// Writes `files` ([{ name, bytes }], DOS names) into the folder of a set's
// place (`folder`, its path "ROOT/A/B" from the root's own name, and its
// `steps`) under `root`, `seen` the stale targets the walk met there
// ({ path, size, lastModified }). Returns { written: [names] } when all
// are written, else { written, failure } ({ code, facts }) with those
// written before the failure, if any.
export async function writeIntoFolder(root, { folder: path, steps }, files, seen) {
  const written = [];
  const failed = (code, facts) => ({ written, failure: { code, facts: { folder: path, ...facts } } });
  const opened = await openedFolder(root, steps);
  if (opened.failure) return failed(...opened.failure);
  const planned = await targetsOf(opened, path, files, seen);
  if (planned.failure) return failed(...planned.failure);
  const { folder } = opened;
  // Every file whole under its own name first, read back and compared;
  // only then is any moved onto its name.
  const partials = [];
  // The files not yet moved onto their names (from the `from`th).
  const dropPartials = async (from = 0) => {
    for (const handle of partials.slice(from)) await folder.removeEntry(handle.name).catch(() => {});
  };
  for (const { target, bytes } of planned.plan) {
    const wrong = await writtenWhole(folder, target, bytes, partials);
    if (wrong !== null) {
      await dropPartials();
      return failed(...wrong);
    }
  }
  for (const [k, { target }] of planned.plan.entries()) {
    try {
      await partials[k].move(target);
      written.push(target);
    } catch (error) {
      await dropPartials(k);
      return failed(FOLDER_WRITE_FAILED, { name: target, error: error.name });
    }
  }
  return { written };
}

// The folder of `steps` (the root's own name first) under `root`, its
// files' names, and no file left by a write that did not end: { folder,
// listing } or { failure }.
async function openedFolder(root, steps) {
  let folder = root;
  try {
    for (const step of steps.slice(1)) folder = await folder.getDirectoryHandle(step);
  } catch (error) {
    return { failure: [FOLDER_GONE, { error: error.name }] };
  }
  const listing = [];
  try {
    for await (const [name, handle] of folder.entries()) {
      if (handle.kind !== "file") continue;
      if (name.endsWith(PARTIAL) || name.endsWith(`${PARTIAL}.crswap`)) await folder.removeEntry(name);
      else listing.push(name);
    }
  } catch (error) {
    return { failure: [FOLDER_WRITE_FAILED, { name: steps.join("/"), error: error.name }] };
  }
  return { folder, listing };
}

// Each file's target name, the stale one there checked against what the
// walk saw: a file changed or made since is not the one to replace.
// { plan: [{ target, bytes }] } or { failure }.
async function targetsOf({ folder, listing }, path, files, seen) {
  const plan = [];
  for (const file of files) {
    const target = consoleName(file.name, listing);
    if (listing.includes(target)) {
      const was = seen.find((s) => s.path === `${path}/${target}`);
      let now;
      try {
        now = await (await folder.getFileHandle(target)).getFile();
      } catch (error) {
        return { failure: [FOLDER_WRITE_FAILED, { name: target, error: error.name }] };
      }
      if (was === undefined || was.size !== now.size || was.lastModified !== now.lastModified)
        return { failure: [FOLDER_TARGET_CHANGED, { name: target }] };
    }
    plan.push({ target, bytes: file.bytes });
  }
  return { plan };
}

// `bytes` written whole under the target's own partial name (its handle
// added to `partials`) and read back: null, or the failure.
async function writtenWhole(folder, target, bytes, partials) {
  try {
    const handle = await folder.getFileHandle(`${target}${PARTIAL}`, { create: true });
    partials.push(handle);
    const writable = await handle.createWritable();
    try {
      await writable.write(bytes);
    } catch (error) {
      await writable.abort().catch(() => {});
      throw error;
    }
    await writable.close();
    const back = new Uint8Array(await (await handle.getFile()).arrayBuffer());
    if (back.length !== bytes.length || back.some((byte, k) => byte !== bytes[k]))
      return [FOLDER_WRITTEN_OTHER, { name: target }];
    return null;
  } catch (error) {
    return [FOLDER_WRITE_FAILED, { name: target, error: error.name }];
  }
}
