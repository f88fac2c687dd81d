// Prints "JOB<TAB>PATH" for each script of this tree (scripts/..., tests/...)
// that a step of the workflow FILE runs. Exits 2 when FILE is not a YAML
// mapping with jobs.
import { readFileSync } from "node:fs";
import { parseDocument } from "yaml";

const file = process.argv[2];
const doc = parseDocument(readFileSync(file, "utf8"), { uniqueKeys: true });
if (doc.errors.length) {
  console.error(`${file}: ${doc.errors[0].message}`);
  process.exit(2);
}
const workflow = doc.toJS();
if (!workflow || typeof workflow.jobs !== "object" || workflow.jobs === null) {
  console.error(`${file}: no jobs`);
  process.exit(2);
}
// A path at the start of a word (a command, or an argument of one), with
// or without "./".
const script = /(?:^|[\s;&|(`"'=])(?:\.\/)?((?:scripts|tests)\/[A-Za-z0-9_.\/-]*[A-Za-z0-9_-])/g;
for (const [job, body] of Object.entries(workflow.jobs)) {
  for (const step of body?.steps ?? []) {
    if (typeof step?.run !== "string") continue;
    for (const m of step.run.matchAll(script)) console.log(`${job}\t${m[1]}`);
  }
}
