// Blob and File for the worker's modules in Node 18, Debian 12's, whose
// own Blob reads the wrong bytes from a slice of a Blob made of slices (a
// zip given back is one), and which has File only in node:buffer. These
// hold their bytes in memory, as the tests' files are small; the page
// runs on the browser's.
const bytesOf = (part) => {
  if (part instanceof MemoryBlob) return part.bytes;
  if (typeof part === "string") return new TextEncoder().encode(part);
  if (ArrayBuffer.isView(part)) return new Uint8Array(part.buffer, part.byteOffset, part.byteLength);
  return new Uint8Array(part);
};

export class MemoryBlob {
  constructor(parts = [], options = {}) {
    const pieces = [...parts].map(bytesOf);
    this.bytes = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
    let at = 0;
    for (const piece of pieces) {
      this.bytes.set(piece, at);
      at += piece.length;
    }
    this.type = options.type ?? "";
  }

  get size() {
    return this.bytes.length;
  }

  slice(start = 0, end = this.size, type = "") {
    const from = start < 0 ? Math.max(this.size + start, 0) : Math.min(start, this.size);
    const to = end < 0 ? Math.max(this.size + end, 0) : Math.min(end, this.size);
    return new MemoryBlob([this.bytes.subarray(from, Math.max(from, to))], { type });
  }

  async arrayBuffer() {
    return this.bytes.slice().buffer;
  }

  async text() {
    return new TextDecoder().decode(this.bytes);
  }

  stream() {
    const bytes = this.bytes.slice();
    return new ReadableStream({
      start(controller) {
        controller.enqueue(bytes);
        controller.close();
      },
    });
  }
}

export class MemoryFile extends MemoryBlob {
  constructor(parts, name, options = {}) {
    super(parts, options);
    this.name = name;
    this.lastModified = options.lastModified ?? Date.now();
  }
}

// Installed where Node's own Blob is Node 18's: this module is the first a
// script running the worker's modules in Node imports.
if (Number(process.versions.node.split(".")[0]) < 20) {
  globalThis.Blob = MemoryBlob;
  globalThis.File = MemoryFile;
}
