import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import { backendWorkerStatusQuery, readBackendWorkerStatus } from './backendWorker';

const IDLE = { busy: false, method: null, startedAtMs: null };

describe('readBackendWorkerStatus', () => {
  it.each([
    ['both workers', { busy: true, method: 'ping', startedAtMs: 5, readonlyBusy: true, readonlyMethod: 'read' },
      { main: { busy: true, method: 'ping', startedAtMs: 5 }, readOnly: { busy: true, method: 'read', startedAtMs: null } }],
    ['a busy flag that is not true as idle, an empty method as none', { busy: 'yes', method: '', readonlyBusy: 1 },
      { main: { busy: false, method: null, startedAtMs: null }, readOnly: IDLE }],
    ['a reply that is not an object as two idle workers', ['busy'], { main: IDLE, readOnly: IDLE }],
  ])('reads %s', (_name, reply, expected) => {
    expect(readBackendWorkerStatus(reply)).toEqual(expected);
  });
});

describe('backendWorkerStatusQuery', () => {
  it('asks the client and reads the reply', async () => {
    const api = { getBackendWorkerStatus: async () => ({ busy: true, method: 'ai_translate' }) };
    const status = await new QueryClient().fetchQuery(backendWorkerStatusQuery(api));
    expect(status.main).toEqual({ busy: true, method: 'ai_translate', startedAtMs: null });
  });
});
