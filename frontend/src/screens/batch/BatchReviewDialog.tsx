// The dialog in which the user reviews what a batch made, one chapter or the
// whole queue, at the width of the window: the same compare as the editor's
// (a translation source beside target, a revision as a diff), apply (the
// editor's accept flow) or keep the current text and dismiss. The caption
// names the chapter and its place in the queue, never a storage key.

import { RevisionComparePane } from '../../compare/RevisionComparePane';
import { Button } from '../../components/Button';
import { acceptBlockedBy, compareNotices, type ChapterProposalCompare } from '../../proposals/chapterProposalCompare';

export interface BatchReviewDialogProps {
  mode: 'chapter' | 'batch';
  compare: ChapterProposalCompare | null;
  /** The chapter's source, read beside a translation proposal. */
  source: string;
  sourceLabel: string;
  targetLabel: string;
  loading: boolean;
  busy: boolean;
  index: number;
  total: number;
  onPrevious(): void;
  onNext(): void;
  onApply(): void;
  onDismiss(): void;
  onOpenInEditor(): void;
  onClose(): void;
}

export function BatchReviewDialog(props: BatchReviewDialogProps) {
  const { mode, compare, loading, busy, index, total } = props;
  const navigating = mode === 'batch' && total > 1;
  const title = mode === 'batch' ? 'Batch review proposal' : 'Review proposal';
  const caption = compare
    ? [compare.chapterTitle || 'Untitled chapter', ...(navigating ? [`${index + 1} of ${total}`] : [])].join(' · ')
    : '';
  const notices = compare ? compareNotices(compare) : [];
  return (
    <>
      <div className="app-dialog-overlay" onClick={props.onClose} />
      <div
        className="app-dialog-content batch-review-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="batch-review-title"
        onKeyDown={(event) => {
          if (event.key === 'Escape') props.onClose();
        }}
      >
        <h2 id="batch-review-title" className="app-dialog-title">{title}</h2>
        {caption ? <p className="t-body-sm text-secondary" data-testid="batch-review-caption">{caption}</p> : null}
        {navigating ? (
          <div className="batch-review-nav">
            <Button size="sm" disabled={loading || index <= 0} onClick={props.onPrevious}>Previous chapter</Button>
            <Button size="sm" disabled={loading || index >= total - 1} onClick={props.onNext}>Next chapter</Button>
          </div>
        ) : null}
        {loading ? <p className="loading-row" role="status">Loading diff…</p> : null}
        {!loading && compare ? (
          <RevisionComparePane
            eyebrow="Chapter"
            title={compare.task === 'translate' ? 'Source → proposed translation' : 'Compare draft → revised'}
            source={compare.task === 'translate' ? { text: props.source, sourceLabel: props.sourceLabel, targetLabel: props.targetLabel } : null}
            draft={compare.draft}
            revised={compare.revised}
            chapterText
            sectionScope={compare.sectionScope ?? null}
            acceptLabel="Apply to chapter"
            rejectLabel="Keep current & dismiss"
            acceptDisabled={busy || acceptBlockedBy(compare) !== null || compare.unchanged}
            acceptBusy={busy}
            onAccept={props.onApply}
            onReject={props.onDismiss}
            rationale={compare.rationale}
            blockingNotice={compare.blockingReason}
            notices={notices.length > 0 ? notices : compare.unchanged ? ['This proposal matches the current translation.'] : []}
          />
        ) : null}
        <div className="app-dialog-actions">
          <Button size="sm" disabled={!compare} onClick={props.onOpenInEditor}>Open in editor</Button>
          <Button size="sm" onClick={props.onClose}>Close</Button>
        </div>
      </div>
    </>
  );
}
