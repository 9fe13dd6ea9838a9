// Chosen files whose every read goes through one plan, as the C++ fault
// plan does for a run's calls: each read recorded, every read from the
// Nth on failed as a browser fails the read of a file changed or removed
// since it was chosen, or the Nth read cut short. Reads come as the worker
// makes them, a slice read with arrayBuffer; from the `faultFrom`th on, a
// read fails as a fault of the page's own would make it, not the browser.
export function readPlan({ failFrom = 0, shortAt = 0, faultFrom = 0 } = {}) {
  const reads = [];
  const take = (bytes, from, to) => {
    reads.push([from, to]);
    if (faultFrom > 0 && reads.length >= faultFrom) throw new TypeError("the page's reader met a fault of its own");
    if (failFrom > 0 && reads.length >= failFrom)
      throw new DOMException("The file could not be read.", "NotReadableError");
    const got = new Uint8Array(bytes.subarray(from, to));
    return reads.length === shortAt ? got.slice(0, Math.floor(got.length / 2)) : got;
  };
  // A part of a planned file, read only when asked, as a Blob's is.
  const part = (bytes, from, to) => ({
    size: to - from,
    arrayBuffer: async () => take(bytes, from, to).buffer,
    slice: (a = 0, b = to - from) => part(bytes, from + a, Math.min(to, from + b)),
  });
  const file = (bytes, name) =>
    Object.assign(Object.create(File.prototype, { name: { value: name }, size: { value: bytes.length } }), {
      slice: (a = 0, b = bytes.length) => part(bytes, a, Math.min(bytes.length, b)),
      arrayBuffer: async () => take(bytes, 0, bytes.length).buffer,
    });
  return { reads, file, end: () => {} };
}
