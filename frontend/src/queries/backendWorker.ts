// The back-end worker's busy state: the query that reads it and the reader
// of its reply. Shared by the route loaders and the screens that show it.

import { queryOptions } from '@tanstack/react-query';
import { studioApi, type StudioApi } from '../shell/studioApi';
import { nonEmptyTextOrNull, numberOrNull, replyRecord } from './replyFields';

export interface WorkerProcessStatus {
  busy: boolean;
  /** The worker method running, when the worker names one. */
  method: string | null;
  startedAtMs: number | null;
}

/** The two worker processes: the main worker and the read-only worker. */
export interface BackendWorkerStatus {
  main: WorkerProcessStatus;
  readOnly: WorkerProcessStatus;
}

function processStatus(busy: unknown, method: unknown, startedAtMs: unknown): WorkerProcessStatus {
  return { busy: busy === true, method: nonEmptyTextOrNull(method), startedAtMs: numberOrNull(startedAtMs) };
}

/** Reads `get_backend_worker_status`'s reply; anything it cannot read is an idle worker. */
export function readBackendWorkerStatus(reply: unknown): BackendWorkerStatus {
  const status = replyRecord(reply);
  return {
    main: processStatus(status['busy'], status['method'], status['startedAtMs']),
    readOnly: processStatus(status['readonlyBusy'], status['readonlyMethod'], status['readonlyStartedAtMs']),
  };
}

export const backendWorkerKeys = {
  status: ['backend-worker-status'],
} as const;

export function backendWorkerStatusQuery(api: Pick<StudioApi, 'getBackendWorkerStatus'> = studioApi) {
  return queryOptions({
    queryKey: backendWorkerKeys.status,
    queryFn: async () => readBackendWorkerStatus(await api.getBackendWorkerStatus()),
  });
}
