import { useWindowVirtualizer } from '@tanstack/react-virtual';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { generateHandoff } from '../api.js';
import Markdown from '../components/Markdown.jsx';
import { exactTime, formatTokens } from '../format.js';
import { foldText, lineCount, splitBookkeeping } from '../messageParts.js';
import { SourceGone, SubAgent } from './Conversations.jsx';

// Room the sticky header takes at the top of the window.
const HEADER_ROOM = 72;
// Within this many pixels of the end counts as reading the latest message.
const AT_END_SLACK = 48;
const ESTIMATED_HEIGHT = 120;

function isAtEnd() {
  const page = document.documentElement;
  return window.innerHeight + window.scrollY >= page.scrollHeight - AT_END_SLACK;
}

// One conversation. Only the messages near the window are in the page, so
// 20,000 messages cost what 20 do. It opens at the top, or at the message
// the address names (marked and focused); "Jump to latest" goes to the end.
// Messages may arrive while it is open: the view follows them only when the
// reader is at the end already, and otherwise stays where it is.
export default function Conversation({
  conversation,
  messages,
  loading = false,
  focusMessageId = '',
  onHandoffGenerated,
}) {
  const list = useRef(null);
  const [listTop, setListTop] = useState(0);
  const [atEnd, setAtEnd] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [generateError, setGenerateError] = useState('');
  // Unfolded messages, by id, kept here so scrolling away and back keeps them
  // open. The message the address names is shown whole: the words a search
  // found may lie beyond the fold.
  const [unfolded, setUnfolded] = useState(() => new Set());
  const followEnd = useRef(false);
  const shownCount = useRef(0);

  // Where the list starts in the page: it moves only when what is above it
  // changes (an error line, the width), so it is not read on every scroll.
  const hasList = messages.length > 0;
  useLayoutEffect(() => {
    function measure() {
      if (list.current) setListTop(list.current.getBoundingClientRect().top + window.scrollY);
    }
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [hasList, generateError, conversation?.id]);

  const virtualizer = useWindowVirtualizer({
    count: messages.length,
    estimateSize: () => ESTIMATED_HEIGHT,
    overscan: 6,
    scrollMargin: listTop,
    scrollPaddingStart: HEADER_ROOM,
    getItemKey: (index) => messages[index]?.id ?? index,
  });

  // A new conversation opens at its top (the list it came from may have
  // been scrolled far down).
  useEffect(() => {
    window.scrollTo(0, 0);
    setUnfolded(new Set());
  }, [conversation?.id]);

  useEffect(() => {
    function track() {
      const end = isAtEnd();
      followEnd.current = end;
      setAtEnd(end);
    }
    track();
    window.addEventListener('scroll', track, { passive: true });
    window.addEventListener('resize', track);
    return () => {
      window.removeEventListener('scroll', track);
      window.removeEventListener('resize', track);
    };
  }, []);

  // Growth: follow only a reader who was at the end before it.
  useEffect(() => {
    const before = shownCount.current;
    shownCount.current = messages.length;
    if (before > 0 && messages.length > before && followEnd.current) {
      virtualizer.scrollToIndex(messages.length - 1, { align: 'end' });
    }
    // The page's height changed without a scroll: whether the reader is at
    // the end is read again (a list that just loaded puts them at its top).
    const frame = requestAnimationFrame(() => {
      const end = isAtEnd();
      followEnd.current = end;
      setAtEnd(end);
    });
    return () => cancelAnimationFrame(frame);
  }, [messages.length]); // eslint-disable-line react-hooks/exhaustive-deps

  const focusIndex = focusMessageId
    ? messages.findIndex((m) => String(m.id) === String(focusMessageId))
    : -1;

  // Opened at a message: bring it to the middle, then give it focus so the
  // keyboard carries on from there. Measured sizes replace estimates as it
  // comes into view, so the scroll is repeated once they have settled.
  useEffect(() => {
    if (focusIndex < 0) return undefined;
    virtualizer.scrollToIndex(focusIndex, { align: 'center' });
    const timer = setTimeout(() => {
      virtualizer.scrollToIndex(focusIndex, { align: 'center' });
      const node = list.current?.querySelector(`[data-index="${focusIndex}"] .message`);
      node?.focus({ preventScroll: true });
    }, 120);
    return () => clearTimeout(timer);
  }, [focusIndex, listTop > 0]); // eslint-disable-line react-hooks/exhaustive-deps

  function jumpToLatest() {
    followEnd.current = true;
    virtualizer.scrollToIndex(messages.length - 1, { align: 'end' });
    // Sizes measured on the way change the end; land on it again.
    setTimeout(() => window.scrollTo(0, document.documentElement.scrollHeight), 80);
  }

  // Stable, so rows that did not change are not drawn again while scrolling.
  const unfold = useCallback((id) => setUnfolded((open) => new Set(open).add(id)), []);

  async function generate() {
    setGenerating(true);
    setGenerateError('');
    const result = await generateHandoff(conversation.id);
    setGenerating(false);
    if (!result.ok || !result.body?.handoff) {
      setGenerateError(result.error || 'Could not generate the handoff');
      return;
    }
    onHandoffGenerated(result.body.handoff, result.body.markdown);
  }

  const items = virtualizer.getVirtualItems();
  return (
    <>
      <section className="panel conversation-head">
        <div>
          <strong className="row-title">{conversation?.repo || 'Unknown Repo'}</strong>
          <p className="muted">
            {conversation?.message_count ?? messages.length} messages •{' '}
            {formatTokens(conversation?.token_count ?? 0)} tokens
            {conversation?.parent_conversation_id && <> • <SubAgent /></>}
            {conversation?.source_gone && <> • <SourceGone /></>}
          </p>
        </div>
        <div className="actions">
          {messages.length > 1 && (
            <button type="button" className="button" onClick={jumpToLatest}>
              Jump to latest
            </button>
          )}
          <button
            type="button"
            className="button primary"
            onClick={generate}
            disabled={generating || !conversation}
          >
            {generating ? 'Generating…' : 'Generate Handoff'}
          </button>
        </div>
      </section>
      {generateError && (
        <p className="load-error" role="alert">
          {generateError}
        </p>
      )}
      {loading && messages.length === 0 ? (
        <p className="panel empty-card" role="status">
          Loading messages…
        </p>
      ) : messages.length === 0 ? (
        <p className="panel empty-card">No messages found for this conversation.</p>
      ) : (
        <div
          ref={list}
          className="message-list virtual-list"
          style={{ height: virtualizer.getTotalSize() }}
        >
          {items.map((item) => {
            const message = messages[item.index];
            const id = message.id ?? message;
            return (
              <div
                key={item.key}
                data-index={item.index}
                ref={virtualizer.measureElement}
                className="virtual-row"
                style={{ transform: `translateY(${item.start - listTop}px)` }}
              >
                <Message
                  message={message}
                  focused={item.index === focusIndex}
                  open={item.index === focusIndex || unfolded.has(id)}
                  onUnfold={unfold}
                />
              </div>
            );
          })}
        </div>
      )}
      {messages.length > 1 && !atEnd && (
        <button type="button" className="button primary jump-latest" onClick={jumpToLatest}>
          Jump to latest ↓
        </button>
      )}
    </>
  );
}

// Any other role gets no accent.
function roleClass(role) {
  if (role === 'user') return 'message-user';
  if (role === 'assistant') return 'message-assistant';
  return '';
}

const Message = memo(function Message({ message, focused, open, onUnfold }) {
  const { shown, hiddenLines, hiddenChars } = useMemo(() => {
    let lines = 0;
    let chars = 0;
    const pieces = splitBookkeeping(message.content).map((piece) => {
      if (piece.kind !== 'text' || open) return piece;
      const { shown: start, folded } = foldText(piece.text);
      if (!folded) return piece;
      lines += lineCount(piece.text) - lineCount(start);
      chars += piece.text.length - start.length;
      return { ...piece, text: start };
    });
    return { shown: pieces, hiddenLines: lines, hiddenChars: chars };
  }, [message.content, open]);
  const time = exactTime(message.timestamp);
  return (
    <article
      className={`panel message ${roleClass(message.role)}${focused ? ' message-focus' : ''}`}
      data-message-id={message.id}
      tabIndex={focused ? -1 : undefined}
    >
      <header className="message-meta">
        <span className="message-role">{message.role}</span>
        <time className="muted small-text" dateTime={message.timestamp || undefined}>
          {time || 'time unknown'}
        </time>
      </header>
      <div className="message-content">
        {shown.map((piece, i) =>
          piece.kind === 'tag' ? (
            <Bookkeeping key={i} name={piece.name} body={piece.body} />
          ) : (
            <Markdown key={i} text={piece.text} />
          ),
        )}
      </div>
      {hiddenChars > 0 && (
        <button
          type="button"
          className="button small show-all"
          onClick={() => onUnfold(message.id ?? message)}
        >
          Show all (
          {hiddenLines > 0
            ? `${hiddenLines} more ${hiddenLines === 1 ? 'line' : 'lines'}`
            : `${formatTokens(hiddenChars)} more characters`}
          )
        </button>
      )}
    </article>
  );
});

// Bookkeeping an agent wraps in tags: one short line in small muted type,
// or folded away when longer.
function Bookkeeping({ name, body }) {
  const oneLine = !body.includes('\n') && body.length <= 160;
  if (oneLine) {
    return (
      <p className="bookkeeping">
        <span className="bookkeeping-name">{name}</span> {body}
      </p>
    );
  }
  return (
    <details className="bookkeeping">
      <summary>
        <span className="bookkeeping-name">{name}</span> {lineCount(body)} lines
      </summary>
      <pre>{body}</pre>
    </details>
  );
}
