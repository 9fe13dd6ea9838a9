// Coverage-guided fuzzing of the page's door for disks and archives, in
// Node: V8's own block coverage of web/ tells which inputs reach code no
// input reached before, and those join the corpus that later inputs are
// mutated from. Mutations favour the bytes formats keep their tables in
// (the first sectors, the last, each sector's head) over file data.
//
// An input that throws, breaks the door's invariant (door_fuzz.mjs) or
// takes longer than the bound is a finding: it is saved in the findings
// folder, printed in hex when small, and the run fails. Findings kept in
// fuzz/web/findings are fixtures: they run first, every time.
//
//   node fuzz/web/run_door_fuzzer.mjs CORPUS_FOLDER FINDINGS_FOLDER [SECONDS]
import fs from "node:fs";
import inspector from "node:inspector";
import path from "node:path";
import { fuzz } from "./door_fuzz.mjs";

const [corpusFolder, findingsFolder, secondsGiven] = process.argv.slice(2);
const seconds = Number(secondsGiven ?? 30);
const BOUND_MS = 5000;
const LONGEST = 1 << 20;

const session = new inspector.Session();
session.connect();
const post = (method, params) => {
  let failure = null;
  let answer = null;
  session.post(method, params, (error, result) => {
    failure = error;
    answer = result;
  });
  if (failure) throw failure;
  return answer;
};
post("Profiler.enable");
post("Profiler.startPreciseCoverage", { callCount: true, detailed: true });

// The blocks of web/ an input ran, each with its count in powers of two,
// as libFuzzer counts edges.
function coverageOfLastRun() {
  const features = [];
  for (const script of post("Profiler.takePreciseCoverage").result) {
    if (!script.url.includes("/web/") || script.url.includes("node_modules")) continue;
    for (const fn of script.functions) {
      for (const range of fn.ranges) {
        if (range.count > 0) features.push(`${script.url}:${range.startOffset}:${31 - Math.clz32(range.count)}`);
      }
    }
  }
  return features;
}

let state = 0x9e3779b9 ^ Date.now();
const random = (n) => {
  state ^= state << 13;
  state ^= state >>> 17;
  state ^= state << 5;
  return (state >>> 0) % n;
};
const INTERESTING = [
  0, 1, 2, 0x7f, 0x80, 0xff, 0x100, 0x1ff, 0x200, 0xfff, 0xff5, 0xff6, 0xff8, 0xfff5, 0xfff8, 0xffff, 0x10000,
  0xfffffff, 0x7fffffff, 0xffffffff,
];

// Where to change: a table's bytes more often than a file's.
function offsetIn(bytes) {
  const sectors = Math.max(1, Math.floor(bytes.length / 512));
  switch (random(5)) {
    case 0:
      return random(Math.min(bytes.length, 1024));
    case 1:
      return Math.max(0, bytes.length - 512) + random(Math.min(bytes.length, 512));
    case 2:
      return Math.min(bytes.length - 1, random(sectors) * 512 + random(64));
    default:
      return random(bytes.length);
  }
}

function mutate(input, corpus) {
  let bytes = Uint8Array.from(input);
  for (let n = 1 + random(4); n > 0; n--) {
    if (bytes.length === 0) bytes = new Uint8Array(512);
    const at = offsetIn(bytes);
    switch (random(7)) {
      case 0:
        bytes[at] ^= 1 << random(8);
        break;
      case 1:
        bytes[at] = random(256);
        break;
      case 2: {
        const value = INTERESTING[random(INTERESTING.length)];
        const width = [1, 2, 4][random(3)];
        for (let k = 0; k < width && at + k < bytes.length; k++) bytes[at + k] = (value >>> (8 * k)) & 0xff;
        break;
      }
      case 3: {
        const from = offsetIn(bytes);
        const length = Math.min(1 + random(64), bytes.length - Math.max(at, from));
        bytes.copyWithin(at, from, from + length);
        break;
      }
      case 4: {
        const other = corpus[random(corpus.length)];
        const length = Math.min(1 + random(512), other.length - at, bytes.length - at);
        if (length > 0) bytes.set(other.subarray(at, at + length), at);
        break;
      }
      case 5:
        bytes = bytes.slice(0, Math.max(0, bytes.length - 512 * (1 + random(4))));
        break;
      default: {
        if (bytes.length + 512 > LONGEST) break;
        const grown = new Uint8Array(bytes.length + 512);
        grown.set(bytes);
        bytes = grown;
      }
    }
  }
  return bytes;
}

fs.mkdirSync(findingsFolder, { recursive: true });
const seen = new Set();
const corpus = [];
let runs = 0;

async function tryInput(bytes, name) {
  const started = performance.now();
  let fault = null;
  try {
    await fuzz(bytes);
  } catch (error) {
    fault = error;
  }
  runs++;
  const took = performance.now() - started;
  if (fault === null && took > BOUND_MS) fault = new Error(`it took ${Math.round(took)} ms, more than ${BOUND_MS}`);
  const features = coverageOfLastRun();
  if (fault !== null) {
    const file = path.join(findingsFolder, `door-${name}-${runs}`);
    fs.writeFileSync(file, bytes);
    console.error(`finding: ${file} (${bytes.length} bytes): ${fault.stack ?? fault}`);
    if (bytes.length < 256) console.error(Buffer.from(bytes).toString("hex"));
    process.exit(1);
  }
  let fresh = false;
  for (const feature of features) {
    if (!seen.has(feature)) {
      seen.add(feature);
      fresh = true;
    }
  }
  return fresh;
}

for (const file of fs.readdirSync(corpusFolder).sort()) {
  const bytes = new Uint8Array(fs.readFileSync(path.join(corpusFolder, file)));
  await tryInput(bytes, file);
  corpus.push(bytes);
}
const seeds = corpus.length;
const until = performance.now() + seconds * 1000;
while (performance.now() < until) {
  const parent = corpus[random(corpus.length)];
  const child = mutate(parent, corpus);
  if (await tryInput(child, "mutant")) corpus.push(child);
}
console.log(
  `door fuzzer: ${runs} inputs in ${seconds} s, ${seen.size} blocks of web/ reached, ` +
    `${corpus.length - seeds} inputs added to the ${seeds} seeds, no finding`,
);
