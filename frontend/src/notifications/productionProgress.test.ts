import { describe, expect, it } from 'vitest';
import { progressDedupeKey, progressNotification, progressStage, progressText, type ChapterProductionProgress } from './productionProgress';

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

  it.each<[ChapterProductionProgress, string, { current: number; total: number } | null]>([
    [{ phase: 'segment', segmentIndex: 1, segmentTotal: 5 }, 'Translating segment', { current: 2, total: 5 }],
    [{ phase: 'provider_wait', segmentIndex: 4, segmentTotal: 5 }, 'Waiting for model', { current: 5, total: 5 }],
    [{ phase: 'node', nodeId: 'compile_production' }, 'Compiling prompt', null],
    [{ phase: 'harness_review', reproposePass: 1, segmentIndex: 0, segmentTotal: 1 }, 'Reviewing output (retry 1)', null],
  ])('%j stands at %j, segment %j', (event, stage, segment) => {
    expect(progressStage(event)).toEqual({ stage, segment });
  });
});
