// The one channel between the page and its worker, which both sides
// import. A request is { id, action, data }; its answer { id, data }, or
// { id, error: { code, facts } }, which rejects the caller's promise;
// progress on the way is a message of its own, { id, progress }. The
// worker may ask the page for a Blob's bytes, { read, blob, from, to },
// where it may not read them itself: the answer is { read, buffer }, the
// buffer handed over, or { read, failed } with the name of the error.
import { CodedError } from "./coded_error.js";
import { FAULT, NO_SUCH_ACTION, WORKER_STOPPED } from "./words.js";

export class ChannelError extends CodedError {}

// The page's side, over a worker: `request(action, data)` gives a promise
// of the answer; `onProgress` hears every progress message. A worker that
// stops rejects every request still waiting, and every later one.
export function channelTo(worker, onProgress = () => {}) {
  const waiting = new Map();
  let next = 0;
  let stopped = null;
  worker.onmessage = ({ data: message }) => {
    if (message.read !== undefined) {
      const { read, blob, from, to } = message;
      blob
        .slice(from, to)
        .arrayBuffer()
        .then(
          (buffer) => worker.postMessage({ read, buffer }, [buffer]),
          (error) => worker.postMessage({ read, failed: error?.name ?? String(error) }),
        );
      return;
    }
    if (message.progress !== undefined) {
      onProgress(message.progress);
      return;
    }
    const answer = waiting.get(message.id);
    waiting.delete(message.id);
    if (answer === undefined) return;
    if (message.error !== undefined) answer.reject(new ChannelError(message.error.code, message.error.facts));
    else answer.resolve(message.data);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    stopped = new ChannelError(WORKER_STOPPED, { reason: event.message || "an error" });
    for (const answer of waiting.values()) answer.reject(stopped);
    waiting.clear();
  };
  return {
    request(action, data = {}, transfer = []) {
      if (stopped) return Promise.reject(stopped);
      const id = next++;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        worker.postMessage({ id, action, data }, transfer);
      });
    },
    end: () => worker.terminate(),
  };
}

// The worker's side: each action's handler gets the request's data and a
// function that sends progress; what it returns is the answer, and a
// ChannelError it throws is the answer's error. Any other fault is one too,
// under a code of its own.
//
// Returns readThroughPage(blob, from, to): the promise of the bytes' buffer
// as the page read them.
export function serve(scope, handlers) {
  const reads = new Map();
  let nextRead = 0;
  const readThroughPage = (blob, from, to) =>
    new Promise((resolve, reject) => {
      const read = nextRead++;
      reads.set(read, { resolve, reject });
      scope.postMessage({ read, blob, from, to });
    });
  scope.onmessage = async ({ data: { id, action, data, read, buffer, failed } }) => {
    if (read !== undefined) {
      const answer = reads.get(read);
      reads.delete(read);
      if (failed === undefined) answer?.resolve(buffer);
      else answer?.reject(new DOMException(`The page could not read it (${failed}).`, failed));
      return;
    }
    const progress = (facts) => scope.postMessage({ id, progress: facts });
    try {
      const handler = handlers[action];
      if (handler === undefined) throw new ChannelError(NO_SUCH_ACTION, { action });
      scope.postMessage({ id, data: await handler(data, progress) });
    } catch (error) {
      const known = error instanceof ChannelError;
      scope.postMessage({ id, error: known ? error.words : { code: FAULT, facts: { reason: String(error) } } });
    }
  };
  return readThroughPage;
}
