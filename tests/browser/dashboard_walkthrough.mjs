// Walks through every flow of the dashboard in a real browser against the
// real service, with session folders seeded in a temporary home folder.
//
//   node tests/browser/dashboard_walkthrough.mjs <path to tessera> [artifact folder]
//
// The service always listens on 127.0.0.1:3000 and keeps tessera.db in its
// working directory, so it is started in a fresh temporary folder and the
// port must be free. Screenshots of every screen (both widths, both themes)
// go to the artifact folder, which is never committed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { formatTokens } from '../../dashboard/src/format.js';
import { BASE_URL, CHROMIUM, CHROMIUM_ARGS, startService } from './service.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SERVICE_BINARY = path.resolve(process.argv[2] ?? process.env.TESSERA_BINARY ?? '');
const ARTIFACTS = path.resolve(
  process.argv[3] ?? process.env.TESSERA_ARTIFACTS ?? path.join(HERE, '../../test-artifacts/browser'),
);
const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 500, height: 900 };
const WAIT_MS = 10_000;
const HOUR = 3600 * 1000;

// Palette values the page must show, per theme.
const PALETTE = {
  dark: { page: 'rgb(17, 20, 23)', panel: 'rgb(25, 29, 33)', accent: 'rgb(111, 179, 210)' },
  light: { page: 'rgb(246, 247, 249)', panel: 'rgb(255, 255, 255)', accent: 'rgb(35, 106, 140)' },
};
const FORM_ERROR_RED = 'rgb(239, 68, 68)';

// ---------------------------------------------------------------------------
// Seeded session folders. Message texts have exact byte lengths so the token
// estimate of the importer (bytes / 4, rounded down) is known in advance.

function textOfLength(lead, bytes) {
  const filler = ' the quick brown fox jumps over the lazy dog';
  let text = lead;
  while (text.length < bytes) text += filler;
  text = text.slice(0, bytes);
  return text.endsWith(' ') ? `${text.slice(0, -1)}x` : text;
}

// RFC 3339 text of `ms` written with a fixed +05:30 offset.
function withOffset0530(ms) {
  return new Date(ms + 5.5 * HOUR).toISOString().replace('Z', '+05:30');
}

function codexRollout({ id, cwd, at, user, assistant }) {
  const line = (type, payload) => JSON.stringify({ timestamp: at, type, payload });
  return [
    line('session_meta', { id, timestamp: at, cwd }),
    line('event_msg', { type: 'user_message', message: user }),
    line('response_item', {
      type: 'message',
      role: 'assistant',
      content: [{ type: 'output_text', text: assistant }],
    }),
  ].join('\n') + '\n';
}

// Claude project lines carry the role at the top level and inside `message`,
// as both forms of the project log are read.
function claudeLog(turns) {
  return (
    turns
      .map(([role, text, at]) =>
        JSON.stringify({ type: role, role, timestamp: at, content: text, message: { role, content: text } }),
      )
      .join('\n') + '\n'
  );
}

function seed(root) {
  const now = Date.now();
  const home = path.join(root, 'home');
  const codexDay = path.join(home, '.codex', 'sessions', '2026', '01', '02');
  const claudeProject = path.join(root, 'data', 'claude', 'projects', 'my-app');
  const brain = path.join(home, '.gemini', 'antigravity', 'brain');
  for (const dir of [codexDay, claudeProject, brain]) fs.mkdirSync(dir, { recursive: true });

  const shop = {
    id: '0a1b2c3d-0000-4000-8000-000000000001',
    cwd: '/work/shop',
    at: withOffset0530(now - 2 * HOUR - 10 * 60 * 1000),
    user: textOfLength('Fix the checkout rounding in the shop service when coupons stack.', 400),
    assistant: textOfLength('I moved the rounding to the end of the total calculation.', 3600),
  };
  const garden = {
    id: '0a1b2c3d-0000-4000-8000-000000000002',
    cwd: '/work/garden',
    at: withOffset0530(now - 3 * 24 * HOUR),
    user: textOfLength('Add watering reminders to the garden planner.', 200),
    assistant: textOfLength('Reminders are now scheduled from the planner view.', 1000),
  };
  const write = (dir, name, text) => fs.writeFileSync(path.join(dir, name), text);
  write(codexDay, `rollout-2026-01-02T03-04-05-${shop.id}.jsonl`, codexRollout(shop));
  write(codexDay, `rollout-2026-01-02T04-04-05-${garden.id}.jsonl`, codexRollout(garden));

  const claudeAt = new Date(now - 5 * 24 * HOUR).toISOString();
  write(
    claudeProject,
    '5e0c2a4e-1111-4222-8333-444455556666.jsonl',
    claudeLog([
      ['user', textOfLength('Explain why the login form loses focus.', 120), claudeAt],
      ['assistant', textOfLength('The form re-mounts on every keystroke.', 480), claudeAt],
      ['user', textOfLength('Keep the key stable then.', 80), claudeAt],
      ['assistant', textOfLength('Done: the key no longer changes.', 200), claudeAt],
    ]),
  );

  const lateSession = {
    id: '0a1b2c3d-0000-4000-8000-000000000003',
    cwd: '/work/shop',
    at: withOffset0530(now - 30 * 60 * 1000),
    user: textOfLength('Also round the tax line.', 100),
    assistant: textOfLength('The tax line is rounded the same way now.', 100),
  };
  // A session an agent keeps writing while its conversation is open.
  const liveProject = path.join(root, 'data', 'live', 'claude', 'notes');
  fs.mkdirSync(liveProject, { recursive: true });
  const liveFile = path.join(liveProject, 'live-session.jsonl');
  const liveAt = new Date(now - 60 * 1000).toISOString();
  write(liveProject, 'live-session.jsonl', claudeLog([['user', 'Start the live notes session.', liveAt]]));
  // Enough sessions that an import of them shows its progress.
  const bulkFolder = path.join(root, 'data', 'bulk', 'claude');
  for (let i = 0; i < 400; i += 1) {
    const project = path.join(bulkFolder, `p${i % 20}`);
    fs.mkdirSync(project, { recursive: true });
    const turns = [['user', `Bulk session ${i}`, liveAt]];
    for (let t = 0; t < 40; t += 1) turns.push([t % 2 ? 'user' : 'assistant', textOfLength(`turn ${t}`, 400), liveAt]);
    write(project, `bulk-${i}.jsonl`, claudeLog(turns));
  }
  return {
    home,
    liveFolder: path.dirname(liveProject),
    appendLive: (text) => fs.appendFileSync(liveFile, claudeLog([['assistant', text, new Date().toISOString()]])),
    bulkFolder,
    codexFolder: path.join(home, '.codex', 'sessions'),
    claudeFolder: path.dirname(claudeProject),
    brain,
    shop,
    // Written later, to show that a sync picks up a new session.
    addLateSession: () =>
      write(codexDay, `rollout-2026-01-02T05-04-05-${lateSession.id}.jsonl`, codexRollout(lateSession)),
  };
}

// ---------------------------------------------------------------------------
// Service and browser.

async function api(method, route, body) {
  const response = await fetch(`${BASE_URL}${route}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : undefined,
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

// ---------------------------------------------------------------------------
// Page helpers. playwright-core has no assertion library, so these poll.

async function until(read, accept, timeout = WAIT_MS) {
  const deadline = Date.now() + timeout;
  let value = await read();
  while (!accept(value) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
    value = await read();
  }
  return value;
}

async function expectText(locator, expected) {
  const read = () => locator.textContent({ timeout: WAIT_MS }).catch(() => null);
  const matches = (v) => (expected instanceof RegExp ? expected.test(v ?? '') : v === expected);
  const actual = await until(read, matches);
  if (expected instanceof RegExp) assert.match(actual ?? '', expected);
  else assert.equal(actual, expected);
}

async function expectCount(locator, expected) {
  assert.equal(await until(() => locator.count(), (n) => n === expected), expected);
}

async function texts(locator) {
  return (await locator.allTextContents()).map((t) => t.trim());
}

function css(locator, property) {
  return locator.evaluate((el, prop) => getComputedStyle(el).getPropertyValue(prop), property);
}

function columnCount(locator) {
  return locator.evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
}

describe('dashboard in a browser against the service', { concurrency: false }, () => {
  let root;
  let seeded;
  let service;
  let context;
  let page;
  const pageErrors = [];
  const consoleLines = [];

  const screenshotsDir = path.join(ARTIFACTS, 'screenshots');
  const nav = (name) => page.locator('.nav').getByRole('link', { name });
  const stat = (label) => page.locator('.stat-card', { hasText: label }).locator('.stat-value');
  const providerCard = (name) => page.locator('.provider-card', { hasText: name });
  const settingsRow = (name) => page.locator('.settings-row', { hasText: name });
  const syncStatus = () => page.locator('.sync-status');
  const topTitle = () => page.locator('.topbar-title');

  async function openSettingsForm() {
    await nav('Settings').click();
    await page.getByRole('button', { name: '+ Add Provider' }).click();
    await page.getByLabel('Display Name').waitFor();
  }

  async function fillProvider(name, folder) {
    await page.getByLabel('Display Name').fill(name);
    await page.getByLabel(/Config Directory/).fill(folder);
  }

  function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  async function currentTheme() {
    return page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  }

  async function setTheme(theme) {
    if ((await currentTheme()) !== theme) await page.getByRole('button', { name: 'Theme' }).click();
    assert.equal(await until(currentTheme, (t) => t === theme), theme);
  }

  // `fullPage` false shoots only the window: a page as tall as 20,000
  // messages is past what the browser can capture.
  async function shoot(name, fullPage = true) {
    const size = page.viewportSize();
    const file = `${name}-${size.width}x${size.height}-${await currentTheme()}.png`;
    await page.screenshot({ path: path.join(screenshotsDir, file), fullPage });
  }

  // Each step builds on the state the steps before it left, so after one
  // failure the rest are skipped rather than reported as failures of their own.
  let failedStep = null;
  function step(name, fn) {
    it(name, async (t) => {
      if (failedStep) {
        t.skip(`follows "${failedStep}", which failed`);
        return;
      }
      try {
        await fn(t);
      } catch (err) {
        failedStep = name;
        throw err;
      }
    });
  }

  before(async () => {
    assert.ok(fs.existsSync(SERVICE_BINARY), `service binary not found: ${SERVICE_BINARY}`);
    fs.mkdirSync(screenshotsDir, { recursive: true });
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'tessera-dashboard-'));
    seeded = seed(root);
    const workDir = path.join(root, 'work');
    fs.mkdirSync(workDir);
    const serviceLog = path.join(ARTIFACTS, 'service.log');
    fs.writeFileSync(serviceLog, '');
    service = await startService(SERVICE_BINARY, workDir, seeded.home, serviceLog);

    context = await chromium.launchPersistentContext(path.join(root, 'browser-profile'), {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      acceptDownloads: true,
      viewport: WIDE,
      // Copy buttons are checked by reading the clipboard back.
      permissions: ['clipboard-read', 'clipboard-write'],
      // A system that prefers dark: the page follows it until a theme is chosen.
      colorScheme: 'dark',
    });
    page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (err) => pageErrors.push(err.message));
    page.on('console', (msg) => consoleLines.push(msg.text()));
  });

  after(async () => {
    await context?.close();
    service?.kill('SIGTERM');
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  step('shows the loading card until the status arrives, then the empty overview', async () => {
    let releaseStatus;
    const statusHeld = new Promise((resolve) => (releaseStatus = resolve));
    let statusPassed;
    const statusDone = new Promise((resolve) => (statusPassed = resolve));
    await page.route('**/api/status', async (route) => {
      await statusHeld;
      await route.continue();
      statusPassed();
    });
    await page.goto(`${BASE_URL}/`);
    await expectText(page.locator('.loading-card h1'), 'Tessera');
    await expectText(page.locator('.loading-card p'), 'Initializing...');
    assert.equal(await page.title(), 'dashboard');
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    assert.equal(await page.locator('link[rel="icon"]').getAttribute('href'), '/favicon.svg');
    const icon = await fetch(`${BASE_URL}/favicon.svg`);
    assert.equal(icon.status, 200);
    assert.match(await icon.text(), /^<svg /);
    await shoot('loading');
    await page.setViewportSize(NARROW);
    await shoot('loading');
    await page.setViewportSize(WIDE);
    releaseStatus();
    await statusDone;
    await page.unroute('**/api/status');

    await page.locator('.stat-grid').waitFor();
    for (const label of ['Providers', 'Conversations', 'Total Tokens', 'Handoffs']) {
      await expectText(stat(label), '0');
    }
    assert.equal(await css(page.locator('.stat-label').first(), 'text-transform'), 'uppercase');
    await expectText(page.locator('.section-title'), 'Profiles');
    await expectText(page.locator('.empty-card p'), 'No providers configured yet.');
    assert.equal(await css(page.locator('body'), 'background-color'), PALETTE.dark.page);
    for (const size of [WIDE, NARROW]) {
      await page.setViewportSize(size);
      for (const theme of ['dark', 'light']) {
        await setTheme(theme);
        await shoot('overview-empty');
        await nav('Settings').click();
        await shoot('settings-empty');
        await nav('Overview').click();
      }
    }
    await page.setViewportSize(WIDE);
    await setTheme('dark');

    await page.getByRole('button', { name: 'Add Your First Provider →' }).click();
    assert.equal(await nav('Settings').getAttribute('aria-current'), 'page');
    await expectText(page.locator('.empty-card'), 'No providers yet. Add one to get started.');
    await expectCount(page.locator('.provider-form'), 0);
  });

  step('refuses a missing folder in red and keeps the typed values across cancel', async () => {
    const missingFolder = path.join(root, 'no-such-folder');
    await openSettingsForm();
    await expectCount(page.locator('.empty-card'), 0);
    await fillProvider('Nowhere', missingFolder);
    await page.getByLabel('API Key').fill('sk-test-123');
    await page.getByRole('button', { name: 'Save Provider' }).click();
    const error = page.locator('.form-error');
    await expectText(error, `Config directory does not exist: ${missingFolder}`);
    assert.equal(await css(error, 'color'), FORM_ERROR_RED);
    await shoot('settings-form-error');

    await page.getByRole('button', { name: 'Cancel' }).click();
    await expectCount(page.locator('.provider-form'), 0);
    await page.getByRole('button', { name: '+ Add Provider' }).click();
    assert.equal(await page.getByLabel('Display Name').inputValue(), 'Nowhere');
    assert.equal(await page.getByLabel(/Config Directory/).inputValue(), missingFolder);
    assert.equal(await page.getByLabel('API Key').inputValue(), 'sk-test-123');
    await expectText(error, `Config directory does not exist: ${missingFolder}`);

    // The browser itself refuses an empty display name: no request is sent.
    let posted = false;
    const watch = (req) => {
      if (req.method() === 'POST' && req.url().endsWith('/api/providers')) posted = true;
    };
    page.on('request', watch);
    await page.getByLabel('Display Name').fill('');
    await page.getByRole('button', { name: 'Save Provider' }).click();
    await page.waitForTimeout(300);
    page.off('request', watch);
    assert.equal(posted, false);
    assert.equal((await api('GET', '/api/providers')).body.length, 0);
  });

  step('adds providers from a preset and a typed folder, then resets the form', async () => {
    await page.getByLabel('Display Name').fill('Codex CLI');
    await page.getByLabel('API Key').fill('');
    await page.getByRole('button', { name: 'Codex sessions' }).click();
    assert.equal(await page.getByLabel(/Config Directory/).inputValue(), '~/.codex/sessions');
    await page.getByLabel('Color Tag').fill('#22c55e');
    await page.getByRole('button', { name: 'Save Provider' }).click();
    await expectCount(page.locator('.provider-form'), 0);
    await expectCount(settingsRow('Codex CLI'), 1);
    await expectText(settingsRow('Codex CLI').locator('.folder-line'), `\u{1F4C2} ${seeded.codexFolder}`);

    await page.getByRole('button', { name: '+ Add Provider' }).click();
    assert.equal(await page.getByLabel('Display Name').inputValue(), '');
    assert.equal(await page.getByLabel(/Config Directory/).inputValue(), '');
    assert.equal(await page.getByLabel('Color Tag').inputValue(), '#0ea5e9');
    assert.equal(await page.getByLabel('API Key').inputValue(), '');
    await expectCount(page.locator('.form-error'), 0);

    await fillProvider('Claude Work', seeded.claudeFolder);
    assert.equal(await page.getByLabel('Type').inputValue(), 'auto');
    await page.getByLabel('Type').selectOption('claude');
    await page.getByRole('button', { name: 'Save Provider' }).click();
    await expectCount(settingsRow('Claude Work'), 1);

    await page.getByRole('button', { name: '+ Add Provider' }).click();
    await page.getByLabel('Display Name').fill('Antigravity');
    await page.getByRole('button', { name: 'Antigravity brain' }).click();
    await page.getByRole('button', { name: 'Save Provider' }).click();
    await expectCount(settingsRow('Antigravity'), 1);
    await expectText(settingsRow('Antigravity').locator('.folder-line'), `\u{1F4C2} ${seeded.brain}`);

    const stored = (await api('GET', '/api/providers')).body;
    const codex = stored.find((s) => s.provider.display_name === 'Codex CLI').provider;
    assert.equal(codex.color, '#22c55e');
    assert.equal(codex.provider_type, 'auto');
    assert.equal(codex.model, 'auto');
    const claude = stored.find((s) => s.provider.display_name === 'Claude Work').provider;
    assert.equal(claude.provider_type, 'claude');
  });

  step("shows each provider card's figures, with Total Tokens right without a reload", async () => {
    await nav('Overview').click();
    await expectText(stat('Providers'), '3');
    await expectText(stat('Conversations'), '3');
    await expectText(stat('Total Tokens'), '1.5K');
    await expectText(stat('Handoffs'), '0');

    // Codex: 100 + 900 + 50 + 250 tokens over two repos, newest 2h10m ago.
    const codex = providerCard('Codex CLI');
    assert.deepEqual(await texts(codex.locator('.provider-figures span')), ['2 chats', '1.3K tokens', '2 repos']);
    await expectText(codex.locator('.provider-foot .muted'), 'Last: 2h ago');
    await expectText(codex.locator('.folder-line'), `\u{1F4C2} ${seeded.codexFolder}`);
    assert.equal(await css(codex, 'box-shadow'), 'rgb(34, 197, 94) 4px 0px 0px 0px inset');
    // Claude: 30 + 120 + 20 + 50 tokens in one repo, five days ago.
    const claude = providerCard('Claude Work');
    assert.deepEqual(await texts(claude.locator('.provider-figures span')), ['1 chats', '220 tokens', '1 repos']);
    await expectText(claude.locator('.provider-foot .muted'), 'Last: 5d ago');
    // Antigravity: an empty brain folder, so no last message at all.
    const antigravity = providerCard('Antigravity');
    assert.deepEqual(await texts(antigravity.locator('.provider-figures span')), ['0 chats', '0 tokens', '0 repos']);
    await expectText(antigravity.locator('.provider-foot .muted'), 'Last: Never');
    assert.equal(await columnCount(page.locator('.provider-grid')), 3);
  });

  step('syncs one provider, shows "Syncing" meanwhile, and picks up a new session', async () => {
    await nav('Settings').click();
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/api/providers/*/sync', async (route) => {
      await held;
      await route.continue();
    });
    const button = settingsRow('Codex CLI').getByRole('button', { name: /^Sync/ });
    await button.click();
    await expectText(button, 'Syncing');
    assert.equal(await button.isDisabled(), true);
    release();
    await expectText(syncStatus(), 'Synced codex: 0 new conversations, 0 updated');
    await expectText(button, 'Sync');
    assert.equal(await button.isDisabled(), false);
    await page.unroute('**/api/providers/*/sync');

    // The folder is watched: the new session shows up with no click, and a
    // sync afterwards finds nothing left to do.
    await nav('Overview').click();
    seeded.addLateSession();
    await expectText(stat('Conversations'), '4');
    await expectText(stat('Total Tokens'), '1.6K');
    await nav('Settings').click();
    await button.click();
    await expectText(syncStatus(), 'Synced codex: 0 new conversations, 0 updated');
    await nav('Overview').click();
    // The new session is half an hour old (a little more by now).
    await expectText(providerCard('Codex CLI').locator('.provider-foot .muted'), /^Last: 3\dm ago$/);
  });

  step('shows the error of a refused sync as the sync status', async () => {
    fs.rmSync(seeded.brain, { recursive: true, force: true });
    const id = (await api('GET', '/api/providers')).body.find((s) => s.provider.display_name === 'Antigravity')
      .provider.id;
    const refused = await api('POST', `/api/providers/${id}/sync`);
    assert.equal(refused.status, 500);

    await nav('Settings').click();
    await settingsRow('Antigravity').getByRole('button', { name: 'Sync' }).click();
    await expectText(syncStatus(), refused.body.error);
  });

  step('"Sync All" syncs the providers with a folder one after the other', async () => {
    const order = [];
    await page.route('**/api/providers/*/sync', async (route) => {
      const id = route.request().url().split('/').at(-2);
      order.push(`start ${id}`);
      const response = await route.fetch();
      order.push(`end ${id}`);
      await route.fulfill({ response });
    });
    await page.getByRole('button', { name: 'Sync All' }).click();
    const listed = (await api('GET', '/api/providers')).body.map((s) => s.provider);
    const expectedOrder = listed.filter((p) => p.config_dir).flatMap((p) => [`start ${p.id}`, `end ${p.id}`]);
    await until(() => order.length, (n) => n === expectedOrder.length);
    assert.deepEqual(order, expectedOrder);

    const last = listed.filter((p) => p.config_dir).at(-1);
    const successes = {
      'Codex CLI': 'Synced codex: 0 new conversations, 0 updated',
      'Claude Work': 'Synced claude: 0 new conversations, 0 updated',
    };
    const lastMessage =
      successes[last.display_name] ?? (await api('POST', `/api/providers/${last.id}/sync`)).body.error;
    await expectText(syncStatus(), lastMessage);
    await page.unroute('**/api/providers/*/sync');
  });

  step('deletes a provider only after the confirmation is accepted', async () => {
    await nav('Settings').click();
    const dialogs = [];
    const answer = (accept) => (dialog) => {
      dialogs.push(dialog.message());
      return accept ? dialog.accept() : dialog.dismiss();
    };
    page.once('dialog', answer(false));
    await settingsRow('Antigravity').getByRole('button', { name: 'Delete' }).click();
    await page.waitForTimeout(300);
    await expectCount(settingsRow('Antigravity'), 1);

    // The row says it is being deleted until the service answers.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/api/providers/*', async (route) => {
      if (route.request().method() === 'DELETE') await held;
      await route.continue();
    });
    page.once('dialog', answer(true));
    await settingsRow('Antigravity').getByRole('button', { name: 'Delete' }).click();
    const deleting = settingsRow('Antigravity').getByRole('button', { name: 'Deleting…' });
    await expectCount(deleting, 1);
    assert.equal(await deleting.isDisabled(), true);
    release();
    await expectCount(settingsRow('Antigravity'), 0);
    await page.unroute('**/api/providers/*');
    await expectText(page.locator('.delete-status'), 'Deleted Antigravity and 0 conversations');
    assert.deepEqual(dialogs, ['Delete this provider?', 'Delete this provider?']);
    assert.equal((await api('GET', '/api/providers')).body.length, 2);
  });

  step('filters conversations by provider card and clears the filter two ways', async () => {
    const all = (await api('GET', '/api/conversations')).body;
    const codexId = (await api('GET', '/api/providers')).body.find((s) => s.provider.display_name === 'Codex CLI')
      .provider.id;
    const codexTitles = all.filter((c) => c.provider_id === codexId).map((c) => c.title);
    const rows = page.locator('.conversation-row');

    await nav('Overview').click();
    // Anywhere on the card but its button opens the filtered list.
    await providerCard('Codex CLI').click({ position: { x: 40, y: 70 } });
    assert.equal(await nav('Conversations').getAttribute('aria-current'), 'page');
    await expectText(page.locator('.filter-bar span'), 'Filtered by Provider');
    await expectCount(rows, codexTitles.length);
    assert.deepEqual(await texts(rows.locator('.row-title')), codexTitles.map((t) => t || 'Untitled'));

    await page.getByRole('button', { name: 'Clear Filter' }).click();
    await expectCount(page.locator('.filter-bar'), 0);
    await expectCount(rows, all.length);

    await nav('Overview').click();
    await providerCard('Claude Work').click({ position: { x: 40, y: 70 } });
    await expectCount(rows, 1);
    await nav('Conversations').click();
    await expectCount(page.locator('.filter-bar'), 0);
    await expectCount(rows, all.length);
  });

  step('opens a conversation with its messages', async () => {
    const row = page.locator('.conversation-row', { hasText: 'Fix the checkout rounding' });
    await expectText(row.locator('.badge'), '1.0K');
    await expectText(row.locator('.row-main .muted'), 'shop • 2 msgs');
    await expectText(row.locator('.row-side .muted'), '2h ago');
    await row.click();
    await page.getByRole('button', { name: 'Generate Handoff' }).waitFor();
    const title = `${seeded.shop.user.slice(0, 80)}...`;
    await expectText(topTitle(), title);
    assert.equal(await css(topTitle(), 'text-overflow'), 'ellipsis');
    assert.equal(await page.locator('.nav [aria-current]').count(), 0);
    await expectText(page.locator('.conversation-head .row-title'), 'shop');
    await expectText(page.locator('.conversation-head p'), '2 messages • 1.0K tokens');

    const messages = page.locator('.message');
    await expectCount(messages, 2);
    assert.deepEqual(await texts(messages.locator('.message-role')), ['user', 'assistant']);
    assert.equal(await css(messages.locator('.message-role').first(), 'text-transform'), 'uppercase');
    // The long answer is folded until "Show all".
    const showAll = page.getByRole('button', { name: /^Show all/ });
    await expectCount(showAll, 1);
    const folded = await messages.nth(1).locator('.message-content').textContent();
    assert.ok(folded.length < seeded.shop.assistant.length && seeded.shop.assistant.startsWith(folded));
    await showAll.click();
    await expectCount(showAll, 0);
    assert.deepEqual(await texts(messages.locator('.message-content')), [seeded.shop.user, seeded.shop.assistant]);
    // Each message names its time.
    for (const time of await messages.locator('time').all()) {
      assert.match(await time.textContent(), /\d/);
      assert.ok(await time.getAttribute('datetime'));
    }
    // The address names the conversation, and the tab its title.
    const conversation = (await api('GET', '/api/conversations')).body.find((c) => c.title === title);
    assert.equal(new URL(page.url()).hash, `#/conversations/${conversation.id}`);
    assert.equal(await page.title(), `${title} · Tessera`);
    assert.equal(await css(messages.nth(0), 'box-shadow'), `${PALETTE.dark.accent} 3px 0px 0px 0px inset`);
    assert.equal(await css(messages.nth(1), 'box-shadow'), 'rgb(111, 206, 155) 3px 0px 0px 0px inset');
  });

  step('"Generate Handoff" shows the document on its own screen, to copy or download', async () => {
    await page.getByRole('button', { name: 'Generate Handoff' }).click();
    await page.locator('.handoff-document').waitFor();
    const [handoff] = (await api('GET', '/api/handoffs')).body;
    assert.ok(handoff, 'the generated handoff is stored');
    assert.equal(new URL(page.url()).hash, `#/handoffs/${handoff.id}`);
    await expectText(topTitle(), `Handoff #${String(handoff.id).slice(0, 8)}`);
    assert.equal(await nav('Handoffs').getAttribute('class'), 'nav-item active');
    const percent = handoff.compression_ratio * 100;
    await expectText(
      page.locator('.handoff-screen-head .badge'),
      percent < 0 ? `${(-percent).toFixed(1)}% expanded` : `${percent.toFixed(1)}% compressed`,
    );
    await expectText(
      page.locator('.handoff-figures'),
      /^\S+ tokens in the chat → \S+ after extraction → \S+ in the handoff$/,
    );
    // The document is rendered, not shown as Markdown source.
    const markdown = `${handoff.summary.trim()}\n`;
    assert.ok(markdown.startsWith('## Session Handoff\n'));
    await expectText(page.locator('.handoff-document h4').first(), 'Session Handoff');
    assert.ok(!(await page.locator('.handoff-document').textContent()).includes('## Session'));

    // "Copy" puts the Markdown itself on the clipboard.
    await page.locator('.handoff-screen-head').getByRole('button', { name: 'Copy', exact: true }).click();
    await expectText(page.locator('.handoff-screen-head').getByRole('button', { name: 'Copy' }), 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), markdown);

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('.handoff-screen-head').getByRole('button', { name: 'Download' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), `handoff_${handoff.id}.md`);
    const saved = path.join(ARTIFACTS, download.suggestedFilename());
    await download.saveAs(saved);
    const bytes = fs.readFileSync(saved);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    assert.equal(bytes.subarray(3).toString('utf8'), markdown);

    // After a reload the same address reads the stored document.
    await page.reload();
    await expectText(page.locator('.handoff-document h4').first(), 'Session Handoff');

    await nav('Handoffs').click();
    assert.equal(await nav('Handoffs').getAttribute('aria-current'), 'page');
    const row = page.locator('.handoff-row');
    await expectCount(row, 1);
    await expectText(row.locator('.row-title'), `Handoff #${String(handoff.id).slice(0, 8)}`);
    await expectText(
      row.locator('.badge'),
      percent < 0 ? `${(-percent).toFixed(1)}% expanded` : `${percent.toFixed(1)}% compressed`,
    );
    const source = (await api('GET', `/api/conversations/${handoff.from_conversation_id}`)).body;
    assert.match(await row.locator('.handoff-source').textContent(), new RegExp(`^${escapeRegExp(source.title)}`));
    await expectText(row.locator('.row-side .muted'), handoff.status);
    assert.equal(await row.locator('.summary').textContent(), handoff.summary);
    assert.match(await css(row.locator('.summary'), 'font-family'), /Cascadia Mono/);
    // "Read" opens the document again.
    await row.getByRole('button', { name: 'Read' }).click();
    await page.locator('.handoff-document').waitFor();
    await page.goBack();
    await expectCount(row, 1);
  });

  step('"Download" fetches a stored handoff under its own name', async () => {
    const [handoff] = (await api('GET', '/api/handoffs')).body;
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('.handoff-row').getByRole('button', { name: 'Download' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), `handoff_${handoff.id}.md`);
    assert.equal(download.url(), `${BASE_URL}/api/handoffs/${handoff.id}/download`);
    await nav('Overview').click();
    await expectText(stat('Handoffs'), '1');
  });

  step('shows a refused generation as an error line and stays on the conversation', async () => {
    await nav('Conversations').click();
    await page.route('**/api/handoffs/generate', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"load conversation: gone"}' }),
    );
    await page.locator('.conversation-row').first().click();
    await page.getByRole('button', { name: 'Generate Handoff' }).click();
    await expectText(page.locator('.load-error'), 'load conversation: gone');
    await page.unroute('**/api/handoffs/generate');
    assert.equal(await page.getByRole('button', { name: 'Generate Handoff' }).count(), 1);
    assert.match(new URL(page.url()).hash, /^#\/conversations\/[^/]+$/);
  });

  step('keeps the previous list and shows a short error line when a list answers an error', async () => {
    await nav('Conversations').click();
    const rows = page.locator('.conversation-row');
    const before = await rows.count();
    assert.ok(before > 0);
    await page.route('**/api/conversations', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"database is locked"}' }),
    );
    await nav('Settings').click();
    await page.getByRole('button', { name: 'Sync All' }).click();
    await expectText(page.locator('.load-error'), 'Could not load conversations: database is locked');
    await nav('Conversations').click();
    await expectCount(rows, before);
    await page.unroute('**/api/conversations');

    await nav('Settings').click();
    await page.getByRole('button', { name: 'Sync All' }).click();
    await expectCount(page.locator('.load-error'), 0);
  });

  step('saves screenshots of every screen at both widths in both themes', async () => {
    for (const size of [WIDE, NARROW]) {
      await page.setViewportSize(size);
      for (const theme of ['dark', 'light']) {
        await setTheme(theme);
        await nav('Overview').click();
        await shoot('overview');
        await nav('Conversations').click();
        await shoot('conversations');
        await page.locator('.conversation-row', { hasText: 'Fix the checkout rounding' }).click();
        await page.getByRole('button', { name: 'Generate Handoff' }).waitFor();
        await shoot('conversation');
        await nav('Handoffs').click();
        await shoot('handoffs');
        await page.locator('.handoff-row').first().getByRole('button', { name: 'Read' }).click();
        await page.locator('.handoff-document').waitFor();
        await shoot('handoff');
        await page.goto(`${BASE_URL}/#/search?q=rounding`);
        await page.locator('.search-hit').first().waitFor();
        await shoot('search-results');
        await nav('Settings').click();
        await page.getByRole('button', { name: '+ Add Provider' }).click();
        await shoot('settings');
        await page.getByRole('button', { name: 'Cancel' }).click();
        await page.locator('.settings-row').first().getByRole('button', { name: 'Edit' }).click();
        await shoot('settings-edit');
        await page.locator('.edit-form').getByRole('button', { name: 'Cancel' }).click();
      }
    }
  });

  step('applies both palettes and follows the layout at each breakpoint', async () => {
    await page.setViewportSize(WIDE);
    await nav('Overview').click();
    const themeButton = page.getByRole('button', { name: 'Theme' });
    assert.equal(await themeButton.getAttribute('title'), 'Toggle Theme');
    for (const theme of ['dark', 'light']) {
      await setTheme(theme);
      assert.equal(await css(page.locator('body'), 'background-color'), PALETTE[theme].page);
      assert.equal(await css(page.locator('.stat-card').first(), 'background-color'), PALETTE[theme].panel);
      await nav('Settings').click();
      const primary = page.getByRole('button', { name: '+ Add Provider' });
      assert.equal(await css(primary, 'background-color'), PALETTE[theme].accent);
      await nav('Overview').click();
    }
    await setTheme('dark');

    const layouts = [
      { size: WIDE, figures: 4, form: 2, sidebarBeside: true },
      { size: { width: 800, height: 900 }, figures: 2, form: 1, sidebarBeside: false },
      { size: NARROW, figures: 1, form: 1, sidebarBeside: false },
    ];
    for (const layout of layouts) {
      await page.setViewportSize(layout.size);
      await nav('Overview').click();
      assert.equal(await columnCount(page.locator('.stat-grid')), layout.figures, `${layout.size.width}px`);
      const sidebar = await page.locator('.sidebar').boundingBox();
      const main = await page.locator('.main-column').boundingBox();
      assert.equal(main.x >= sidebar.x + sidebar.width - 1, layout.sidebarBeside, `${layout.size.width}px`);
      if (layout.sidebarBeside) assert.equal(Math.round(sidebar.width), 248);
      for (const link of await page.locator('.nav').getByRole('link').all()) {
        const box = await link.boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= layout.size.width, `${layout.size.width}px: ${await link.textContent()} in view`);
      }
      assert.equal(Math.round((await page.locator('.topbar').boundingBox()).height), 64);
      await nav('Settings').click();
      await page.getByRole('button', { name: '+ Add Provider' }).click();
      assert.equal(await columnCount(page.locator('.form-grid')), layout.form, `${layout.size.width}px`);
      await page.getByRole('button', { name: 'Cancel' }).click();
    }
    await page.setViewportSize(WIDE);
  });

  step('can be worked with the keyboard, with a visible focus', async () => {
    await page.goto(`${BASE_URL}/`);
    await page.locator('.stat-grid').waitFor();
    await page.keyboard.press('Tab');
    const focused = page.locator(':focus');
    await expectText(focused, 'OOverview');
    assert.equal(await css(focused, 'outline-style'), 'solid');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await nav('Conversations').getAttribute('aria-current'), 'page');

    for (const label of ['Display Name', 'Config Directory', 'Color Tag', 'API Key']) {
      await openSettingsForm();
      const field = page.getByLabel(new RegExp(`^${label}`));
      await expectCount(field, 1);
      await page.getByRole('button', { name: 'Cancel' }).click();
    }
  });

  step('reloads to the Overview with a fresh Total Tokens figure and the chosen theme', async () => {
    await setTheme('light');
    await page.goto(`${BASE_URL}/`);
    assert.equal(await until(currentTheme, (t) => t === 'light'), 'light');
    // Without a choice the system's preference rules, also as it changes.
    await page.evaluate(() => window.localStorage.clear());
    await page.emulateMedia({ colorScheme: 'light' });
    await page.goto(`${BASE_URL}/`);
    assert.equal(await until(currentTheme, (t) => t === 'light'), 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await until(currentTheme, (t) => t === 'dark'), 'dark');
    await page.goto(`${BASE_URL}/`);
    const status = (await api('GET', '/api/status')).body;
    assert.equal(status.total_tokens, 1300 + 50 + 220);
    await expectText(stat('Total Tokens'), '1.6K');
    assert.equal(await currentTheme(), 'dark');
    assert.equal(await nav('Overview').getAttribute('aria-current'), 'page');
  });

  step('opens with empty lists and loads nothing when the status request fails', async () => {
    const listRequests = [];
    const watch = (req) => {
      if (/\/api\/(providers|conversations|handoffs)$/.test(req.url())) listRequests.push(req.url());
    };
    page.on('request', watch);
    await page.route('**/api/status', (route) => route.abort());
    await page.goto(`${BASE_URL}/`);
    await expectText(page.locator('.empty-card p'), 'No providers configured yet.');
    await expectText(stat('Providers'), '0');
    await page.waitForTimeout(300);
    page.off('request', watch);
    await page.unroute('**/api/status');
    assert.deepEqual(listRequests, []);
    await page.goto(`${BASE_URL}/`);
    await expectText(stat('Providers'), '2');
  });

  step('falls back to fixed texts when a refusal carries no error, and reloads after a refused delete', async () => {
    const refusals = [
      { route: '**/api/providers/*/sync', answer: (r) => r.abort(), expected: 'Sync failed' },
      {
        route: '**/api/providers/*/sync',
        answer: (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{}' }),
        expected: 'Sync failed',
      },
    ];
    await nav('Settings').click();
    const sync = () => settingsRow('Codex CLI').getByRole('button', { name: 'Sync' }).click();
    for (const refusal of refusals) {
      await page.route(refusal.route, refusal.answer);
      await sync();
      await expectText(syncStatus(), refusal.expected);
      await page.unroute(refusal.route);
      // A successful sync in between, so the next refusal starts from another text.
      await sync();
      await expectText(syncStatus(), 'Synced codex: 0 new conversations, 0 updated');
    }

    await page.route('**/api/providers', (route) =>
      route.request().method() === 'POST'
        ? route.fulfill({ status: 500, contentType: 'text/plain', body: 'upstream broke' })
        : route.continue(),
    );
    await page.getByRole('button', { name: '+ Add Provider' }).click();
    await page.getByLabel('Display Name').fill('Refused');
    await page.getByRole('button', { name: 'Save Provider' }).click();
    await expectText(page.locator('.form-error'), 'Failed to add provider');
    await page.unroute('**/api/providers');
    await page.getByRole('button', { name: 'Cancel' }).click();

    let reloaded = false;
    await page.route('**/api/providers/*', (route) =>
      route.request().method() === 'DELETE'
        ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"database is locked"}' })
        : route.continue(),
    );
    const watch = (req) => {
      if (req.url().endsWith('/api/providers') && req.method() === 'GET') reloaded = true;
    };
    page.on('request', watch);
    page.once('dialog', (dialog) => dialog.accept());
    await settingsRow('Codex CLI').getByRole('button', { name: 'Delete' }).click();
    assert.equal(await until(() => reloaded, Boolean), true);
    page.off('request', watch);
    await page.unroute('**/api/providers/*');
    await expectCount(settingsRow('Codex CLI'), 1);
    await expectCount(page.locator('.load-error'), 0);
  });

  step('finds sessions by their words from the header, by keyboard alone', async () => {
    await page.setViewportSize(WIDE);
    await nav('Overview').click();
    const field = page.locator('.search-field');
    const hits = page.locator('.search-hit');
    const focusedClass = () => page.evaluate(() => document.activeElement?.className ?? '');
    const searches = [];
    const countSearch = (req) => {
      if (req.url().includes('/api/search?')) searches.push(req.url());
    };
    page.on('request', countSearch);

    // "/" from anywhere outside a field focuses the search; typing shows results.
    await page.locator('.stat-grid').click();
    await page.keyboard.press('/');
    assert.equal(await until(focusedClass, (c) => c === 'search-field'), 'search-field');
    await page.keyboard.type('rounding');
    await expectText(topTitle(), 'Search: rounding');
    assert.equal(new URL(page.url()).hash, '#/search?q=rounding');
    assert.equal(await page.title(), 'Search: rounding · Tessera');
    await until(() => hits.count(), (n) => n >= 2);
    page.off('request', countSearch);
    // Debounced: fewer requests than keystrokes.
    assert.ok(searches.length < 'rounding'.length, `${searches.length} requests`);
    for (const title of await texts(hits.locator('.row-title'))) assert.match(title, /checkout rounding/);
    const marks = await texts(hits.locator('mark'));
    assert.ok(marks.length >= 2);
    for (const mark of marks) assert.match(mark, /^rounding$/i);
    await expectText(page.locator('.search-summary'), /^\d+ match/);

    // The role filter keeps the assistant's message only.
    await page.getByLabel('Role').selectOption('assistant');
    await expectCount(hits, 1);
    await expectText(hits.first().locator('.muted').first(), /assistant/);
    await page.getByRole('button', { name: 'Clear filters' }).click();
    await until(() => hits.count(), (n) => n >= 2);

    // Nothing found names what was searched.
    await field.fill('zzzqqq');
    await expectText(page.locator('.search-empty'), 'Nothing found for “zzzqqq”.');

    // Down reaches the first result, Enter opens the conversation at that
    // message, scrolled into view and marked.
    await field.fill('calculation');
    await expectCount(hits, 1);
    await field.press('ArrowDown');
    assert.match(await until(focusedClass, (c) => c.includes('search-hit')), /search-hit/);
    await page.keyboard.press('Enter');
    const focused = page.locator('.message.message-focus');
    await expectCount(focused, 1);
    // Opened through the address that names the message.
    const shownAt = new URL(page.url()).hash;
    assert.match(shownAt, /^#\/conversations\/[^/]+\/m\/[^/]+$/);
    assert.equal(shownAt.split('/').at(-1), await focused.getAttribute('data-message-id'));
    await expectText(focused.locator('.message-content'), seeded.shop.assistant);
    // Focus follows once the view has scrolled to the message.
    assert.match(await until(focusedClass, (c) => /message-focus/.test(c)), /message-focus/);
    const box = await focused.boundingBox();
    assert.ok(box && box.y < WIDE.height && box.y + box.height > 0, 'the message is in view');

    // At 500 px the field stays usable and nothing runs off the side.
    await page.setViewportSize(NARROW);
    await page.keyboard.press('/');
    assert.equal(await until(focusedClass, (c) => c === 'search-field'), 'search-field');
    await page.keyboard.type('watering');
    await until(() => hits.count(), (n) => n >= 1);
    await expectText(hits.first().locator('.row-title'), /watering/);
    const fieldBox = await field.boundingBox();
    assert.ok(fieldBox && fieldBox.x + fieldBox.width <= NARROW.width && fieldBox.width >= 100);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await shoot('search');
    // Escape empties the field and returns to the screen it was on.
    await page.keyboard.press('Escape');
    assert.equal(await field.inputValue(), '');
    await page.getByRole('button', { name: 'Generate Handoff' }).waitFor();
    await page.setViewportSize(WIDE);

    // A snippet is text: markup in a log shows as typed, only the markers mark.
    await page.route('**/api/search?*', (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({
          total: 1,
          hits: [
            {
              conversation_id: 'x',
              conversation_title: 'Injected',
              repo: '/r',
              provider_id: 'p',
              message_id: '1',
              role: 'user',
              timestamp: '2025-01-01T00:00:00Z',
              snippet: '<img src=x onerror="window.injected=1"> \uE000found\uE001 here',
              score: 1,
            },
          ],
        }),
      }),
    );
    await field.fill('anything');
    await expectCount(hits, 1);
    await expectText(hits.locator('mark'), 'found');
    await expectCount(hits.locator('img'), 0);
    await expectText(hits.locator('.snippet'), '<img src=x onerror="window.injected=1"> found here');
    await page.unroute('**/api/search?*');
    await field.fill('');
  });

  step('deletes the provider of an open conversation; its address then says it is gone', async () => {
    await nav('Conversations').click();
    await page.locator('.conversation-row', { hasText: 'login form' }).click();
    await page.getByRole('button', { name: 'Generate Handoff' }).waitFor();
    await nav('Settings').click();
    page.once('dialog', (dialog) => dialog.accept());
    await settingsRow('Claude Work').getByRole('button', { name: 'Delete' }).click();
    // The result stays in view on Settings.
    await expectText(page.locator('.delete-status'), 'Deleted Claude Work and 1 conversation');
    assert.equal(await nav('Settings').getAttribute('aria-current'), 'page');
    // Its address now says the conversation is gone.
    await page.goBack();
    await expectText(page.locator('.load-error'), 'Could not load the conversation: Conversation not found');
    await nav('Conversations').click();
    await expectCount(page.locator('.conversation-row', { hasText: 'login form' }), 0);
    await expectText(topTitle(), 'Conversations');
    // Its messages are gone from search too.
    await page.locator('.search-field').fill('keystroke');
    await expectText(page.locator('.search-empty'), 'Nothing found for “keystroke”.');
    await page.locator('.search-field').fill('');
  });

  step('gives every screen an address that survives a reload, with Back and Forward', async () => {
    await page.setViewportSize(WIDE);
    const [conversation] = (await api('GET', '/api/conversations')).body;
    const [handoff] = (await api('GET', '/api/handoffs')).body;
    const screens = [
      ['#/', 'Overview', '.stat-grid'],
      ['#/conversations', 'Conversations', '.conversation-row'],
      [`#/conversations/${conversation.id}`, conversation.title, '.message'],
      ['#/handoffs', 'Handoffs', '.handoff-row'],
      [`#/handoffs/${handoff.id}`, `Handoff #${String(handoff.id).slice(0, 8)}`, '.handoff-document'],
      ['#/settings', 'Settings', '.settings-row'],
      ['#/search?q=rounding', 'Search: rounding', '.search-hit'],
    ];
    for (const [hash, title, marker] of screens) {
      await page.goto(`${BASE_URL}/${hash}`);
      await page.reload();
      await page.locator(marker).first().waitFor();
      await expectText(topTitle(), title);
      assert.equal(await page.title(), `${title} · Tessera`, hash);
      assert.equal(new URL(page.url()).hash, hash === '#/' ? '#/' : hash);
    }
    // The field follows the address: empty elsewhere, the query again on Forward.
    const field = page.locator('.search-field');
    assert.equal(await field.inputValue(), 'rounding');
    await page.goBack();
    await page.locator('.settings-row').first().waitFor();
    assert.equal(await until(() => field.inputValue(), (v) => v === ''), '');
    await page.goForward();
    await page.locator('.search-hit').first().waitFor();
    assert.equal(await field.inputValue(), 'rounding');

    await page.goto(`${BASE_URL}/#/`);
    await page.locator('.stat-grid').waitFor();
    await nav('Conversations').click();
    const row = page.locator('.conversation-row', { hasText: 'Fix the checkout rounding' });
    // A row is a link to the conversation's address (it opens in a new tab too).
    const shop = (await api('GET', '/api/conversations')).body.find((c) => c.title.startsWith('Fix the checkout'));
    assert.equal(await row.getAttribute('href'), `#/conversations/${shop.id}`);
    await row.click();
    await page.locator('.message').first().waitFor();
    await page.goBack();
    await page.locator('.conversation-row').first().waitFor();
    assert.equal(new URL(page.url()).hash, '#/conversations');
    await page.goBack();
    await page.locator('.stat-grid').waitFor();
    await page.goForward();
    await page.goForward();
    await page.locator('.message').first().waitFor();
    assert.match(await topTitle().textContent(), /^Fix the checkout rounding/);
  });

  step('opens a 20,000-message conversation at once, rendered safely, and jumps to the latest', async () => {
    const folder = path.join(root, 'data', 'big', 'projects', 'huge');
    fs.mkdirSync(folder, { recursive: true });
    const at = new Date(Date.now() - HOUR).toISOString();
    const opening = [
      'Run this:',
      '',
      '```sh',
      'echo hi',
      '```',
      '',
      'and <script>window.injected=2</script> <img src=x onerror="window.injected=3"> **bold**',
    ].join('\n');
    const bookkeeping = '<bash-input>ls -la</bash-input>\n<bash-stdout>file-a\nfile-b\nfile-c</bash-stdout>\nListed.';
    const turns = [
      ['user', opening, at],
      ['assistant', bookkeeping, at],
    ];
    for (let i = 2; i < 20_000; i += 1) {
      turns.push([i % 2 ? 'assistant' : 'user', `Message number ${i} of the long session.`, at]);
    }
    fs.writeFileSync(path.join(folder, '9f0c2a4e-1111-4222-8333-444455556666.jsonl'), claudeLog(turns));
    const added = await api('POST', '/api/providers', {
      display_name: 'Long sessions',
      config_dir: path.dirname(folder),
      provider_type: 'claude',
    });
    assert.equal(added.status, 201);
    const big = (await api('GET', '/api/conversations')).body.find((c) => c.message_count === 20_000);
    assert.ok(big, 'the long session is imported whole');

    await page.goto(`${BASE_URL}/#/`);
    await page.locator('.stat-grid').waitFor();
    const started = Date.now();
    await page.goto(`${BASE_URL}/#/conversations/${encodeURIComponent(big.id)}`);
    await page.locator('.message').first().waitFor();
    console.log(`# 20,000 messages: first message shown ${Date.now() - started} ms after the address was opened`);
    const rendered = await page.locator('.message').count();
    assert.ok(rendered > 0 && rendered < 60, `${rendered} messages in the page`);
    const nodes = await page.evaluate(() => document.querySelectorAll('*').length);
    assert.ok(nodes < 3000, `${nodes} elements in the page`);
    console.log(`# 20,000 messages: ${rendered} in the page, ${nodes} elements`);
    // Opens at the top, header in view.
    assert.equal(await page.evaluate(() => window.scrollY), 0);

    const first = page.locator('.message').first();
    // Markdown is rendered; markup from the log is only ever text.
    await expectText(first.locator('.code-block pre'), 'echo hi');
    assert.match(await css(first.locator('.code-block pre'), 'font-family'), /Cascadia Mono/);
    await expectText(first.locator('strong'), 'bold');
    await expectCount(page.locator('.message img, .message script'), 0);
    assert.match(await first.locator('.message-content').textContent(), /<script>window\.injected=2<\/script> <img src=x onerror="window\.injected=3">/);
    assert.equal(await page.evaluate(() => window.injected), undefined);
    await first.getByRole('button', { name: 'Copy code' }).click();
    await expectText(first.locator('.code-head button'), 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'echo hi');

    // Bookkeeping tags: a short muted line, or folded when longer.
    const second = page.locator('.message').nth(1);
    await expectText(second.locator('p.bookkeeping'), 'bash-input ls -la');
    await expectText(second.locator('details.bookkeeping summary'), 'bash-stdout 3 lines');
    assert.equal(await second.locator('details.bookkeeping').getAttribute('open'), null);
    assert.doesNotMatch(await second.locator('.message-content').textContent(), /<bash-/);
    assert.ok(parseFloat(await css(second.locator('p.bookkeeping'), 'font-size')) < 14);

    // Scrolling: each step moves a screen and a half and waits for two frames;
    // the figure is printed, not asserted (speed belongs in benchmarks).
    const scrolled = await page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const steps = 100;
      const started = performance.now();
      for (let i = 0; i < steps; i += 1) {
        window.scrollBy(0, 1200);
        await frame();
        await frame();
      }
      return {
        perStep: (performance.now() - started) / steps,
        rows: document.querySelectorAll('.message').length,
      };
    });
    console.log(`# 20,000 messages: ${scrolled.perStep.toFixed(1)} ms per scroll step of 1200 px, ${scrolled.rows} in the page`);
    assert.ok(scrolled.rows < 60);

    await page.locator('.conversation-head').getByRole('button', { name: 'Jump to latest' }).click();
    const last = page.locator('.message', { hasText: 'Message number 19999 of the long session.' });
    await expectCount(last, 1);
    await until(async () => {
      const box = await last.boundingBox();
      return box && box.y + box.height <= WIDE.height + 1 && box.y >= 0;
    }, Boolean);
    const box = await last.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= WIDE.height + 1, 'the latest message is in view');
    await expectCount(page.locator('.jump-latest'), 0);
    assert.ok((await page.locator('.message').count()) < 60);
    for (const size of [WIDE, NARROW]) {
      await page.setViewportSize(size);
      for (const theme of ['dark', 'light']) {
        await setTheme(theme);
        await shoot('conversation-long-end', false);
      }
    }
    // A reload opens at the top again, not where the page was left.
    await page.reload();
    await page.locator('.code-block').waitFor();
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    for (const size of [WIDE, NARROW]) {
      await page.setViewportSize(size);
      for (const theme of ['dark', 'light']) {
        await setTheme(theme);
        await shoot('conversation-long-top', false);
      }
    }
    await page.setViewportSize(WIDE);
    await setTheme('dark');
  });

  step('renames and re-points a provider in place, refusing a missing folder', async () => {
    await nav('Settings').click();
    const row = settingsRow('Long sessions');
    await row.getByRole('button', { name: 'Edit' }).click();
    const form = page.locator('.edit-form');
    await form.getByLabel('Name').fill('Long sessions (renamed)');
    const missing = path.join(root, 'not-there');
    await form.getByLabel('Folder').fill(missing);
    await form.getByRole('button', { name: 'Save' }).click();
    await expectText(form.locator('.form-error'), `Config directory does not exist: ${missing}`);
    // One level up: the same session is found again, so nothing new comes in.
    const otherFolder = path.join(root, 'data', 'big');
    await form.getByLabel('Folder').fill(otherFolder);
    await form.getByRole('button', { name: 'Save' }).click();
    await expectCount(page.locator('.edit-form'), 0);
    const renamed = settingsRow('Long sessions (renamed)');
    await expectText(renamed.locator('.folder-line'), `\u{1F4C2} ${otherFolder}`);
    const stored = (await api('GET', '/api/providers')).body.find(
      (s) => s.provider.display_name === 'Long sessions (renamed)',
    ).provider;
    assert.equal(stored.config_dir, otherFolder);
    assert.equal(stored.provider_type, 'claude');
    // A new folder is read at once.
    await expectText(syncStatus(), 'Synced claude: 0 new conversations, 0 updated');
  });

  step('shows a long import progressing, with its form disabled, and one provider for a double click', async () => {
    await nav('Settings').click();
    await page.getByRole('button', { name: '+ Add Provider' }).click();
    await fillProvider('Bulk', seeded.bulkFolder);
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let posts = 0;
    await page.route('**/api/providers', async (route) => {
      if (route.request().method() === 'POST') {
        posts += 1;
        await held;
      }
      await route.continue();
    });
    const save = page.getByRole('button', { name: /Save Provider|Importing/ });
    await save.dblclick();
    // While the add runs the whole form is disabled.
    await expectText(save, 'Importing…');
    assert.equal(await page.getByLabel('Display Name').isDisabled(), true);
    assert.equal(await save.isDisabled(), true);
    // Meanwhile the row shows files done of total: the first bar drawn is
    // caught by the page itself, however short the import turns out.
    const firstBar = page.evaluate(
      () =>
        new Promise((resolve) => {
          const look = () => {
            const bar = document.querySelector('.settings-row .import-progress');
            if (!bar) return false;
            resolve({ max: bar.querySelector('progress').max, text: bar.querySelector('span').textContent });
            return true;
          };
          if (look()) return;
          const observer = new MutationObserver(() => look() && observer.disconnect());
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        }),
    );
    release();
    const bar = await firstBar;
    assert.equal(bar.max, 400);
    assert.match(bar.text, /^Importing \d+ of 400 files$/);
    await expectCount(page.locator('.provider-form'), 0);
    await expectCount(settingsRow('Bulk').locator('.import-progress'), 0);
    await page.unroute('**/api/providers');
    assert.equal(posts, 1, 'a double click asks once');
    const bulk = (await api('GET', '/api/providers')).body.filter((s) => s.provider.display_name === 'Bulk');
    assert.equal(bulk.length, 1);
    assert.equal(bulk[0].chat_count, 400);
    // The same folder again is refused with a sentence.
    await page.getByRole('button', { name: '+ Add Provider' }).click();
    await fillProvider('Bulk again', `${seeded.bulkFolder}/`);
    await page.getByRole('button', { name: 'Save Provider' }).click();
    await expectText(page.locator('.form-error'), /^Another provider already reads this folder: /);
    await page.getByRole('button', { name: 'Cancel' }).click();
  });

  step('grows an open conversation as its agent writes, with the totals right', async () => {
    await nav('Settings').click();
    await page.getByRole('button', { name: '+ Add Provider' }).click();
    await fillProvider('Live Notes', seeded.liveFolder);
    await page.getByRole('button', { name: 'Save Provider' }).click();
    await expectCount(settingsRow('Live Notes'), 1);
    await nav('Conversations').click();
    await page.locator('.conversation-row', { hasText: 'Start the live notes session.' }).click();
    await page.getByRole('button', { name: 'Generate Handoff' }).waitFor();
    const messages = page.locator('.message');
    await expectCount(messages, 1);
    const before = (await api('GET', '/api/status')).body.total_tokens;
    seeded.appendLive('Written while the page was open.');
    await expectCount(messages, 2);
    await expectText(messages.nth(1).locator('.message-content'), 'Written while the page was open.');
    await expectText(page.locator('.conversation-head p'), /^2 messages/);
    const after = (await api('GET', '/api/status')).body.total_tokens;
    assert.ok(after > before, 'the new message counts in the totals');
    await nav('Overview').click();
    await expectText(stat('Total Tokens'), formatTokens(after));
  });

  it('raised no script errors', () => {
    assert.deepEqual(pageErrors, []);
  });
});
