import { useEffect, useRef, useState } from 'react';
import {
  deleteProvider as requestProviderDeletion,
  downloadHandoff,
  fetchMessages,
  generateHandoff as requestHandoff,
} from './api.js';
import {
  compressionLabel,
  formatTokens,
  handoffHeading,
  timeAgo,
} from './format.js';
import useDashboardData from './hooks/useDashboardData.js';
import useProviderForm from './hooks/useProviderForm.js';
import useProviderSync from './hooks/useProviderSync.js';

// Written relative to the home folder: the service expands a leading "~/",
// so the same presets work for whoever runs it on this machine.
const FOLDER_PRESETS = [
  { label: 'Codex sessions', path: '~/.codex/sessions' },
  { label: 'Current project', path: '~/.claude/projects' },
  { label: 'Antigravity brain', path: '~/.gemini/antigravity/brain' },
];

const NAV_ITEMS = [
  { tab: 'overview', icon: 'O', label: 'Overview' },
  { tab: 'conversations', icon: 'C', label: 'Conversations' },
  { tab: 'handoffs', icon: 'H', label: 'Handoffs' },
  { tab: 'settings', icon: 'S', label: 'Settings' },
];

const FOLDER_EMOJI = '\u{1F4C2}';

const productMark = (
  <svg className="mark" viewBox="0 0 32 32" aria-hidden="true" focusable="false">
    <rect className="mark-ground" width="32" height="32" rx="8" />
    <rect className="mark-tile" x="7" y="7" width="9" height="7" rx="1.5" />
    <rect className="mark-tile mark-tile-soft" x="18" y="7" width="7" height="11" rx="1.5" />
    <rect className="mark-tile" x="7" y="16" width="9" height="9" rx="1.5" />
    <rect className="mark-tile" x="18" y="20" width="7" height="5" rx="1.5" />
  </svg>
);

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

  function syncButton(provider) {
    if (!provider.config_dir) return null;
    const busy = sync.syncingProviderId === provider.id;
    return (
      <button
        type="button"
        className="button small"
        disabled={busy}
        onClick={() => sync.syncProvider(provider.id)}
      >
        {busy ? 'Syncing' : 'Sync'}
      </button>
    );
  }

  function folderLine(provider) {
    if (!provider.config_dir) return null;
    return <p className="folder-line">{`${FOLDER_EMOJI} ${provider.config_dir}`}</p>;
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
        {folderLine(provider)}
        <p className="provider-figures">
          <span>{stats.chat_count} chats</span>
          <span>{formatTokens(stats.total_tokens)} tokens</span>
          <span>{stats.repo_count} repos</span>
        </p>
        <div className="provider-foot">
          <span className="muted">Last: {timeAgo(stats.last_message_at)}</span>
          {syncButton(provider)}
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

  function renderProviderForm() {
    return (
      <form
        className="panel provider-form"
        onSubmit={(event) => {
          event.preventDefault();
          providerForm.save();
        }}
      >
        <h3>New Provider</h3>
        <div className="form-grid">
          <div className="field full">
            <label htmlFor="provider-display-name">Display Name</label>
            <input
              id="provider-display-name"
              type="text"
              required
              placeholder="e.g. Codex CLI or Claude Work"
              value={providerForm.values.display_name}
              onChange={(e) => providerForm.update('display_name', e.target.value)}
            />
          </div>
          <div className="field full">
            <label htmlFor="provider-config-dir">
              Config Directory <span className="hint">(e.g. ~/.codex)</span>
            </label>
            <input
              id="provider-config-dir"
              type="text"
              placeholder="~/.codex"
              value={providerForm.values.config_dir}
              onChange={(e) => providerForm.update('config_dir', e.target.value)}
            />
            <div className="preset-row">
              {FOLDER_PRESETS.map((preset) => (
                <button
                  type="button"
                  className="button small"
                  key={preset.label}
                  title={preset.path}
                  onClick={() => providerForm.update('config_dir', preset.path)}
                >
                  {preset.label}
                </button>
              ))}
            </div>
          </div>
          <div className="field">
            <label htmlFor="provider-color">Color Tag</label>
            <input
              id="provider-color"
              type="color"
              value={providerForm.values.color}
              onChange={(e) => providerForm.update('color', e.target.value)}
            />
          </div>
          <div className="field">
            <label htmlFor="provider-api-key">
              API Key <span className="hint">(Optional)</span>
            </label>
            <input
              id="provider-api-key"
              type="password"
              autoComplete="off"
              placeholder="sk-..."
              value={providerForm.values.api_key_encrypted}
              onChange={(e) => providerForm.update('api_key_encrypted', e.target.value)}
            />
          </div>
        </div>
        <div className="form-actions">
          <button type="submit" className="button primary">
            Save Provider
          </button>
          <button type="button" className="button" onClick={providerForm.close}>
            Cancel
          </button>
        </div>
        {providerForm.error && (
          <p className="form-error" role="alert">
            {providerForm.error}
          </p>
        )}
      </form>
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
        {providerForm.isOpen && renderProviderForm()}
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
                {folderLine(provider)}
              </div>
              <div className="actions">
                {syncButton(provider)}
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

  if (loading) {
    return (
      <div className="loading-screen">
        <div className="panel loading-card">
          {productMark}
          <h1>Tessera</h1>
          <p className="muted">Initializing...</p>
        </div>
      </div>
    );
  }

  const title =
    activeTab === 'conversation' ? (selectedConversation?.title ?? '') : 'Dashboard';
  const notices = [loadError, messageError].filter(Boolean);

  return (
    <div className="app-shell">
      <aside className="sidebar">
        <div className="sidebar-inner">
          <div className="brand">
            {productMark}
            <span>Tessera</span>
          </div>
          <nav className="nav" aria-label="Main">
            {NAV_ITEMS.map((item) => (
              <button
                type="button"
                key={item.tab}
                className={`nav-item${activeTab === item.tab ? ' active' : ''}`}
                aria-current={activeTab === item.tab ? 'page' : undefined}
                onClick={() => navigate(item.tab)}
              >
                <span className="nav-icon" aria-hidden="true">
                  {item.icon}
                </span>
                {item.label}
              </button>
            ))}
          </nav>
        </div>
      </aside>
      <div className="main-column">
        <header className="topbar">
          <h1 className="topbar-title">{title}</h1>
          <button
            type="button"
            className="button"
            title="Toggle Theme"
            onClick={() => setTheme((t) => (t === 'dark' ? 'light' : 'dark'))}
          >
            Theme
          </button>
        </header>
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
