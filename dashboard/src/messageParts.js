// How a message's text is cut up for display. Free of React so Node can
// check it.

// Agents wrap bookkeeping in tags of lower-case, hyphenated names:
// <bash-input>, <bash-stdout>, <command-name>, <local-command-stdout>,
// <system-reminder> and more as they add them. A hyphen is required so
// ordinary words in angle brackets (<b>, <div>, <T>) stay part of the text.
const BOOKKEEPING = /<([a-z][a-z0-9]*(?:-[a-z0-9]+)+)(?:\s[^<>]*)?>([\s\S]*?)<\/\1\s*>/g;

// splitBookkeeping: the content as pieces, in order: { kind: 'text', text }
// for prose, { kind: 'tag', name, body } for each closed bookkeeping tag.
// White space between tags is dropped.
export function splitBookkeeping(content) {
  const text = String(content ?? '');
  const pieces = [];
  let at = 0;
  for (const match of text.matchAll(BOOKKEEPING)) {
    const before = text.slice(at, match.index);
    if (before.trim()) pieces.push({ kind: 'text', text: before });
    pieces.push({ kind: 'tag', name: match[1], body: match[2].trim() });
    at = match.index + match[0].length;
  }
  const rest = text.slice(at);
  if (rest.trim() || pieces.length === 0) pieces.push({ kind: 'text', text: rest });
  return pieces;
}

export const FOLD_LINES = 30;
export const FOLD_CHARS = 3000;

// foldText: the start of a long text, cut at a line end where it can be:
// { shown, folded } where folded says something was left out. A text of at
// most FOLD_LINES lines and FOLD_CHARS characters is shown whole.
export function foldText(text, lines = FOLD_LINES, chars = FOLD_CHARS) {
  let cut = -1;
  let seen = 0;
  for (let i = 0; i < text.length && i <= chars; i += 1) {
    if (text[i] === '\n' && ++seen === lines) {
      cut = i;
      break;
    }
  }
  if (cut < 0) {
    if (text.length <= chars) return { shown: text, folded: false };
    const lastBreak = text.lastIndexOf('\n', chars);
    cut = lastBreak > chars / 2 ? lastBreak : chars;
  }
  if (text.slice(cut).trim() === '') return { shown: text, folded: false };
  return { shown: text.slice(0, cut), folded: true };
}

// lineCount: the number of lines of a text, for "Show all (N lines)".
export function lineCount(text) {
  let count = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) count += 1;
  return count;
}
