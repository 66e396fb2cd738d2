// "Prompt Preview": the compiled translation and revision prompts of the
// chapter, one tab each, shown as preformatted text.

import { Button } from '../../components/Button';
import type { PromptPreviewState } from './promptPreview';

const TABS = [
  { id: 'translation', label: 'Translation Prompt' },
  { id: 'revision', label: 'Revision Prompt' },
] as const;

export function PromptPreviewDialog({
  preview,
  onTabChange,
  onClose,
}: {
  preview: PromptPreviewState;
  onTabChange(tab: PromptPreviewState['activeTab']): void;
  onClose(): void;
}) {
  return (
    <>
      <div className="app-dialog-overlay" onClick={onClose} />
      <div
        className="app-dialog-content prompt-preview-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="prompt-preview-title"
        aria-describedby="prompt-preview-description"
        onKeyDown={(event) => {
          if (event.key === 'Escape') onClose();
        }}
      >
        <h2 id="prompt-preview-title" className="app-dialog-title">Prompt Preview</h2>
        <p id="prompt-preview-description" className="visually-hidden">
          Inspect the compiled translation and revision prompts before running production.
        </p>
        <div role="tablist" className="prompt-preview-tabs">
          {TABS.map((tab) => (
            <button
              key={tab.id}
              type="button"
              role="tab"
              aria-selected={preview.activeTab === tab.id}
              className="prompt-preview-tab"
              onClick={() => onTabChange(tab.id)}
            >
              {tab.label}
            </button>
          ))}
        </div>
        <pre className="prompt-preview-text" role="tabpanel" data-testid="prompt-preview-text">
          {preview.tabs[preview.activeTab]}
        </pre>
        <div className="app-dialog-actions">
          <Button onClick={onClose}>Close</Button>
        </div>
      </div>
    </>
  );
}
