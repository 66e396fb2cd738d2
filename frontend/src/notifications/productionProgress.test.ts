import { describe, expect, it } from 'vitest';
import { nextRunStage, progressDedupeKey, progressNotification, progressStage, progressText, type ChapterProductionProgress } from './productionProgress';

describe('chapter production progress', () => {
  it.each<[ChapterProductionProgress, string]>([
    [{ task: 'translate', phase: 'segment', segmentIndex: 1, segmentTotal: 5, status: 'running' }, 'Translate — segment 2 of 5.'],
    [{ task: 'revise', reproposePass: 2, phase: 'harness_review' }, 'Revise — retry 2, reviewing output.'],
    [{ phase: 'segment', segmentIndex: 0, segmentTotal: 1 }, 'Translate — segment.'],
    [{ status: 'completed', step: 'proposal_persist' }, 'Translate completed — proposal saved.'],
    [{ status: 'cancelled', task: 'revise' }, 'Revise cancelled before the proposal was saved.'],
    [{ phase: 'node', nodeId: 'compile_production', detail: ' slice 3 ' }, 'Translate — Compiling prompt, slice 3.'],
    [{ phase: 'node', nodeId: 'mystery' }, 'Translate — Running pipeline step.'],
    // An internal checkpoint name is not shown.
    [{ phase: 'node', nodeId: 'load_style_bible', detail: 'authority_bible_loads' }, 'Translate — Loading style bible.'],
  ])('%j reads %j', (event, text) => {
    expect(progressText(event)).toBe(text);
  });

  it('keys a step so later events replace earlier ones, and keeps an event’s own notification', () => {
    const event = { runId: 'r', task: 'translate', phase: 'segment', segmentIndex: 1, segmentTotal: 5, status: 'running' };
    expect(progressDedupeKey(event)).toBe('native-chapter:r:segment::1:running');
    expect(progressNotification({ status: 'completed', step: 'proposal_persist' }).severity).toBe('success');
    const own = progressNotification({ notification: { channel: 'production.progress', summary: 'Own text.' } });
    expect(own.summary).toBe('Own text.');
    expect(own.createdAtMs).toEqual(expect.any(Number));
  });

  it('drops an internal checkpoint name from the back end’s own notification too', () => {
    const own = progressNotification({
      detail: 'authority_bible_loads',
      notification: { channel: 'production.progress', summary: 'Translate — Loading style bible, authority_bible_loads.' },
    });
    expect(own.summary).toBe('Translate — Loading style bible.');
  });

  it.each<[ChapterProductionProgress, string, { current: number; total: number } | null, boolean]>([
    [{ phase: 'segment', segmentIndex: 1, segmentTotal: 5 }, 'Translating segment', { current: 2, total: 5 }, false],
    [{ phase: 'provider_wait', segmentIndex: 4, segmentTotal: 5 }, 'Waiting for model', { current: 5, total: 5 }, true],
    // The act's own wait: a slice's request is out.
    [{ phase: 'segment', step: 'provider_wait', status: 'waiting', segmentIndex: 1, segmentTotal: 3, detail: 'waiting for model' }, 'Waiting for model', { current: 2, total: 3 }, true],
    [{ phase: 'provider_retry', step: 'provider_retry', segmentIndex: 1, segmentTotal: 3 }, 'Retrying after transient error', { current: 2, total: 3 }, true],
    [{ phase: 'node', nodeId: 'compile_production' }, 'Compiling prompt', null, false],
    [{ phase: 'harness_review', reproposePass: 1, segmentIndex: 0, segmentTotal: 1 }, 'Reviewing output (retry 1)', null, false],
  ])('%j stands at %j, segment %j', (event, stage, segment, waiting) => {
    expect(progressStage(event)).toEqual({ stage, segment, waiting });
  });

  it('counts a wait from its first event, anew for the next segment, and keeps the segment through events without one', () => {
    const wait = (index: number): ChapterProductionProgress => ({ phase: 'segment', step: 'provider_wait', status: 'waiting', segmentIndex: index, segmentTotal: 3 });
    const first = nextRunStage(null, wait(0), 1_000);
    expect(first).toMatchObject({ stage: 'Waiting for model', waitingSinceMs: 1_000, segment: { current: 1, total: 3 } });
    expect(nextRunStage(first, wait(0), 9_000).waitingSinceMs).toBe(1_000);
    const second = nextRunStage(first, wait(1), 12_000);
    expect(second.waitingSinceMs).toBe(12_000);
    const review = nextRunStage(second, { phase: 'harness_review', nodeId: 'harness_review' }, 20_000);
    expect(review).toMatchObject({ stage: 'Reviewing output', waitingSinceMs: null, segment: { current: 2, total: 3 }, text: 'Translate — reviewing output.' });
  });
});
