// Holds the project's batch run above the section panes: the run's state
// changes re-render only the screens that read it (the full Batch screen and
// the compact panel), not the panes between them.

import { createContext, useContext, type ReactNode } from 'react';
import { useBatchRun, type BatchRun, type BatchRunProps } from './useBatchRun';

const BatchRunContext = createContext<BatchRun | null>(null);

export function BatchRunProvider({ children, ...props }: BatchRunProps & { children: ReactNode }) {
  const run = useBatchRun(props);
  return <BatchRunContext.Provider value={run}>{children}</BatchRunContext.Provider>;
}

/** The project's batch run; only inside a BatchRunProvider. */
export function useProjectBatchRun(): BatchRun {
  const run = useContext(BatchRunContext);
  if (!run) throw new Error('useProjectBatchRun must be used within BatchRunProvider');
  return run;
}
