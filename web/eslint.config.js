// The page's modules checked by ESLint's recommended rules: each module
// names what it uses, as the build joins them into one script per side;
// and no function longer than a screen holds.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["node_modules/**"] },
  js.configs.recommended,
  { rules: { "max-lines-per-function": ["error", { max: 60 }] } },
  {
    files: ["page/**/*.js", "shared/**/*.js"],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ["worker/**/*.js", "shared/**/*.js"],
    languageOptions: { globals: { ...globals.worker } },
  },
];
