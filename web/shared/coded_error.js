// A failure that travels as the code and facts of its words: any module
// may throw it, and the words table alone says it.
export class CodedError extends Error {
  constructor(code, facts = {}) {
    super(`${code} ${JSON.stringify(facts)}`);
    this.words = { code, facts };
  }
}
