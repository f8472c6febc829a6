import { useEffect, useState } from 'react';
import { copyText } from '../clipboard.js';

// A button that puts `text` on the clipboard and says, for a moment, whether
// it did.
export default function CopyButton({ text, label = 'Copy', className = 'button small' }) {
  const [state, setState] = useState('');

  useEffect(() => {
    if (!state) return undefined;
    const timer = setTimeout(() => setState(''), 1500);
    return () => clearTimeout(timer);
  }, [state]);

  async function copy() {
    setState((await copyText(text)) ? 'Copied' : 'Copy failed');
  }

  return (
    <button type="button" className={className} onClick={copy} aria-label={label}>
      {state || label}
    </button>
  );
}
