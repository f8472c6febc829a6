import { useState } from 'react';
import { deleteProvider as requestDeletion } from '../api.js';

// Deleting a provider takes its conversations and messages with it, which
// can take seconds: the provider being deleted is marked meanwhile, and the
// outcome stays in view afterwards.
export default function useProviderDelete(onDeleted) {
  const [deletingId, setDeletingId] = useState(null);
  const [result, setResult] = useState('');

  async function remove(stats) {
    const { provider } = stats;
    if (!window.confirm('Delete this provider?')) return;
    setDeletingId(provider.id);
    setResult('');
    const outcome = await requestDeletion(provider.id);
    // Reloaded either way: the lists show what is really left, and the
    // outcome is told once they do.
    await onDeleted();
    const name = provider.display_name || provider.id;
    if (outcome.ok) {
      const chats = Number(stats.chat_count) || 0;
      setResult(`Deleted ${name} and ${chats} ${chats === 1 ? 'conversation' : 'conversations'}`);
    } else {
      setResult(`Could not delete ${name}: ${outcome.error}`);
    }
    setDeletingId(null);
  }

  return { deletingId, result, remove };
}
