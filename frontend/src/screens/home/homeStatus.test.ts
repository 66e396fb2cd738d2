import { describe, expect, it } from 'vitest';
import { readBackendWorkerStatus } from '../../queries/backendWorker';
import { EVENT_LOG_LIMIT, appendEvent, describeWorkerStatus, summarizePayload } from './homeStatus';

describe('describeWorkerStatus', () => {
  it('describes both workers', () => {
    const lines = describeWorkerStatus(readBackendWorkerStatus({ busy: true, method: 'ping', startedAtMs: null, readonlyBusy: false }));
    expect(lines.map((l) => [l.label, l.busy, l.text])).toEqual([
      ['Main worker', true, 'Running ping'],
      ['Read-only worker', false, 'Idle'],
    ]);
  });

  it('reads anything else as idle', () => {
    expect(describeWorkerStatus(readBackendWorkerStatus(null)).every((l) => l.text === 'Idle')).toBe(true);
  });
});

describe('event log', () => {
  it('cuts long payloads and keeps the newest entries', () => {
    expect(summarizePayload({ a: 'x'.repeat(300) }, 20)).toHaveLength(20);
    expect(summarizePayload('text')).toBe('text');
    let log = appendEvent([], { seq: 0, event: 'e', summary: '' });
    for (let i = 1; i <= EVENT_LOG_LIMIT; i += 1) log = appendEvent(log, { seq: i, event: 'e', summary: '' });
    expect(log).toHaveLength(EVENT_LOG_LIMIT);
    expect(log[0]?.seq).toBe(EVENT_LOG_LIMIT);
  });
});
