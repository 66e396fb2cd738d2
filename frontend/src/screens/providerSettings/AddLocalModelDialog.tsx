// The "Add local model" dialog: a model name or GGUF path and a note.

import { useState } from 'react';
import { Button } from '../../components/Button';

export function AddLocalModelDialog({ onAdd, onClose }: { onAdd(name: string, note: string): void; onClose(): void }) {
  const [name, setName] = useState('');
  const [note, setNote] = useState('');
  return (
    <>
      <div className="app-dialog-overlay" data-state="open" onClick={onClose} />
      <div className="app-dialog-content" role="dialog" aria-modal="true" aria-labelledby="add-local-model-title" data-state="open">
        <h2 id="add-local-model-title" className="app-dialog-title">Add local model</h2>
        <label className="field">
          <span className="field-label">Model name or GGUF path</span>
          <input value={name} onChange={(event) => setName(event.target.value)} autoFocus />
        </label>
        <label className="field">
          <span className="field-label">Parameter size or note</span>
          <input value={note} onChange={(event) => setNote(event.target.value)} />
        </label>
        <div className="app-dialog-actions">
          <Button variant="ghost" onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={name.trim() === ''} onClick={() => onAdd(name, note)}>Add model</Button>
        </div>
      </div>
    </>
  );
}
