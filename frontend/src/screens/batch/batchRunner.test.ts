import { describe, expect, it } from 'vitest';
import type { ProductionOutcome } from '../../production/chapterProduction';
import { providerOf, runBatch, stuckRowText, summaryMessage, emptySummary, type RunnerHost } from './batchRunner';
import { fakeQueueBackend as fakeBackend } from './fakeQueueBackend';
import type { BatchChapter, QueueJob } from './queueJobs';

const chapters: BatchChapter[] = [1, 2, 3, 4, 5, 6].map((n) => ({ id: `c${n}`, title: `Chapter ${n}`, original: `Text ${n}.` }));
const job = (n: number): QueueJob => ({ jobId: `j${n}`, projectId: 'p', chapterId: `c${n}`, task: 'translate', status: 'queued', attempt: 0 });

function host(settings: Record<string, unknown>, produce: (chapterId: string) => Promise<ProductionOutcome>) {
  let stop = false;
  const said: string[] = [];
  const h: RunnerHost = {
    projectId: 'p',
    settings,
    loadChapters: async () => chapters,
    hasReviseDraft: () => false,
    readinessOf: () => ({}),
    produce: ({ chapter }) => produce(chapter.id),
    say: (message) => said.push(message),
    onProgress: () => undefined,
    stopRequested: () => stop,
    requestStop: () => {
      stop = true;
    },
    now: () => new Date('2026-01-01T00:00:00Z'),
  };
  return { h, said, stop: () => (stop = true) };
}

const ok = (): Promise<ProductionOutcome> => new Promise((resolve) => setTimeout(() => resolve({ ok: true, sessionId: 's', error: null, translation: 'x', qualityState: 'pass' as never, proposalRelativePath: 'r' }), 5));

describe('runBatch', () => {
  it('starts nothing while the provider is not ready and says why', async () => {
    const backend = fakeBackend([job(1)]);
    const begun: string[] = [];
    (backend.api as unknown as Record<string, unknown>)['beginBatchQueueRun'] = async () => begun.push('begin');
    const { h, said } = host({}, ok);
    h.providerBlock = () => 'Provider not ready.';
    expect(await runBatch(backend.api, h, 'translate', [])).toBeNull();
    expect(said).toEqual(['Provider not ready.']);
    expect(begun).toEqual([]);
    expect(backend.calls).toEqual([]);
  });

  it('stops on the first failure in sequential mode, leaves the rest queued, releases every slot', async () => {
    const jobs = [job(1), job(2), job(3)];
    const backend = fakeBackend(jobs);
    const { h, said } = host({}, async () => ({ ok: false, sessionId: null, error: 'Supervisor is not available yet.' }));
    const summary = await runBatch(backend.api, h, 'translate', []);
    expect(summary).toMatchObject({ completed: 0, failed: 1, stoppedReason: 'Batch stopped on chapter failure. Supervisor is not available yet.' });
    expect(said.at(-1)).toBe('Batch halted: Batch stopped on chapter failure. Supervisor is not available yet.');
    expect(jobs.map((item) => [item.status, item.attempt])).toEqual([['failed', 1], ['queued', 0], ['queued', 0]]);
    expect(backend.calls.filter((c) => c === 'acquire').length).toBe(backend.calls.filter((c) => c === 'release').length);
  });

  it('runs fast mode at most four at once and finishes every job', async () => {
    const jobs = [1, 2, 3, 4, 5, 6].map(job);
    const backend = fakeBackend(jobs);
    const { h, said } = host({ batchMemoryMode: 'fast' }, ok);
    await runBatch(backend.api, h, 'translate', []);
    expect(backend.peak()).toBe(4);
    expect(said.at(-1)).toBe('Batch translate finished: 6 saved as proposals, 0 failed. Open Review proposal to compare.');
    expect(jobs.every((item) => item.status === 'completed' && item.attempt === 1)).toBe(true);
  });

  it('does not stop on a failure when stop on blocking checks is off', async () => {
    const jobs = [job(1), job(2)];
    const backend = fakeBackend(jobs);
    const { h, said } = host({ batchStopOnBlock: false }, async (id) => (id === 'c1' ? { ok: false, sessionId: null, error: 'boom' } : ok()));
    await runBatch(backend.api, h, 'translate', []);
    expect(said.at(-1)).toBe('Batch translate finished: 1 saved as proposals, 1 failed. Open Review proposal to compare.');
  });

  it('a refused slot pauses the batch; a thrown production fails only its job', async () => {
    const jobs = [job(1), job(2)];
    const backend = fakeBackend(jobs, 0);
    const { h, said } = host({}, ok);
    const summary = await runBatch(backend.api, h, 'translate', []);
    expect(summary?.paused).toBe(true);
    expect(said).toContain('Batch paused: project AI concurrency limit reached. Finish other runs or retry.');
    const jobs2 = [job(1), job(2)];
    const again = fakeBackend(jobs2);
    const second = host({ batchStopOnBlock: false }, async (id) => (id === 'c1' ? Promise.reject(new Error('kaput')) : ok()));
    await runBatch(again.api, second.h, 'translate', []);
    expect(second.said).toContain('Chapter 1: kaput');
    expect(jobs2.map((item) => item.status)).toEqual(['failed', 'completed']);
    expect(again.calls.filter((c) => c === 'acquire').length).toBe(again.calls.filter((c) => c === 'release').length);
  });
});

describe('texts', () => {
  it.each([
    [{ ...emptySummary(), paused: true, completed: 2, failed: 1, withWarnings: 1 }, 'Batch paused after 3 chapter(s). Queued jobs remain in SQLite.'],
    [{ ...emptySummary(), completed: 3, withWarnings: 1 }, 'Batch translate finished: 3 saved as proposals, 0 failed, 1 with quality warnings. Open Review proposal to compare.'],
  ])('summary %#', (summary, text) => expect(summaryMessage('translate', summary)).toBe(text));

  it('stuck row age: at least one minute, left out when the time does not parse', () => {
    const now = Date.parse('2026-01-01T00:00:20Z');
    expect(stuckRowText('2026-01-01T00:00:00Z', now)).toContain('Last update about 1 min ago.');
    expect(stuckRowText('2025-12-31T23:50:00Z', now)).toContain('Last update about 10 min ago.');
    expect(stuckRowText('later', now)).not.toContain('Last update');
  });
});

describe('providerOf', () => {
  it.each([
    [{ providerProfileId: 'local:v1' }, 'local'],
    [{ providerProfileId: 'fake:v1' }, 'fake'],
  ])('%j records %s', (settings, providerId) => {
    expect(providerOf(settings).providerId).toBe(providerId);
  });
});
