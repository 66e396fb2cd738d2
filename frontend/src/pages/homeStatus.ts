// Reading the home page's command replies into what it shows. Pure.

export interface WorkerLine {
  label: string;
  busy: boolean;
  text: string;
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function describeOne(label: string, busy: unknown, method: unknown, startedAtMs: unknown): WorkerLine {
  if (busy !== true) return { label, busy: false, text: 'Idle' };
  const name = typeof method === 'string' && method !== '' ? method : 'a task';
  const since = typeof startedAtMs === 'number' ? ` since ${new Date(startedAtMs).toLocaleTimeString()}` : '';
  return { label, busy: true, text: `Running ${name}${since}` };
}

/** One line per worker process: the main worker and the read-only worker. */
export function describeWorkerStatus(reply: unknown): WorkerLine[] {
  const status = record(reply);
  return [
    describeOne('Main worker', status['busy'], status['method'], status['startedAtMs']),
    describeOne('Read-only worker', status['readonlyBusy'], status['readonlyMethod'], status['readonlyStartedAtMs']),
  ];
}

export interface LibraryEntry {
  projectId: string;
  displayName: string;
  path: string;
}

/** The library's entries in the order the back end gave them; malformed rows are skipped. */
export function libraryEntries(reply: unknown): LibraryEntry[] {
  const entries = record(reply)['entries'];
  if (!Array.isArray(entries)) return [];
  return entries.flatMap((entry) => {
    const row = record(entry);
    const projectId = row['projectId'];
    if (typeof projectId !== 'string') return [];
    const displayName = typeof row['displayName'] === 'string' && row['displayName'] !== '' ? row['displayName'] : projectId;
    return [{ projectId, displayName, path: typeof row['path'] === 'string' ? row['path'] : '' }];
  });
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
