import { Button } from '../../components/Button';
import { SourceTargetView } from '../../compare/SourceTargetView';
import type { RejectedRun } from './useEditorRuns';

export interface RejectedRunCardProps {
  run: RejectedRun;
  source: string;
  sourceLabel: string;
  targetLabel: string;
  busy: boolean;
  onRevise(): void;
  /** The same task again from the chapter as it stands. */
  onRunAgain(): void;
  onDismiss(): void;
}

/**
 * A run whose output the checks rejected: nothing was saved, so the writer sees what came back beside the source with
 * the checks' reason, and decides: revise that output, translate again, or let it go.
 */
export function RejectedRunCard({ run, source, sourceLabel, targetLabel, busy, onRevise, onRunAgain, onDismiss }: RejectedRunCardProps) {
  return (
    <section className="card compare-pane" aria-label="Rejected output" data-testid="rejected-run">
      <header className="compare-pane-head">
        <div>
          <p className="t-label text-secondary">{run.task === 'revise' ? 'Revision not saved' : 'Translation not saved'}</p>
          <h2 className="t-heading">The translation checks rejected this output</h2>
        </div>
        <div className="notice-actions">
          <Button variant="primary" disabled={busy} onClick={onRevise}>Revise</Button>
          <Button disabled={busy} onClick={onRunAgain}>
            {run.task === 'revise' ? 'Revise again' : 'Translate again'}
          </Button>
          <Button variant="ghost" disabled={busy} onClick={onDismiss}>Close</Button>
        </div>
      </header>
      <p className="notice notice--error" role="alert" data-testid="rejected-reason">{run.reason}</p>
      <SourceTargetView source={source} target={run.text} sourceLabel={sourceLabel} targetLabel={targetLabel} />
    </section>
  );
}
