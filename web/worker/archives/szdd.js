// Files compressed by MS-DOS's COMPRESS, as setup disks hold them
// (EGAHIRES.DR_ for EGAHIRES.DRV): the magic "SZDD", the name's last
// letter, the length expanded, then LZSS over a window of 4096 bytes
// that starts as spaces. A set's compressed files are expanded and taken
// under their own names; a name a set holds uncompressed too is taken as
// it stands.
import { view } from "../bytes/sectors.js";
import {
  SZDD_DAMAGED,
  SZDD_ENDS_EARLY,
  SZDD_LONGER,
  SZDD_METHOD,
  SZDD_NOT,
  SZDD_OTHER_NAME,
  SZDD_TOO_LARGE,
} from "../../shared/words.js";

const SZDD_MAGIC = [0x53, 0x5a, 0x44, 0x44, 0x88, 0xf0, 0x27, 0x33];
const SZDD_HEADER = 14;
const WINDOW = 4096;

// "egahires.drv" as a setup disk names it: "egahires.dr_".
export const compressedName = (name) => `${name.slice(0, -1)}_`;

export const isSzdd = (bytes) => bytes.length >= SZDD_HEADER && SZDD_MAGIC.every((b, k) => bytes[k] === b);

// The bytes `bytes` expand to, or { failure } ({ code, facts }) when they
// are not whole; at most `limit` bytes. The data is expanded to its end:
// a header whose length disagrees with it, either way, is damage, for
// which of the two is right cannot be told.
export function expandSzdd(bytes, limit) {
  if (bytes[8] !== 0x41) return { failure: { code: SZDD_METHOD } };
  const length = view(bytes).getUint32(10, true);
  if (length > limit) return { failure: { code: SZDD_TOO_LARGE } };
  const out = new Uint8Array(length);
  const window = new Uint8Array(WINDOW).fill(0x20);
  let put = WINDOW - 16;
  let made = 0;
  let at = SZDD_HEADER;
  const emit = (byte) => {
    if (made < length) out[made] = byte;
    made++;
    window[put] = byte;
    put = (put + 1) & (WINDOW - 1);
  };
  while (at < bytes.length && made <= length) {
    const control = bytes[at++];
    for (let bit = 0; bit < 8 && at < bytes.length && made <= length; bit++) {
      if (control & (1 << bit)) {
        emit(bytes[at++]);
        continue;
      }
      if (at + 1 >= bytes.length) return { failure: { code: SZDD_ENDS_EARLY } };
      const low = bytes[at++];
      const high = bytes[at++];
      let from = low | ((high & 0xf0) << 4);
      for (let k = 0; k < (high & 0x0f) + 3; k++) {
        emit(window[from]);
        from = (from + 1) & (WINDOW - 1);
      }
    }
  }
  if (made < length) return { failure: { code: SZDD_ENDS_EARLY } };
  // mscompress ends the stream of an empty file with one stray literal.
  if (made > length && !(length === 0 && made === 1)) return { failure: { code: SZDD_LONGER, facts: { length } } };
  return { bytes: out };
}

// A set's files ({ name, bytes }) with each compressed one expanded under
// the name it stands for among `setNames`, or { failure } naming the file
// that cannot be expanded. A compressed file beside its uncompressed one
// is left out.
export function expandedSet(files, setNames, limit) {
  const plain = new Set(files.map((f) => f.name.toLowerCase()).filter((name) => setNames.includes(name)));
  const expanded = [];
  for (const file of files) {
    const name = file.name.toLowerCase();
    const stands = setNames.find((setName) => compressedName(setName) === name);
    if (stands === undefined) {
      expanded.push(file);
      continue;
    }
    if (plain.has(stands)) continue;
    if (!isSzdd(file.bytes)) return { failure: { code: SZDD_NOT, facts: { name: file.name, stands } } };
    const letter = file.bytes[9];
    if (letter !== 0 && String.fromCharCode(letter).toLowerCase() !== stands.at(-1)) {
      return {
        failure: { code: SZDD_OTHER_NAME, facts: { name: file.name, stands, letter: String.fromCharCode(letter) } },
      };
    }
    const back = expandSzdd(file.bytes, limit);
    if (back.failure) return { failure: { code: SZDD_DAMAGED, facts: { name: file.name, why: back.failure } } };
    const shown = file.name === file.name.toUpperCase() ? stands.toUpperCase() : stands;
    expanded.push({ name: shown, bytes: back.bytes });
  }
  return { files: expanded };
}
