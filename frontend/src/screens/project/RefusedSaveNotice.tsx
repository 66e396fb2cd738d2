// The notice of a chapter save the back end refused because another tab or
// client changed the chapters since this page read them: its words, a Reload
// that reads the project again, and the text the refused save carried, kept
// here to copy once the reload has replaced it on the page.

import { Button } from '../../components/Button';
import type { RefusedSave } from './useProjectWorkspace';

export interface RefusedSaveNoticeProps {
  refused: RefusedSave;
  onReload(): void;
  onDismiss(): void;
}

// A refused deletion or move carries no text of its own: nothing waits below to copy.
function hintOf(refused: RefusedSave): string {
  const typed = refused.unsaved.length > 0;
  if (refused.reloaded) {
    return typed ? 'The project was read again. What you had typed is below: copy what you want to keep.' : 'The project was read again.';
  }
  return typed ? 'Reload to see what was saved elsewhere. What you typed stays below to copy.' : 'Reload to see what was saved elsewhere.';
}

export function RefusedSaveNotice({ refused, onReload, onDismiss }: RefusedSaveNoticeProps) {
  return (
    <section className="notice notice--error refused-save" role="alert" aria-label="Save refused">
      <p className="refused-save__message">{refused.message}</p>
      <p className="refused-save__hint">{hintOf(refused)}</p>
      {refused.unsaved.map((chapter) => (
        <label key={chapter.id} className="refused-save__text">
          <span>Your unsaved text of “{chapter.title || 'Untitled chapter'}”</span>
          <textarea readOnly rows={4} value={chapter.text} onFocus={(event) => event.currentTarget.select()} />
        </label>
      ))}
      <div className="refused-save__actions">
        {refused.reloaded ? null : (
          <Button size="sm" variant="primary" onClick={onReload}>
            Reload
          </Button>
        )}
        <Button size="sm" variant="secondary" onClick={onDismiss}>
          Dismiss
        </Button>
      </div>
    </section>
  );
}
