// A failure is the code and facts of its words, { code, facts }, which the
// words table alone says. A result that can fail carries it as
// { failure }; a read that fails deep in a library's callback throws it as
// this error, which any module may throw.
export class CodedError extends Error {
  constructor(code, facts = {}) {
    super(`${code} ${JSON.stringify(facts)}`);
    this.words = { code, facts };
  }
}
