import { useEffect, useRef, useState } from 'react';
import { searchMessages } from '../api.js';

// Results follow the typed query and the filters: a request starts 120 ms
// after the last change and cancels the one before it, so a slow answer to
// an older query never replaces a newer one.
const DEBOUNCE_MS = 120;
export const PAGE_SIZE = 50;

export const NO_FILTERS = { provider_id: '', role: '', since: '', until: '' };

export default function useSearch() {
  const [query, setQuery] = useState('');
  const [filters, setFilters] = useState(NO_FILTERS);
  const [state, setState] = useState({ loading: false, total: 0, hits: [], error: '', searched: '' });
  const controller = useRef(null);

  useEffect(() => {
    const typed = query.trim();
    if (!typed) {
      controller.current?.abort();
      setState({ loading: false, total: 0, hits: [], error: '', searched: '' });
      return undefined;
    }
    setState((s) => ({ ...s, loading: true }));
    const timer = setTimeout(async () => {
      controller.current?.abort();
      const own = new AbortController();
      controller.current = own;
      const result = await searchMessages({ q: typed, ...filters, limit: PAGE_SIZE }, own.signal);
      if (result.aborted || own.signal.aborted) return;
      setState(
        result.ok
          ? { loading: false, total: result.total, hits: result.hits, error: '', searched: typed }
          : { loading: false, total: 0, hits: [], error: result.error, searched: typed },
      );
    }, DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query, filters]);

  useEffect(() => () => controller.current?.abort(), []);

  return { query, setQuery, filters, setFilters, ...state };
}
