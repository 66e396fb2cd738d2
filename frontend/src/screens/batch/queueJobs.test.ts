import { describe, expect, it } from 'vitest';
import { firstBlocker } from '../../production/readiness';
import { finishJobAttempt, queueProfileReplay, reuseUnchangedJobs, runOrder, sortBatchChapters, startJobAttempt, translatableSelection, type QueueJob } from './queueJobs';

const job = (jobId: string, chapterId: string, status: string, createdAt = '2026-01-01'): QueueJob => ({ jobId, projectId: 'p', chapterId, task: 'translate', status, attempt: 0, createdAt });
const chapters = [
  { id: 'c10', title: 'Chapter 10' },
  { id: 'p', title: 'Prologue' },
  { id: 'c2', title: 'chapter 2: Rain' },
];

describe('queue order', () => {
  it('puts numbered chapters first by number, then the rest by title', () => {
    expect(sortBatchChapters(chapters).map((c) => c.id)).toEqual(['c2', 'c10', 'p']);
  });
  it('runs running jobs first, then queued ones in chapter order, missing chapters last, newer first on ties', () => {
    const jobs = [job('a', 'p', 'queued'), job('b', 'gone', 'queued'), job('c', 'c10', 'running'), job('d', 'c2', 'queued'), job('e', 'c2', 'queued', '2026-02-01'), job('f', 'c2', 'failed')];
    expect(runOrder(jobs, chapters).map((j) => j.jobId)).toEqual(['c', 'e', 'd', 'a', 'b']);
  });
});

describe('a fresh read of the job list', () => {
  const held = [
    { ...job('a', 'c2', 'queued'), updatedAt: '2026-01-01T00:00:00.000Z' },
    { ...job('b', 'p', 'running'), updatedAt: '2026-01-01T00:00:01.000Z' },
  ];
  const reread = () => held.map((item) => ({ ...item }));
  it('answers the held list itself when no job changed', () => {
    expect(reuseUnchangedJobs(held, reread())).toBe(held);
  });
  it.each([
    ['a later write', { updatedAt: '2026-01-01T00:00:02.000Z' }],
    ['a new status in the same millisecond', { status: 'completed' }],
    ['one attempt more in the same millisecond', { attempt: 1 }],
  ])('takes a job changed by %s and keeps the others', (_case, change) => {
    const next = reread();
    next[1] = { ...next[1]!, ...change };
    const merged = reuseUnchangedJobs(held, next);
    expect(merged).not.toBe(held);
    expect(merged[0]).toBe(held[0]);
    expect(merged[1]).toBe(next[1]);
  });
  it('follows added, removed and reordered jobs', () => {
    const added = [...reread(), job('c', 'c10', 'queued')];
    expect(reuseUnchangedJobs(held, added).map((item) => item.jobId)).toEqual(['a', 'b', 'c']);
    expect(reuseUnchangedJobs(held, added)[1]).toBe(held[1]);
    expect(reuseUnchangedJobs(held, reread().slice(1))).toEqual([held[1]]);
    const swapped = reread().reverse();
    expect(reuseUnchangedJobs(held, swapped)).toEqual([held[1], held[0]]);
    expect(reuseUnchangedJobs(undefined, swapped)).toBe(swapped);
  });
});

describe('job records', () => {
  const now = new Date('2026-05-01T00:00:00Z');
  it('adds one attempt per run, counted from the record before the run', () => {
    const before = { ...job('a', 'c2', 'queued'), attempt: 2 };
    expect(startJobAttempt(before, now)).toMatchObject({ status: 'running', attempt: 3 });
    expect(finishJobAttempt(before, { ok: true, qualityState: 'clean' }, now)).toEqual({ job: { ...before, status: 'completed', attempt: 3, updatedAt: now.toISOString() }, stopped: false });
  });
  it.each([
    [{ ok: false }, 'failed', true],
    [{ ok: true, qualityState: 'blocked_invalid' }, 'failed', true],
    [{ ok: true, qualityState: 'warning' }, 'completed_with_warnings', false],
    [{ ok: true, harnessWarningCount: 1 }, 'completed_with_warnings', false],
    [{ ok: true, qualityState: 'blocked_reviewable' }, 'completed_with_warnings', false],
  ])('%j → %s', (result, status, stopped) => {
    expect(finishJobAttempt(job('a', 'c2', 'running'), result, now)).toMatchObject({ job: { status }, stopped });
  });
  it('replays the queued profiles only when all three are known', () => {
    expect(queueProfileReplay(job('a', 'c2', 'queued'))).toBeNull();
    expect(queueProfileReplay({ ...job('a', 'c2', 'queued'), providerProfileId: 'x', harnessProfileId: 'h', modelBehaviorProfileId: 'm', localePairSource: 'en' })).toEqual({
      providerProfileId: 'x',
      modelId: '',
      harnessProfileId: 'h',
      modelBehaviorProfileId: 'm',
      effectiveProfileHash: '',
      localePairId: '',
      localePair: { source: 'en', target: '' },
    });
  });
});

describe('selection and readiness', () => {
  it('falls back to every chapter with source when the selection has none', () => {
    const list = [{ id: 'a', title: 'Chapter 1', original: 'x' }, { id: 'b', title: 'Chapter 2', original: '' }, { id: 'c', title: 'Chapter 3', hasSource: true }];
    expect(translatableSelection(list, ['b']).map((c) => c.id)).toEqual(['a', 'c']);
    expect(translatableSelection(list, ['c']).map((c) => c.id)).toEqual(['c']);
  });
  it('blocks on the first flag in the fixed order', () => {
    expect(firstBlocker({ missingBibles: true, missingProvider: true })).toEqual({ code: 'missingProvider', message: 'No configured provider slot is available.' });
    expect(firstBlocker({ queuePaused: true })).toBeNull();
  });
});
