// A folder picked or dropped, walked through its directory handle by the
// names of its entries alone: a File is made only of the entries a
// selection needs (wantedFiles), and of the stale targets only their size
// and time are kept, so that a write into the folder later can tell that
// each is still the file seen here. Folders of one level are walked side
// by side, as the browser lists several at once faster than one by one.
import { PROGRAMS, COMPANIONS } from "../shared/programs.js";
import { wantedFiles } from "./sort_selection.js";

// The names the runs write, each program's target and its companions'.
const TARGETS = PROGRAMS.flatMap((p) => [p.target, ...COMPANIONS.map((c) => p.target.replace(/\.drv$/, c.slice(-4)))]);

// The handles chosen (files and folders): { files, paths, shown, seen },
// as sortSelection takes them, a file chosen alone with the path "" and a
// file in a folder with its path from the folder's own name ("DOS/WIN/x"),
// and `seen` the stale targets met ({ path, size, lastModified }).
export async function walkedHandles(handles) {
  const names = [];
  const paths = [];
  const entries = [];
  const visit = async (folder, place) => {
    const below = [];
    for await (const [name, handle] of folder.entries()) {
      if (handle.kind === "directory") below.push(visit(handle, `${place}/${name}`));
      else {
        names.push(name);
        paths.push(`${place}/${name}`);
        entries.push(handle);
      }
    }
    await Promise.all(below);
  };
  for (const handle of handles) {
    if (handle.kind === "directory") await visit(handle, handle.name);
    else {
      names.push(handle.name);
      paths.push("");
      entries.push(handle);
    }
  }
  // The folders were listed side by side: the files in the order of their
  // paths, as a folder input hands them over, so that the sets and the
  // images come in the same order whichever way the folder came.
  const order = paths.map((_, k) => k).sort((a, b) => (paths[a] < paths[b] ? -1 : paths[a] > paths[b] ? 1 : a - b));
  for (const list of [names, paths, entries]) list.splice(0, list.length, ...order.map((k) => list[k]));
  const wanted = wantedFiles(names, paths);
  const stale = names.flatMap((name, k) => (paths[k] && TARGETS.includes(name.toLowerCase()) ? [k] : []));
  const [files, seen] = await Promise.all([
    Promise.all(wanted.map((k) => entries[k].getFile())),
    Promise.all(
      stale.map(async (k) => {
        const { size, lastModified } = await entries[k].getFile();
        return { path: paths[k], size, lastModified };
      }),
    ),
  ]);
  return {
    files,
    paths: wanted.map((k) => paths[k]),
    shown: { first: names.slice(0, 3), count: names.length },
    seen,
  };
}
