import FolderLine from '../components/FolderLine.jsx';
import PreferencesEditor from '../components/PreferencesEditor.jsx';
import ProviderForm from '../components/ProviderForm.jsx';
import SyncButton from '../components/SyncButton.jsx';

// `providerForm` is what useProviderForm returns.
export default function Settings({
  providers,
  providerForm,
  syncingProviderId,
  syncStatus,
  onSyncProvider,
  onSyncAll,
  onDeleteProvider,
}) {
  return (
    <>
      <div className="section-head">
        <h2 className="section-title">Providers</h2>
        <div className="actions">
          <button type="button" className="button" onClick={onSyncAll}>
            Sync All
          </button>
          <button type="button" className="button primary" onClick={providerForm.open}>
            + Add Provider
          </button>
        </div>
      </div>
      {syncStatus && (
        <p className="sync-status" role="status">
          {syncStatus}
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
          <ProviderRow
            key={provider.id}
            provider={provider}
            syncing={syncingProviderId === provider.id}
            onSync={onSyncProvider}
            onDelete={onDeleteProvider}
          />
        ))}
      </div>
      <PreferencesEditor />
    </>
  );
}

function ProviderRow({ provider, syncing, onSync, onDelete }) {
  return (
    <article className="panel row settings-row" style={{ '--provider-color': provider.color }}>
      <div className="row-main">
        <span className="row-title">{provider.display_name}</span>
        <FolderLine provider={provider} />
      </div>
      <div className="actions">
        <SyncButton provider={provider} busy={syncing} onSync={onSync} />
        <button
          type="button"
          className="button small danger"
          onClick={() => onDelete(provider.id)}
        >
          Delete
        </button>
      </div>
    </article>
  );
}
