import { useCallback, useEffect, useState } from 'react';
import {
  addPreference,
  deletePreference,
  editPreference,
  fetchPreferences,
  fetchSettings,
  saveSettings,
} from '../api.js';

const EMPTY_ENTRY = { category: 'preference', content: '', repo: '' };

// The memory bank the user owns: what every handoff carries as the user's
// preferences and as the rules of its repository, and whether handoffs have
// secrets redacted. Nothing here is filled in for the user.
export default function PreferencesEditor() {
  const [entries, setEntries] = useState([]);
  const [draft, setDraft] = useState(EMPTY_ENTRY);
  const [editing, setEditing] = useState(null); // { id, content }
  const [redact, setRedact] = useState(true);
  const [error, setError] = useState('');

  const reload = useCallback(async () => {
    const listed = await fetchPreferences();
    if (listed.ok) setEntries(listed.list);
    else setError(listed.error);
  }, []);

  useEffect(() => {
    reload();
    fetchSettings().then((result) => {
      if (result.ok) setRedact(result.settings.redact_handoffs !== false);
    });
  }, [reload]);

  const run = async (request) => {
    const result = await request;
    setError(result.ok ? '' : result.error);
    if (result.ok) await reload();
    return result.ok;
  };

  const add = async (event) => {
    event.preventDefault();
    if (await run(addPreference(draft))) setDraft({ ...EMPTY_ENTRY, category: draft.category });
  };

  const saveEdit = async () => {
    if (await run(editPreference(editing.id, editing.content))) setEditing(null);
  };

  const toggleRedact = async (event) => {
    const next = event.target.checked;
    const result = await saveSettings({ redact_handoffs: next });
    if (result.ok) setRedact(next);
    else setError(result.error);
  };

  return (
    <section className="preferences-editor">
      <div className="section-head">
        <h2 className="section-title">Memory Bank</h2>
      </div>
      <label className="panel redact-toggle">
        <input type="checkbox" checked={redact} onChange={toggleRedact} />
        <span>
          Redact secrets (access keys, tokens, passwords, private keys) in generated handoffs
        </span>
      </label>
      {error && (
        <p className="sync-status" role="alert">
          {error}
        </p>
      )}
      <form className="panel preference-form" onSubmit={add}>
        <select
          aria-label="Kind"
          value={draft.category}
          onChange={(e) => setDraft({ ...draft, category: e.target.value })}
        >
          <option value="preference">Preference</option>
          <option value="rule">Repository rule</option>
        </select>
        <input
          aria-label="Text"
          placeholder={draft.category === 'rule' ? 'Run make test before pushing' : 'Your preference'}
          value={draft.content}
          onChange={(e) => setDraft({ ...draft, content: e.target.value })}
        />
        <input
          aria-label="Repository"
          placeholder={draft.category === 'rule' ? 'repository' : 'repository (empty: all)'}
          value={draft.repo}
          onChange={(e) => setDraft({ ...draft, repo: e.target.value })}
        />
        <button type="submit" className="button primary" disabled={!draft.content.trim()}>
          Add
        </button>
      </form>
      {entries.length === 0 && (
        <p className="panel muted preferences-empty">
          No preferences or rules yet. Handoffs carry only what you add here.
        </p>
      )}
      <div className="row-list">
        {entries.map((entry) => (
          <article key={entry.id} className="panel row settings-row">
            <div className="row-main">
              <span className="muted">
                {entry.category === 'rule' ? 'Rule' : 'Preference'}
                {' • '}
                {entry.repo || 'all repositories'}
              </span>
              {editing?.id === entry.id ? (
                <input
                  aria-label="Edit text"
                  value={editing.content}
                  onChange={(e) => setEditing({ ...editing, content: e.target.value })}
                />
              ) : (
                <span className="row-title">{entry.content}</span>
              )}
            </div>
            <div className="actions">
              {editing?.id === entry.id ? (
                <>
                  <button type="button" className="button small primary" onClick={saveEdit}>
                    Save
                  </button>
                  <button type="button" className="button small" onClick={() => setEditing(null)}>
                    Cancel
                  </button>
                </>
              ) : (
                <button
                  type="button"
                  className="button small"
                  onClick={() => setEditing({ id: entry.id, content: entry.content })}
                >
                  Edit
                </button>
              )}
              <button
                type="button"
                className="button small danger"
                onClick={() => run(deletePreference(entry.id))}
              >
                Delete
              </button>
            </div>
          </article>
        ))}
      </div>
    </section>
  );
}
