// The compare pane: draft against revised text as a diff, with accept, keep,
// request revision or retry with style examples, and the notices of the
// proposal. Every text is shown as text.

import { useEffect, useState } from 'react';
import { Button } from '../components/Button';
import { scopedCompare, type SectionScope } from '../proposals/chapterProposals';
import { diffTextsInSlices, summarizeDiff, type DiffResult } from './diff';
import { RevisionDiffView } from './RevisionDiffView';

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
}

export function RevisionComparePane(props: RevisionComparePaneProps) {
  const { draft, revised, sectionScope } = props;
  // A long chapter is compared in slices: the page stays responsive meanwhile.
  const [result, setResult] = useState<DiffResult | null>(null);
  useEffect(() => {
    let cancelled = false;
    setResult(null);
    const texts = sectionScope ? scopedCompare(draft, revised, sectionScope) : { draft, revised };
    void diffTextsInSlices(texts.draft, texts.revised, 40, () => cancelled).then((done) => {
      if (done && !cancelled) setResult(done);
    });
    return () => {
      cancelled = true;
    };
  }, [draft, revised, sectionScope]);
  const busy = props.acceptBusy === true;
  const acceptDisabled = props.acceptDisabled ?? (result === null || result.stats.identical);
  return (
    <section className="card compare-pane" aria-label="Compare" data-testid="compare-pane">
      <header className="compare-pane-head">
        <div>
          <p className="t-label text-secondary">{props.eyebrow}</p>
          <h2 className="t-heading">{props.title}</h2>
          <p className="t-body-sm text-secondary" data-testid="diff-summary">{result ? summarizeDiff(result.stats) : 'Comparing…'}</p>
        </div>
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
      </header>
      {props.rationale ? <p className="t-body-sm">{props.rationale}</p> : null}
      {props.blockingNotice ? <p className="notice notice--error" role="alert">{props.blockingNotice}</p> : null}
      {(props.notices ?? []).map((notice) => (
        <p key={notice} className="notice notice--warning">{notice}</p>
      ))}
      {props.nextChapterHint ? <p className="t-body-sm text-secondary">{props.nextChapterHint}</p> : null}
      {result ? <RevisionDiffView result={result} /> : null}
    </section>
  );
}
