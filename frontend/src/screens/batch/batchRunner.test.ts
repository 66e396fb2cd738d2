import { describe, expect, it } from 'vitest';
import type { ProductionOutcome } from '../../production/chapterProduction';
import type { PendingProposal } from '../../proposals/chapterProposals';
import { addToQueue, providerOf, runBatch, stuckRowText, summaryMessage, emptySummary, type RunnerHost } from './batchRunner';
import { fakeQueueBackend as fakeBackend } from './fakeQueueBackend';
import type { BatchChapter, QueueJob } from './queueJobs';

const chapters: BatchChapter[] = [1, 2, 3, 4, 5, 6].map((n) => ({ id: `c${n}`, title: `Chapter ${n}`, original: `Text ${n}.` }));
const job = (n: number): QueueJob => ({ jobId: `j${n}`, projectId: 'p', chapterId: `c${n}`, task: 'translate', status: 'queued', attempt: 0 });

function host(settings: Record<string, unknown>, produce: (chapterId: string) => Promise<ProductionOutcome>, given: BatchChapter[] = chapters, proposals: PendingProposal[] = []) {
  let stop = false;
  const said: string[] = [];
  const h: RunnerHost = {
    projectId: 'p',
    settings,
    loadChapters: async () => given,
    hasReviseDraft: () => false,
    pendingProposals: async () => proposals,
    translateAgain: () => false,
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

  it('writes a job running before its memory capture, so no list shows it queued while it is the one running', async () => {
    const jobs = [job(1), job(2)];
    const backend = fakeBackend(jobs);
    const { h } = host({}, ok);
    const atCapture: string[] = [];
    const started: string[] = [];
    h.captureMemory = async (chapterId) => void atCapture.push(`${chapterId}:${jobs.find((item) => item.chapterId === chapterId)?.status}`);
    h.onJobStarted = (item) => void started.push(`${item.chapterId}:${item.status}`);
    await runBatch(backend.api, h, 'translate', []);
    expect(atCapture).toEqual(['c1:running', 'c2:running']);
    expect(started).toEqual(['c1:running', 'c2:running']);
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

// Chapter 5 waits with a translation proposal, chapter 1's translation was accepted: a batch over both starts neither.
describe('what a batch leaves alone', () => {
  const book: BatchChapter[] = [
    { id: 'c1', title: 'Chapter 1', original: 'Text 1.', translated: 'Text eins.' },
    { id: 'c2', title: 'Chapter 2', original: 'Text 2.' },
    { id: 'c5', title: 'Chapter 5', original: 'Text 5.' },
  ];
  const waiting: PendingProposal[] = [{ id: 'p5', kind: 'chapter', status: 'pending', chapterId: 'c5', productionTask: 'translate' }];

  it('runs neither a chapter with a proposal of its kind waiting nor an accepted one, cancels their jobs and names them', async () => {
    const jobs = [job(1), job(2), job(5)];
    const backend = fakeBackend(jobs);
    const produced: string[] = [];
    const { h, said } = host({}, async (id) => (produced.push(id), ok()), book, waiting);
    const summary = await runBatch(backend.api, h, 'translate', []);
    expect(produced).toEqual(['c2']);
    expect(jobs.map((item) => [item.chapterId, item.status])).toEqual([['c1', 'cancelled'], ['c2', 'completed'], ['c5', 'cancelled']]);
    expect(summary).toMatchObject({ completed: 1, skipped: 2 });
    expect(said.at(-1)).toBe(
      'Batch translate finished: 1 saved as proposals, 0 failed. Open Review proposal to compare. Skipped 2 chapter(s): Chapter 5 (a translation proposal waits for review); Chapter 1 (already translated).',
    );
  });

  it('starts nothing when every chapter is left alone, and queues none of them', async () => {
    const jobs: QueueJob[] = [];
    const backend = fakeBackend(jobs);
    const produced: string[] = [];
    const { h, said } = host({}, async (id) => (produced.push(id), ok()), [book[0]!, book[2]!], waiting);
    const summary = await runBatch(backend.api, h, 'translate', ['c1', 'c5']);
    expect(produced).toEqual([]);
    expect(jobs).toEqual([]);
    expect(summary?.skipped).toBe(2);
    expect(said.at(-1)).toBe('Batch translate started no chapter. Skipped 2 chapter(s): Chapter 5 (a translation proposal waits for review); Chapter 1 (already translated).');
  });

  it('translates an accepted chapter again when the writer asked for it, but never beside a waiting proposal', async () => {
    const jobs = [job(1), job(5)];
    const backend = fakeBackend(jobs);
    const produced: string[] = [];
    const { h } = host({}, async (id) => (produced.push(id), ok()), book, waiting);
    h.translateAgain = () => true;
    await runBatch(backend.api, h, 'translate', []);
    expect(produced).toEqual(['c1']);
  });

  it('adds to the queue only the chapters a run may start on', async () => {
    const backend = fakeBackend([]);
    const prepared: string[][] = [];
    (backend.api as unknown as Record<string, unknown>)['queuePrepareBatch'] = async ({ payload }: { payload: { chapters: { chapterId: string }[] } }) => {
      prepared.push(payload.chapters.map((chapter) => chapter.chapterId));
      return { success: true, jobs: [] };
    };
    const { h, said } = host({}, ok, book, waiting);
    expect(await addToQueue(backend.api, h, ['c1', 'c2', 'c5'], () => undefined)).toBe(true);
    expect(prepared).toEqual([['c2']]);
    expect(said.at(-1)).toBe('Added 0 chapter(s) to the batch queue. Skipped 2 chapter(s): Chapter 5 (a translation proposal waits for review); Chapter 1 (already translated).');
  });

  it('a revise proposal waiting does not keep a translate off, nor a translation proposal a revise', async () => {
    const revising: PendingProposal[] = [{ id: 'r2', kind: 'chapter', status: 'pending', chapterId: 'c2', productionTask: 'revise' }];
    const jobs = [job(2)];
    const produced: string[] = [];
    const { h } = host({}, async (id) => (produced.push(id), ok()), book, revising);
    await runBatch(fakeBackend(jobs).api, h, 'translate', []);
    expect(produced).toEqual(['c2']);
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
