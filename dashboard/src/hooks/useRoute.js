import { useEffect, useState } from 'react';
import { parseRoute, routeHash } from '../routes.js';

// The route the address names, following Back, Forward and typed addresses.
// go() adds a history entry; replace() changes the current one (typing in
// the search field, say, where each key is not a step to go back through).
export default function useRoute() {
  const [route, setRoute] = useState(() => parseRoute(window.location.hash));

  useEffect(() => {
    const follow = () => setRoute(parseRoute(window.location.hash));
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, []);

  function go(next) {
    const hash = routeHash(next);
    if (hash === window.location.hash) {
      setRoute(parseRoute(hash));
      return;
    }
    // Set at once as well: a key typed before hashchange arrives must see
    // the screen it leads to.
    window.location.hash = hash;
    setRoute(parseRoute(hash));
  }

  function replace(next) {
    const hash = routeHash(next);
    window.history.replaceState(window.history.state, '', hash);
    setRoute(parseRoute(hash));
  }

  return { route, go, replace };
}
