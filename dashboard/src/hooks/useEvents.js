import { useEffect, useRef, useState } from 'react';

// Lists and totals are read again at most this often while events arrive
// (an agent writing steadily would otherwise reload them on every line).
const REFRESH_EVERY_MS = 300;

// The service's live events (GET /api/events). Gives the imports running now
// (files done of total, by provider) and calls back when what the page shows
// may be out of date: `onChange` after an import, a new or grown conversation
// or a provider change (throttled), `onConversation` with each conversation
// event. The browser reconnects by itself and sends the last event's id; a
// "reload" answer means events were missed, so everything is read again.
export default function useEvents({ onChange, onConversation }) {
  const [progress, setProgress] = useState({});
  const handlers = useRef({ onChange, onConversation });
  handlers.current = { onChange, onConversation };

  useEffect(() => {
    if (typeof EventSource === 'undefined') return undefined;
    const source = new EventSource('/api/events');
    let timer = null;
    const refresh = () => {
      if (timer) return;
      timer = setTimeout(() => {
        timer = null;
        handlers.current.onChange?.();
      }, REFRESH_EVERY_MS);
    };
    const read = (event) => {
      try {
        return JSON.parse(event.data);
      } catch {
        return {};
      }
    };
    source.addEventListener('import-progress', (event) => {
      const data = read(event);
      setProgress((shown) => ({
        ...shown,
        [data.provider_id]: { done: data.files_done, total: data.files_total },
      }));
    });
    source.addEventListener('import-done', (event) => {
      const data = read(event);
      setProgress((shown) => {
        const next = { ...shown };
        delete next[data.provider_id];
        return next;
      });
      refresh();
    });
    source.addEventListener('conversation', (event) => {
      handlers.current.onConversation?.(read(event));
      refresh();
    });
    source.addEventListener('provider', refresh);
    source.addEventListener('reload', () => {
      setProgress({});
      refresh();
    });
    return () => {
      clearTimeout(timer);
      source.close();
    };
  }, []);

  return { progress };
}
