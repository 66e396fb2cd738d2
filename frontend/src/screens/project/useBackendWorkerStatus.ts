// Polls the back-end worker's status while a project page is shown: every
// 1200 ms, the first at once. Three failures in a row mark it unreachable;
// one success clears that.

import { useEffect, useState } from 'react';
import { studioApi } from '../../shell/studioApi';

export interface WorkerStatus {
  busy: boolean;
  method: string | null;
  startedAtMs: number | null;
  pollReachable: boolean;
  pollError: string | null;
}

export const WORKER_POLL_MS = 1200;
export const UNREACHABLE_AFTER = 3;

export function nextWorkerStatus(reply: unknown, failures: number): WorkerStatus {
  const value = typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>) : {};
  return {
    busy: value.busy === true,
    method: typeof value.method === 'string' ? value.method : null,
    startedAtMs: typeof value.startedAtMs === 'number' ? value.startedAtMs : null,
    pollReachable: failures < UNREACHABLE_AFTER,
    pollError: null,
  };
}

const sameStatus = (a: WorkerStatus, b: WorkerStatus): boolean =>
  a.busy === b.busy && a.method === b.method && a.startedAtMs === b.startedAtMs && a.pollReachable === b.pollReachable && a.pollError === b.pollError;

export function useBackendWorkerStatus(): WorkerStatus {
  const [status, setStatus] = useState<WorkerStatus>({ busy: false, method: null, startedAtMs: null, pollReachable: true, pollError: null });
  useEffect(() => {
    let failures = 0;
    let live = true;
    const poll = async () => {
      try {
        const reply = await studioApi.getBackendWorkerStatus();
        failures = 0;
        // An unchanged answer keeps the same state, so the page does not render again every poll.
        const next = nextWorkerStatus(reply, 0);
        if (live) setStatus((previous) => (sameStatus(previous, next) ? previous : next));
      } catch (error) {
        failures += 1;
        if (live) {
          const next: WorkerStatus = {
            busy: false,
            method: null,
            startedAtMs: null,
            pollReachable: failures < UNREACHABLE_AFTER,
            pollError: error instanceof Error ? error.message : String(error),
          };
          setStatus((previous) => (sameStatus(previous, next) ? previous : next));
        }
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), WORKER_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return status;
}
