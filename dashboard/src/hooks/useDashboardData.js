import { useEffect, useRef, useState } from 'react';
import { fetchLists, fetchStatus } from '../api.js';

const NO_LISTS = { providers: [], conversations: [], handoffs: [] };

// The status and the three lists the screens draw from, read when the page
// opens and again after every change (the totals change with each import).
export default function useDashboardData() {
  const [loading, setLoading] = useState(true);
  const [status, setStatus] = useState(null);
  const [lists, setLists] = useState(NO_LISTS);
  const [loadError, setLoadError] = useState('');
  // Reloads can overlap (a delete during a sync); only the newest may land.
  const loadGeneration = useRef(0);

  async function reload() {
    const generation = ++loadGeneration.current;
    const [results, statusResult] = await Promise.all([fetchLists(), fetchStatus()]);
    if (generation !== loadGeneration.current) return;
    if (statusResult.ok) setStatus(statusResult.status);
    const loaded = {};
    const failures = [];
    for (const [name, result] of Object.entries(results)) {
      if (result.ok) loaded[name] = result.list;
      else failures.push(`Could not load ${name}: ${result.error}`);
    }
    // A list that failed keeps what the page already shows.
    setLists((shown) => ({ ...shown, ...loaded }));
    setLoadError(failures.join('; '));
  }

  useEffect(() => {
    let cancelled = false;
    (async () => {
      const result = await fetchStatus();
      if (cancelled) return;
      // Without a status the main screen still opens, with empty lists.
      if (result.ok) {
        setStatus(result.status);
        reload();
      }
      setLoading(false);
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  return { loading, status, ...lists, loadError, reload };
}
