// One row of the batch's job list: the chapter, its status and stage, its
// actions, the run-plan drill-down and the design trace of its chapter.
// Rows are memoised on their own job and flags, so a poll or a progress tick
// re-renders only the rows that changed.

import { memo } from 'react';
import { Button } from '../../components/Button';
import { ProductionStageLine } from '../../components/ProductionStageLine';
import type { RunStage } from '../../notifications/productionProgress';
import { latestProposalOf, type PendingProposal } from '../../proposals/chapterProposals';
import { studioApi } from '../../shell/studioApi';
import { DesignTracePanel } from '../../trace/DesignTracePanel';
import { useDesignTrace } from '../../trace/useDesignTrace';
import { stuckRowText } from './batchRunner';
import { runPlanRows } from './batchPanels';
import type { QueueJob } from './queueJobs';

function statusTone(status: string): string {
  if (status === 'failed' || status === 'blocked') return 'warning';
  if (status === 'completed' || status === 'completed_with_warnings') return 'success';
  if (status === 'running') return 'info';
  return 'outline';
}

/** The design session that made the chapter's newest batch proposal, when it names one. */
export function sessionOfBatchProposal(proposals: readonly PendingProposal[], chapterId: string): string | null {
  const newest = latestProposalOf(
    proposals.filter((proposal) => proposal.proposalSource === 'Batch'),
    chapterId,
  );
  return typeof newest?.['designSessionId'] === 'string' ? newest['designSessionId'] : null;
}

/** The design trace of one job's chapter, loaded when the row opens it. */
function JobTrace({ projectId, chapterId, localePairId, sessionHint }: { projectId: string; chapterId: string; localePairId: string; sessionHint: string | null }) {
  const { designTrace, designTraceLoading, supervisorParentRun, refreshDesignTrace } = useDesignTrace(studioApi, chapterId, projectId, sessionHint);
  return (
    <div className="batch-job-trace" aria-label="Design trace">
      <DesignTracePanel
        designTrace={designTrace}
        loading={designTraceLoading}
        localePairId={localePairId}
        chapterId={chapterId}
        supervisorParentRun={supervisorParentRun}
        onRefresh={() => void refreshDesignTrace()}
      />
    </div>
  );
}

export interface RowActions {
  review(chapterId: string): void;
  openChapter(chapterId: string): void;
  retry(job: QueueJob): void;
  reset(): void;
  toggleDrill(jobId: string): void;
  toggleTrace(jobId: string): void;
}

interface JobRowProps {
  job: QueueJob;
  title: string;
  hasBatchProposal: boolean;
  reviewLoading: boolean;
  running: boolean;
  reviewBusy: boolean;
  drillOpen: boolean;
  traceOpen: boolean;
  projectId: string;
  localePairId: string;
  sessionHint: string | null;
  /** Where a running job's chapter stands. */
  progress: RunStage | null;
  actions: RowActions;
}

/** One job of the queue list; memoised on its own record and flags. */
export const JobRow = memo(function JobRow({ job, title, hasBatchProposal, reviewLoading, running, reviewBusy, drillOpen, traceOpen, projectId, localePairId, sessionHint, progress, actions }: JobRowProps) {
  const isStuck = !running && job.status === 'running';
  const plan = drillOpen ? runPlanRows(job) : [];
  return (
    <li className="batch-job" data-testid="batch-job" data-status={String(job.status)}>
      <span className="batch-job-title">{title}</span>
      <span className={`badge badge--${statusTone(String(job.status))}`} data-testid="batch-job-status">{String(job.status).replace(/_/g, ' ')}</span>
      {progress ? <ProductionStageLine task={String(job.task)} progress={progress} testId="batch-job-progress" /> : null}
      {hasBatchProposal ? (
        <Button size="sm" disabled={reviewLoading} onClick={() => actions.review(job.chapterId)}>Review proposal</Button>
      ) : null}
      <Button size="sm" onClick={() => actions.openChapter(job.chapterId)}>Editor</Button>
      {job.harnessProfileId ? (
        <Button size="sm" title="Show Run plan drill-down" onClick={() => actions.toggleDrill(job.jobId)}>{String(job.harnessProfileId)}</Button>
      ) : null}
      <Button size="sm" title="Show design trace" aria-expanded={traceOpen} onClick={() => actions.toggleTrace(job.jobId)}>Trace</Button>
      {job.status === 'blocked' ? <span className="t-body-sm">Harness blocked</span> : job.status === 'completed_with_warnings' ? <span className="t-body-sm">Harness warnings</span> : null}
      {job.status === 'failed' || job.status === 'blocked' ? (
        <Button size="sm" disabled={running || reviewBusy} onClick={() => actions.retry(job)}>Retry</Button>
      ) : null}
      {isStuck ? (
        <>
          <Button size="sm" onClick={actions.reset}>Reset</Button>
          <p className="t-body-sm text-secondary">{stuckRowText(job.updatedAt, Date.now())}</p>
        </>
      ) : null}
      {drillOpen ? (
        <dl className="batch-run-plan">
          {plan.length === 0 ? <p>No RunPlan profile axes recorded on this job.</p> : null}
          {plan.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
          <Button size="sm" onClick={() => actions.openChapter(job.chapterId)}>Open in Editor</Button>
        </dl>
      ) : null}
      {traceOpen ? <JobTrace projectId={projectId} chapterId={job.chapterId} localePairId={localePairId} sessionHint={sessionHint} /> : null}
    </li>
  );
});
