// The .zip of a run's files, stored: what every system unpacks. Three small
// files need no library; zip.js, which reads the archives people give the
// page, takes longer to store them than the whole run takes.
import { crc32 } from "../bytes/sectors.js";
import { dosDate, dosTime } from "../fat/dos_time.js";

// A file's CRC-32, made once: the six files' archive holds the runs' own.
const crcs = new WeakMap();
function crcOf(bytes) {
  if (!crcs.has(bytes)) crcs.set(bytes, crc32(bytes));
  return crcs.get(bytes);
}

export const UTF8_NAMES = 0x800;

// The records of `files` ({ name, bytes }, or with `rawName`, the name's
// bytes as written, and `utf8`, whether they are flagged as UTF-8) stored
// from byte `offset` of an archive: { locals, centrals } (the local
// headers with the bytes, and the central records), each a list of byte
// arrays.
export function storedRecords(files, when, offset = 0) {
  const time = dosTime(when);
  const date = dosDate(when);
  const locals = [];
  const centrals = [];
  let at = offset;
  for (const file of files) {
    const name = file.rawName ?? new TextEncoder().encode(file.name);
    const flags = file.utf8 ? UTF8_NAMES : 0;
    const crc = crcOf(file.bytes);
    const header = new DataView(new ArrayBuffer(30));
    header.setUint32(0, 0x04034b50, true);
    header.setUint16(4, 10, true);
    header.setUint16(6, flags, true);
    header.setUint16(10, time, true);
    header.setUint16(12, date, true);
    header.setUint32(14, crc, true);
    header.setUint32(18, file.bytes.length, true);
    header.setUint32(22, file.bytes.length, true);
    header.setUint16(26, name.length, true);
    locals.push(new Uint8Array(header.buffer), name, file.bytes);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 10, true);
    entry.setUint16(6, 10, true);
    entry.setUint16(8, flags, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, date, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, file.bytes.length, true);
    entry.setUint32(24, file.bytes.length, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, at, true);
    centrals.push(new Uint8Array(entry.buffer), name);
    at += 30 + name.length + file.bytes.length;
  }
  return { locals, centrals };
}

// The end of an archive whose `count` records, `size` bytes of them, lie
// at `offset`; zip64's records before it when a field overflows.
export function endRecords(count, size, offset, comment = new Uint8Array(0)) {
  const records = [];
  const wide = count > 0xfffe || size > 0xfffffffe || offset > 0xfffffffe;
  if (wide) {
    const end64 = new DataView(new ArrayBuffer(56));
    end64.setUint32(0, 0x06064b50, true);
    end64.setBigUint64(4, 44n, true);
    end64.setUint16(12, 45, true);
    end64.setUint16(14, 45, true);
    end64.setBigUint64(24, BigInt(count), true);
    end64.setBigUint64(32, BigInt(count), true);
    end64.setBigUint64(40, BigInt(size), true);
    end64.setBigUint64(48, BigInt(offset), true);
    const locator = new DataView(new ArrayBuffer(20));
    locator.setUint32(0, 0x07064b50, true);
    locator.setBigUint64(8, BigInt(offset + size), true);
    locator.setUint32(16, 1, true);
    records.push(new Uint8Array(end64.buffer), new Uint8Array(locator.buffer));
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, wide ? 0xffff : count, true);
  end.setUint16(10, wide ? 0xffff : count, true);
  end.setUint32(12, wide ? 0xffffffff : size, true);
  end.setUint32(16, wide ? 0xffffffff : offset, true);
  end.setUint16(20, comment.length, true);
  records.push(new Uint8Array(end.buffer), comment);
  return records;
}

const bytesIn = (parts) => parts.reduce((sum, part) => sum + part.length, 0);

export function storedZip(files) {
  const { locals, centrals } = storedRecords(files, new Date());
  return new Blob([...locals, ...centrals, ...endRecords(files.length, bytesIn(centrals), bytesIn(locals))], {
    type: "application/zip",
  });
}
