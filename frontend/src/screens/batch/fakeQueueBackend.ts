// A test double of the back end's batch queue: the job records it keeps
// (an upsert of a known job changes only its status, attempt and time, as the
// store does), the per-project job slots with their limit and recovery of
// "running" jobs; the cancel flag is never set. `calls` names the run starts
// and the slot traffic. Used by the runner's and the screen's tests.

import type { RunnerApi } from './batchRunner';
import type { QueueJob } from './queueJobs';

export function fakeQueueBackend(jobs: QueueJob[], slotLimit = 4) {
  let inFlight = 0;
  let peak = 0;
  const calls: string[] = [];
  const api = {
    listQueueJobs: async () => ({ success: true, jobs: jobs.map((job) => ({ ...job })) }),
    upsertQueueJob: async ({ job }: { job?: unknown } = {}) => {
      const next = job as QueueJob;
      const at = jobs.findIndex((item) => item.jobId === next.jobId);
      if (at >= 0) jobs[at] = { ...jobs[at]!, status: next.status, attempt: next.attempt, updatedAt: next.updatedAt };
      else jobs.push(next);
      return { success: true };
    },
    queuePrepareBatch: async () => ({ success: true, jobs: [] }),
    recoverQueueJobs: async () => {
      const stuck = jobs.filter((item) => item.status === 'running');
      for (const item of stuck) item.status = 'queued';
      return { success: true, recovered: stuck.length };
    },
    beginBatchQueueRun: async () => {
      calls.push('begin');
      return { success: true };
    },
    acquireBatchJobSlot: async () => {
      calls.push('acquire');
      if (inFlight >= slotLimit) return { success: true, acquired: false, cancelled: false };
      inFlight += 1;
      peak = Math.max(peak, inFlight);
      return { success: true, acquired: true, cancelled: false };
    },
    releaseBatchJobSlot: async () => {
      calls.push('release');
      inFlight -= 1;
      return { success: true };
    },
    isBatchQueueCancelled: async () => ({ success: true, cancelled: false }),
    abortQueueBatch: async () => ({ success: true }),
    cancelQueueBatch: async () => ({ success: true, cancelled: 0 }),
    clearQueueBatchHistory: async () => ({ success: true, deleted: 0 }),
  } as unknown as RunnerApi;
  return { api, calls, peak: () => peak };
}
