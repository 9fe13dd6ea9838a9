// Disks kept in more than one chosen file: a qcow2 overlay with the file
// it is laid over, a flat VMDK's descriptor with its extents. Each is
// found among the files chosen at the place the other names it by; the
// extents are read as one file, and their copy cut at each extent again.
import { containerOf, imageKind } from "./formats/containers.js";
import { qcow2BaseName } from "./formats/qcow2.js";
import { DiskError, browserUnreadable, bytesOf, cachedReader, wholeRead } from "./door/sectors.js";
import { descriptorOf, descriptorWith, isVmdkDescriptor } from "./formats/vmdk.js";

// How much of each container's start the pairing reads: a qcow2's header
// with its base's name. A VMDK descriptor is read whole, up to the most a
// descriptor can sensibly hold.
const HEAD_BYTES = 65536;
const DESCRIPTOR_LIMIT = 16 << 20;

// The start of each file of `containers`, read once for both pairings.
export async function headsOf(containers) {
  return new Map(await Promise.all(containers.map(async (file) => {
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
  })));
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

// A reader of a chosen file's bytes, a range at a time, in the worker. A
// read that gives fewer bytes than the file holds there is a failure too:
// what the door reads it takes as whole.
export function readRangeOf(file) {
  const reader = new FileReaderSync();
  return (offset, length) => {
    let buffer;
    try {
      buffer = reader.readAsArrayBuffer(file.slice(offset, offset + length));
    } catch (error) {
      throw browserUnreadable(error);
    }
    return wholeRead(buffer, file, offset, offset + length);
  };
}

// Each qcow2 overlay chosen with the file it is laid over, at the place
// it names from its own (`places`: each file's place): { overlays (each
// overlay's base file), bases (the files that are bases, converted only
// through their overlays) }.
export function pairedOverlays(containers, heads, places) {
  const chosenAt = byPlace(containers, places);
  const overlays = new Map();
  for (const file of containers) {
    const base = qcow2BaseName(heads.get(file));
    const found = base === null ? undefined : chosenAt.get(placeNamed(places.get(file), base));
    if (found !== undefined && found !== file) overlays.set(file, found);
  }
  return { overlays, bases: new Set(overlays.values()) };
}

// Each VMDK descriptor chosen with every flat extent it names, at the
// places it names them from its own: { flat (the descriptor's text and
// extents, [{ file, sectors, line }]), extents (the files that are
// extents, converted only through their descriptors) }.
// The extents of a descriptor this page does not read (sparse ones, say)
// are not converted on their own either: the descriptor's words say how
// to make the disk one this page reads.
export function pairedExtents(containers, heads, places) {
  const chosenAt = byPlace(containers, places);
  const flat = new Map();
  const extents = new Set();
  for (const file of containers) {
    const head = heads.get(file);
    if (!isVmdkDescriptor(head)) continue;
    const text = new TextDecoder("latin1").decode(head);
    const { type, parent, extents: lines } = descriptorOf(text);
    const files = lines.map((e) => chosenAt.get(placeNamed(places.get(file), e.file)));
    if (lines.length === 0 || files.some((found) => found === undefined || found === file)) continue;
    for (const found of files) extents.add(found);
    if (parent !== "ffffffff" || lines.some((e) => (e.type !== "FLAT" && e.type !== "VMFS") || e.offset !== 0)) continue;
    flat.set(file, { text, type, extents: lines.map((e, k) => ({ ...e, path: e.file, file: files[k] })) });
  }
  return { flat, extents };
}

// The flat extents of a descriptor read as one file, one after another:
// { readRange, size }.
export function extentsReader(extents) {
  const starts = [];
  let size = 0;
  for (const extent of extents) {
    starts.push(size);
    size += extent.sectors * 512;
  }
  const readers = extents.map((e) => readRangeOf(e.file));
  const readRange = (offset, length) => {
    const out = new Uint8Array(length);
    for (let k = 0, at = offset; k < extents.length && at < offset + length; k++) {
      const end = starts[k] + extents[k].sectors * 512;
      if (at >= end) continue;
      const take = Math.min(end, offset + length) - at;
      out.set(readers[k](at - starts[k], take), at - offset);
      at += take;
    }
    return out;
  };
  return { readRange, size, starts };
}

// The copy of a flat VMDK: the parts of the extents read as one file cut
// at each extent, and what an extent holds past the sectors its line gives
// kept after them; an extent with a change given back under a new name,
// which the descriptor given back names on that extent's own line, in the
// extent's own folder. `copyName` is the descriptor's copy's name.
export function flatCopy(descriptorFile, { text, extents }, parts, starts, copyName) {
  const base = descriptorFile.name.replace(/\.vmdk$/i, "");
  const images = [];
  const renamed = new Map();
  extents.forEach((extent, k) => {
    const from = starts[k];
    const end = from + extent.sectors * 512;
    const pieces = [];
    let changed = false;
    for (const part of parts) {
      const length = part.bytes?.length ?? part.length;
      const lo = Math.max(from, part.at);
      const hi = Math.min(end, part.at + length);
      if (lo >= hi) continue;
      if (part.bytes) {
        changed = true;
        pieces.push(part.bytes.subarray(lo - part.at, hi - part.at));
      } else pieces.push(extent.file.slice(part.from + lo - part.at - from, part.from + hi - part.at - from));
    }
    if (!changed) return;
    if (extent.file.size > extent.sectors * 512) pieces.push(extent.file.slice(extent.sectors * 512));
    const name = extent.file.name.startsWith(base) ? `${base}-vesa800${extent.file.name.slice(base.length)}` : `${base}-vesa800-${extent.file.name}`;
    const folder = extent.path.slice(0, extent.path.length - extent.path.split(/[\\/]/).at(-1).length);
    renamed.set(extent.line, `${folder}${name}`);
    images.push({ name, blob: new Blob(pieces, { type: "application/octet-stream" }) });
  });
  const descriptor = Uint8Array.from(descriptorWith(text, renamed), (c) => c.charCodeAt(0));
  return [{ name: copyName, blob: new Blob([descriptor], { type: "application/octet-stream" }) }, ...images];
}

// The container of a base file, itself laid over its own base when that
// was chosen too; a chain that loops is cut.
export async function baseContainer(file, overlays, seen = new Set()) {
  if (seen.has(file)) return { unreadable: { code: "overlay-loop" } };
  seen.add(file);
  const kind = await imageKind(file);
  if (kind === null || kind === "zip") return { unreadable: { code: "not-a-base", facts: { name: file.name } } };
  const below = overlays.has(file) ? await baseContainer(overlays.get(file), overlays, seen) : null;
  if (below?.unreadable) return below;
  return containerOf(kind, cachedReader(readRangeOf(file), file.size), file.size, below);
}
