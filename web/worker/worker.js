// The worker: one for each selection of the page, ended by the next, and
// the whole of a selection's job: the programs' WebAssembly, compiled once
// by the page and handed over at the start, runs here on loose files and on
// the sets in zips and disk images, whose copies are written and proven
// here too. A disk is read where needed, a range at a time, never whole,
// so the page stays free and its memory small; where this worker may not
// read the files chosen (WebKit's, on a page opened from a file), the page
// reads each range for it.
import { serve } from "../shared/channel.js";
import { loadConverter } from "./converter.js";
import { mayReadBlobs, readBlobsThrough } from "./bytes/sectors.js";
import { convertSelection } from "./run_selection.js";
import { sortSelection, wantedFiles } from "./sort_selection.js";
import { walkedHandles } from "./folder_walk.js";

const readThroughPage = serve(globalThis, {
  async start({ programs }) {
    await loadConverter(programs);
    const readsItself = await mayReadBlobs();
    if (!readsItself) readBlobsThrough(readThroughPage);
    return { readsItself };
  },
  // The files of a folder it needs, by their names: their indices.
  async wanted({ names, paths }) {
    return { indices: wantedFiles(names, paths) };
  },
  // Progress says first what will run ({ converting }), then each step
  // ({ text }). A selection of directory handles is walked here first: the
  // answer then holds the stale targets it saw, for a write into a folder.
  async convert({ files, paths, shown, handles }, progress) {
    const walked = handles ? await walkedHandles(handles) : { files, paths, shown, seen: [] };
    const sorted = await sortSelection(walked.files, walked.paths, walked.shown);
    if (sorted.failure) return { failure: sorted.failure };
    progress({ converting: sorted.names });
    return { parts: await convertSelection(sorted, (text) => progress({ text })), seen: walked.seen };
  },
});
