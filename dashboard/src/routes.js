// Addresses of the dashboard's screens, kept in the fragment (#/...) so the
// service answers every other path as before and a reload, a bookmark or a
// new tab opens the same screen. Free of React so Node can check it.
//
//   #/                                 overview
//   #/conversations[?provider=ID]      conversation list, maybe filtered
//   #/conversations/ID                 one conversation, from the top
//   #/conversations/ID/m/MESSAGE       one conversation, at a message
//   #/handoffs                         handoff list
//   #/handoffs/ID                      one handoff document
//   #/settings                         providers
//   #/search?q=TEXT                    search results
//
// Anything else reads as the overview.

const OVERVIEW = { screen: 'overview' };

function decodePart(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

// parseRoute: the route a fragment names, as { screen, ... } with the ids
// and the query decoded.
export function parseRoute(hash) {
  let text = String(hash ?? '');
  if (text.startsWith('#')) text = text.slice(1);
  const question = text.indexOf('?');
  const params = new URLSearchParams(question >= 0 ? text.slice(question + 1) : '');
  const pathText = question >= 0 ? text.slice(0, question) : text;
  const parts = pathText.split('/').filter(Boolean).map(decodePart);
  if (parts.some((part) => part === null || part === '')) return OVERVIEW;
  const [head, id, mark, message] = parts;
  switch (head) {
    case undefined:
      return OVERVIEW;
    case 'conversations':
      if (parts.length === 1) {
        return { screen: 'conversations', providerId: params.get('provider') || '' };
      }
      if (parts.length === 2) return { screen: 'conversation', id, messageId: '' };
      if (parts.length === 4 && mark === 'm') return { screen: 'conversation', id, messageId: message };
      return OVERVIEW;
    case 'handoffs':
      if (parts.length === 1) return { screen: 'handoffs' };
      if (parts.length === 2) return { screen: 'handoff', id };
      return OVERVIEW;
    case 'settings':
      return parts.length === 1 ? { screen: 'settings' } : OVERVIEW;
    case 'search':
      return parts.length === 1 ? { screen: 'search', query: params.get('q') ?? '' } : OVERVIEW;
    default:
      return OVERVIEW;
  }
}

// routeHash: the fragment of a route; parseRoute(routeHash(r)) gives r back.
export function routeHash(route) {
  const part = (text) => encodeURIComponent(String(text));
  switch (route?.screen) {
    case 'conversations':
      return route.providerId
        ? `#/conversations?${new URLSearchParams({ provider: route.providerId })}`
        : '#/conversations';
    case 'conversation':
      return route.messageId
        ? `#/conversations/${part(route.id)}/m/${part(route.messageId)}`
        : `#/conversations/${part(route.id)}`;
    case 'handoffs':
      return '#/handoffs';
    case 'handoff':
      return `#/handoffs/${part(route.id)}`;
    case 'settings':
      return '#/settings';
    case 'search':
      return `#/search?${new URLSearchParams({ q: route.query ?? '' })}`;
    default:
      return '#/';
  }
}

// The navigation entry a screen belongs to (a conversation to the list).
export function sectionOf(screen) {
  if (screen === 'conversation') return 'conversations';
  if (screen === 'handoff') return 'handoffs';
  return screen;
}

const SECTION_TITLES = {
  overview: 'Overview',
  conversations: 'Conversations',
  handoffs: 'Handoffs',
  settings: 'Settings',
  search: 'Search',
};

// screenTitle: the header's title; `name` is what the screen shows (the
// conversation's title, the handoff's heading) when it has one.
export function screenTitle(route, name = '') {
  if (route.screen === 'conversation') return name || 'Conversation';
  if (route.screen === 'handoff') return name || 'Handoff';
  if (route.screen === 'search' && route.query) return `Search: ${route.query}`;
  return SECTION_TITLES[route.screen] ?? 'Overview';
}

// The browser tab's title.
export function documentTitle(title) {
  return title ? `${title} · Tessera` : 'Tessera';
}
