import { Suspense, lazy, useEffect, useRef, useState } from 'react';
import { fetchConversation, fetchMessages, setProviderWatch } from './api.js';
import LoadingScreen from './components/LoadingScreen.jsx';
import Sidebar from './components/Sidebar.jsx';
import Topbar from './components/Topbar.jsx';
import { handoffHeading } from './format.js';
import useDashboardData from './hooks/useDashboardData.js';
import useEvents from './hooks/useEvents.js';
import useProviderDelete from './hooks/useProviderDelete.js';
import useProviderForm from './hooks/useProviderForm.js';
import useProviderSync from './hooks/useProviderSync.js';
import useRoute from './hooks/useRoute.js';
import useSearch from './hooks/useSearch.js';
import useTheme from './hooks/useTheme.js';
import { documentTitle, screenTitle, sectionOf } from './routes.js';
import Conversations from './screens/Conversations.jsx';
import Handoffs from './screens/Handoffs.jsx';
import Overview from './screens/Overview.jsx';
import Search from './screens/Search.jsx';
import Settings from './screens/Settings.jsx';

// The reading screens carry the Markdown renderer and the virtual list; they
// load on first use, so the first page costs no more than the lists do.
const Conversation = lazy(() => import('./screens/Conversation.jsx'));
const Handoff = lazy(() => import('./screens/Handoff.jsx'));

const NO_OPEN = { id: null, record: null, messages: [], loading: false, error: '' };

export default function App() {
  const { loading, status, providers, conversations, handoffs, loadError, reload } =
    useDashboardData();
  const { route, go, replace } = useRoute();
  const sync = useProviderSync(reload);
  const providerForm = useProviderForm(reload);
  const providerDelete = useProviderDelete(reload);
  const [theme, toggleTheme] = useTheme();
  // The conversation the address names, with its messages once they are in.
  const [open, setOpen] = useState(NO_OPEN);
  // A handoff generated on this page: its Markdown is already at hand.
  const [fresh, setFresh] = useState({ id: null, markdown: '' });
  const search = useSearch();
  const searchResults = useRef(null);
  // The address to return to when the search field is emptied.
  const beforeSearch = useRef({ screen: 'overview' });

  const conversationId = route.screen === 'conversation' ? route.id : null;
  // The open conversation, for the event stream's callbacks.
  const openConversationId = useRef(null);
  openConversationId.current = conversationId;
  const { progress } = useEvents({ onChange: reload, onConversation: conversationGrew });

  // The open conversation gained messages: they are read again and shown in
  // place; the view keeps the reader's place and follows only from the end.
  async function conversationGrew(event) {
    if (!event?.id || event.id !== openConversationId.current) return;
    const result = await fetchMessages(event.id);
    if (!result.ok || openConversationId.current !== event.id) return;
    setOpen((shown) =>
      shown.id === event.id
        ? {
            ...shown,
            messages: result.list,
            record: shown.record && {
              ...shown.record,
              message_count: event.message_count,
              last_message_at: event.last_message_at,
            },
          }
        : shown,
    );
  }

  async function toggleWatch(id, watch) {
    await setProviderWatch(id, watch);
    await reload();
  }

  // Loads the named conversation; a newer address makes the answer stale.
  useEffect(() => {
    if (!conversationId) return undefined;
    let stale = false;
    setOpen((shown) =>
      shown.id === conversationId ? shown : { ...NO_OPEN, id: conversationId, loading: true },
    );
    (async () => {
      const listed = conversations.find((c) => c.id === conversationId);
      const [record, result] = await Promise.all([
        listed ? { ok: true, conversation: listed } : fetchConversation(conversationId),
        fetchMessages(conversationId),
      ]);
      if (stale) return;
      setOpen({
        id: conversationId,
        record: record.ok ? record.conversation : null,
        messages: result.ok ? result.list : [],
        loading: false,
        // A conversation deleted since its address was taken is named as such.
        error: !record.ok
          ? `Could not load the conversation: ${record.error || 'not found'}`
          : result.ok
            ? ''
            : `Could not load messages: ${result.error}`,
      });
    })();
    return () => {
      stale = true;
    };
  }, [conversationId]); // eslint-disable-line react-hooks/exhaustive-deps

  // The address's query is the search; the field follows it (a reload, Back)
  // and is emptied on every other screen.
  useEffect(() => {
    const wanted = route.screen === 'search' ? route.query : '';
    if (wanted !== search.query) search.setQuery(wanted);
  }, [route]); // eslint-disable-line react-hooks/exhaustive-deps

  const record =
    open.id === conversationId
      ? (open.record ?? conversations.find((c) => c.id === conversationId) ?? null)
      : null;
  const shownHandoff =
    route.screen === 'handoff' ? handoffs.find((h) => String(h.id) === String(route.id)) : null;
  const title = screenTitle(
    route,
    route.screen === 'conversation'
      ? record?.title
      : route.screen === 'handoff'
        ? handoffHeading(route.id)
        : '',
  );

  useEffect(() => {
    if (!loading) document.title = documentTitle(title);
  }, [loading, title]);

  // The open conversation went with its provider.
  useEffect(() => {
    if (route.screen !== 'conversation' || !open.record || loading) return;
    if (!providers.some((stats) => stats.provider.id === open.record.provider_id)) {
      replace({ screen: 'conversations' });
    }
  }, [providers]); // eslint-disable-line react-hooks/exhaustive-deps

  function navigate(section) {
    go({ screen: section });
  }

  const openConversation = (conversation, messageId = '') =>
    go({ screen: 'conversation', id: conversation.id ?? conversation, messageId });

  // Typing shows the results; emptying the field goes back where it was.
  // Keys while on the results replace the address rather than add to Back.
  function changeQuery(text) {
    search.setQuery(text);
    if (text.trim()) {
      if (route.screen === 'search') {
        replace({ screen: 'search', query: text });
      } else {
        beforeSearch.current = route;
        go({ screen: 'search', query: text });
      }
    } else if (route.screen === 'search') {
      replace(beforeSearch.current);
    }
  }

  function searchFieldKeys(event) {
    if (event.key === 'Escape') {
      changeQuery('');
    } else if (event.key === 'ArrowDown' || event.key === 'Enter') {
      if (event.key === 'Enter' && route.screen !== 'search' && search.query.trim()) {
        beforeSearch.current = route;
        go({ screen: 'search', query: search.query });
        return;
      }
      const first = searchResults.current?.querySelector('.search-hit');
      if (!first) return;
      event.preventDefault();
      if (event.key === 'Enter') first.click();
      else first.focus();
    }
  }

  function showNewHandoff(handoff, markdown) {
    setFresh({ id: handoff.id, markdown: markdown || '' });
    reload();
    go({ screen: 'handoff', id: handoff.id });
  }

  if (loading) return <LoadingScreen />;

  let screen = null;
  switch (route.screen) {
    case 'overview':
      screen = (
        <Overview
          status={status}
          providers={providers}
          conversations={conversations}
          handoffs={handoffs}
          syncingProviderId={sync.syncingProviderId}
          onSyncProvider={sync.syncProvider}
          onOpenProvider={(id) => go({ screen: 'conversations', providerId: id })}
          onAddProvider={() => navigate('settings')}
          progress={progress}
        />
      );
      break;
    case 'conversations':
      screen = (
        <Conversations
          conversations={conversations}
          providerFilter={route.providerId || null}
          onClearFilter={() => replace({ screen: 'conversations' })}
          onOpenConversation={openConversation}
        />
      );
      break;
    case 'conversation':
      screen = (
        <Conversation
          conversation={record ?? { id: conversationId }}
          messages={open.id === conversationId ? open.messages : []}
          loading={open.id !== conversationId || open.loading}
          focusMessageId={route.messageId}
          onHandoffGenerated={showNewHandoff}
        />
      );
      break;
    case 'search':
      screen = (
        <Search
          search={search}
          providers={providers}
          onOpenHit={(hit) => openConversation(hit.conversation_id, hit.message_id)}
          resultsRef={searchResults}
        />
      );
      break;
    case 'handoffs':
      screen = (
        <Handoffs
          handoffs={handoffs}
          conversations={conversations}
          onOpenHandoff={(id) => go({ screen: 'handoff', id })}
        />
      );
      break;
    case 'handoff':
      screen = (
        <Handoff
          id={route.id}
          handoff={shownHandoff}
          conversation={conversations.find((c) => c.id === shownHandoff?.from_conversation_id)}
          markdown={String(fresh.id) === String(route.id) ? fresh.markdown : ''}
          onOpenConversation={(id) => openConversation(id)}
        />
      );
      break;
    case 'settings':
      screen = (
        <Settings
          providers={providers}
          providerForm={providerForm}
          providerDelete={providerDelete}
          syncingProviderId={sync.syncingProviderId}
          syncStatus={sync.syncStatus}
          onSyncProvider={sync.syncProvider}
          onSyncAll={() => sync.syncAll(providers)}
          onSaved={reload}
          onToggleWatch={toggleWatch}
          progress={progress}
        />
      );
      break;
    default:
      break;
  }
  const notices = [loadError, route.screen === 'conversation' ? open.error : ''].filter(Boolean);

  return (
    <div className="app-shell">
      <Sidebar activeTab={sectionOf(route.screen)} current={route.screen} onNavigate={navigate} />
      <div className="main-column">
        <Topbar
          title={title}
          query={search.query}
          onQueryChange={changeQuery}
          onSearchKeyDown={searchFieldKeys}
          onToggleTheme={toggleTheme}
        />
        <main className="content">
          {notices.map((notice) => (
            <p className="load-error" role="alert" key={notice}>
              {notice}
            </p>
          ))}
          <Suspense fallback={<p className="panel empty-card">Loading…</p>}>{screen}</Suspense>
        </main>
      </div>
    </div>
  );
}
