// Display formats of the dashboard. Kept free of React so Node can check them.

const MS_PER_MINUTE = 60 * 1000;
const TOKENS_PER_K = 1000;

// Both text forms of an instant that the service hands out:
//   RFC 3339          2025-03-02T14:05:09.5+01:00, 2025-01-15T10:30:00.123Z
//   the stored form   2025-03-02 14:05:09.5 +0100 CET, ... +0530 +0530,
//                     and the bare row default 2025-01-15 10:30:00 (UTC).
// The browser's own parser reads none of the stored forms reliably, so the
// dashboard reads them itself.
const INSTANT_PATTERN =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?\s*(?:([Zz])|([+-])(\d{2}):?(\d{2}))?(?:\s+[A-Za-z0-9+\-_/]{1,32})?$/;

function utcMilliseconds(year, month, day, hour, minute, second, millis) {
  const date = new Date(0);
  // setUTCFullYear, unlike Date.UTC, takes years below 100 literally.
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, millis);
  return date.getTime();
}

// The service stores 0001-01-01 00:00:00 UTC for a time it could not read.
const ZERO_INSTANT_MS = utcMilliseconds(1, 1, 1, 0, 0, 0, 0);

// parseInstant returns milliseconds since the epoch, or NaN for a text that
// is not one of the forms above or names an impossible date or time.
export function parseInstant(text) {
  const match = INSTANT_PATTERN.exec(String(text).trim());
  if (!match) return NaN;
  const [, y, mo, d, h, mi, s, fraction, zulu, sign, offH, offM] = match;
  const [year, month, day] = [Number(y), Number(mo), Number(d)];
  const [hour, minute, second] = [Number(h), Number(mi), Number(s)];
  if (month < 1 || month > 12 || day < 1 || day > 31) return NaN;
  if (hour > 23 || minute > 59 || second > 59) return NaN;
  const millis = fraction ? Math.floor(Number(`0.${fraction}`) * 1000) : 0;
  const local = utcMilliseconds(year, month, day, hour, minute, second, millis);
  const probe = new Date(local);
  if (probe.getUTCDate() !== day) return NaN; // 31 April and the like
  if (zulu || !sign) return local;
  if (Number(offM) > 59) return NaN;
  const offsetMinutes = Number(offH) * 60 + Number(offM);
  return local - (sign === '-' ? -1 : 1) * offsetMinutes * MS_PER_MINUTE;
}

const FIGURE_UNITS = ['K', 'M', 'B'];

// formatTokens: 999 -> "999", 1234 -> "1.2K", 41211600 -> "41.2M",
// 2.5e9 -> "2.5B"; a figure that would round to 1000.0 of a unit takes the
// next one. An absent figure counts as 0.
export function formatTokens(n) {
  const value = Number(n ?? 0);
  if (!Number.isFinite(value)) return '0';
  if (value < TOKENS_PER_K) return String(value);
  let scaled = value / TOKENS_PER_K;
  let unit = 0;
  while (unit < FIGURE_UNITS.length - 1 && Number(scaled.toFixed(1)) >= TOKENS_PER_K) {
    scaled /= TOKENS_PER_K;
    unit += 1;
  }
  return `${scaled.toFixed(1)}${FIGURE_UNITS[unit]}`;
}

// exactTime: the instant in the reader's own locale and time zone, for the
// hover text of an age; '' when there is no readable time.
export function exactTime(time) {
  if (time === null || time === undefined || time === '') return '';
  const then = parseInstant(time);
  if (Number.isNaN(then) || then === ZERO_INSTANT_MS) return '';
  return new Date(then).toLocaleString();
}

// timeAgo: "Never" when there is no time at all, "Unknown" when there is a
// text that names no readable time (including the zero instant the service
// uses for unreadable times); otherwise the age in whole minutes, hours or
// days.
export function timeAgo(time, now = Date.now()) {
  if (time === null || time === undefined || time === '') return 'Never';
  const then = parseInstant(time);
  if (Number.isNaN(then) || then === ZERO_INSTANT_MS) return 'Unknown';
  const minutes = Math.floor((now - then) / MS_PER_MINUTE);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

// newestFirst: a copy of `items`, newest first by the time `timeOf` gives
// each; items whose time is missing or unreadable (the zero instant
// included) go last, in the order they came. Equal times keep their order.
export function newestFirst(items, timeOf) {
  const keyed = items.map((item, index) => {
    const at = parseInstant(timeOf(item) ?? '');
    return { item, index, at: Number.isNaN(at) || at === ZERO_INSTANT_MS ? null : at };
  });
  keyed.sort((a, b) => {
    if (a.at === null || b.at === null) {
      if (a.at === b.at) return a.index - b.index;
      return a.at === null ? 1 : -1;
    }
    return b.at - a.at || a.index - b.index;
  });
  return keyed.map((entry) => entry.item);
}

export function handoffHeading(id) {
  return `Handoff #${String(id).slice(0, 8)}`;
}

// compressionLabel: the handoff's size against its chat. A handoff longer
// than the chat (a short chat handed over whole with its framing) has a
// negative ratio: it is "expanded", not "-23.8% compressed".
export function compressionLabel(ratio) {
  const value = Number(ratio ?? 0);
  const percent = Number.isFinite(value) ? value * 100 : 0;
  if (percent < 0) return `${(-percent).toFixed(1)}% expanded`;
  return `${percent.toFixed(1)}% compressed`;
}

// The markers the service puts around each matched word of a search snippet
// (private-use characters, so no log text can fake markup with them).
export const MARK_START = '\uE000';
export const MARK_END = '\uE001';

// splitSnippet: the snippet as pieces { text, marked }, in order, without the
// markers; a marker left open marks to the end, a stray end marker is dropped.
export function splitSnippet(snippet) {
  const pieces = [];
  let marked = false;
  let text = '';
  for (const ch of String(snippet ?? '')) {
    if (ch === MARK_START || ch === MARK_END) {
      if (text) pieces.push({ text, marked });
      text = '';
      marked = ch === MARK_START;
    } else {
      text += ch;
    }
  }
  if (text) pieces.push({ text, marked });
  return pieces;
}
