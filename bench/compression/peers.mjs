// Token-count throughput of the npm peers on the benchmark corpus, one
// document at a time, single thread. Best of `runs`, wall-clock and CPU time
// of the process. Prints one line per peer:
//   <name> <total tokens> <best wall MB/s> <best CPU MB/s>
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const require = createRequire(root + 'package.json');
const { get_encoding } = require('tiktoken');
const gpt = require('gpt-tokenizer/cjs/encoding/cl100k_base');

const [corpusPath, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
const buffer = readFileSync(corpusPath);
const documents = buffer.toString('utf8').split('\x1e');
const megabytes = buffer.length / 1e6;

function cpuSeconds() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
}

function measure(name, count) {
  let bestWall = Infinity, bestCpu = Infinity, total = 0;
  for (let run = 0; run < runs; run++) {
    const start = process.hrtime.bigint();
    const cpuStart = cpuSeconds();
    total = 0;
    for (const text of documents) total += count(text);
    bestWall = Math.min(bestWall, Number(process.hrtime.bigint() - start) / 1e9);
    bestCpu = Math.min(bestCpu, cpuSeconds() - cpuStart);
  }
  console.log(`${name} ${total} ${(megabytes / bestWall).toFixed(2)} ${(megabytes / bestCpu).toFixed(2)}`);
}

const noSpecial = { disallowedSpecial: new Set() };
measure('gpt-tokenizer', (text) => gpt.countTokens(text, noSpecial));
const encoding = get_encoding('cl100k_base');
measure('tiktoken', (text) => encoding.encode(text, [], []).length);
encoding.free();
