// Pure logic behind the dashboard's addresses and its reading of messages:
// routes, bookkeeping tags, folding and ordering by time.
// Run with `node --test tests/browser/reading.test.mjs`.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { newestFirst } from '../../dashboard/src/format.js';
import { foldText, lineCount, splitBookkeeping } from '../../dashboard/src/messageParts.js';
import { parseRoute, routeHash, screenTitle } from '../../dashboard/src/routes.js';

describe('routes', () => {
  it('reads every address and writes it back the same', () => {
    const cases = [
      ['', { screen: 'overview' }, '#/'],
      ['#/', { screen: 'overview' }, '#/'],
      ['#/conversations', { screen: 'conversations', providerId: '' }, '#/conversations'],
      ['#/conversations?provider=p%201', { screen: 'conversations', providerId: 'p 1' }, null],
      ['#/conversations/abc', { screen: 'conversation', id: 'abc', messageId: '' }, '#/conversations/abc'],
      ['#/conversations/a%2Fb/m/42', { screen: 'conversation', id: 'a/b', messageId: '42' }, null],
      ['#/handoffs', { screen: 'handoffs' }, '#/handoffs'],
      ['#/handoffs/7', { screen: 'handoff', id: '7' }, '#/handoffs/7'],
      ['#/settings', { screen: 'settings' }, '#/settings'],
      ['#/search?q=a%26b%20c', { screen: 'search', query: 'a&b c' }, null],
      ['#/search', { screen: 'search', query: '' }, null],
    ];
    for (const [hash, route, written] of cases) {
      assert.deepEqual(parseRoute(hash), route, hash);
      if (written) assert.equal(routeHash(route), written, hash);
      assert.deepEqual(parseRoute(routeHash(route)), route, `round trip of ${hash}`);
    }
  });

  it('reads unknown or malformed addresses as the overview', () => {
    for (const hash of ['#/nowhere', '#/settings/x', '#/conversations/a/x/1', '#/conversations/a/m',
      '#/handoffs/1/2', '#/conversations/%E0%A4%A', '#/conversations//m/1']) {
      assert.deepEqual(parseRoute(hash), { screen: 'overview' }, hash);
    }
  });

  it('titles each screen, naming what it shows when it can', () => {
    assert.equal(screenTitle({ screen: 'overview' }), 'Overview');
    assert.equal(screenTitle({ screen: 'settings' }), 'Settings');
    assert.equal(screenTitle({ screen: 'conversation', id: 'x' }, 'Fix it'), 'Fix it');
    assert.equal(screenTitle({ screen: 'conversation', id: 'x' }), 'Conversation');
    assert.equal(screenTitle({ screen: 'search', query: 'tax' }), 'Search: tax');
    assert.equal(screenTitle({ screen: 'search', query: '' }), 'Search');
  });
});

describe('splitBookkeeping', () => {
  it('separates hyphenated tags from prose and leaves other markup as text', () => {
    const content =
      'before\n<bash-input>ls -la</bash-input>\n<bash-stdout>a\nb</bash-stdout>' +
      ' <b>bold</b> <img src=x onerror=alert(1)>\n<system-reminder note="x">\n  keep going\n</system-reminder>';
    assert.deepEqual(splitBookkeeping(content), [
      { kind: 'text', text: 'before\n' },
      { kind: 'tag', name: 'bash-input', body: 'ls -la' },
      { kind: 'tag', name: 'bash-stdout', body: 'a\nb' },
      { kind: 'text', text: ' <b>bold</b> <img src=x onerror=alert(1)>\n' },
      { kind: 'tag', name: 'system-reminder', body: 'keep going' },
    ]);
  });

  it('keeps unclosed or mismatched tags as text', () => {
    for (const content of ['<bash-input>ls', '<bash-input>ls</bash-stdout>', '', 'plain']) {
      assert.deepEqual(splitBookkeeping(content), [{ kind: 'text', text: content }], content);
    }
  });
});

describe('foldText', () => {
  it('shows short texts whole and cuts long ones at a line end', () => {
    assert.deepEqual(foldText('a\nb\nc', 3, 100), { shown: 'a\nb\nc', folded: false });
    assert.deepEqual(foldText('a\nb\nc\nd', 3, 100), { shown: 'a\nb\nc', folded: true });
    // Only trailing blank lines beyond the limit: nothing is hidden.
    assert.deepEqual(foldText('a\nb\nc\n\n\n', 3, 100), { shown: 'a\nb\nc\n\n\n', folded: false });
    const long = `${'x'.repeat(80)}\n${'y'.repeat(80)}`;
    assert.deepEqual(foldText(long, 30, 100), { shown: 'x'.repeat(80), folded: true });
    // One long line is cut at the character limit.
    assert.deepEqual(foldText('z'.repeat(250), 30, 100), { shown: 'z'.repeat(100), folded: true });
    assert.equal(lineCount('a\nb\n'), 3);
    assert.equal(lineCount(''), 1);
  });
});

describe('newestFirst', () => {
  it('orders by instant across offsets and puts unreadable times last in their order', () => {
    const items = [
      { id: 'zero', at: '0001-01-01 00:00:00 +0000 UTC' },
      { id: 'old', at: '2025-01-01T00:00:00Z' },
      { id: 'bad', at: 'yesterday' },
      { id: 'new', at: '2025-01-02T05:00:00+05:30' },
      { id: 'none', at: null },
      { id: 'newest', at: '2025-01-02 00:00:00 +0000 UTC' },
      { id: 'tie', at: '2025-01-01T00:00:00Z' },
    ];
    assert.deepEqual(
      newestFirst(items, (item) => item.at).map((item) => item.id),
      ['newest', 'new', 'old', 'tie', 'zero', 'bad', 'none'],
    );
  });
});
