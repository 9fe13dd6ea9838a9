// The page: hands the chosen files to the programs' own code, compiled to
// WebAssembly and inlined below, runs mkvesa800e and/or mkvesa800v on them,
// and offers what they wrote for download. A .zip or a FAT disk image is
// searched for the folders that hold a driver set; a disk image comes back
// as a copy with each run's files written into its folder.

const WASM_BASE64 = "@WASM_BASE64@";
// ChaN's FatFs, compiled to WebAssembly (the npm package js-fatfs), inlined
// at build time: the page reads and writes FAT12, FAT16 and FAT32 with it.
const FATFS_WASM_BASE64 = "@FATFS_WASM_BASE64@";
const FatFs = @FATFS_MODULE@;

// The programs and the files each reads, by the names they open them under.
const PROGRAMS = [
  { index: 0, name: "mkvesa800e", driver: "egahires.drv", target: "vesa800e.drv" },
  { index: 1, name: "mkvesa800v", driver: "ibmps250.drv", target: "vesa800v.drv" },
];
const COMPANIONS = ["egahires.grb", "cga.lgo"];

const IMAGE_EXTENSIONS = [".img", ".ima", ".vfd", ".dsk"];
// The files of a set, by the names the programs open them under.
const SET_NAMES = [...PROGRAMS.map((p) => p.driver), ...COMPANIONS];

let wasm = null;
let runsDone = 0;
// Each selection or drop counts up; a run that finds the count moved on
// while it waited for a file gives way to the newer one.
let selection = 0;
const madeUrls = [];

function fromBase64(text) {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

async function loadWasm() {
  const bytes = fromBase64(WASM_BASE64);
  const { instance } = await WebAssembly.instantiate(bytes, {});
  instance.exports._initialize();
  return instance.exports;
}

function cString(pointer) {
  const memory = new Uint8Array(wasm.memory.buffer);
  let end = pointer;
  while (memory[end] !== 0) end++;
  return new TextDecoder("latin1").decode(memory.subarray(pointer, end));
}

// Hands one file to the run under its own name; false when it does not fit.
function addFile(name, bytes) {
  const nameBytes = new TextEncoder().encode(name);
  const capacity = wasm.name_capacity();
  const buffer = new Uint8Array(wasm.memory.buffer, wasm.name_buffer(), capacity);
  buffer.fill(0);
  buffer.set(nameBytes.subarray(0, capacity - 1));
  const at = wasm.add_file(bytes.length);
  if (at === 0) return false;
  new Uint8Array(wasm.memory.buffer, at, bytes.length).set(bytes);
  return true;
}

// The console record: one entry per message, with the stream it went to.
function readReport() {
  const memory = new Uint8Array(wasm.memory.buffer, wasm.report(), wasm.report_size());
  const messages = [];
  const decoder = new TextDecoder("latin1");
  for (let at = 0; at < memory.length; ) {
    const stream = memory[at] === wasm.out_stream_tag() ? "out" : "err";
    const length = memory[at + 1] | (memory[at + 2] << 8);
    messages.push({ stream, text: decoder.decode(memory.subarray(at + 3, at + 3 + length)) });
    at += 3 + length;
  }
  return messages;
}

class PageError extends Error {}

// The bytes of the files a run reads, read before the run starts, so that
// nothing another selection does while they are read can reach it.
async function readInputs(program, chosen) {
  const wanted = [program.driver, ...COMPANIONS];
  const inputs = chosen.filter((file) => wanted.includes(file.name.toLowerCase()));
  // The module holds these and the files the run writes.
  const mostInputs = wasm.most_inputs();
  if (inputs.length > mostInputs) {
    throw new PageError(`More than ${mostInputs} of these files are named like the driver set.`);
  }
  // The image holds so many bytes; one byte more tells the run a driver is too large.
  const driverBytesNeeded = wasm.image_capacity() + 1;
  const isDriver = (file) => file.name.toLowerCase() === program.driver;
  const handed = inputs.map((file) => (isDriver(file) ? file.slice(0, driverBytesNeeded) : file));
  // What the run reads and what it writes, a copy of each, share one arena.
  const needed = handed.reduce((sum, part) => sum + 2 * part.size, 0);
  if (needed > wasm.arena_capacity()) throw new PageError("These files are too large for this page together.");
  const read = [];
  for (const [k, part] of handed.entries()) {
    try {
      read.push({ name: inputs[k].name, bytes: new Uint8Array(await part.arrayBuffer()) });
    } catch (error) {
      throw new PageError(`${inputs[k].name} could not be read (${error.name}).`);
    }
  }
  return read;
}

// Runs one program on files already read: no await from reset to the last
// file taken back, so that one run never sees another's files.
function runProgram(program, inputs) {
  wasm.reset();
  for (const file of inputs) {
    if (!addFile(file.name, file.bytes)) throw new PageError(`${file.name} is too large for this page.`);
  }
  const status = wasm.run(program.index);
  const files = [];
  for (let k = inputs.length; k < wasm.file_count(); k++) {
    const size = wasm.file_size(k);
    const bytes = new Uint8Array(wasm.memory.buffer, wasm.file_bytes(k), size).slice();
    files.push({ name: cString(wasm.file_name(k)).toUpperCase(), bytes });
  }
  return { program, status, messages: readReport(), files, entries: wasm.entry_count(program.index) };
}

// A .zip of stored files: nothing to unpack with but what every system has.
const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) crc = CRC_TABLE[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function makeZip(files) {
  const now = new Date();
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  const parts = [];
  const central = [];
  let offset = 0;
  for (const file of files) {
    const name = new TextEncoder().encode(file.name);
    const crc = crc32(file.bytes);
    const header = new DataView(new ArrayBuffer(30));
    header.setUint32(0, 0x04034b50, true);
    header.setUint16(4, 10, true);
    header.setUint16(10, time, true);
    header.setUint16(12, date, true);
    header.setUint32(14, crc, true);
    header.setUint32(18, file.bytes.length, true);
    header.setUint32(22, file.bytes.length, true);
    header.setUint16(26, name.length, true);
    parts.push(new Uint8Array(header.buffer), name, file.bytes);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 10, true);
    entry.setUint16(6, 10, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, date, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, file.bytes.length, true);
    entry.setUint32(24, file.bytes.length, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, offset, true);
    central.push(new Uint8Array(entry.buffer), name);
    offset += 30 + name.length + file.bytes.length;
  }
  const centralSize = central.reduce((sum, part) => sum + part.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, new Uint8Array(end.buffer)], { type: "application/zip" });
}

// Containers: a .zip, or a FAT disk image. Each is searched for the folders
// that hold egahires.drv or ibmps250.drv, names matched ignoring case; a
// set is the files of one such folder.

function extensionOf(name) {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot).toLowerCase();
}

function isContainer(file) {
  return extensionOf(file.name) === ".zip" || IMAGE_EXTENSIONS.includes(extensionOf(file.name));
}

// The sets among a container's files, given as { folder, name, read() }
// (and, on a disk image, the drive and path of the folder): one per folder
// that holds a driver, with the files of that folder named like the set,
// read into Files the run takes as it takes loose ones.
async function setsAmong(entries) {
  const folders = new Map();
  for (const entry of entries) {
    if (!SET_NAMES.includes(entry.name.toLowerCase())) continue;
    if (!folders.has(entry.folder)) folders.set(entry.folder, []);
    folders.get(entry.folder).push(entry);
  }
  const sets = [];
  for (const [folder, members] of folders) {
    if (!members.some((m) => PROGRAMS.some((p) => p.driver === m.name.toLowerCase()))) continue;
    const files = [];
    for (const member of members) files.push(new File([await member.read()], member.name));
    sets.push({ folder, files, drive: members[0].drive, path: members[0].path });
  }
  return sets.sort((a, b) => (a.folder < b.folder ? -1 : a.folder > b.folder ? 1 : 0));
}

// A .zip's files, stored or deflated; the browser inflates them.
function zipEntries(bytes, zipName) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 0xffff); at--) {
    if (view.getUint32(at, true) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new PageError(`${zipName} is no .zip archive this page can read.`);
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const entries = [];
  for (let k = 0; k < count; k++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) {
      throw new PageError(`${zipName} is damaged: its list of files cannot be read.`);
    }
    const flags = view.getUint16(at + 8, true);
    const method = view.getUint16(at + 10, true);
    const packedSize = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const skip = nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    const path = new TextDecoder(flags & 0x800 ? "utf-8" : "latin1").decode(bytes.subarray(at + 46, at + 46 + nameLength));
    at += 46 + skip;
    if (path.endsWith("/")) continue;
    const slash = path.lastIndexOf("/");
    const name = path.slice(slash + 1);
    entries.push({
      folder: path.slice(0, Math.max(slash, 0)),
      name,
      read: async () => {
        if (flags & 1) throw new PageError(`${name} in ${zipName} is encrypted.`);
        if (local + 30 > bytes.length || view.getUint32(local, true) !== 0x04034b50) {
          throw new PageError(`${zipName} is damaged at ${path}.`);
        }
        const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
        const packed = bytes.subarray(start, start + packedSize);
        if (method === 0) return packed;
        if (method !== 8) throw new PageError(`${path} in ${zipName} is packed in a way this page cannot unpack.`);
        try {
          const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
          return new Uint8Array(await new Response(stream).arrayBuffer());
        } catch (error) {
          throw new PageError(`${path} in ${zipName} cannot be unpacked (${error.name}).`);
        }
      },
    });
  }
  return entries;
}

// The FAT volumes of a disk image: the whole image when it starts with a
// FAT boot sector (a floppy), else each FAT partition of its MBR.
const FAT_PARTITION_TYPES = [0x01, 0x04, 0x06, 0x0b, 0x0c, 0x0e, 0x11, 0x14, 0x16, 0x1b, 0x1c, 0x1e];
const SECTOR = 512;

function startsWithFatBootSector(bytes) {
  if (bytes.length < SECTOR) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, SECTOR);
  const sectorSize = view.getUint16(11, true);
  const perCluster = bytes[13];
  const powerOfTwo = (n) => n > 0 && (n & (n - 1)) === 0;
  return [0xeb, 0xe9].includes(bytes[0]) && sectorSize >= 512 && sectorSize <= 4096 && powerOfTwo(sectorSize) &&
    powerOfTwo(perCluster) && view.getUint16(14, true) >= 1 && bytes[16] >= 1 && bytes[16] <= 2;
}

function fatVolumes(bytes) {
  if (startsWithFatBootSector(bytes)) return [{ offset: 0, size: bytes.length, where: "" }];
  if (bytes.length < SECTOR || bytes[510] !== 0x55 || bytes[511] !== 0xaa) return [];
  const view = new DataView(bytes.buffer, bytes.byteOffset, SECTOR);
  const volumes = [];
  for (let k = 0; k < 4; k++) {
    const entry = 446 + 16 * k;
    const first = view.getUint32(entry + 8, true);
    const count = view.getUint32(entry + 12, true);
    if (!FAT_PARTITION_TYPES.includes(bytes[entry + 4]) || first === 0 || (first + count) * SECTOR > bytes.length) continue;
    volumes.push({ offset: first * SECTOR, size: count * SECTOR, where: `partition ${k + 1}` });
  }
  return volumes;
}

// A disk image in FatFs: the volumes as its drives 0:, 1:, ..., on the
// bytes given. Writes go to those bytes only when `writable`.
async function openDisk(bytes, writable) {
  const volumes = fatVolumes(bytes);
  const diskio = {
    initialize: () => 0,
    status: () => (writable ? 0 : FatFs.STA_PROTECT),
    read(ff, drive, buffer, sector, count) {
      const volume = volumes[drive];
      const from = volume.offset + sector * SECTOR;
      if (from + count * SECTOR > volume.offset + volume.size) return FatFs.RES_PARERR;
      ff.HEAPU8.set(bytes.subarray(from, from + count * SECTOR), buffer);
      return FatFs.RES_OK;
    },
    write(ff, drive, buffer, sector, count) {
      if (!writable) return FatFs.RES_WRPRT;
      const volume = volumes[drive];
      const to = volume.offset + sector * SECTOR;
      if (to + count * SECTOR > volume.offset + volume.size) return FatFs.RES_PARERR;
      bytes.set(ff.HEAPU8.subarray(buffer, buffer + count * SECTOR), to);
      return FatFs.RES_OK;
    },
    ioctl(ff, drive, command, buffer) {
      if (command === FatFs.CTRL_SYNC) return FatFs.RES_OK;
      if (command === FatFs.GET_SECTOR_COUNT) ff.setValue(buffer, volumes[drive].size / SECTOR, "i32");
      else if (command === FatFs.GET_SECTOR_SIZE) ff.setValue(buffer, SECTOR, "i16");
      else if (command === FatFs.GET_BLOCK_SIZE) ff.setValue(buffer, 1, "i32");
      else return FatFs.RES_PARERR;
      return FatFs.RES_OK;
    },
  };
  const ff = await FatFs.create({ diskio, wasmBinary: fromBase64(FATFS_WASM_BASE64) });
  const mounted = [];
  for (const [drive, volume] of volumes.entries()) {
    const state = ff.malloc(FatFs.sizeof_FATFS);
    if (ff.f_mount(state, `${drive}:`, 1) === FatFs.FR_OK) mounted.push({ drive, where: volume.where });
  }
  return { ff, mounted };
}

// Every file of a mounted volume, with the folder that holds it.
function fatEntries(ff, drive, where) {
  const entries = [];
  const directory = ff.malloc(FatFs.sizeof_DIR);
  const info = ff.malloc(FatFs.sizeof_FILINFO);
  const visit = (folder) => {
    if (ff.f_opendir(directory, `${drive}:${folder || "/"}`) !== FatFs.FR_OK) return;
    const found = [];
    while (ff.f_readdir(directory, info) === FatFs.FR_OK) {
      const name = ff.FILINFO_fname(info);
      if (name === "") break;
      found.push({ name, isFolder: (ff.FILINFO_fattrib(info) & FatFs.AM_DIR) !== 0 });
    }
    ff.f_closedir(directory);
    for (const { name, isFolder } of found) {
      if (isFolder) {
        visit(`${folder}/${name}`);
        continue;
      }
      const path = `${drive}:${folder}/${name}`;
      const shown = `${where ? `${where}: ` : ""}\\${folder.slice(1).replaceAll("/", "\\")}`;
      entries.push({ folder: shown, drive, path: folder, name, read: async () => readFatFile(ff, path) });
    }
  };
  visit("");
  ff.free(directory);
  ff.free(info);
  return entries;
}

function readFatFile(ff, path) {
  const file = ff.malloc(FatFs.sizeof_FIL);
  const count = ff.malloc(4);
  try {
    if (ff.f_open(file, path, FatFs.FA_READ) !== FatFs.FR_OK) throw new PageError(`${path.slice(2)} cannot be read.`);
    const size = ff.f_size(file);
    const buffer = ff.malloc(Math.max(size, 1));
    const result = ff.f_read(file, buffer, size, count);
    const bytes = ff.HEAPU8.slice(buffer, buffer + size);
    ff.free(buffer);
    const closed = ff.f_close(file);
    if (result !== FatFs.FR_OK || ff.getValue(count, "i32") !== size || closed !== FatFs.FR_OK) {
      throw new PageError(`${path.slice(2)} cannot be read.`);
    }
    return bytes;
  } finally {
    ff.free(file);
    ff.free(count);
  }
}

// Writes each file into its folder on a mounted volume, replacing a file of
// the same name there. False when one does not fit or cannot be written.
function writeFatFiles(ff, drive, folder, files) {
  const file = ff.malloc(FatFs.sizeof_FIL);
  const count = ff.malloc(4);
  let written = true;
  for (const { name, bytes } of files) {
    if (ff.f_open(file, `${drive}:${folder}/${name}`, FatFs.FA_WRITE | FatFs.FA_CREATE_ALWAYS) !== FatFs.FR_OK) {
      written = false;
      break;
    }
    const buffer = ff.malloc(Math.max(bytes.length, 1));
    ff.HEAPU8.set(bytes, buffer);
    const result = ff.f_write(file, buffer, bytes.length, count);
    ff.free(buffer);
    const whole = result === FatFs.FR_OK && ff.getValue(count, "i32") === bytes.length;
    if (ff.f_close(file) !== FatFs.FR_OK || !whole) {
      written = false;
      break;
    }
  }
  ff.free(file);
  ff.free(count);
  return written;
}

// Reads the container the user chose; a file of it that cannot be read
// ends it with a page message.
async function containerBytes(file) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    throw new PageError(`${file.name} could not be read (${error.name}).`);
  }
}

// The sets in a container, each with the folder it came from.
async function containerSets(file, bytes) {
  if (extensionOf(file.name) === ".zip") return setsAmong(zipEntries(bytes, file.name));
  const { ff, mounted } = await openDisk(bytes, false);
  if (mounted.length === 0) throw new PageError(`${file.name} is no FAT disk image this page can read.`);
  return setsAmong(mounted.flatMap(({ drive, where }) => fatEntries(ff, drive, where)));
}

// A copy of the image with each complete run's files written into its
// set's folder; null when they do not fit. The user's file is never touched.
async function imageWithOutputs(bytes, written) {
  const copy = bytes.slice();
  const { ff } = await openDisk(copy, true);
  for (const { set, files } of written) {
    if (!writeFatFiles(ff, set.drive, set.path, files)) return null;
  }
  return copy;
}

function convertedImageName(name) {
  const dot = name.lastIndexOf(".");
  return `${name.slice(0, dot)}-vesa800${name.slice(dot)}`;
}

function element(tag, properties = {}, children = []) {
  const made = document.createElement(tag);
  Object.assign(made, properties);
  for (const child of children) made.append(child);
  return made;
}

function downloadLink(name, blob, label) {
  const url = URL.createObjectURL(blob);
  madeUrls.push(url);
  return element("a", { href: url, download: name, textContent: label });
}

function showRun(result) {
  const { program } = result;
  const section = element("section", { className: "run" });
  section.dataset.program = program.name;
  section.append(element("h2", {
    textContent: `${program.name}: ${program.target.toUpperCase()} from ${program.driver.toUpperCase()}` +
      (result.where ? `, in ${result.where}` : ""),
  }));
  if (result.where) section.dataset.where = result.where;
  if (result.pageError) {
    section.append(element("p", { className: "summary failure", textContent: result.pageError }));
    return { section, summary: result.pageError };
  }

  const lines = element("pre", { className: "console" });
  let notApplied = 0;
  let failure = null;
  let announced = false;
  for (const message of result.messages) {
    if (message.stream === "out") {
      announced = true;
      lines.append(message.text);
    } else if (message.text.startsWith("!! Not applied: ")) {
      notApplied++;
      lines.append(element("em", { className: "warning", textContent: message.text }));
    } else {
      failure = message.text.trimEnd();
      lines.append(element("strong", { className: "failure", textContent: message.text }));
    }
  }

  let summary = announced ? `${result.entries - notApplied} of ${result.entries} patterns applied` : "";
  if (result.status !== 0) summary += `${summary ? "; then the run stopped: " : "Stopped: "}${failure}`;
  else summary += "; all three files written.";
  section.append(element("p", { className: "summary", textContent: summary }));

  if (result.files.length > 0) {
    const list = element("ul", { className: "downloads" });
    if (result.status !== 0) {
      section.append(element("p", {
        className: "incomplete",
        textContent: "The run stopped at a failure. These files were written before it; the set is incomplete:",
      }));
    }
    for (const file of result.files) {
      const suffix = result.status !== 0 ? " (written before the failure)" : "";
      const link = downloadLink(file.name, new Blob([file.bytes]), `${file.name}${suffix}`);
      if (result.status !== 0) link.className = "incomplete";
      list.append(element("li", {}, [link, ` ${file.bytes.length} bytes`]));
    }
    if (result.status === 0) {
      const base = program.target.replace(".drv", "").toUpperCase();
      list.append(element("li", {}, [downloadLink(`${base}.ZIP`, makeZip(result.files), `All three in ${base}.ZIP`)]));
    }
    section.append(list);
  }
  // The report can be long; it scrolls in its own box, from the keyboard too.
  lines.tabIndex = 0;
  lines.setAttribute("aria-label", `${program.name} report`);
  lines.setAttribute("role", "region");
  section.append(lines);
  return { section, summary };
}

// Two files of one name come from two folders: which one is meant cannot be told.
function repeatedName(chosen) {
  const seen = new Set();
  for (const file of chosen) {
    if (seen.has(file.name)) return file.name;
    seen.add(file.name);
  }
  return null;
}

// Runs each program whose driver is among the files; the result of each run.
async function runSet(files, where, mine, summaries, report) {
  const names = files.map((file) => file.name.toLowerCase());
  const results = [];
  for (const program of PROGRAMS.filter((p) => names.includes(p.driver))) {
    let result;
    try {
      const inputs = await readInputs(program, files);
      if (mine !== selection) return null;
      result = runProgram(program, inputs);
    } catch (error) {
      if (mine !== selection) return null;
      result = { program, pageError: error instanceof PageError ? error.message : `The run failed: ${error}` };
    }
    result.where = where;
    const shown = showRun(result);
    report.append(shown.section);
    summaries.push(`${program.name}${where ? ` in ${where}` : ""}: ${shown.summary}`);
    results.push(result);
  }
  return results;
}

// What became of a container: a message, and for a disk image the copy
// with the outputs written back.
function showContainer(name, text, image) {
  const section = element("section", { className: "container" });
  section.dataset.container = name;
  section.append(element("h2", { textContent: name }));
  section.append(element("p", { className: image ? "summary" : "summary failure", textContent: text }));
  if (image) {
    const imageName = convertedImageName(name);
    const link = downloadLink(imageName, new Blob([image]), imageName);
    section.append(element("ul", { className: "downloads" }, [element("li", {}, [link, ` ${image.length} bytes`])]));
  }
  return section;
}

// One container: each set in it run, and a disk image given back with the
// outputs in it. Returns false when a newer selection has taken over.
async function convertContainer(file, mine, summaries, report) {
  let bytes;
  let sets;
  try {
    bytes = await containerBytes(file);
    if (mine !== selection) return false;
    sets = await containerSets(file, bytes);
  } catch (error) {
    if (mine !== selection) return false;
    const text = error instanceof PageError ? error.message : `${file.name} could not be read: ${error}`;
    report.append(showContainer(file.name, text, null));
    summaries.push(text);
    return true;
  }
  if (mine !== selection) return false;
  if (sets.length === 0) {
    const text = `No driver set in ${file.name}: no folder in it holds egahires.drv or ibmps250.drv.`;
    report.append(showContainer(file.name, text, null));
    summaries.push(text);
    return true;
  }
  const written = [];
  for (const set of sets) {
    const results = await runSet(set.files, `${file.name}: ${set.folder}`, mine, summaries, report);
    if (results === null) return false;
    for (const result of results) {
      if (result.status === 0) written.push({ set, files: result.files });
    }
  }
  if (extensionOf(file.name) === ".zip" || written.length === 0) return true;
  let image = null;
  let failure = null;
  try {
    image = await imageWithOutputs(bytes, written);
  } catch (error) {
    failure = error;
  }
  if (mine !== selection) return false;
  const folders = [...new Set(written.map((w) => w.set.folder))].join(", ");
  let text = `${convertedImageName(file.name)}: ${file.name} with the new files written into ${folders}.`;
  if (failure !== null) text = `The new files could not be written into ${file.name} (${failure}): take the files of each run above.`;
  else if (image === null) text = `The new files do not fit on ${file.name}: take the files of each run above.`;
  report.append(showContainer(file.name, text, image));
  summaries.push(text);
  return true;
}

async function convert(chosen) {
  const mine = ++selection;
  const status = document.getElementById("status");
  const report = document.getElementById("report");
  for (const url of madeUrls.splice(0)) URL.revokeObjectURL(url);
  report.replaceChildren();
  const containers = chosen.filter(isContainer);
  const loose = chosen.filter((file) => !isContainer(file));
  const names = loose.map((file) => file.name.toLowerCase());
  const programs = PROGRAMS.filter((program) => names.includes(program.driver));
  const repeated = repeatedName(loose);
  if (repeated !== null) {
    status.textContent = `Two of these files are named ${repeated}: choose the files of one driver set, from one folder.`;
  } else if (programs.length === 0 && containers.length === 0) {
    status.textContent = "None of these is egahires.drv or ibmps250.drv: nothing to convert.";
  } else {
    const what = [...programs.map((p) => p.name), ...containers.map((c) => c.name)];
    status.textContent = `Converting with ${what.join(" and ")}…`;
    // The status line is what a screen reader announces: the summaries, not the whole report.
    const summaries = [];
    if ((await runSet(loose, "", mine, summaries, report)) === null) return;
    for (const container of containers) {
      if (!(await convertContainer(container, mine, summaries, report))) return;
    }
    status.textContent = `Done. ${summaries.join(" ")}`;
  }
  report.dataset.done = String(++runsDone);
}

async function main() {
  const input = document.getElementById("files");
  const drop = document.getElementById("drop");
  const status = document.getElementById("status");
  try {
    wasm = await loadWasm();
  } catch (error) {
    status.textContent = `This browser cannot run the converter: ${error}`;
    return;
  }
  input.addEventListener("change", () => convert([...input.files]));
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => drop.classList.remove("dragging"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("dragging");
    convert([...event.dataTransfer.files]);
  });
  status.textContent = "Ready.";
  document.body.dataset.ready = "true";
}

main();
