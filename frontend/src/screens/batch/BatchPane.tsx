// The Batch screen: the actions panel, the policy strip with progress and
// the last run summary, the job list with its run-plan drill-down and stuck
// rows, and the review dialog of what a batch made. Full page it has the
// chapter rail with its multi-selection and every job row; in compact form
// (inside another pane) the first rows only. Both forms show the project's
// one batch run (BatchRunProvider); the runner (batchRunner.ts) does the work.

import { useEffect, useMemo, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { useVirtualRows } from '../../components/useVirtualRows';
import { ProviderErrorNotice } from '../../notifications/NotificationSurfaces';
import { providerRunBlock } from '../../providers/readiness';
import { ChapterListRail } from '../project/ChapterListRail';
import { JobRow, sessionOfBatchProposal, type RowActions } from './BatchJobRow';
import { BatchReviewDialog } from './BatchReviewDialog';
import { useProjectBatchRun } from './BatchRunProvider';
import { stopsOnBlock } from './batchRunner';
import { batchHeading, summaryCard } from './batchPanels';
import type { QueueJob } from './queueJobs';
import { useBatchReview } from './useBatchReview';

/** The rows the compact panel shows. */
export const COMPACT_ROWS = 8;
// The height of a job row without its drill-down or trace (the list's scroll box counts rows by it).
const JOB_ROW_PX = 44;

export function BatchPane({ fullPage = true }: { fullPage?: boolean }) {
  const run = useProjectBatchRun();
  const { projectId, workspace, onOpenChapter, providerReadiness, onOpenProviderSettings } = run.props;
  const { jobs, listed, active, history, stuck, selected, setSelected, running, progress, summary, message, settings } = run;
  const review = useBatchReview(run);
  const [drillJobId, setDrillJobId] = useState<string | null>(null);
  const [traceJobId, setTraceJobId] = useState<string | null>(null);

  // The run's lists load from the first panel on; jobs left "running" by a closed window go back to queued.
  const { panelOpened } = run;
  useEffect(() => panelOpened(), [panelOpened]);

  const retry = (job: QueueJob) => {
    if (review.busy) return;
    void run.retry(job);
  };

  const heading = batchHeading(selected.length, active, history.length);
  const selectedWithSource = run.selectedWithSource;
  const reviewBusy = review.busy;
  const previewable = review.previewable;
  // Until the probe answers a run is refused with the loading text; only a known block is shown and disables the runs.
  const providerBlock = providerReadiness ? providerRunBlock(workspace.settings, providerReadiness) : null;
  const canTranslate = active.length > 0 || selectedWithSource.length > 0;
  const canRevise = run.canRevise;
  // While proposals wait for review, deciding them is the next step, not another paid run: Translate is no longer the
  // primary action, and "Review proposal" is when the batch's own proposals are among them.
  const proposalsWait = run.proposals.length > 0;
  const pct = progress.total > 0 ? Math.round((progress.done / progress.total) * 100) : 0;
  const card = summary ? summaryCard(summary) : null;
  // The full page renders only the rows in view of the list's own scroll box; the compact panel its first rows.
  const { containerRef: jobsBoxRef, window: jobsView, onScroll: onJobsScroll } = useVirtualRows(fullPage ? listed.length : 0, JOB_ROW_PX);
  const rows = fullPage ? listed.slice(jobsView.start, jobsView.end) : listed.slice(0, COMPACT_ROWS);
  const firstRow = fullPage ? jobsView.start : 0;
  const rowSpacers = fullPage ? { paddingBlockStart: jobsView.offsetPx, paddingBlockEnd: jobsView.totalPx - jobsView.offsetPx - rows.length * JOB_ROW_PX } : undefined;
  const titles = useMemo(() => new Map(workspace.chapters.map((chapter) => [chapter.id, chapter.title] as const)), [workspace.chapters]);
  // The rows get one stable set of actions, so a row re-renders only when its own job or flags change.
  const latestActions = useRef({ reviewChapter: review.reviewChapter, onOpenChapter, retry, stopOrReset: run.stopOrReset });
  latestActions.current = { reviewChapter: review.reviewChapter, onOpenChapter, retry, stopOrReset: run.stopOrReset };
  const rowActions = useMemo<RowActions>(
    () => ({
      review: (chapterId) => latestActions.current.reviewChapter(chapterId),
      openChapter: (chapterId) => latestActions.current.onOpenChapter(chapterId),
      retry: (job) => latestActions.current.retry(job),
      reset: () => void latestActions.current.stopOrReset(),
      toggleDrill: (jobId) => setDrillJobId((id) => (id === jobId ? null : jobId)),
      toggleTrace: (jobId) => setTraceJobId((id) => (id === jobId ? null : jobId)),
    }),
    [],
  );

  const walk = review.review;
  const Heading = fullPage ? 'h1' : 'h2';

  return (
    <div className={fullPage ? 'project-batch' : 'project-batch project-batch--compact'} data-testid={fullPage ? 'batch-pane' : 'batch-compact'}>
      {fullPage ? (
        <ChapterListRail
          chapters={workspace.chapters}
          currentChapterId={null}
          onSelectChapter={(id) => setSelected((list) => (list.includes(id) ? list.filter((item) => item !== id) : [...list, id]))}
          selectionMode="batch"
          selectedIds={selected}
          onSelectionChange={setSelected}
        />
      ) : null}
      <section className="batch-main" aria-label="Batch">
        <header className="batch-head">
          <Heading className="t-heading">Batch</Heading>
          <p className="t-label" data-testid="batch-heading">{heading}</p>
        </header>
        <div className="batch-actions" data-testid="batch-actions">
          {providerBlock ? <ProviderErrorNotice message={providerBlock} onOpenProviders={onOpenProviderSettings} /> : null}
          {run.enqueueStatus ? <p className="notice notice--info" role="status">{run.enqueueStatus}</p> : null}
          {stuck ? (
            <p className="notice notice--warning" role="status">
              One or more chapters are stuck in a running state. Reset them to queued to retry, or cancel the queue.
            </p>
          ) : null}
          <div className="batch-action-row">
            <Button
              loading={run.enqueueStatus !== ''}
              disabled={selected.length === 0 || selectedWithSource.length === 0}
              title={selected.length === 0 ? 'Select chapters in the sidebar first.' : selectedWithSource.length === 0 ? 'Selected chapters have no source text to queue.' : undefined}
              onClick={() => void run.add()}
            >
              {run.enqueueStatus ? 'Adding…' : 'Add to queue'}
            </Button>
            <Button variant={proposalsWait ? 'secondary' : 'primary'} disabled={running || reviewBusy || providerBlock !== null || !canTranslate} title={!canTranslate ? 'Select chapters with source text, or add chapters to the queue first.' : undefined} onClick={() => void run.run('translate')}>
              Translate
            </Button>
            <Button disabled={running || reviewBusy || providerBlock !== null || !canRevise} title={!canRevise ? 'Select chapters with a saved translation or batch proposal, or add chapters to the queue first.' : undefined} onClick={() => void run.run('revise')}>
              Revise
            </Button>
            <Button variant={previewable.length > 0 ? 'primary' : 'secondary'} disabled={reviewBusy || running || previewable.length === 0} onClick={review.reviewAll}>
              {previewable.length > 1 ? `Review proposal (${previewable.length})` : 'Review proposal'}
            </Button>
            <Button disabled={running || reviewBusy} title="Refresh job list from SQLite" onClick={() => void run.refetchJobs()}>Refresh job list</Button>
            <Button
              disabled={!running && !stuck}
              title={running ? 'Stop the batch and abort in-flight provider calls' : 'Reset stuck running jobs'}
              onClick={() => void run.stopOrReset()}
            >
              {running ? 'Stop batch' : 'Reset stuck'}
            </Button>
            <Button disabled={(running && !stuck) || (active.filter((job) => job.status === 'queued').length === 0 && !stuck)} onClick={() => void run.cancel()}>Cancel queue</Button>
            <Button disabled={running || history.length === 0} onClick={() => void run.clear(review.close)}>Clear queue history</Button>
          </div>
          {run.selectionNote.text ? (
            <div className="batch-selection-note" data-testid="batch-selection-note">
              <p className="t-body-sm text-secondary">{`Selection: ${run.selectionNote.text}.`}</p>
              {run.selectionNote.alreadyTranslated > 0 ? (
                <label className="batch-translate-again">
                  <input type="checkbox" checked={run.translateAgain} disabled={running} onChange={(event) => run.setTranslateAgain(event.target.checked)} />
                  Translate already translated chapters again
                </label>
              ) : null}
            </div>
          ) : null}
        </div>
        <div className="batch-policy" data-testid="batch-policy">
          <p className="t-body-sm text-secondary" data-testid="batch-counts">
            {`${selected.length} selected · ${active.length} active · ${jobs.length} total`}
            {running && progress.total > 0 ? ` · ${progress.done}/${progress.total} processed (${pct}%)` : ''}
            {running && progress.currentTitle ? ` · Running ${progress.currentTitle}` : ''}
          </p>
          {running ? <progress max={100} value={pct} aria-label="Batch progress" /> : null}
          {card ? (
            <div className={`notice notice--${card.tone}`} data-notification-channel="batch.job" data-testid="batch-summary">
              <p className="t-label">{card.title}</p>
              <p>{card.text}</p>
              {card.detail ? <p className="t-body-sm">{card.detail}</p> : null}
            </div>
          ) : null}
        </div>
        {message ? (
          <p className={`notice notice--${message.tone === 'error' ? 'error' : message.tone}`} role="status" data-testid="batch-message">{message.text}</p>
        ) : null}
        {jobs.length === 0 ? (
          <div className="batch-empty">
            <p className="t-label">No batch jobs yet</p>
            <p className="t-body-sm text-secondary">Select chapters, add to queue, then run Translate or Revise. Outputs stay in chapter proposals until you apply from Review proposal.</p>
          </div>
        ) : (
          <div ref={jobsBoxRef} className="batch-jobs-scroll" onScroll={onJobsScroll} data-testid="batch-jobs-scroll">
            <ol className="batch-jobs" aria-label="Batch jobs" start={firstRow + 1} style={rowSpacers}>
              {rows.map((job) => (
                <JobRow
                  key={job.jobId}
                  job={job}
                  title={titles.get(job.chapterId) || job.chapterId}
                  hasBatchProposal={run.batchPaths.has(job.chapterId)}
                  reviewLoading={review.loading && review.compare?.chapterId === job.chapterId}
                  running={running}
                  reviewBusy={reviewBusy}
                  drillOpen={drillJobId === job.jobId}
                  traceOpen={traceJobId === job.jobId}
                  projectId={projectId}
                  localePairId={run.localePairId}
                  sessionHint={traceJobId === job.jobId ? sessionOfBatchProposal(run.proposals, job.chapterId) : null}
                  progress={job.status === 'running' ? (run.rowProgress[job.chapterId] ?? null) : null}
                  actions={rowActions}
                />
              ))}
            </ol>
          </div>
        )}
        <div className="batch-stop-policy">
          {stopsOnBlock(settings) ? (
            <p className="notice notice--info" data-notification-channel="batch.job">
              Batch stops on the first chapter that fails (invalid output or transport error). Harness warnings on saved proposals do not stop the queue. Change this in project workflow settings.
            </p>
          ) : (
            <p className="notice notice--warning" data-notification-channel="batch.job">
              Stop on blocking checks is off: a chapter that fails is recorded as failed and the batch goes on with the next one. Change this in project workflow settings.
            </p>
          )}
        </div>
      </section>
      {walk ? (
        <BatchReviewDialog
          mode={walk.mode}
          compare={review.compare}
          source={review.source}
          sourceLabel="Original"
          targetLabel={run.languageTo || 'Translation'}
          loading={review.loading}
          busy={reviewBusy}
          index={walk.index}
          total={walk.queue.length}
          onPrevious={() => void review.openAt(walk.queue, Math.max(0, walk.index - 1), walk.mode)}
          onNext={() => void review.openAt(walk.queue, Math.min(walk.queue.length - 1, walk.index + 1), walk.mode)}
          onApply={() => void review.apply()}
          onDismiss={() => void review.dismiss()}
          onOpenInEditor={() => {
            if (review.compare) onOpenChapter(review.compare.chapterId);
            review.close();
          }}
          onClose={review.close}
        />
      ) : null}
    </div>
  );
}

