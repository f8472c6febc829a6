// Written relative to the home folder: the service expands a leading "~/",
// so the same presets work for whoever runs it on this machine.
export const FOLDER_PRESETS = [
  { label: 'Codex sessions', path: '~/.codex/sessions' },
  { label: 'Current project', path: '~/.claude/projects' },
  { label: 'Antigravity brain', path: '~/.gemini/antigravity/brain' },
  { label: 'Gemini CLI', path: '~/.gemini/tmp' },
];

// The kinds the importer knows by name; "auto" lets it tell from the folder.
export const PROVIDER_TYPES = [
  { value: 'auto', label: 'Automatic' },
  { value: 'codex', label: 'Codex CLI' },
  { value: 'claude', label: 'Claude Code' },
  { value: 'gemini', label: 'Gemini CLI' },
  { value: 'antigravity', label: 'Antigravity' },
];

// Holds no state: the values and the error belong to useProviderForm.
// While `saving`, every field and button is disabled.
export default function ProviderForm({ values, error, saving, onChange, onSave, onCancel }) {
  function submit(event) {
    event.preventDefault();
    if (!saving) onSave();
  }

  return (
    <form className="panel provider-form" onSubmit={submit} aria-busy={saving}>
      <h3>New Provider</h3>
      <fieldset className="form-fields" disabled={saving}>
        <div className="form-grid">
          <div className="field full">
            <label htmlFor="provider-display-name">Display Name</label>
            <input
              id="provider-display-name"
              type="text"
              required
              placeholder="e.g. Codex CLI or Claude Work"
              value={values.display_name}
              onChange={(e) => onChange('display_name', e.target.value)}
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
              value={values.config_dir}
              onChange={(e) => onChange('config_dir', e.target.value)}
            />
            <div className="preset-row">
              {FOLDER_PRESETS.map((preset) => (
                <button
                  type="button"
                  className="button small"
                  key={preset.label}
                  title={preset.path}
                  onClick={() => onChange('config_dir', preset.path)}
                >
                  {preset.label}
                </button>
              ))}
            </div>
          </div>
          <div className="field">
            <label htmlFor="provider-type">Type</label>
            <select
              id="provider-type"
              value={values.provider_type}
              onChange={(e) => onChange('provider_type', e.target.value)}
            >
              {PROVIDER_TYPES.map((type) => (
                <option key={type.value} value={type.value}>
                  {type.label}
                </option>
              ))}
            </select>
          </div>
          <div className="field">
            <label htmlFor="provider-color">Color Tag</label>
            <input
              id="provider-color"
              type="color"
              value={values.color}
              onChange={(e) => onChange('color', e.target.value)}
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
              value={values.api_key_encrypted}
              onChange={(e) => onChange('api_key_encrypted', e.target.value)}
            />
          </div>
        </div>
      </fieldset>
      <div className="form-actions">
        <button type="submit" className="button primary" disabled={saving}>
          {saving ? 'Importing…' : 'Save Provider'}
        </button>
        <button type="button" className="button" onClick={onCancel} disabled={saving}>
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
