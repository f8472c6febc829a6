// Packs the cl100k_base ranks of the tiktoken package into the compact blob
// that the compression library links in. Layout (little endian): "TKV1",
// u32 token count, then per rank in ascending order u8 length and the
// token's bytes. The ranks in the package are dense from 0, which is what
// lets the rank be implied by position.
import { readFileSync, writeFileSync } from 'node:fs';

const [source, out] = process.argv.slice(2);
if (!source || !out) {
  console.error('usage: pack-vocabulary.mjs <cl100k_base.json> <out.bin>');
  process.exit(2);
}

const { bpe_ranks: ranks } = JSON.parse(readFileSync(source, 'utf8'));
// Each line of `bpe_ranks` is "<marker> <first rank> <base64 token>...".
const tokens = [];
for (const line of ranks.split('\n')) {
  if (line.trim() === '') continue;
  const [, first, ...encoded] = line.split(' ');
  let rank = Number(first);
  for (const item of encoded) {
    tokens[rank++] = Buffer.from(item, 'base64');
  }
}

const parts = [];
const header = Buffer.alloc(8);
header.write('TKV1', 0, 'latin1');
header.writeUInt32LE(tokens.length, 4);
parts.push(header);
for (let rank = 0; rank < tokens.length; rank++) {
  const token = tokens[rank];
  if (!token || token.length === 0 || token.length > 255) {
    console.error(`pack-vocabulary: rank ${rank} is missing or too long`);
    process.exit(1);
  }
  parts.push(Buffer.from([token.length]), token);
}
writeFileSync(out, Buffer.concat(parts));
