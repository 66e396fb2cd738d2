import { useEffect, useState } from 'react';
import type { Chapter } from '../../chapters/chapterModel';
import { Button } from '../../components/Button';
import { MAX_OPEN_DESIGN_ANCHORS, selectionToAnchor, type AnchorSelection } from '../../designNotes/anchors';
import type { TranslatePreflight } from '../../production/segmentPlan';
import { DesignNotePopover, type NoteChoice } from './DesignNotePopover';

export interface EditorTextColumnsProps {
  chapter: Chapter;
  targetLabel: string;
  /** The `lang` of each side, so Burmese and Thai text takes its script's font. */
  sourceLang?: string | undefined;
  targetLang?: string | undefined;
  locked: boolean;
  guard: TranslatePreflight | null;
  notesEnabled: boolean;
  openNotes: number;
  noteBusy: boolean;
  noteError: string | null;
  onChapterChange(chapter: Chapter): void;
  /** Saves the popover's choices for the selection; true when it was saved. */
  onSaveNote(selection: AnchorSelection, choice: NoteChoice): Promise<boolean>;
  onNoteCancel(): void;
  translationRef: React.RefObject<HTMLTextAreaElement | null>;
}

/** The source and the translation side by side, and the design-note tools on a selection of the translation. */
export function EditorTextColumns({ chapter, targetLabel, sourceLang, targetLang, locked, guard, notesEnabled, openNotes, noteBusy, noteError, onChapterChange, onSaveNote, onNoteCancel, translationRef }: EditorTextColumnsProps) {
  const [selection, setSelection] = useState<AnchorSelection | null>(null);
  const [popoverOpen, setPopoverOpen] = useState(false);
  // A new chapter clears the note selection.
  useEffect(() => {
    setSelection(null);
    setPopoverOpen(false);
  }, [chapter.id]);
  const captureSelection = () => {
    const field = translationRef.current;
    if (!field || !notesEnabled || popoverOpen) return;
    setSelection(selectionToAnchor(field.value, field.selectionStart, field.selectionEnd));
  };
  const close = () => {
    setPopoverOpen(false);
    setSelection(null);
  };
  return (
    <div className="editor-columns">
      <label className="field">
        <span className="field-label">Original</span>
        <textarea
          rows={16}
          lang={sourceLang}
          value={chapter.original}
          placeholder="Enter original text to translate…"
          disabled={locked}
          onChange={(event) => onChapterChange({ ...chapter, original: event.target.value })}
        />
        {guard?.translateBlocked ? (
          <span className="notice notice--error" data-testid="source-guard">{guard.blockMessage}</span>
        ) : guard?.warningMessage ? (
          <span className="notice notice--warning" data-testid="source-guard">{guard.warningMessage}</span>
        ) : null}
      </label>
      <div className="field editor-translation">
        <span className="field-label">{targetLabel}</span>
        <textarea
          ref={translationRef}
          rows={16}
          lang={targetLang}
          value={chapter.translated}
          placeholder="Translation will appear here..."
          aria-label="Translation"
          disabled={locked}
          data-testid="translation-text"
          onMouseUp={captureSelection}
          onKeyUp={captureSelection}
          onChange={(event) => {
            setSelection(null);
            onChapterChange({ ...chapter, translated: event.target.value });
          }}
        />
        {selection && notesEnabled && !popoverOpen ? (
          <Button
            size="sm"
            className="add-note-button"
            aria-label="Add design note on selected target text"
            title="Add design note"
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => setPopoverOpen(true)}
          >
            Add note
          </Button>
        ) : null}
        {selection && popoverOpen ? (
          <DesignNotePopover
            excerpt={selection.excerpt}
            targetLang={targetLabel}
            openAnchorCount={openNotes}
            maxOpenAnchors={MAX_OPEN_DESIGN_ANCHORS}
            busy={noteBusy}
            error={noteError}
            onCancel={() => {
              close();
              onNoteCancel();
            }}
            onSave={(choice) => void onSaveNote(selection, choice).then((saved) => saved && close())}
          />
        ) : null}
      </div>
    </div>
  );
}
