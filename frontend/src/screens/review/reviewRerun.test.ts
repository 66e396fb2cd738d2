import { describe, expect, it } from 'vitest';
import { chaptersWithProposalChecks, NO_DRAFT, NO_PROJECT_PATH, rerunRequest, syncedText } from './reviewRerun';

const proposal = (chapterId: string, extra: Record<string, unknown> = {}) => ({
  id: `0000000${chapterId.slice(-1)}-0000-0000-0000-000000000000`,
  kind: 'chapter',
  chapterId,
  suggestedText: `draft ${chapterId}`,
  productionTask: 'revise',
  compareDraft: 'old',
  ...extra,
});
const chapters = [
  { id: 'c1', title: 'Chapter 1', original: 'One.', translated: '' },
  { id: 'c2', title: 'Chapter 2', original: 'Two.', translated: 'saved two' },
];

describe('review rerun', () => {
  it('picks chapters whose pending proposal carries checks', () => {
    const list = [proposal('c1', { harnessWarningCount: 2 }), proposal('c2', { qualityState: 'clean' })];
    expect(chaptersWithProposalChecks(chapters, list).map((c) => c.id)).toEqual(['c1']);
    expect(chaptersWithProposalChecks(chapters, [proposal('c2', { qualityState: 'blocked_reviewable' })]).map((c) => c.id)).toEqual(['c2']);
  });

  it.each([
    ['proposal text first', 'c1', [proposal('c1')], { draftText: 'draft c1', productionTask: 'revise', compareDraft: 'old', chapterNumber: 1, sourceText: 'One.' }],
    ['saved translation without a proposal', 'c2', [], { draftText: 'saved two', productionTask: 'translate', compareDraft: 'saved two', chapterNumber: 2 }],
    ['unknown chapter counts as 1', 'c9', [proposal('c9')], { chapterNumber: 1, sourceText: '' }],
  ])('%s', (_, chapterId, list, expected) => {
    const request = rerunRequest({ projectId: 'p', projectPath: '/x' }, chapters, chapterId, list);
    expect(request.ok && request.args).toMatchObject(expected);
  });

  it('refuses without a draft or a project path', () => {
    expect(rerunRequest({ projectId: 'p', projectPath: '/x' }, chapters, 'c1', [])).toEqual({ ok: false, reason: NO_DRAFT });
    expect(rerunRequest({ projectId: 'p', projectPath: ' ' }, chapters, 'c2', [])).toEqual({ ok: false, reason: NO_PROJECT_PATH });
    expect([syncedText(1), syncedText(3)]).toEqual(['Synced harness from proposals for 1 chapter.', 'Synced harness from proposals for 3 chapters.']);
  });
});
