import { useEffect, useRef } from 'react';

// The header: the screen's title, the search field (the "/" key focuses it
// from anywhere but another field) and the theme switch.
export default function Topbar({ title, query, onQueryChange, onSearchKeyDown, onToggleTheme }) {
  const field = useRef(null);

  useEffect(() => {
    function focusOnSlash(event) {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return;
      const target = event.target;
      const typing =
        target instanceof HTMLElement &&
        (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
      if (typing) return;
      event.preventDefault();
      field.current?.focus();
      field.current?.select();
    }
    document.addEventListener('keydown', focusOnSlash);
    return () => document.removeEventListener('keydown', focusOnSlash);
  }, []);

  return (
    <header className="topbar">
      <h1 className="topbar-title">{title}</h1>
      <input
        ref={field}
        type="search"
        className="search-field"
        placeholder="Search sessions (/)"
        aria-label="Search sessions"
        aria-keyshortcuts="/"
        value={query}
        onChange={(event) => onQueryChange(event.target.value)}
        onKeyDown={onSearchKeyDown}
      />
      <button type="button" className="button" title="Toggle Theme" onClick={onToggleTheme}>
        Theme
      </button>
    </header>
  );
}
