// The project's batch on the dashboard, folded while it has no active job:
// it opens by itself when a batch is queued or starts, and stays open when
// it ends, so its progress and outcome stay in view until the writer folds
// it. Only inside the project's BatchRunProvider.

import { useState, type ReactNode } from 'react';
import { useProjectBatchRun } from '../batch/BatchRunProvider';
import { DashboardFold } from './DashboardFold';

export function DashboardBatchFold({ children }: { children: ReactNode }) {
  const run = useProjectBatchRun();
  const active = run.running || run.active.length > 0;
  const [open, setOpen] = useState(active);
  const [wasActive, setWasActive] = useState(active);
  if (active !== wasActive) {
    setWasActive(active);
    if (active) setOpen(true);
  }
  const hint = run.jobs.length === 0 ? 'No batch jobs yet.' : `${run.active.length} active · ${run.jobs.length} total`;
  return (
    <DashboardFold title="Batch queue" hint={hint} open={open} onToggle={setOpen} testId="batch-fold">
      {children}
    </DashboardFold>
  );
}
