// The real service and Debian's chromium, as the browser walk-through and
// the page-latency benchmark start them.
//
// The service always listens on 127.0.0.1:3000 and keeps tessera.db in its
// working directory, so each run starts it in a fresh temporary folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const BASE_URL = 'http://127.0.0.1:3000';
export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
];

// Other runs of the service (tests of other modules, say) may hold the port
// for a while; the service is started once the port is free, and started
// again if another run took the port first. A port that stays taken fails.
const PORT_WAIT_MS = 120_000;
const START_WAIT_MS = 20_000;
// A service that cannot listen exits at once; one still running after this
// long is the one answering.
const LISTEN_GRACE_MS = 500;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function portAnswers() {
  try {
    await fetch(`${BASE_URL}/api/status`, { signal: AbortSignal.timeout(1000) });
    return true;
  } catch {
    return false;
  }
}

async function waitForFreePort(deadline) {
  while (await portAnswers()) {
    if (Date.now() > deadline) throw new Error('127.0.0.1:3000 stays in use; stop whatever listens there');
    await sleep(500);
  }
}

// Resolves true once this child answers on the port, false if it exits.
async function answersAsOwnProcess(child) {
  const deadline = Date.now() + START_WAIT_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) return false;
    if (await portAnswers()) {
      await sleep(LISTEN_GRACE_MS);
      return child.exitCode === null;
    }
    await sleep(200);
  }
  child.kill('SIGKILL');
  throw new Error(`service did not answer on ${BASE_URL} within ${START_WAIT_MS / 1000} s`);
}

// Starts `binary` in `workDir` with `home` as its home folder, its output in
// `logFile`; resolves with the child once it is the one answering.
export async function startService(binary, workDir, home, logFile) {
  const deadline = Date.now() + PORT_WAIT_MS;
  for (;;) {
    await waitForFreePort(deadline);
    fs.rmSync(path.join(workDir, 'tessera.db'), { force: true });
    const log = fs.openSync(logFile, 'a');
    const child = spawn(binary, [], {
      cwd: workDir,
      env: { ...process.env, HOME: home },
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    if (await answersAsOwnProcess(child)) return child;
    if (Date.now() > deadline) throw new Error(`service could not take ${BASE_URL}; see ${logFile}`);
  }
}
