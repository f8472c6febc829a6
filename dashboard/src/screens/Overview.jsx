import FolderLine from '../components/FolderLine.jsx';
import SyncButton from '../components/SyncButton.jsx';
import ImportProgress from '../components/ImportProgress.jsx';
import { exactTime, formatTokens, timeAgo } from '../format.js';

export default function Overview({
  status,
  providers,
  conversations,
  handoffs,
  syncingProviderId,
  onSyncProvider,
  onOpenProvider,
  onAddProvider,
  progress = {},
}) {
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
          <button type="button" className="button primary" onClick={onAddProvider}>
            Add Your First Provider →
          </button>
        </div>
      ) : (
        <div className="provider-grid">
          {providers.map((stats) => (
            <ProviderCard
              key={stats.provider.id}
              stats={stats}
              syncing={syncingProviderId === stats.provider.id}
              progress={progress[stats.provider.id]}
              onSync={onSyncProvider}
              onOpen={onOpenProvider}
            />
          ))}
        </div>
      )}
    </>
  );
}

// The name opens the provider's conversations; the stylesheet stretches its
// button over the whole card.
function ProviderCard({ stats, syncing, progress, onSync, onOpen }) {
  const { provider } = stats;
  return (
    <article className="panel provider-card" style={{ '--provider-color': provider.color }}>
      <h3 className="provider-name">
        <button type="button" className="card-link" onClick={() => onOpen(provider.id)}>
          {provider.display_name}
        </button>
      </h3>
      <FolderLine provider={provider} />
      <p className="provider-figures">
        <span>{stats.chat_count} chats</span>
        <span>{formatTokens(stats.total_tokens)} tokens</span>
        <span>{stats.repo_count} repos</span>
      </p>
      <ImportProgress progress={progress} />
      <div className="provider-foot">
        <span className="muted" title={exactTime(stats.last_message_at)}>
          Last: {timeAgo(stats.last_message_at)}
        </span>
        <SyncButton provider={provider} busy={syncing} onSync={onSync} />
      </div>
    </article>
  );
}
