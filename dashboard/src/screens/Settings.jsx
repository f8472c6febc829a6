import { useState } from 'react';
import { editProvider } from '../api.js';
import FolderLine from '../components/FolderLine.jsx';
import PreferencesEditor from '../components/PreferencesEditor.jsx';
import ProviderForm from '../components/ProviderForm.jsx';
import SyncButton from '../components/SyncButton.jsx';
import ImportProgress from '../components/ImportProgress.jsx';

// `providerForm` is what useProviderForm returns, `providerDelete` what
// useProviderDelete returns.
export default function Settings({
  providers,
  providerForm,
  providerDelete,
  syncingProviderId,
  syncStatus,
  onSyncProvider,
  onSyncAll,
  onSaved,
  onToggleWatch,
  progress = {},
}) {
  const [editingId, setEditingId] = useState(null);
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
      {providerDelete.result && (
        <p className="delete-status" role="status">
          {providerDelete.result}
        </p>
      )}
      {providerForm.isOpen && (
        <ProviderForm
          values={providerForm.values}
          error={providerForm.error}
          saving={providerForm.saving}
          onChange={providerForm.update}
          onSave={providerForm.save}
          onCancel={providerForm.close}
        />
      )}
      {providers.length === 0 && !providerForm.isOpen && (
        <p className="panel empty-card">No providers yet. Add one to get started.</p>
      )}
      <div className="row-list">
        {providers.map((stats) =>
          editingId === stats.provider.id ? (
            <EditRow
              key={stats.provider.id}
              provider={stats.provider}
              onDone={async (changedFolder) => {
                setEditingId(null);
                await onSaved();
                // A new folder is read at once, as adding a provider does.
                if (changedFolder) onSyncProvider(stats.provider.id);
              }}
              onCancel={() => setEditingId(null)}
            />
          ) : (
            <ProviderRow
              key={stats.provider.id}
              provider={stats.provider}
              syncing={syncingProviderId === stats.provider.id}
              deleting={providerDelete.deletingId === stats.provider.id}
              progress={progress[stats.provider.id]}
              onSync={onSyncProvider}
              onToggleWatch={onToggleWatch}
              onEdit={() => setEditingId(stats.provider.id)}
              onDelete={() => providerDelete.remove(stats)}
            />
          ),
        )}
      </div>
      <PreferencesEditor />
    </>
  );
}

function ProviderRow({ provider, syncing, deleting, progress, onSync, onEdit, onDelete, onToggleWatch }) {
  return (
    <article
      className={`panel row settings-row${deleting ? ' deleting' : ''}`}
      style={{ '--provider-color': provider.color }}
      aria-busy={deleting || undefined}
    >
      <div className="row-main">
        <span className="row-title">{provider.display_name}</span>
        <FolderLine provider={provider} />
        <ImportProgress progress={progress} />
      </div>
      <div className="actions">
        {provider.config_dir && onToggleWatch && (
          <label className="watch-toggle" title="Import changes to this folder as they happen">
            <input
              type="checkbox"
              checked={provider.watch !== false}
              onChange={(e) => onToggleWatch(provider.id, e.target.checked)}
            />
            Watch
          </label>
        )}
        <SyncButton provider={provider} busy={syncing} onSync={onSync} />
        <button type="button" className="button small" onClick={onEdit} disabled={deleting}>
          Edit
        </button>
        <button
          type="button"
          className="button small danger"
          onClick={onDelete}
          disabled={deleting}
        >
          {deleting ? 'Deleting…' : 'Delete'}
        </button>
      </div>
    </article>
  );
}

// A provider's name and folder, edited in place; the service checks the
// folder as it does when adding, and its refusal is shown here.
function EditRow({ provider, onDone, onCancel }) {
  const [name, setName] = useState(provider.display_name);
  const [path, setPath] = useState(provider.config_dir);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);

  async function save(event) {
    event.preventDefault();
    setSaving(true);
    setError('');
    const changes = {};
    if (name !== provider.display_name) changes.name = name;
    if (path !== provider.config_dir) changes.path = path;
    const result = await editProvider(provider.id, changes);
    setSaving(false);
    if (!result.ok) {
      setError(result.error || 'Could not save the provider');
      return;
    }
    onDone(result.provider?.config_dir !== provider.config_dir && !!result.provider?.config_dir);
  }

  const fieldId = (what) => `edit-${what}-${provider.id}`;
  return (
    <form
      className="panel provider-form edit-form"
      style={{ '--provider-color': provider.color }}
      onSubmit={save}
    >
      <div className="form-grid">
        <div className="field">
          <label htmlFor={fieldId('name')}>Name</label>
          <input
            id={fieldId('name')}
            type="text"
            required
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </div>
        <div className="field">
          <label htmlFor={fieldId('folder')}>Folder</label>
          <input
            id={fieldId('folder')}
            type="text"
            placeholder="~/.codex"
            value={path}
            onChange={(e) => setPath(e.target.value)}
          />
        </div>
      </div>
      <div className="form-actions">
        <button type="submit" className="button primary" disabled={saving}>
          {saving ? 'Saving…' : 'Save'}
        </button>
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </form>
  );
}
