// Writes the benchmark corpus: about 8 MB of mixed documents (prose, code,
// JSON, Markdown, CJK, other scripts with emoji), generated from a fixed seed
// so every run measures the same text. Documents are separated by the byte
// 0x1E. Usage: node make_corpus.mjs <out> [megabytes]
import { writeFileSync } from 'node:fs';

const [out, megabytesArg] = process.argv.slice(2);
if (!out) {
  console.error('usage: make_corpus.mjs <out> [megabytes]');
  process.exit(2);
}
const targetBytes = Number(megabytesArg ?? 8) * 1e6;

let seed = 0x7e55e2a;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
const pick = (list) => list[Math.floor(random() * list.length)];
// Word frequencies of natural text fall off roughly as 1/rank.
const zipf = (list) => list[Math.min(list.length - 1, Math.floor(list.length ** random()) - 1)];

const words = (
  'the of and to in a is that for it as was with be by on not he this are or his from at which but ' +
  'have an they you were her she there been one all we their has would when if so no will can more ' +
  'about said what out up them into do than time some could other then only new its like two may ' +
  'first any these people now after most over also where made did many before must through years ' +
  'back much should well because each just those how too little state good very make world still ' +
  'between conversation message handoff provider import token session summary build error failed ' +
  'database server request response handler parser value function return module library program ' +
  'developer agent context budget selection evidence document compression transcript repository ' +
  'configuration dashboard performance throughput benchmark measurement regression deterministic ' +
  'concurrency allocation serialization initialization implementation internationalization'
).split(' ');
const identifiers = ['count', 'total', 'buffer', 'index', 'result', 'message', 'tokens', 'store',
  'handle', 'parse', 'reader', 'writer', 'options', 'config', 'value', 'items', 'session', 'limit'];

function sentence() {
  const n = between(5, 22);
  const parts = [];
  for (let i = 0; i < n; i++) {
    let w = zipf(words);
    if (random() < 0.04) w = String(between(0, 99999));
    if (random() < 0.03) w = `"${w}"`;
    parts.push(w);
  }
  parts[0] = parts[0][0].toUpperCase() + parts[0].slice(1);
  return parts.join(' ') + pick(['.', '.', '.', '?', '!', ':', ';']);
}

function prose() {
  const paragraphs = [];
  for (let p = between(1, 6); p > 0; p--) {
    const s = [];
    for (let i = between(2, 7); i > 0; i--) s.push(sentence());
    paragraphs.push(s.join(' '));
  }
  return paragraphs.join('\n\n');
}

function ident() {
  const a = pick(identifiers), b = pick(identifiers);
  return random() < 0.5 ? a : a + b[0].toUpperCase() + b.slice(1);
}

function code() {
  const lines = [];
  const indent = ['', '  ', '    ', '\t', '\t\t', '        '];
  for (let i = between(8, 60); i > 0; i--) {
    const pad = pick(indent);
    lines.push(pad + pick([
      () => `const ${ident()} = ${ident()}(${ident()}, ${between(0, 4096)});`,
      () => `if (${ident()} == nullptr || ${ident()}.size() > ${between(1, 64)}) {`,
      () => `for (size_t i = 0; i < ${ident()}.size(); ++i) ${ident()} += ${ident()}[i];`,
      () => `return ${ident()}.${ident()}();`,
      () => `}`,
      () => `// ${sentence()}`,
      () => `def ${ident()}(self, ${ident()}=None):`,
      () => `    ${ident()} = [x * ${between(2, 9)} for x in ${ident()} if x % 3 == 0]`,
      () => `func (s *${ident()}) ${ident()}(ctx context.Context) (int, error) {`,
      () => `\tif err != nil {\n\t\treturn 0, fmt.Errorf("${zipf(words)} ${zipf(words)}: %w", err)\n\t}`,
      () => `export function ${ident()}({ ${ident()}, ${ident()} }) { return <div className="${ident()}">{${ident()}}</div>; }`,
      () => `#include <${pick(['string', 'vector', 'map', 'memory', 'algorithm'])}>`,
    ])());
  }
  return lines.join('\n') + '\n';
}

function json() {
  const items = [];
  for (let i = between(1, 12); i > 0; i--) {
    items.push({
      id: between(1, 1e6), [ident()]: sentence(), tokens: between(0, 9999),
      ratio: Math.round(random() * 1e4) / 1e4, tags: [zipf(words), zipf(words)], ok: random() < 0.5,
      created_at: `2025-0${between(1, 9)}-1${between(0, 9)}T${between(10, 23)}:0${between(0, 9)}:00Z`,
    });
  }
  return JSON.stringify({ [ident()]: items }, null, random() < 0.5 ? 2 : undefined);
}

function markdown() {
  const out = [`# ${sentence()}`, ''];
  for (let i = between(2, 6); i > 0; i--) {
    out.push(`## ${zipf(words)} ${zipf(words)}`, '', prose(), '');
    for (let k = between(0, 5); k > 0; k--) out.push(`- **${zipf(words)}**: ${sentence()} \`${ident()}\``);
    if (random() < 0.4) out.push('', '```js', code().trimEnd(), '```');
    out.push('');
  }
  return out.join('\n');
}

function chars(lo, hi, n) {
  let s = '';
  for (let i = 0; i < n; i++) s += String.fromCodePoint(between(lo, hi));
  return s;
}

function cjk() {
  const out = [];
  for (let i = between(3, 30); i > 0; i--) {
    out.push(chars(0x4e00, 0x62ff, between(4, 30)) + pick(['，', '。', '、', '！', '？']));
    if (random() < 0.2) out.push(chars(0x3041, 0x3093, between(3, 12)) + '。');
    if (random() < 0.15) out.push(chars(0xac00, 0xd7a3, between(2, 6)) + ' ');
  }
  return out.join('');
}

function otherScripts() {
  const scripts = [[0x430, 0x44f], [0x3b1, 0x3c9], [0x627, 0x64a], [0x5d0, 0x5ea], [0x905, 0x939]];
  const emoji = ['😀', '🎉', '👍🏽', '👨‍👩‍👧‍👦', '🇩🇪', '❤️', '🚀', '✅'];
  const out = [];
  for (let i = between(10, 120); i > 0; i--) {
    const [lo, hi] = pick(scripts);
    out.push(random() < 0.1 ? pick(emoji) : chars(lo, hi, between(2, 9)));
  }
  return out.join(' ') + '.';
}

const kinds = [[prose, 35], [code, 30], [json, 10], [markdown, 10], [cjk, 8], [otherScripts, 7]];
const weightTotal = kinds.reduce((sum, [, w]) => sum + w, 0);
function documentText() {
  let r = random() * weightTotal;
  for (const [make, w] of kinds) {
    if ((r -= w) < 0) return make();
  }
  return prose();
}

const documents = [];
let bytes = 0;
while (bytes < targetBytes) {
  const text = documentText();
  documents.push(text);
  bytes += Buffer.byteLength(text) + 1;
}
writeFileSync(out, documents.join('\x1e'));
console.log(`corpus: ${documents.length} documents, ${(bytes / 1e6).toFixed(2)} MB`);
