import { useState } from 'react';
import { syncProvider as requestSync } from '../api.js';

// "Synced codex: 2 new conversations, 3 updated" (and how many failed).
export function syncSummary(kind, body) {
  const parts = [`${body?.imported || 0} new conversations`, `${body?.updated || 0} updated`];
  if (body?.failed) parts.push(`${body.failed} failed`);
  return `Synced ${kind}: ${parts.join(', ')}`;
}

// The provider being synced and the outcome of the latest sync, shared by
// the Overview cards and the Settings rows, which both start syncs.
export default function useProviderSync(onSynced) {
  const [syncingProviderId, setSyncingProviderId] = useState(null);
  const [syncStatus, setSyncStatus] = useState('');

  async function syncProvider(id) {
    setSyncingProviderId(id);
    setSyncStatus('');
    const result = await requestSync(id);
    if (result.ok) {
      const kind = result.body?.provider_kind || 'provider';
      setSyncStatus(syncSummary(kind, result.body));
      await onSynced();
    } else {
      setSyncStatus(result.error || 'Sync failed');
    }
    setSyncingProviderId(null);
  }

  // One at a time: only one provider can show as syncing, and the status line
  // ends on the outcome of the last.
  async function syncAll(providers) {
    const withFolder = providers.filter((stats) => stats.provider.config_dir);
    setSyncStatus('');
    for (const stats of withFolder) {
      await syncProvider(stats.provider.id);
    }
  }

  return { syncingProviderId, syncStatus, syncProvider, syncAll };
}
