// The compare pane: draft against revised text as a diff, with accept, keep,
// request revision or retry with style examples, the notices of the
// proposal, and the design feedback fields (a note for the next revise pass,
// a design note from an excerpt of the diff). A preview-only compare (a draft
// that is decided elsewhere) offers only to minimize or close it. A
// translation (given its source) is read source beside target; the changes
// against the current translation are one switch away when there is one.
// Every text is shown as text.

import { useEffect, useState } from 'react';
import { filledFieldLang, useProjectLanguageTags } from '../catalogs/ProjectLanguageContext';
import { Button } from '../components/Button';
import { ScriptText } from '../components/ScriptText';
import { scopedCompare, type SectionScope } from '../proposals/chapterProposals';
import { diffTextsInSlices, summarizeDiff, type DiffResult } from './diff';
import { RevisionDiffView } from './RevisionDiffView';
import { SourceTargetView } from './SourceTargetView';

export interface RevisionComparePaneProps {
  eyebrow: string;
  title: string;
  draft: string;
  revised: string;
  sectionScope?: SectionScope | null;
  acceptLabel: string;
  rejectLabel: string;
  onAccept(): void;
  onReject(): void;
  acceptDisabled?: boolean;
  acceptBusy?: boolean;
  requestRevisionLabel?: string;
  onRequestRevision?: () => void;
  requestRevisionDisabled?: boolean;
  retryWithStyleExamplesLabel?: string;
  onRetryWithStyleExamples?: () => void;
  retryWithStyleExamplesDisabled?: boolean;
  rationale?: string | null;
  blockingNotice?: string | null;
  notices?: readonly string[];
  nextChapterHint?: string | null;
  /** The feedback note the keep action hands on. */
  showDismissNote?: boolean;
  dismissNote?: string;
  onDismissNoteChange?: (note: string) => void;
  /** The "Add design note from compare" form. */
  showDesignNoteForm?: boolean;
  designNoteExcerpt?: string;
  onDesignNoteExcerptChange?: (excerpt: string) => void;
  designNoteInstruction?: string;
  onDesignNoteInstructionChange?: (instruction: string) => void;
  onAddDesignNote?: () => void;
  designNoteBusy?: boolean;
  designNoteError?: string | null;
  /** A compare only to look at: minimize and close instead of the decisions (the page hides it after either). */
  previewOnly?: boolean;
  onClose?: () => void;
  onMinimize?: () => void;
  /** Receives the page's text selection when the mouse is released over the diff. */
  onDiffSelectionCapture?: (text: string) => void;
  /** The texts compared are a chapter's translation: they carry the project's target language. */
  chapterText?: boolean;
  /** A translation's source: the proposal is shown paragraph by paragraph beside it instead of as a diff. */
  source?: { text: string; sourceLabel: string; targetLabel: string } | null;
}

export function RevisionComparePane(props: RevisionComparePaneProps) {
  const { draft, revised, sectionScope } = props;
  // A long chapter is compared in slices of about 20 ms: the page stays responsive meanwhile, also on a busy machine.
  const [result, setResult] = useState<DiffResult | null>(null);
  useEffect(() => {
    let cancelled = false;
    setResult(null);
    const texts = sectionScope ? scopedCompare(draft, revised, sectionScope) : { draft, revised };
    void diffTextsInSlices(texts.draft, texts.revised, 20, () => cancelled).then((done) => {
      if (done && !cancelled) setResult(done);
    });
    return () => {
      cancelled = true;
    };
  }, [draft, revised, sectionScope]);
  const busy = props.acceptBusy === true;
  const [showChanges, setShowChanges] = useState(false);
  const beside = props.source && !showChanges ? props.source : null;
  const acceptDisabled = props.acceptDisabled ?? (result === null || result.stats.identical);
  const target = useProjectLanguageTags().target;
  return (
    <section className="card compare-pane" aria-label="Compare" data-testid="compare-pane">
      <header className="compare-pane-head">
        <div>
          <p className="t-label text-secondary">{props.eyebrow}</p>
          <h2 className="t-heading"><ScriptText text={props.title} /></h2>
          {beside ? null : <p className="t-body-sm text-secondary" data-testid="diff-summary">{result ? summarizeDiff(result.stats) : 'Comparing…'}</p>}
          {props.source && draft.trim() !== '' ? (
            <Button size="sm" variant="link" onClick={() => setShowChanges((shown) => !shown)}>
              {showChanges ? 'Show source beside translation' : 'Show changes against the current translation'}
            </Button>
          ) : null}
        </div>
        {props.previewOnly ? (
          <div className="notice-actions">
            {props.onMinimize ? <Button onClick={props.onMinimize}>Minimize</Button> : null}
            <Button onClick={props.onClose}>Close</Button>
          </div>
        ) : (
        <div className="notice-actions">
          <Button variant="primary" loading={busy} disabled={!busy && acceptDisabled} onClick={props.onAccept}>
            {props.acceptLabel}
          </Button>
          {props.onRetryWithStyleExamples ? (
            <Button disabled={props.retryWithStyleExamplesDisabled || busy} onClick={props.onRetryWithStyleExamples}>
              {props.retryWithStyleExamplesLabel ?? 'Retry with style examples'}
            </Button>
          ) : props.onRequestRevision ? (
            <Button disabled={props.requestRevisionDisabled || busy} onClick={props.onRequestRevision}>
              {props.requestRevisionLabel ?? 'Request revision'}
            </Button>
          ) : null}
          <Button disabled={busy} onClick={props.onReject}>{props.rejectLabel}</Button>
        </div>
        )}
      </header>
      {props.rationale ? <p className="t-body-sm"><ScriptText text={props.rationale} /></p> : null}
      {props.blockingNotice ? <p className="notice notice--error" role="alert"><ScriptText text={props.blockingNotice} /></p> : null}
      {(props.notices ?? []).map((notice) => (
        <p key={notice} className="notice notice--warning"><ScriptText text={notice} /></p>
      ))}
      {props.nextChapterHint ? <p className="t-body-sm text-secondary">{props.nextChapterHint}</p> : null}
      {beside || result ? (
        <div
          className="compare-diff"
          onMouseUp={() => {
            const picked = window.getSelection()?.toString().trim() ?? '';
            if (picked && props.onDiffSelectionCapture) props.onDiffSelectionCapture(picked);
          }}
        >
          {beside ? (
            <SourceTargetView source={beside.text} target={revised} sourceLabel={beside.sourceLabel} targetLabel={beside.targetLabel} />
          ) : result ? (
            <RevisionDiffView result={result} lang={props.chapterText ? target : undefined} />
          ) : null}
        </div>
      ) : null}
      {/* The decision's own text comes first: the feedback fields follow the proposal, so a small window shows it whole. */}
      {props.showDismissNote ? (
        <label className="field">
          <span className="field-label">Compare feedback (optional)</span>
          <textarea
            rows={2}
            value={props.dismissNote ?? ''}
            placeholder="What should the next revise pass improve?"
            onChange={(event) => props.onDismissNoteChange?.(event.target.value)}
          />
        </label>
      ) : null}
      {props.showDesignNoteForm ? (
        <fieldset className="compare-note-form" aria-label="Add design note from compare">
          <legend className="t-label">Add design note from compare</legend>
          <p className="t-body-sm text-secondary">Select text in the diff above, then describe the harmonize pattern — not a line edit.</p>
          <label className="field">
            <span className="field-label">Excerpt</span>
            <input
              value={props.designNoteExcerpt ?? ''}
              lang={filledFieldLang(props.designNoteExcerpt ?? '', target)}
              placeholder="Select text in the diff or paste an excerpt"
              onChange={(event) => props.onDesignNoteExcerptChange?.(event.target.value)}
            />
          </label>
          <label className="field">
            <span className="field-label">Instruction</span>
            <input
              value={props.designNoteInstruction ?? ''}
              placeholder="Harmonize this register elsewhere for this voice…"
              onChange={(event) => props.onDesignNoteInstructionChange?.(event.target.value)}
            />
          </label>
          {props.designNoteError ? <p className="notice notice--error" role="alert">{props.designNoteError}</p> : null}
          <div className="notice-actions">
            <Button
              size="sm"
              loading={props.designNoteBusy === true}
              disabled={props.designNoteBusy === true || (props.designNoteInstruction ?? '').trim() === ''}
              onClick={props.onAddDesignNote}
            >
              Add design note
            </Button>
          </div>
        </fieldset>
      ) : null}
    </section>
  );
}
