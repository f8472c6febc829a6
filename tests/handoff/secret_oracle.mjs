// An independent judge of redaction: secretlint with its recommended rules.
// Usage: node secret_oracle.mjs <redacted file> <original file>...
// Every secret secretlint finds in an original must be absent from the
// redacted file, and secretlint must find nothing in the redacted file but
// markers (it reads "postgres://[REDACTED:url_password]@host" as a user and
// a password).
// Exit 0 when both hold, 1 when not, 2 when the originals hold no secret
// secretlint knows (the check would prove nothing).
import { readFileSync } from "node:fs";
import { lintSource } from "@secretlint/core";
import { creator as recommended } from "@secretlint/secretlint-rule-preset-recommend";

const config = { rules: [{ id: "@secretlint/secretlint-rule-preset-recommend", rule: recommended }] };

async function findings(path) {
  const content = readFileSync(path, "utf8");
  const result = await lintSource({
    source: { filePath: path, content, contentType: "text" },
    options: { config, maskSecrets: false },
  });
  return result.messages.map((m) => ({
    rule: m.ruleId,
    text: content.slice(m.range[0], m.range[1]),
  }));
}

const [redactedPath, ...originals] = process.argv.slice(2);
const redacted = readFileSync(redactedPath, "utf8");
let found = 0;
let failed = false;
for (const original of originals) {
  for (const f of await findings(original)) {
    found++;
    if (redacted.includes(f.text)) {
      console.error(`survived (${f.rule}) from ${original}: ${f.text}`);
      failed = true;
    }
  }
}
for (const f of await findings(redactedPath)) {
  if (f.text.includes("[REDACTED:")) continue;
  console.error(`found in redacted document (${f.rule}): ${f.text}`);
  failed = true;
}
console.log(`secretlint findings in the originals: ${found}`);
if (failed) process.exit(1);
if (found === 0) process.exit(2);
