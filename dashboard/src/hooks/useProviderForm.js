import { useRef, useState } from 'react';
import { addProvider } from '../api.js';

const EMPTY_PROVIDER = {
  display_name: '',
  provider_type: 'auto',
  model: 'auto',
  color: '#0ea5e9',
  config_dir: '',
  api_key_encrypted: '',
};

// Used by App rather than the Settings screen, so that an open form, what was
// typed into it and its error survive a visit to another screen; Cancel only
// hides the form.
export default function useProviderForm(onSaved) {
  const [isOpen, setIsOpen] = useState(false);
  const [values, setValues] = useState(EMPTY_PROVIDER);
  const [error, setError] = useState('');
  // An add runs until its first import ends: the form stays disabled so a
  // second click cannot ask again.
  const [saving, setSaving] = useState(false);
  // A second click can arrive before the disabled form is drawn.
  const inFlight = useRef(false);

  function update(field, value) {
    setValues((current) => ({ ...current, [field]: value }));
  }

  async function save() {
    if (inFlight.current) return;
    inFlight.current = true;
    setError('');
    setSaving(true);
    const result = await addProvider(values);
    inFlight.current = false;
    setSaving(false);
    if (!result.ok) {
      setError(result.error || 'Failed to add provider');
      return;
    }
    setIsOpen(false);
    setValues(EMPTY_PROVIDER);
    await onSaved();
  }

  return {
    isOpen,
    values,
    error,
    saving,
    open: () => setIsOpen(true),
    close: () => setIsOpen(false),
    update,
    save,
  };
}
