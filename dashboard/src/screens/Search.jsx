import { useRef } from 'react';
import Snippet from '../components/Snippet.jsx';
import { exactTime, timeAgo } from '../format.js';
import { NO_FILTERS } from '../hooks/useSearch.js';

// Search results with their filters. Each result is a button (Enter or a
// click opens the conversation at that message); the arrow keys move between
// results, and Up from the first goes back to the search field.
export default function Search({ search, providers, onOpenHit, resultsRef }) {
  const { filters, setFilters, hits, total, loading, error, searched } = search;
  const list = useRef(null);
  const setFilter = (name) => (event) => setFilters((f) => ({ ...f, [name]: event.target.value }));
  const filtered = Object.keys(NO_FILTERS).some((name) => filters[name]);

  // App finds the first result through the same element (Enter and Down in
  // the search field).
  function keepList(node) {
    list.current = node;
    if (resultsRef) resultsRef.current = node;
  }

  function moveFocus(event) {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const buttons = [...(list.current?.querySelectorAll('.search-hit') ?? [])];
    const at = buttons.indexOf(document.activeElement);
    if (at < 0) return;
    event.preventDefault();
    const next = at + (event.key === 'ArrowDown' ? 1 : -1);
    if (next < 0) document.querySelector('.search-field')?.focus();
    else buttons[Math.min(next, buttons.length - 1)].focus();
  }

  return (
    <section className="search-screen" aria-label="Search results">
      <div className="panel search-filters">
        <label>
          Provider
          <select value={filters.provider_id} onChange={setFilter('provider_id')}>
            <option value="">All</option>
            {providers.map((p) => (
              <option key={p.id} value={p.id}>
                {p.display_name || p.id}
              </option>
            ))}
          </select>
        </label>
        <label>
          Role
          <select value={filters.role} onChange={setFilter('role')}>
            <option value="">Any</option>
            <option value="user">User</option>
            <option value="assistant">Assistant</option>
          </select>
        </label>
        <label>
          From
          <input type="date" value={filters.since} onChange={setFilter('since')} />
        </label>
        <label>
          To
          <input type="date" value={filters.until} onChange={setFilter('until')} />
        </label>
        {filtered && (
          <button type="button" className="button small" onClick={() => setFilters(NO_FILTERS)}>
            Clear filters
          </button>
        )}
      </div>
      <p className="muted search-summary" aria-live="polite">
        {loading && !searched ? 'Searching…' : summary(total, hits.length, searched)}
      </p>
      {error ? (
        <p className="load-error" role="alert">
          {error}
        </p>
      ) : searched && hits.length === 0 ? (
        <p className="panel empty-card search-empty">
          Nothing found for “{searched}”{filtered ? ' with these filters' : ''}.
        </p>
      ) : (
        <div className="row-list" ref={keepList} onKeyDown={moveFocus}>
          {hits.map((hit) => (
            <button
              type="button"
              className="panel row search-hit"
              key={`${hit.conversation_id}:${hit.message_id}`}
              onClick={() => onOpenHit(hit)}
            >
              <span className="row-main">
                <span className="row-title">{hit.conversation_title || 'Untitled'}</span>
                <span className="muted">
                  {hit.repo || 'No repo'}
                  {hit.role ? ` • ${hit.role}` : ' • title or repository'}
                </span>
                <Snippet text={hit.snippet} />
              </span>
              <span className="row-side">
                <span className="muted small-text" title={exactTime(hit.timestamp)}>
                  {timeAgo(hit.timestamp)}
                </span>
              </span>
            </button>
          ))}
        </div>
      )}
    </section>
  );
}

function summary(total, shown, searched) {
  if (!searched) return '';
  if (total === 0) return '';
  const count = `${total} ${total === 1 ? 'match' : 'matches'}`;
  return shown < total ? `${count}, best ${shown} shown` : count;
}
