import { useEffect, useRef, useState } from 'react';
import {
  deleteProvider as requestProviderDeletion,
  downloadHandoff,
  fetchMessages,
  generateHandoff as requestHandoff,
} from './api.js';
import FolderLine from './components/FolderLine.jsx';
import LoadingScreen from './components/LoadingScreen.jsx';
import ProviderForm from './components/ProviderForm.jsx';
import Sidebar from './components/Sidebar.jsx';
import SyncButton from './components/SyncButton.jsx';
import Topbar from './components/Topbar.jsx';
import {
  compressionLabel,
  formatTokens,
  handoffHeading,
  timeAgo,
} from './format.js';
import useDashboardData from './hooks/useDashboardData.js';
import useProviderForm from './hooks/useProviderForm.js';
import useProviderSync from './hooks/useProviderSync.js';

export default function App() {
  const { loading, status, providers, conversations, handoffs, loadError, reload } =
    useDashboardData();
  const sync = useProviderSync(reload);
  const providerForm = useProviderForm(reload);
  const [activeTab, setActiveTab] = useState('overview');
  const [theme, setTheme] = useState('dark');
  const [selectedConversation, setSelectedConversation] = useState(null);
  const [messages, setMessages] = useState([]);
  const [providerFilter, setProviderFilter] = useState(null);
  const [messageError, setMessageError] = useState('');

  // The conversation whose messages the page is waiting for, if any.
  const pendingConversation = useRef(null);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);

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

  async function viewConversation(conversation) {
    setSelectedConversation(conversation);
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

  async function generateHandoff() {
    const result = await requestHandoff(selectedConversation.id);
    if (!result.ok) {
      console.error('Failed to generate handoff');
      return;
    }
    const { body } = result;
    if (body?.handoff) downloadHandoff(body.handoff, body.download_url);
    reload();
    setActiveTab('handoffs');
  }

  async function deleteProvider(id) {
    if (!window.confirm('Delete this provider?')) return;
    await requestProviderDeletion(id);
    if (providerFilter === id) setProviderFilter(null);
    if (selectedConversation?.provider_id === id) {
      setSelectedConversation(null);
      setMessages([]);
      setActiveTab('conversations');
    }
    await reload();
  }

  function renderOverview() {
    const figures = [
      { label: 'Providers', value: providers.length },
      { label: 'Conversations', value: conversations.length },
      { label: 'Total Tokens', value: formatTokens(status?.total_tokens ?? 0) },
      { label: 'Handoffs', value: handoffs.length },
    ];
    return (
      <>
        <section className="stat-grid" aria-label="Totals">
          {figures.map((figure) => (
            <div className="panel stat-card" key={figure.label}>
              <span className="stat-label">{figure.label}</span>
              <strong className="stat-value">{figure.value}</strong>
            </div>
          ))}
        </section>
        <h2 className="section-title">Profiles</h2>
        {providers.length === 0 ? (
          <div className="panel empty-card">
            <p>No providers configured yet.</p>
            <button type="button" className="button primary" onClick={() => navigate('settings')}>
              Add Your First Provider →
            </button>
          </div>
        ) : (
          <div className="provider-grid">{providers.map(renderProviderCard)}</div>
        )}
      </>
    );
  }

  function renderProviderCard(stats) {
    const { provider } = stats;
    return (
      <article
        className="panel provider-card"
        key={provider.id}
        style={{ '--provider-color': provider.color }}
      >
        <h3 className="provider-name">
          <button type="button" className="card-link" onClick={() => openProvider(provider.id)}>
            {provider.display_name}
          </button>
        </h3>
        <FolderLine provider={provider} />
        <p className="provider-figures">
          <span>{stats.chat_count} chats</span>
          <span>{formatTokens(stats.total_tokens)} tokens</span>
          <span>{stats.repo_count} repos</span>
        </p>
        <div className="provider-foot">
          <span className="muted">Last: {timeAgo(stats.last_message_at)}</span>
          <SyncButton
            provider={provider}
            busy={sync.syncingProviderId === provider.id}
            onSync={sync.syncProvider}
          />
        </div>
      </article>
    );
  }

  function renderConversations() {
    const shown = providerFilter
      ? conversations.filter((c) => c.provider_id === providerFilter)
      : conversations;
    return (
      <>
        {providerFilter && (
          <div className="filter-bar">
            <span>Filtered by Provider</span>
            <button type="button" className="button small" onClick={() => setProviderFilter(null)}>
              Clear Filter
            </button>
          </div>
        )}
        {shown.length === 0 ? (
          <p className="panel empty-card">No conversations found.</p>
        ) : (
          <div className="row-list">
            {shown.map((conversation) => (
              <button
                type="button"
                className="panel row conversation-row"
                key={conversation.id}
                onClick={() => viewConversation(conversation)}
              >
                <span className="row-main">
                  <span className="row-title">{conversation.title || 'Untitled'}</span>
                  <span className="muted">
                    {conversation.repo || 'No repo'} • {conversation.message_count} msgs
                  </span>
                </span>
                <span className="row-side">
                  <span className="badge">{formatTokens(conversation.token_count)}</span>
                  <span className="muted small-text">{timeAgo(conversation.last_message_at)}</span>
                </span>
              </button>
            ))}
          </div>
        )}
      </>
    );
  }

  function renderConversation() {
    if (!selectedConversation) return null;
    const conversation = selectedConversation;
    return (
      <>
        <section className="panel conversation-head">
          <div>
            <strong className="row-title">{conversation.repo || 'Unknown Repo'}</strong>
            <p className="muted">
              {conversation.message_count} messages • {formatTokens(conversation.token_count)} tokens
            </p>
          </div>
          <button type="button" className="button primary" onClick={generateHandoff}>
            Generate Handoff
          </button>
        </section>
        {messages.length === 0 ? (
          <p className="panel empty-card">No messages found for this conversation.</p>
        ) : (
          <div className="message-list">
            {messages.map((message, i) => (
              <article className={`panel message ${roleClass(message.role)}`} key={message.id ?? i}>
                <span className="message-role">{message.role}</span>
                <div className="message-content">{message.content}</div>
              </article>
            ))}
          </div>
        )}
      </>
    );
  }

  function renderHandoffs() {
    if (handoffs.length === 0) {
      return (
        <div className="panel empty-card">
          <p>No handoffs generated yet.</p>
          <p className="muted">
            Open a conversation and click "Generate Handoff" to compress and hand off context to
            another model.
          </p>
        </div>
      );
    }
    return (
      <div className="row-list">
        {handoffs.map((handoff) => (
          <article className="panel row handoff-row" key={handoff.id}>
            <div className="row-main">
              <div className="handoff-head">
                <span className="row-title">{handoffHeading(handoff.id)}</span>
                <span className="badge">{compressionLabel(handoff.compression_ratio)}</span>
              </div>
              <span className="muted">
                {formatTokens(handoff.original_tokens)} → {formatTokens(handoff.final_tokens)} tokens
              </span>
              <pre className="summary">{handoff.summary}</pre>
            </div>
            <div className="row-side">
              <span className="muted">{handoff.status}</span>
              <button type="button" className="button" onClick={() => downloadHandoff(handoff)}>
                Download
              </button>
            </div>
          </article>
        ))}
      </div>
    );
  }

  function renderSettings() {
    return (
      <>
        <div className="section-head">
          <h2 className="section-title">Providers</h2>
          <div className="actions">
            <button type="button" className="button" onClick={() => sync.syncAll(providers)}>
              Sync All
            </button>
            <button type="button" className="button primary" onClick={providerForm.open}>
              + Add Provider
            </button>
          </div>
        </div>
        {sync.syncStatus && (
          <p className="sync-status" role="status">
            {sync.syncStatus}
          </p>
        )}
        {providerForm.isOpen && (
          <ProviderForm
            values={providerForm.values}
            error={providerForm.error}
            onChange={providerForm.update}
            onSave={providerForm.save}
            onCancel={providerForm.close}
          />
        )}
        {providers.length === 0 && !providerForm.isOpen && (
          <p className="panel empty-card">No providers yet. Add one to get started.</p>
        )}
        <div className="row-list">
          {providers.map(({ provider }) => (
            <article
              className="panel row settings-row"
              key={provider.id}
              style={{ '--provider-color': provider.color }}
            >
              <div className="row-main">
                <span className="row-title">{provider.display_name}</span>
                <FolderLine provider={provider} />
              </div>
              <div className="actions">
                <SyncButton
            provider={provider}
            busy={sync.syncingProviderId === provider.id}
            onSync={sync.syncProvider}
          />
                <button
                  type="button"
                  className="button small danger"
                  onClick={() => deleteProvider(provider.id)}
                >
                  Delete
                </button>
              </div>
            </article>
          ))}
        </div>
      </>
    );
  }

  const screens = {
    overview: renderOverview,
    conversations: renderConversations,
    conversation: renderConversation,
    handoffs: renderHandoffs,
    settings: renderSettings,
  };

  if (loading) return <LoadingScreen />;

  const title =
    activeTab === 'conversation' ? (selectedConversation?.title ?? '') : 'Dashboard';
  const notices = [loadError, messageError].filter(Boolean);

  return (
    <div className="app-shell">
      <Sidebar activeTab={activeTab} onNavigate={navigate} />
      <div className="main-column">
        <Topbar
          title={title}
          onToggleTheme={() => setTheme((t) => (t === 'dark' ? 'light' : 'dark'))}
        />
        <main className="content">
          {notices.map((notice) => (
            <p className="load-error" role="alert" key={notice}>
              {notice}
            </p>
          ))}
          {screens[activeTab]?.()}
        </main>
      </div>
    </div>
  );
}

function roleClass(role) {
  if (role === 'user') return 'message-user';
  if (role === 'assistant') return 'message-assistant';
  return '';
}
