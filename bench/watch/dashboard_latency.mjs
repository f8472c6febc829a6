// How long a line an agent appends to its session file takes to show on the
// open dashboard page: the conversation screen in a real browser against the
// real service, which watches the folder and streams the change.
//
//   node bench/watch/dashboard_latency.mjs <path to tessera> [appends]
//
// The service listens on the fixed port 127.0.0.1:3000 and keeps tessera.db
// in its working directory, so it is started in a fresh temporary folder;
// run this inside a private network namespace (bench/watch/run.sh does).
//
// Method. Each append is timed from just before the write (taken in Node)
// to the moment the marker text enters the page's DOM (taken in the page by
// a MutationObserver, armed before the write). Both ends read their own
// clock, so the round trips that drive the browser do not count; the page's
// clock is put on Node's by an offset measured once, from the quickest of a
// few round trips (half of that round trip is the offset's error, printed).
// The DOM insertion precedes the paint by at most one frame. The next line
// is written only once the last one has shown.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { chromium } from 'playwright-core';
import {
  BASE_URL,
  CHROMIUM,
  CHROMIUM_ARGS,
  sleep,
  startService,
} from '../../tests/browser/service.mjs';

const SERVICE_BINARY = path.resolve(process.argv[2] ?? '');
const APPENDS = Number(process.argv[3] ?? 200);
// How long the first import may take to show its conversation.
const START_WAIT_MS = 20_000;
// One append that has not shown after this long is reported as lost.
const SHOW_WAIT_MS = 10_000;

const nodeNow = () => performance.timeOrigin + performance.now();

function fail(message) {
  console.error(`dashboard latency: ${message}`);
  process.exitCode = 1;
}

// Claude project lines with the role at the top level and inside `message`,
// the shape the importer reads from a project folder.
function claudeLine(role, text) {
  const at = new Date().toISOString();
  return `${JSON.stringify({ type: role, role, timestamp: at, content: text, message: { role, content: text } })}\n`;
}

async function api(method, route, body) {
  const response = await fetch(`${BASE_URL}${route}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : undefined,
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

async function until(read, timeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (value || Date.now() > deadline) return value;
    await sleep(50);
  }
}

// Page clock minus Node clock, from the quickest round trip.
async function clockOffset(page) {
  let best = { trip: Infinity, offset: 0 };
  for (let i = 0; i < 30; i += 1) {
    const sent = nodeNow();
    const inPage = await page.evaluate(() => performance.timeOrigin + performance.now());
    const back = nodeNow();
    if (back - sent < best.trip) best = { trip: back - sent, offset: inPage - (sent + back) / 2 };
  }
  return best;
}

// Arms an observer in the page that notes when `marker` is in the document.
function arm(page, marker) {
  return page.evaluate((text) => {
    window.markerSeen = new Promise((resolve) => {
      const look = () => document.body.textContent.includes(text);
      const observer = new MutationObserver(() => {
        if (!look()) return;
        const at = performance.timeOrigin + performance.now();
        observer.disconnect();
        resolve(at);
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      if (look()) {
        observer.disconnect();
        resolve(performance.timeOrigin + performance.now());
      }
    });
  }, marker);
}

function seen(page) {
  return page.evaluate(
    (wait) => Promise.race([window.markerSeen, new Promise((r) => setTimeout(() => r(null), wait))]),
    SHOW_WAIT_MS,
  );
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function main() {
  if (!fs.existsSync(SERVICE_BINARY)) throw new Error(`service binary not found: ${SERVICE_BINARY}`);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tessera-page-latency-'));
  let service;
  let context;
  try {
    const home = path.join(root, 'home');
    const workDir = path.join(root, 'work');
    const providerFolder = path.join(root, 'data', 'claude');
    const project = path.join(providerFolder, 'bench-project');
    for (const dir of [home, workDir, project]) fs.mkdirSync(dir, { recursive: true });
    const sessionFile = path.join(project, 'page-latency-session.jsonl');
    const opening = 'Open the page latency session.';
    fs.writeFileSync(sessionFile, claudeLine('user', opening));

    service = await startService(SERVICE_BINARY, workDir, home, path.join(root, 'service.log'));
    const added = await api('POST', '/api/providers', {
      display_name: 'Page latency',
      config_dir: providerFolder,
      provider_type: 'claude',
      watch: true,
    });
    if (added.status !== 201) throw new Error(`adding the provider answered ${added.status}`);
    const conversation = await until(async () => {
      const list = (await api('GET', '/api/conversations')).body;
      return Array.isArray(list) ? list.find((c) => c.message_count === 1) : undefined;
    }, START_WAIT_MS);
    if (!conversation) throw new Error('the session was not imported');

    context = await chromium.launchPersistentContext(path.join(root, 'browser-profile'), {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 1280, height: 800 },
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const pageErrors = [];
    page.on('pageerror', (err) => pageErrors.push(err.message));
    await page.goto(`${BASE_URL}/#/conversations/${encodeURIComponent(conversation.id)}`);
    await page.locator('.message', { hasText: opening }).waitFor({ timeout: START_WAIT_MS });

    // Watching starts once the first import has ended: one untimed line
    // shows that the watcher and the page's event stream are both live.
    await arm(page, 'Warm-up line.');
    fs.appendFileSync(sessionFile, claudeLine('assistant', 'Warm-up line.'));
    if ((await seen(page)) === null) throw new Error('the warm-up line never showed on the page');

    const { offset, trip } = await clockOffset(page);
    const latencies = [];
    let lost = 0;
    for (let i = 0; i < APPENDS; i += 1) {
      const marker = `page-marker-${String(i).padStart(4, '0')}-shown`;
      await arm(page, marker);
      const written = nodeNow();
      fs.appendFileSync(sessionFile, claudeLine(i % 2 ? 'user' : 'assistant', `Line ${marker} of the bench.`));
      const shownInPage = await seen(page);
      if (shownInPage === null) {
        lost += 1;
        continue;
      }
      latencies.push(Math.max(0, shownInPage - offset - written));
    }
    if (pageErrors.length) fail(`the page raised: ${pageErrors.join('; ')}`);
    if (lost) fail(`${lost} of ${APPENDS} appends did not show within ${SHOW_WAIT_MS / 1000} s`);
    if (!latencies.length) throw new Error('no append showed');
    latencies.sort((a, b) => a - b);
    const p50 = percentile(latencies, 50).toFixed(1);
    const p95 = percentile(latencies, 95).toFixed(1);
    const max = latencies[latencies.length - 1].toFixed(1);
    console.log(
      `watch append to page: p50 ${p50} ms, p95 ${p95} ms over ${latencies.length} appends ` +
        `(max ${max} ms, clock offset error <= ${(trip / 2).toFixed(1)} ms)`,
    );
  } finally {
    await context?.close();
    if (service && service.exitCode === null) {
      const exited = new Promise((r) => service.once('exit', r));
      service.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
    }
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((err) => fail(err.message));
