// Disks kept in more than one chosen file: a qcow2 overlay with the file
// it is laid over, a flat VMDK's descriptor with its extents. Each format
// finds its own companions (its record's `companions`) among the files
// chosen, at the place the one names the other by, and says how they are
// read: a base beneath, or files joined as one disk.
import { containerOf, formatOfBytes, imageKind } from "./formats/containers.js";
import { DiskError, bytesOf, cachedReader, readRangeOf } from "./bytes/sectors.js";
import { isVmdkDescriptor } from "./formats/vmdk.js";
import { NOT_A_BASE, OVERLAY_LOOP } from "../shared/words.js";

// How much of each container's start the pairing reads: a qcow2's header
// with its base's name. A VMDK descriptor is read whole, up to the most a
// descriptor can sensibly hold.
const HEAD_BYTES = 65536;
const DESCRIPTOR_LIMIT = 16 << 20;

// The start of each file of `containers`, read once for both pairings.
export async function headsOf(containers) {
  return new Map(
    await Promise.all(
      containers.map(async (file) => {
        // A head the browser will not give pairs with nothing: the file's own
        // open then says it could not be read.
        let head;
        try {
          head = await bytesOf(file, 0, Math.min(file.size, HEAD_BYTES));
        } catch (error) {
          if (!(error instanceof DiskError)) throw error;
          return [file, new Uint8Array(0)];
        }
        const whole = isVmdkDescriptor(head) && file.size > HEAD_BYTES && file.size <= DESCRIPTOR_LIMIT;
        return [file, whole ? await bytesOf(file, 0, file.size) : head];
      }),
    ),
  );
}

// The place (its path among the files chosen, folders apart by "/") of
// the file that a file at `from` names `named`: taken from the naming
// file's own folder, "." and ".." as they say. A name from the root of
// another machine (an absolute path, a drive) is looked for in that folder
// by its last part; one that climbs above what was chosen names nothing.
export function placeNamed(from, named) {
  const steps = named.split(/[\\/]/);
  const rooted = /^([\\/]|[A-Za-z]:)/.test(named);
  const place = from.split("/").slice(0, -1);
  for (const step of rooted ? steps.slice(-1) : steps) {
    if (step === "" || step === ".") continue;
    if (step !== "..") place.push(step);
    else if (place.length === 0) return null;
    else place.pop();
  }
  return place.join("/");
}

// The file chosen at each place.
const byPlace = (containers, places) => new Map(containers.map((file) => [places.get(file), file]));

// The name a copy is given back under: NAME-vesa800.EXT.
export function convertedImageName(name) {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? `${name}-vesa800` : `${name.slice(0, dot)}-vesa800${name.slice(dot)}`;
}

// Each container's companions among the files chosen, as its format finds
// them from its head (`heads`), each named from the container's own place
// (`places`: each file's place): a Map of each container to what its
// format found ({ files, and what the format reads them as: a `base`
// beneath it, files `joined` as one disk ({ readRange, size, failure,
// copyOf(parts, name) }), or `refused`, the words for a chain the page
// reads but does not write }), and the Set of the files so taken,
// which are converted only through the containers that name them.
export function pairedCompanions(containers, heads, places) {
  const chosenAt = byPlace(containers, places);
  const companions = new Map();
  for (const file of containers) {
    // A dynamic VHD starts with a copy of its footer, which names it.
    const format = formatOfBytes(heads.get(file), heads.get(file));
    const find = (named) => {
      const found = chosenAt.get(placeNamed(places.get(file), named));
      return found === file ? undefined : found;
    };
    // A parent a child names by an identity of the parent's own (a VDI's
    // UUID), not by a name: the first other file whose head `matches`.
    const findWhere = (matches) => containers.find((other) => other !== file && matches(heads.get(other)));
    const found = format?.companions?.(heads.get(file), find, findWhere, file);
    if (found) companions.set(file, found);
  }
  return { companions, taken: new Set([...companions.values()].flatMap((found) => found.files)) };
}

// The container of a base file, itself laid over its own base when that
// was chosen too (`companions`, as pairedCompanions found them); a chain
// that loops is cut.
export async function baseContainer(file, companions, seen = new Set()) {
  if (seen.has(file)) return { failure: { code: OVERLAY_LOOP } };
  seen.add(file);
  const kind = await imageKind(file);
  if (kind === null || kind === "zip") return { failure: { code: NOT_A_BASE, facts: { name: file.name } } };
  const base = companions.get(file)?.base;
  const below = base !== undefined ? await baseContainer(base, companions, seen) : null;
  if (below?.failure) return below;
  return containerOf(kind, cachedReader(readRangeOf(file), file.size), file.size, below);
}
