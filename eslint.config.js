// The JavaScript outside the page, checked by ESLint's recommended rules:
// the page's tests, its benchmark and its fuzzer, which run in Node and
// hand functions to the browser. The page's own modules have their
// config in web/.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["**/node_modules/**", "build/**", "web/**"] },
  js.configs.recommended,
  {
    files: ["tests/web/**/*.mjs", "bench/**/*.mjs", "fuzz/web/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
