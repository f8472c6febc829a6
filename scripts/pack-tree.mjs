// Packs a folder into one blob that the executable links in as a read-only
// file tree. Layout (little endian): "TSRF", u32 count, then per file
// u32 name length, name bytes, u64 size, content bytes. Names are
// "/"-separated paths below `prefix`, sorted so builds are reproducible.
import { readdirSync, readFileSync, writeFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const [root, prefix, out] = process.argv.slice(2);
if (!root || prefix === undefined || !out) {
  console.error('usage: pack-tree.mjs <folder> <prefix> <out.bin>');
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const files = walk(root)
  .map((path) => ({ path, name: [prefix, relative(root, path).split(sep).join('/')].filter(Boolean).join('/') }))
  .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));

const parts = [];
const header = Buffer.alloc(8);
header.write('TSRF', 0, 'latin1');
header.writeUInt32LE(files.length, 4);
parts.push(header);
for (const { path, name } of files) {
  const nameBytes = Buffer.from(name, 'utf8');
  const content = readFileSync(path);
  const meta = Buffer.alloc(4);
  meta.writeUInt32LE(nameBytes.length, 0);
  const size = Buffer.alloc(8);
  size.writeBigUInt64LE(BigInt(content.length), 0);
  parts.push(meta, nameBytes, size, content);
}
writeFileSync(out, Buffer.concat(parts));
