import { describe, expect, it } from 'vitest';
import { batchHeading, batchProposalPaths, methodNotesPath, previewableChapters, runPlanRows, summaryCard } from './batchPanels';
import { emptySummary } from './batchRunner';

describe('batch panels', () => {
  it('batch proposals: newest per chapter, only from a batch, only pending', () => {
    const paths = batchProposalPaths([
      { id: '00000000-0000-0000-0000-000000000001', kind: 'chapter', chapterId: 'c1', proposalSource: 'Batch', createdAt: '2026-01-01T00:00:00Z' },
      { id: '00000000-0000-0000-0000-000000000002', kind: 'chapter', chapterId: 'c1', proposalSource: 'Batch', createdAt: '2026-01-02T00:00:00Z' },
      { id: '00000000-0000-0000-0000-000000000003', kind: 'chapter', chapterId: 'c2', proposalSource: 'Editor' },
      { id: '00000000-0000-0000-0000-000000000004', kind: 'chapter', chapterId: 'c3', proposalSource: 'Batch', status: 'dismissed' },
    ]);
    expect([...paths.keys()]).toEqual(['c1']);
    expect(paths.get('c1')).toContain('00000000-0000-0000-0000-000000000002');
    expect(previewableChapters(['c9', 'c1'], [{ chapterId: 'c1' }], paths)).toEqual(['c1']);
    expect(previewableChapters([], [], new Map([['b', 'x'], ['a', 'y']]))).toEqual(['b', 'a']);
  });

  it.each([
    ['en-mm-literary:v1', undefined, 'docs/harness-profiles/en-mm-literary.md'],
    ['en-my-literary', undefined, 'docs/harness-profiles/en-mm-literary.md'],
    ['th-en-literary:v7', undefined, 'docs/harness-profiles/th-en-literary.md'],
    ['custom', 'generic-literary', 'docs/harness-profiles/generic-literary.md'],
    ['custom', undefined, null],
    [undefined, 'en-mm-literary', null],
  ])('method notes of %s / %s', (profile, pair, path) => expect(methodNotesPath(profile, pair)).toBe(path));

  it('run plan rows and summary card', () => {
    expect(runPlanRows({ jobId: 'j', projectId: 'p', chapterId: 'c', task: 'translate', status: 'queued', attempt: 0 })).toEqual([]);
    expect(runPlanRows({ jobId: 'j', projectId: 'p', chapterId: 'c', task: 'translate', status: 'queued', attempt: 0, providerId: 'fake', modelId: 'm', promptVersion: '1' })).toEqual([
      ['Prompt version', '1'],
      ['Model id', 'fake/m'],
    ]);
    expect(summaryCard({ ...emptySummary(), completed: 2 })).toMatchObject({ title: 'Last batch run', text: '2 completed · 0 failed · 0 with warnings', tone: 'success' });
    expect(summaryCard({ ...emptySummary(), paused: true, cancelled: 1 })).toMatchObject({ title: 'Batch paused', text: '0 completed · 0 failed · 0 with warnings · 1 cancelled', tone: 'warning' });
    expect(summaryCard(emptySummary()).tone).toBe('info');
    const skipped = summaryCard({ ...emptySummary(), completed: 1, skipped: 2, skippedNote: 'Skipped 2 chapter(s): Chapter 1 and Chapter 2 (already translated).' });
    expect(skipped).toMatchObject({ text: '1 completed · 0 failed · 0 with warnings · 2 skipped', detail: 'Skipped 2 chapter(s): Chapter 1 and Chapter 2 (already translated).' });
  });

  it.each([
    [0, [], 0, 'Production · No selection'],
    [2, [{ status: 'running' }, { status: 'queued' }], 3, 'Production · 2 selected · 1 queued · 1 running · 3 in history'],
    [0, [{ status: 'running' }], 0, 'Production · No selection · 1 running'],
  ])('heading for %j selected, active %j, %j in history', (selected, active, history, heading) => {
    expect(batchHeading(selected, active, history)).toBe(heading);
  });
});
