// Display formats of the dashboard: token figures, ages and handoff labels.
// Run with `node --test tests/browser/format.test.mjs`.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  compressionLabel,
  formatTokens,
  handoffHeading,
  parseInstant,
  timeAgo,
} from '../../dashboard/src/format.js';

const MINUTE = 60 * 1000;

describe('formatTokens', () => {
  const cases = [
    [0, '0'],
    [999, '999'],
    [1000, '1.0K'],
    [1234, '1.2K'],
    [1500, '1.5K'],
    [999_949, '999.9K'],
    [999_950, '1.0M'],
    [2_500_000, '2.5M'],
    [41_211_600, '41.2M'],
    [2_500_000_000, '2.5B'],
    [3_000_000_000_000, '3000.0B'],
    [undefined, '0'],
    [null, '0'],
  ];
  for (const [input, expected] of cases) {
    it(`${input} -> ${expected}`, () => assert.equal(formatTokens(input), expected));
  }
});

describe('parseInstant reads every form the service hands out', () => {
  const base = Date.UTC(2025, 0, 15, 10, 30, 0);
  const cases = [
    ['2025-01-15 10:30:00.123 +0000 UTC', base + 123],
    ['2025-01-15 10:30:00 +0000 UTC', base],
    ['2025-01-15 10:30:00', base],
    ['2025-01-15T10:30:00.123Z', base + 123],
    ['2025-01-15T10:30:00.123456789Z', base + 123],
    ['2025-03-02 14:05:09.5 +0100 CET', Date.UTC(2025, 2, 2, 13, 5, 9, 500)],
    ['2025-03-02T14:05:09.5+01:00', Date.UTC(2025, 2, 2, 13, 5, 9, 500)],
    ['2025-03-02 14:05:09 +0530 +0530', Date.UTC(2025, 2, 2, 8, 35, 9)],
    ['2025-03-02 14:05:09 -0800 PST', Date.UTC(2025, 2, 2, 22, 5, 9)],
    ['2025-03-02T14:05:09-08:00', Date.UTC(2025, 2, 2, 22, 5, 9)],
  ];
  for (const [text, expected] of cases) {
    it(text, () => assert.equal(parseInstant(text), expected));
  }

  it('keeps years below 100 as written', () => {
    const year1 = new Date(parseInstant('0001-01-01 00:00:00 +0000 UTC'));
    assert.equal(year1.getUTCFullYear(), 1);
  });

  for (const bad of ['', 'yesterday', '2025-13-01 10:00:00', '2025-04-31 10:00:00', '2025-01-15']) {
    it(`refuses ${JSON.stringify(bad)}`, () => assert.ok(Number.isNaN(parseInstant(bad))));
  }
});

describe('timeAgo', () => {
  const now = Date.UTC(2025, 0, 15, 12, 0, 0);
  const before = (ms) => new Date(now - ms).toISOString();
  const cases = [
    [null, 'Never'],
    [undefined, 'Never'],
    ['', 'Never'],
    [before(30 * 1000), 'Just now'],
    [before(-5 * MINUTE), 'Just now'],
    [before(MINUTE), '1m ago'],
    [before(59 * MINUTE + 59 * 1000), '59m ago'],
    [before(90 * MINUTE), '1h ago'],
    [before(23 * 60 * MINUTE + 59 * MINUTE), '23h ago'],
    [before(24 * 60 * MINUTE), '1d ago'],
    [before(50 * 60 * MINUTE), '2d ago'],
    // Stored forms of a provider's last message, two hours before `now`.
    ['2025-01-15 10:00:00.123 +0000 UTC', '1h ago'],
    ['2025-01-15 09:59:00 +0000 UTC', '2h ago'],
    ['2025-01-15 10:59:00 +0100 CET', '2h ago'],
    ['2025-01-15 15:29:00 +0530 +0530', '2h ago'],
    ['2025-01-15 10:00:00', '2h ago'],
    // Unreadable text, and the zero instant that stands for an unreadable time.
    ['not a time', 'Unknown'],
    ['0001-01-01 00:00:00 +0000 UTC', 'Unknown'],
    ['0001-01-01T00:00:00Z', 'Unknown'],
  ];
  for (const [input, expected] of cases) {
    it(`${JSON.stringify(input)} -> ${expected}`, () => assert.equal(timeAgo(input, now), expected));
  }
});

describe('handoff labels', () => {
  it('heads a handoff with the first eight characters of its id', () => {
    assert.equal(handoffHeading(123456789), 'Handoff #12345678');
    assert.equal(handoffHeading(42), 'Handoff #42');
  });

  it('writes the ratio as a percentage with one decimal', () => {
    assert.equal(compressionLabel(0.4567), '45.7% compressed');
    assert.equal(compressionLabel(1), '100.0% compressed');
    assert.equal(compressionLabel(0), '0.0% compressed');
    assert.equal(compressionLabel(-0.238), '23.8% expanded');
  });
});
