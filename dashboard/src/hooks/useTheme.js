import { useEffect, useState } from 'react';

const STORAGE_KEY = 'tessera-theme';
const LIGHT_QUERY = '(prefers-color-scheme: light)';

function storedChoice() {
  try {
    const value = window.localStorage.getItem(STORAGE_KEY);
    return value === 'dark' || value === 'light' ? value : null;
  } catch {
    return null; // storage refused (private mode, a policy): follow the system
  }
}

function systemTheme() {
  return window.matchMedia?.(LIGHT_QUERY).matches ? 'light' : 'dark';
}

// The page's theme: the user's last choice, remembered across reloads; until
// there is one, the system's preference, followed as it changes.
export default function useTheme() {
  const [choice, setChoice] = useState(storedChoice);
  const [system, setSystem] = useState(systemTheme);
  const theme = choice ?? system;

  useEffect(() => {
    const query = window.matchMedia?.(LIGHT_QUERY);
    if (!query) return undefined;
    const follow = () => setSystem(query.matches ? 'light' : 'dark');
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);

  function toggle() {
    const next = theme === 'dark' ? 'light' : 'dark';
    setChoice(next);
    try {
      window.localStorage.setItem(STORAGE_KEY, next);
    } catch {
      // Not remembered, but the page still switches.
    }
  }

  return [theme, toggle];
}
