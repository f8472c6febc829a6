// Only a provider with a folder has anything to sync.
export default function SyncButton({ provider, busy, onSync }) {
  if (!provider.config_dir) return null;
  return (
    <button
      type="button"
      className="button small"
      disabled={busy}
      onClick={() => onSync(provider.id)}
    >
      {busy ? 'Syncing' : 'Sync'}
    </button>
  );
}
