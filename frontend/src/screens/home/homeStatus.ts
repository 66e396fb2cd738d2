// What the home screen shows of the worker status and of the back end's
// events. Pure.

import type { BackendWorkerStatus, WorkerProcessStatus } from '../../queries/backendWorker';

export interface WorkerLine {
  label: string;
  busy: boolean;
  text: string;
}

function describeOne(label: string, status: WorkerProcessStatus): WorkerLine {
  if (!status.busy) return { label, busy: false, text: 'Idle' };
  const since = status.startedAtMs !== null ? ` since ${new Date(status.startedAtMs).toLocaleTimeString()}` : '';
  return { label, busy: true, text: `Running ${status.method ?? 'a task'}${since}` };
}

/** One line per worker process: the main worker and the read-only worker. */
export function describeWorkerStatus(status: BackendWorkerStatus): WorkerLine[] {
  return [describeOne('Main worker', status.main), describeOne('Read-only worker', status.readOnly)];
}

export interface ReceivedEvent {
  seq: number;
  event: string;
  summary: string;
}

export const EVENT_LOG_LIMIT = 20;

/** A short text for an event payload: its JSON, cut to one readable line. */
export function summarizePayload(payload: unknown, maxLength = 160): string {
  const text = typeof payload === 'string' ? payload : JSON.stringify(payload) ?? 'null';
  return text.length > maxLength ? `${text.slice(0, maxLength - 1)}…` : text;
}

/** The log after one more event: newest first, at most EVENT_LOG_LIMIT entries. */
export function appendEvent(log: readonly ReceivedEvent[], entry: ReceivedEvent): ReceivedEvent[] {
  return [entry, ...log].slice(0, EVENT_LOG_LIMIT);
}
