import { useEffect, useRef, useState } from 'react';
import {
  deleteProvider as requestProviderDeletion,
  fetchConversation,
  fetchMessages,
  setProviderWatch,
} from './api.js';
import LoadingScreen from './components/LoadingScreen.jsx';
import Sidebar from './components/Sidebar.jsx';
import Topbar from './components/Topbar.jsx';
import useDashboardData from './hooks/useDashboardData.js';
import useEvents from './hooks/useEvents.js';
import useProviderForm from './hooks/useProviderForm.js';
import useProviderSync from './hooks/useProviderSync.js';
import useTheme from './hooks/useTheme.js';
import useSearch from './hooks/useSearch.js';
import Conversation from './screens/Conversation.jsx';
import Conversations from './screens/Conversations.jsx';
import Handoffs from './screens/Handoffs.jsx';
import Overview from './screens/Overview.jsx';
import Search from './screens/Search.jsx';
import Settings from './screens/Settings.jsx';

export default function App() {
  const { loading, status, providers, conversations, handoffs, loadError, reload } =
    useDashboardData();
  const sync = useProviderSync(reload);
  const providerForm = useProviderForm(reload);
  const [activeTab, setActiveTab] = useState('overview');
  const [theme, toggleTheme] = useTheme();
  const [providerFilter, setProviderFilter] = useState(null);
  const [selectedConversation, setSelectedConversation] = useState(null);
  const [messages, setMessages] = useState([]);
  const [messageError, setMessageError] = useState('');
  // The message a search result opened the conversation at ('' for none).
  const [focusMessageId, setFocusMessageId] = useState('');
  const search = useSearch();
  const searchResults = useRef(null);
  // The screen to return to when the search field is emptied.
  const beforeSearch = useRef('overview');
  // The conversation whose messages the page is waiting for, if any.
  const pendingConversation = useRef(null);
  // The open conversation, for the event stream's callbacks.
  const openConversationId = useRef(null);
  openConversationId.current = activeTab === 'conversation' ? selectedConversation?.id : null;
  const { progress } = useEvents({ onChange: reload, onConversation: conversationGrew });

  // The open conversation gained messages: they are read again and shown in
  // place; a reader at the bottom stays at the bottom.
  async function conversationGrew(event) {
    if (!event?.id || event.id !== openConversationId.current) return;
    const result = await fetchMessages(event.id);
    if (!result.ok || openConversationId.current !== event.id) return;
    const page = document.scrollingElement || document.documentElement;
    const atBottom = page.scrollTop + page.clientHeight >= page.scrollHeight - 40;
    setMessages(result.list);
    setSelectedConversation((shown) =>
      shown?.id === event.id
        ? { ...shown, message_count: event.message_count, last_message_at: event.last_message_at }
        : shown,
    );
    if (atBottom) requestAnimationFrame(() => page.scrollTo({ top: page.scrollHeight }));
  }

  async function toggleWatch(id, watch) {
    await setProviderWatch(id, watch);
    await reload();
  }

  // Overview and Conversations start afresh: no open conversation, no filter.
  function navigate(tab) {
    setMessageError('');
    if (tab === 'overview' || tab === 'conversations') {
      setSelectedConversation(null);
      setProviderFilter(null);
      pendingConversation.current = null;
    }
    setActiveTab(tab);
  }

  function openProvider(id) {
    setProviderFilter(id);
    setActiveTab('conversations');
  }

  // Switches to the conversation only once its messages are in. A click on
  // another row, or a visit to Overview or Conversations, makes the answer stale.
  async function openConversation(conversation, messageId = '') {
    setSelectedConversation(conversation);
    setFocusMessageId(messageId);
    pendingConversation.current = conversation.id;
    const result = await fetchMessages(conversation.id);
    if (pendingConversation.current !== conversation.id) return;
    pendingConversation.current = null;
    if (!result.ok) {
      setMessageError(`Could not load messages: ${result.error}`);
      return;
    }
    setMessageError('');
    setMessages(result.list);
    setActiveTab('conversation');
  }

  // Typing shows the results; emptying the field goes back where it was.
  function changeQuery(text) {
    search.setQuery(text);
    if (text.trim()) {
      if (activeTab !== 'search') beforeSearch.current = activeTab;
      setActiveTab('search');
    } else if (activeTab === 'search') {
      setActiveTab(beforeSearch.current);
    }
  }

  function searchFieldKeys(event) {
    if (event.key === 'Escape') {
      changeQuery('');
    } else if (event.key === 'ArrowDown' || event.key === 'Enter') {
      if (event.key === 'Enter' && activeTab !== 'search' && search.query.trim()) {
        setActiveTab('search');
        return;
      }
      const first = searchResults.current?.querySelector('.search-hit');
      if (!first) return;
      event.preventDefault();
      if (event.key === 'Enter') first.click();
      else first.focus();
    }
  }

  // A hit names its conversation; the listed record has its figures, and a
  // conversation imported since the list was loaded is asked for.
  async function openHit(hit) {
    let conversation = conversations.find((c) => c.id === hit.conversation_id);
    if (!conversation) {
      const result = await fetchConversation(hit.conversation_id);
      conversation = result.ok
        ? result.conversation
        : { id: hit.conversation_id, title: hit.conversation_title, repo: hit.repo };
    }
    openConversation(conversation, hit.message_id);
  }

  function showNewHandoff() {
    reload();
    setActiveTab('handoffs');
  }

  async function deleteProvider(id) {
    if (!window.confirm('Delete this provider?')) return;
    await requestProviderDeletion(id);
    if (providerFilter === id) setProviderFilter(null);
    // The open conversation went with its provider.
    if (selectedConversation?.provider_id === id) {
      setSelectedConversation(null);
      setMessages([]);
      setActiveTab('conversations');
    }
    await reload();
  }

  if (loading) return <LoadingScreen />;

  const screens = {
    overview: (
      <Overview
        status={status}
        providers={providers}
        conversations={conversations}
        handoffs={handoffs}
        syncingProviderId={sync.syncingProviderId}
        onSyncProvider={sync.syncProvider}
        onOpenProvider={openProvider}
        onAddProvider={() => navigate('settings')}
        progress={progress}
      />
    ),
    conversations: (
      <Conversations
        conversations={conversations}
        providerFilter={providerFilter}
        onClearFilter={() => setProviderFilter(null)}
        onOpenConversation={openConversation}
      />
    ),
    conversation: selectedConversation && (
      <Conversation
        conversation={selectedConversation}
        messages={messages}
        focusMessageId={focusMessageId}
        onHandoffGenerated={showNewHandoff}
      />
    ),
    search: (
      <Search
        search={search}
        providers={providers}
        onOpenHit={openHit}
        resultsRef={searchResults}
      />
    ),
    handoffs: <Handoffs handoffs={handoffs} conversations={conversations} />,
    settings: (
      <Settings
        providers={providers}
        providerForm={providerForm}
        syncingProviderId={sync.syncingProviderId}
        syncStatus={sync.syncStatus}
        onSyncProvider={sync.syncProvider}
        onSyncAll={() => sync.syncAll(providers)}
        onDeleteProvider={deleteProvider}
        onToggleWatch={toggleWatch}
        progress={progress}
      />
    ),
  };
  const title =
    activeTab === 'conversation'
      ? (selectedConversation?.title ?? '')
      : activeTab === 'search'
        ? 'Search'
        : 'Dashboard';
  const notices = [loadError, messageError].filter(Boolean);

  return (
    <div className="app-shell">
      <Sidebar activeTab={activeTab} onNavigate={navigate} />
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
          {screens[activeTab]}
        </main>
      </div>
    </div>
  );
}
