// The words table, and the page's modules joined into one script.
//
//   node tests/web/shared/words_test.mjs, or every module's test: node tests/web/modules_test.mjs
import "../memory_blob.mjs";
import fs from "node:fs";
import path from "node:path";
import { FILE_FORMATS } from "../../../web/worker/formats/containers.js";
import * as wordsTable from "../../../web/shared/words.js";
import { codes, ownerKinds } from "../../../web/shared/words.js";
import { check, named } from "../harness.mjs";

// The page's modules, every one under web/, by its path there.
const webRoot = path.join(path.dirname(new URL(import.meta.url).pathname), "../../../web");

const webModules = fs
  .readdirSync(webRoot, { recursive: true })
  .filter((file) => file.endsWith(".js") && !file.startsWith("node_modules"));

// Every code has its words: the modules name codes only through the
// constants the words table exports, each made with its row, so a code
// without words is an import that fails. Every exported constant is a row,
// and no module names a code as a string. Every owner kind has its name:
// a missing one would show as "(no words for …)".
await named("Every code has its words", async () => {
  const exported = Object.entries(wordsTable).filter(([name]) => /^[A-Z][A-Z0-9_]*$/.test(name));
  const notRows = exported.filter(([, code]) => !codes().includes(code)).map(([name]) => name);
  check(
    exported.length === codes().length && notRows.length === 0,
    `constants without a row: ${notRows.join(", ")} (${exported.length} constants, ${codes().length} rows)`,
  );
  const spelled = [];
  const kinds = new Set();
  for (const file of webModules) {
    if (path.basename(file) === "words.js") continue;
    const text = fs.readFileSync(path.join(webRoot, file), "utf8");
    for (const [site] of text.matchAll(/(?:code: |(?:Error|unreadable)\()"[a-z0-9-]+"/g))
      spelled.push(`${file}: ${site}`);
    for (const [, kind] of text.matchAll(/kind: "([a-z0-9-]+)"/g)) kinds.add(kind);
  }
  check(spelled.length === 0, `codes spelled as strings: ${spelled.join(", ")}`);
  // Besides formats and owners, the two kinds of part a selection's answer holds.
  const parts = ["sets", "container"];
  const unnamed = [...kinds].filter(
    (kind) =>
      !FILE_FORMATS.some((format) => format.kind === kind) && !ownerKinds().includes(kind) && !parts.includes(kind),
  );
  check(unnamed.length === 0, `owner kinds without a name: ${unnamed.join(", ")}`);
});

// The page joins each side's modules, its entry and what that imports,
// into one script: no two of them may declare one name at their top level.
await named("The page joins each side's modules, its entry and what that imports, into one script", async () => {
  const importedBy = (module, found = new Set()) => {
    if (found.has(module)) return found;
    found.add(module);
    const text = fs.readFileSync(path.join(webRoot, module), "utf8");
    for (const [, relative] of text.matchAll(/(?:^|\n)import [^"]*from "(\.[^"]*)"/g)) {
      importedBy(path.normalize(path.join(path.dirname(module), relative)), found);
    }
    return found;
  };
  for (const entry of ["page/flow.js", "worker/worker.js"]) {
    const declared = new Map();
    const clashes = [];
    for (const module of importedBy(entry)) {
      const text = fs.readFileSync(path.join(webRoot, module), "utf8");
      for (const [, name] of text.matchAll(
        /^(?:export )?(?:async )?(?:const|let|class|function\*?) +([A-Za-z_$][\w$]*)/gm,
      )) {
        if (declared.has(name)) clashes.push(`${module} and ${declared.get(name)} both declare ${name}`);
        declared.set(name, module);
      }
    }
    check(declared.size > 20 && clashes.length === 0, `${entry}: ${clashes.join("; ") || `${declared.size} names`}`);
  }
});
