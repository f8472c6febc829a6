import { useState } from 'react';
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

  function update(field, value) {
    setValues((current) => ({ ...current, [field]: value }));
  }

  async function save() {
    setError('');
    const result = await addProvider(values);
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
    open: () => setIsOpen(true),
    close: () => setIsOpen(false),
    update,
    save,
  };
}
