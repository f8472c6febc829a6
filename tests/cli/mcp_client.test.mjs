// `tessera mcp` through the official MCP TypeScript SDK client: the
// handshake, the tool list, each tool called well and badly, a request larger
// than a pipe buffer, and a client that goes away in the middle of an answer.
// The store is made by the real importers: the service imports the fixture
// rollouts when the provider is added, then stops.
//
// Run with `node --test tests/cli/mcp_client.test.mjs`, TESSERA_BINARY naming
// the executable; TESSERA_MCP_TRANSCRIPT, when set, names a file that
// receives every message of the SDK session.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ListResourcesResultSchema } from '@modelcontextprotocol/sdk/types.js';

const binary = process.env.TESSERA_BINARY;
assert.ok(binary, 'TESSERA_BINARY names the tessera executable');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tessera-mcp-'));
const home = path.join(root, 'home');
const data = path.join(root, 'data');
const alpha = path.join(root, 'work', 'alpha');
const dbPath = path.join(data, 'tessera.db');
const threads = {
  older: '019fc8be-0000-7ca3-9e29-00000000000a',
  newer: '019fc8be-0000-7ca3-9e29-00000000000b',
};
const older = `codex-${threads.older}`;
const newer = `codex-${threads.newer}`;
const longReply = 'The stripes parser reads every stripe. '.repeat(200);

function rollout(thread, cwd, hour, user, reply) {
  const at = (s) => `2026-08-03T${hour}:00:0${s}Z`;
  return [
    { timestamp: at(0), type: 'session_meta', payload: { id: thread, timestamp: at(0), cwd, originator: 'codex_cli_rs', cli_version: '0.150.0', source: 'cli' } },
    { timestamp: at(1), type: 'event_msg', payload: { type: 'user_message', message: user } },
    { timestamp: at(5), type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: reply }] } },
  ].map((line) => JSON.stringify(line) + '\n').join('');
}

async function http(method, target, body) {
  const answer = await fetch(`http://127.0.0.1:3000${target}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: answer.status, json: await answer.json() };
}

// Fixture rollouts, imported by the service into data/tessera.db.
async function makeStore() {
  const sessions = path.join(home, '.codex', 'sessions', '2026', '08', '03');
  fs.mkdirSync(sessions, { recursive: true });
  fs.mkdirSync(alpha, { recursive: true });
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(sessions, `rollout-2026-08-03T10-00-00-${threads.older}.jsonl`),
    rollout(threads.older, alpha, '10', 'Add the zebra parser to alpha', longReply));
  fs.writeFileSync(path.join(sessions, `rollout-2026-08-03T11-00-00-${threads.newer}.jsonl`),
    rollout(threads.newer, alpha, '11', 'Fix the flaky login test in alpha', 'The login test now waits on the event.'));
  const service = spawn(binary, [], { cwd: data, env: { ...process.env, HOME: home }, stdio: 'ignore' });
  try {
    let added;
    for (let attempt = 0; attempt < 250 && !added; attempt++) {
      try {
        added = await http('POST', '/api/providers', { display_name: 'Codex', provider_type: 'codex', config_dir: path.join(home, '.codex', 'sessions') });
      } catch {
        await sleep(20);
      }
    }
    assert.equal(added?.status, 201, JSON.stringify(added?.json));
    assert.equal(added.json.import.imported, 2, JSON.stringify(added.json));
  } finally {
    service.kill('SIGKILL');
  }
}

const transcript = [];
let client;
let transport;
let serverLog = '';

function record(direction, message) {
  transcript.push(`${direction} ${JSON.stringify(message)}`);
}

async function connect() {
  transport = new StdioClientTransport({
    command: binary,
    args: ['mcp', '--db', dbPath],
    cwd: alpha,
    env: { HOME: home, PATH: process.env.PATH },
    stderr: 'pipe',
  });
  // Every message both ways goes into the transcript.
  const send = transport.send.bind(transport);
  transport.send = async (message, options) => {
    record('->', message);
    return send(message, options);
  };
  let handler;
  const receive = (message, extra) => {
    record('<-', message);
    handler?.(message, extra);
  };
  Object.defineProperty(transport, 'onmessage', { get: () => (handler ? receive : undefined), set: (h) => { handler = h; } });
  client = new Client({ name: 'tessera-test', version: '1.0.0' });
  await client.connect(transport);
  // Read, so the pipe ends and the process's close is seen.
  transport.stderr.on('data', (chunk) => { serverLog += chunk; });
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

describe('tessera mcp', () => {
  before(async () => {
    await makeStore();
    await connect();
  });
  after(async () => {
    await client?.close();
    assert.doesNotMatch(serverLog, /Warning/, serverLog);
    if (process.env.TESSERA_MCP_TRANSCRIPT) {
      fs.writeFileSync(process.env.TESSERA_MCP_TRANSCRIPT, transcript.join('\n') + '\n');
    }
  });

  it('completes the handshake at the client\'s version and lists four described tools', async () => {
    assert.equal(client.getServerVersion().name, 'tessera');
    assert.ok(client.getServerCapabilities().tools);
    const initialize = transcript.find((line) => line.startsWith('<-') && line.includes('protocolVersion'));
    assert.match(initialize, /"protocolVersion":"2025-11-25"/);
    await client.ping();
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name).sort(), ['get_handoff', 'get_session', 'list_sessions', 'search_sessions']);
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.ok(tool.description.length > 20 && !tool.description.includes('\n'), tool.name);
    }
    assert.deepEqual(tools.find((t) => t.name === 'search_sessions').inputSchema.required, ['query']);
    assert.deepEqual(tools.find((t) => t.name === 'get_session').inputSchema.required, ['id']);
  });

  it('answers each tool', async () => {
    const found = await client.callTool({ name: 'search_sessions', arguments: { query: 'zebra', repo: 'alpha' } });
    assert.ok(!found.isError);
    assert.match(textOf(found), new RegExp(`${older}.*\\n.*\\*\\*zebra\\*\\*`));
    assert.doesNotMatch(textOf(found), new RegExp(newer));

    const listed = await client.callTool({ name: 'list_sessions', arguments: { repo: '.' } });
    assert.ok(!listed.isError);
    const order = textOf(listed).split('\n').filter((l) => l.startsWith('- ')).map((l) => l.slice(2).split(' | ')[0]);
    assert.deepEqual(order, [newer, older]);

    const session = await client.callTool({ name: 'get_session', arguments: { id: older, offset: 1, limit: 1, max_chars: 100 } });
    assert.ok(!session.isError);
    const text = textOf(session);
    assert.match(text, /\[1\] assistant at 2026-08-03T10:00:05Z:\nThe stripes parser/);
    // The message is cut after 100 characters, with what was left out counted.
    const cut = text.match(/:\n(.*)\n\[\.\.\. (\d+) more characters cut\]\n$/);
    assert.ok(cut, text);
    assert.equal(cut[1].length, 100);
    assert.ok(longReply.startsWith(cut[1]));
    assert.ok(Number(cut[2]) > 1000);
    assert.doesNotMatch(text, /\[0\] user/);

    const handoff = await client.callTool({ name: 'get_handoff', arguments: { repo: 'alpha' } });
    assert.ok(!handoff.isError);
    assert.match(textOf(handoff), /flaky login test/);
    assert.match(textOf(handoff), new RegExp(`Handoff \\d+ of ${newer}: \\d+ tokens -> \\d+ tokens`));
    assert.equal(fs.readFileSync(path.join(data, 'handoff_export.md'), 'utf8'),
      textOf(handoff).split('\n---\nHandoff ')[0]);
  });

  it('refuses bad calls with a sentence', async () => {
    const cases = [
      ['search_sessions', {}, 'The query argument is required.'],
      ['search_sessions', { query: 'zebra', limit: 500 }, 'The limit argument must be from 1 to 100.'],
      ['list_sessions', { limit: 'ten' }, 'The limit argument must be a whole number.'],
      ['list_sessions', { limit: 1e300 }, 'The limit argument must be a whole number.'],
      ['list_sessions', { limit: 2.5 }, 'The limit argument must be a whole number.'],
      ['list_sessions', { colour: 'red' }, 'list_sessions takes no argument named colour.'],
      ['get_session', { id: 'codex-none' }, 'No conversation has the id codex-none.'],
      ['get_session', { id: older, offset: 9 }, 'The offset 9 is past the last message: the session has 2.'],
      ['get_handoff', { id: older, repo: 'alpha' }, 'Give either id or repo, not both.'],
      ['get_handoff', { repo: 'gamma' }, 'No conversation found in repository gamma.'],
    ];
    for (const [name, args, sentence] of cases) {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, true, `${name} ${JSON.stringify(args)}`);
      assert.equal(textOf(result), sentence);
    }
    await assert.rejects(client.callTool({ name: 'drop_tables', arguments: {} }), /There is no tool named drop_tables/);
    await assert.rejects(client.request({ method: 'resources/list' }, ListResourcesResultSchema),
      (error) => error.code === -32601);
  });

  it('reads a request larger than a pipe buffer', async () => {
    const id = 'x'.repeat(200 * 1024);
    const result = await client.callTool({ name: 'get_session', arguments: { id } });
    assert.equal(result.isError, true);
    assert.equal(textOf(result), `No conversation has the id ${id}.`);
  });
});

describe('tessera mcp without the SDK', () => {
  after(() => fs.rmSync(root, { recursive: true, force: true }));

  it('ends cleanly when the client closes mid-answer', async () => {
    const server = spawn(binary, ['mcp', '--db', dbPath], { env: { HOME: home }, stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    server.stderr.on('data', (chunk) => { stderr += chunk; });
    const big = 'y'.repeat(512 * 1024);
    let requests = '';
    for (let id = 1; id <= 40; id++) {
      requests += JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'get_session', arguments: { id: big } } }) + '\n';
    }
    server.stdin.on('error', () => {});
    server.stdin.write(requests);
    // The first bytes of the first answer arrive; then the client is gone.
    await new Promise((resolve) => server.stdout.once('data', resolve));
    server.stdout.destroy();
    const [code, signal] = await new Promise((resolve) => server.on('exit', (c, s) => resolve([c, s])));
    assert.equal(signal, null, stderr);
    assert.equal(code, 0, stderr);
  });

  it('answers JSON-RPC errors and stays up', async () => {
    const server = spawn(binary, ['mcp', '--db', dbPath], { env: { HOME: home }, stdio: ['pipe', 'pipe', 'ignore'] });
    let out = '';
    server.stdout.on('data', (chunk) => { out += chunk; });
    server.stdin.end([
      'not json',
      JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }),
      JSON.stringify({ jsonrpc: '2.0', id: 'a', method: 'initialize', params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 't', version: '1' } } }),
      JSON.stringify({ jsonrpc: '2.0', id: 'b', method: 'initialize', params: { protocolVersion: '1999-01-01' } }),
      JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'nothing/here' }),
      JSON.stringify({ jsonrpc: '2.0', id: 8, method: 'ping' }),
    ].join('\n') + '\n');
    const code = await new Promise((resolve) => server.on('exit', resolve));
    assert.equal(code, 0);
    const answers = out.trim().split('\n').map((line) => JSON.parse(line));
    assert.equal(answers.length, 5);
    assert.deepEqual([answers[0].id, answers[0].error.code], [null, -32700]);
    assert.equal(answers[1].result.protocolVersion, '2024-11-05');
    assert.equal(answers[2].result.protocolVersion, '2025-11-25');
    assert.deepEqual([answers[3].id, answers[3].error.code], [7, -32601]);
    assert.deepEqual(answers[4], { jsonrpc: '2.0', id: 8, result: {} });
  });
});
