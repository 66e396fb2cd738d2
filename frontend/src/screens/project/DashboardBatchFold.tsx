// The project's batch on the dashboard, folded while it has no jobs: it
// opens by itself when a batch is queued or runs, so its progress stays in
// view. Only inside the project's BatchRunProvider.

import type { ReactNode } from 'react';
import { useProjectBatchRun } from '../batch/BatchRunProvider';
import { DashboardFold } from './DashboardFold';

export function DashboardBatchFold({ children }: { children: ReactNode }) {
  const run = useProjectBatchRun();
  const hint = run.jobs.length === 0 ? 'No batch jobs yet.' : `${run.active.length} active · ${run.jobs.length} total`;
  return (
    <DashboardFold title="Batch queue" hint={hint} open={run.running || run.active.length > 0} testId="batch-fold">
      {children}
    </DashboardFold>
  );
}
