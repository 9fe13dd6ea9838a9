// A flat VMDK: its descriptor and the extents it names, chosen together,
// read as one disk, one extent after another; its copy cut at each extent
// again, an extent with a change given back under a new name, which the
// descriptor given back names, under a new CID.
import { readRangeOf } from "../bytes/sectors.js";
import { descriptorKind, descriptorOf, descriptorWith, isVmdkDescriptor, withNewCid } from "./vmdk.js";
import { VMDK_EXTENT_SHORT } from "../../shared/words.js";

// A descriptor's companions are every extent it names, where they were
// chosen; only flat ones are read, as one disk. The extents of a
// descriptor this page does not read (sparse ones, say) are not converted
// on their own either: the descriptor's words say how to make the disk one
// this page reads.
export const VMDK_DESCRIPTOR_FORMAT = {
  kind: "vmdk-descriptor",
  extensions: [],
  probe: (head) => isVmdkDescriptor(head),
  open: async (readRange, size) => ({ failure: descriptorKind(await readRange(0, Math.min(size, 4096))) }),
  companions(head, find, findWhere, descriptorFile) {
    const text = new TextDecoder("latin1").decode(head);
    const { type, parent, parentHint, extents } = descriptorOf(text);
    const files = extents.map((e) => find(e.file));
    if (extents.length === 0 || files.some((found) => found === undefined)) return null;
    // A snapshot's parent is taken with it, so that no copy of the parent
    // alone is given back for it.
    const parentFile = parent !== "ffffffff" && parentHint !== undefined ? find(parentHint) : undefined;
    if (parentFile !== undefined) return { files: [...files, parentFile] };
    if (parent !== "ffffffff" || extents.some((e) => (e.type !== "FLAT" && e.type !== "VMFS") || e.offset !== 0))
      return { files };
    const flat = { text, type, extents: extents.map((e, k) => ({ ...e, path: e.file, file: files[k] })) };
    return { files, joined: joinedExtents(descriptorFile, flat) };
  },
};

// The descriptor `descriptorFile` ({ text, extents }, each extent with its
// `file` chosen) as a disk of files joined: { readRange, size, failure
// (an extent shorter than its line says), copyOf(parts, copyName) }.
export function joinedExtents(descriptorFile, flat) {
  const { readRange, size, starts } = extentsReader(flat.extents);
  const short = flat.extents.find((e) => e.file.size < e.sectors * 512);
  return {
    readRange,
    size,
    failure: short ? { code: VMDK_EXTENT_SHORT, facts: { file: short.path } } : undefined,
    copyOf: (parts, copyName) => flatCopy(descriptorFile, flat, parts, starts, copyName),
  };
}

// The flat extents of a descriptor read as one file, one after another:
// { readRange, size }.
function extentsReader(extents) {
  const starts = [];
  let size = 0;
  for (const extent of extents) {
    starts.push(size);
    size += extent.sectors * 512;
  }
  const readers = extents.map((e) => readRangeOf(e.file));
  const readRange = async (offset, length) => {
    const out = new Uint8Array(length);
    for (let k = 0, at = offset; k < extents.length && at < offset + length; k++) {
      const end = starts[k] + extents[k].sectors * 512;
      if (at >= end) continue;
      const take = Math.min(end, offset + length) - at;
      out.set(await readers[k](at - starts[k], take), at - offset);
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
    const name = extent.file.name.startsWith(base)
      ? `${base}-vesa800${extent.file.name.slice(base.length)}`
      : `${base}-vesa800-${extent.file.name}`;
    const folder = extent.path.slice(0, extent.path.length - extent.path.split(/[\\/]/).at(-1).length);
    renamed.set(extent.line, `${folder}${name}`);
    images.push({ name, blob: new Blob(pieces, { type: "application/octet-stream" }) });
  });
  // The disk's content differs: so does its CID, that no snapshot made
  // before is read over it.
  const written = parts.filter((part) => part.bytes).map((part) => [part.at / 512, part.bytes]);
  const descriptor = Uint8Array.from(withNewCid(descriptorWith(text, renamed), written), (c) => c.charCodeAt(0));
  return [{ name: copyName, blob: new Blob([descriptor], { type: "application/octet-stream" }) }, ...images];
}
