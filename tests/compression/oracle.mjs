// Compares tessera-count with the npm tiktoken package (cl100k_base, no
// special tokens) on a varied corpus and on seeded random strings from every
// Unicode plane. Usage: node oracle.mjs <tessera-count> [random-count]
// Exits 0 when every count agrees, 1 otherwise (listing the differences).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const { get_encoding } = createRequire(join(root, 'package.json'))('tiktoken');

const [countTool, randomArg] = process.argv.slice(2);
if (!countTool) {
  console.error('usage: oracle.mjs <tessera-count> [random-count]');
  process.exit(2);
}
const randomCount = Number(randomArg ?? 3000);

const whiteSpace = [
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
].map((c) => String.fromCodePoint(c));

function corpus() {
  const texts = [
    'Hello world, this is a test.',
    'The quick brown fox jumps over the lazy dog. It\'s 3:45pm; we\'ve got 12,345 items.',
    'func main() {\n\tfmt.Println("hello")\n\tfor i := 0; i < 10; i++ {\n\t\tx += i\n\t}\n}\n',
    'def f(x):\n    return [y**2 for y in range(x) if y % 3 == 0]  # comment\n\n\n',
    '{"key": "value", "list": [1, 2.5, -3e10, true, null], "nested": {"a": "\\u00e9"}}',
    '# Title\n\n- item one\n- **bold** and _italic_ and `code`\n\n```cpp\nint x = 42;\n```\n',
    '日本語のテキストと漢字、そして中文字符。한국어 문장도 있습니다.',
    'Emoji: 😀🎉👍🏽 family 👨‍👩‍👧‍👦 flag 🇩🇪 keycap 1️⃣ heart ❤️‍🔥',
    'Combining: e\u0301 a\u0308 o\u0302\u0323 Z\u0351\u0352\u0353 and precomposed é ä',
    'Arabic مرحبا بالعالم Hebrew שלום Thai สวัสดีครับ Devanagari नमस्ते दुनिया',
    'Digits 1 12 123 1234 12345 123456789012345 ٣٤٥ ⅷ ½ ²³',
    "Contractions: it's I'm we're they've he'll she'd don't IT'S I'M WE'RE THEY'VE HE'LL SHE'D DON'T",
    "'S 'T 'RE 'VE 'M 'LL 'D 's 't 're 've 'm 'll 'd 'Re 'lL 'x 'ſ ''s '",
    '<|endoftext|> and <|fim_prefix|><|fim_middle|><|fim_suffix|><|endofprompt|>',
    ' '.repeat(1), ' '.repeat(2), ' '.repeat(17), ' '.repeat(300), '\n'.repeat(50),
    'a' + ' '.repeat(40) + 'b', 'x\n\n\n   \n  y', '  leading and trailing  ', '\t\t\tindent',
    'line\r\nwindows\r\n\r\nend\r', '\r\r\n\n\r', 'a \n b \n\n c   \n',
    'mixed !!! ??? ... --- +++ ((( ))) [[[ ]]] {{{ }}} ::: ;;; @@@ ### $$$ %%% ^^^ &&& ***',
    ' !x  !!x \t!x \u00a0!x', '"quoted" (paren) [bracket] {brace} <angle> \'single\'',
    'https://example.com/path?query=1&other=2#frag and user@example.com',
    'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa',
    'supercalifragilisticexpialidocious antidisestablishmentarianism pneumonoultramicroscopicsilicovolcanoconiosis',
    '0123456789'.repeat(30),
    '漢'.repeat(500),
    'The café naïve résumé coöperate Ångström ﬁnance',
    '',
  ];
  for (const ws of whiteSpace) {
    texts.push(ws, ws + ws, `a${ws}b`, `a${ws}${ws}b`, `${ws}word`, `word${ws}`, `x ${ws}\ny`, `!${ws}?`);
  }
  return texts;
}

// A small seeded generator so that a failure can be reproduced.
function mulberry32(seed) {
  return () => {
    seed |= 0;
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randomStrings(count) {
  const random = mulberry32(20261215);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
  const sources = [
    () => between(0x20, 0x7e),
    () => pick([0x20, 0x20, 0x0a, 0x0d, 0x09, 0x27]),
    () => pick('sStTmMdDrReEvVlL\'0123'.split('')).codePointAt(0),
    () => pick(whiteSpace).codePointAt(0),
    () => between(0x80, 0x24f),
    () => between(0x300, 0x36f),
    () => between(0x370, 0x1fff),
    () => between(0x2000, 0x2bff),
    () => between(0x3000, 0x9fff),
    () => between(0xac00, 0xd7a3),
    () => between(0xe000, 0xffff),
    () => between(0x1f300, 0x1faff),
    () => between(0x10000, 0x10ffff),
    () => {
      let c;
      do c = between(0, 0x10ffff); while (c >= 0xd800 && c <= 0xdfff);
      return c;
    },
  ];
  const texts = [];
  for (let i = 0; i < count; i++) {
    const length = between(1, 48);
    let text = '';
    for (let k = 0; k < length; k++) text += String.fromCodePoint(pick(sources)());
    texts.push(text);
  }
  return texts;
}

// Byte strings that are not valid UTF-8: node decodes them the WHATWG way.
function invalidTexts() {
  return [
    Buffer.from([0x61, 0xff, 0x62]),
    Buffer.from([0xc3]),
    Buffer.from([0xe2, 0x82, 0x41, 0x42]),
    Buffer.from([0xf0, 0x9f, 0x98]),
    Buffer.from([0xed, 0xa0, 0x80, 0x20, 0x78]),
    Buffer.from([0xc0, 0xaf, 0x2f, 0x80, 0x80, 0x68, 0x69]),
    Buffer.concat([Buffer.from('word '), Buffer.from([0xf4, 0x90, 0x80, 0x80]), Buffer.from(' end')]),
  ];
}

const texts = [...corpus(), ...randomStrings(randomCount)].map((t) => Buffer.from(t, 'utf8'));
texts.push(...invalidTexts());

const dir = mkdtempSync(join(tmpdir(), 'tessera-oracle-'));
let failures = 0;
try {
  const files = texts.map((bytes, i) => {
    const file = join(dir, `${i}.txt`);
    writeFileSync(file, bytes);
    return file;
  });
  const output = execFileSync(countTool, files, { encoding: 'utf8', maxBuffer: 1 << 26 });
  const got = output.trim().split('\n').map(Number);
  const encoding = get_encoding('cl100k_base');
  texts.forEach((bytes, i) => {
    const want = encoding.encode(bytes.toString('utf8'), [], []).length;
    if (got[i] !== want) {
      failures++;
      if (failures <= 20) {
        console.error(`text ${i} ${JSON.stringify(bytes.toString('utf8'))}: got ${got[i]}, want ${want}`);
      }
    }
  });
  encoding.free();
  console.log(`${texts.length} texts, ${failures} differences`);
} finally {
  // process.exit would skip this, so the exit status is set afterwards.
  rmSync(dir, { recursive: true, force: true });
}
process.exitCode = failures === 0 ? 0 : 1;
