import { describe, expect, it } from 'vitest';
import {
  type PendingProposal,
  effectiveSuggestedText,
  hasDraft,
  latestProposalByChapter,
  normalizeProposalRef,
  refOfProposal,
  scopedText,
  spliceScoped,
} from './chapterProposals';

const UUID = '0b6c8a3e-1f2d-4c5b-9a7e-123456789abc';

describe('proposal references', () => {
  it.each([
    [UUID, `sqlite:pending_proposals:${UUID}`],
    [`sqlite:pending_proposals:${UUID}`, `sqlite:pending_proposals:${UUID}`],
    ['', 'Proposal storageRef is required.'],
    ['sqlite:pending_proposals:', 'Proposal storageRef is missing id.'],
    ['sqlite:pending_proposals:a/b', 'Proposal storageRef is missing id.'],
    ['chat-output/proposal.json', 'Proposal storageRef must be sqlite:pending_proposals:{id} or a proposal UUID.'],
  ])('normalizeProposalRef(%j)', (input, expected) => {
    let answer: string;
    try {
      answer = normalizeProposalRef(input);
    } catch (error) {
      answer = (error as Error).message;
    }
    expect(answer).toBe(expected);
  });

  it('refers to a proposal by its stored reference, a reference path, or its id', () => {
    expect(refOfProposal({ id: 'x', storageRef: UUID })).toBe(`sqlite:pending_proposals:${UUID}`);
    expect(refOfProposal({ id: 'x', relativePath: `sqlite:pending_proposals:${UUID}` })).toBe(`sqlite:pending_proposals:${UUID}`);
    expect(refOfProposal({ id: ' x ', relativePath: 'chat-output/p.json' })).toBe('sqlite:pending_proposals:x');
  });

  it('keeps the newest active chapter proposal of each chapter', () => {
    const proposals: PendingProposal[] = [
      { id: 'old', kind: 'chapter', chapterId: 'c1', createdAt: '2024-01-01T00:00:00Z' },
      { id: 'new', kind: 'chapter', chapterId: 'c1', createdAt: '2024-02-01T00:00:00Z' },
      { id: 'done', kind: 'chapter', chapterId: 'c2', status: 'promoted', createdAt: '2024-03-01T00:00:00Z' },
      { id: 'style', kind: 'style', chapterId: 'c3' },
    ];
    expect([...latestProposalByChapter(proposals)]).toEqual([['c1', 'sqlite:pending_proposals:new']]);
  });
});

describe('sectional text', () => {
  const text = 'One.\n\nTwo.\n\n\nThree.';

  it('cuts and splices paragraph and in-paragraph scopes', () => {
    expect(scopedText(text, { startParagraphIndex: 1, endParagraphIndex: 9 })).toBe('Two.\n\nThree.');
    expect(scopedText(text, { startParagraphIndex: 0, endParagraphIndex: 0, startInParagraph: 0, endInParagraph: 3 })).toBe('One');
    expect(spliceScoped(text, 'A.\n\nB.', { startParagraphIndex: 1, endParagraphIndex: 2 })).toBe('One.\n\nA.\n\nB.');
    expect(spliceScoped(text, '  ', { startParagraphIndex: 1, endParagraphIndex: 2 })).toBe('One.\n\nTwo.\n\nThree.');
    expect(
      spliceScoped(text, 'Uno', { startParagraphIndex: 0, endParagraphIndex: 0, startInParagraph: 0, endInParagraph: 3 }),
    ).toBe('Uno.\n\nTwo.\n\nThree.');
    expect(spliceScoped('', ' New ', { startParagraphIndex: 0, endParagraphIndex: 0 })).toBe('New');
  });

  it('replaces only the scoped paragraphs with a sectional suggestion', () => {
    const proposal: PendingProposal = {
      id: 'p',
      kind: 'chapter',
      compareDraft: 'A.\n\nB.\n\nC.',
      suggestedText: 'X.\n\nY.',
      sectionScope: { startParagraphIndex: 1, endParagraphIndex: 2 },
      sectionalSuggestedText: 'X.\n\nY.',
    };
    expect(effectiveSuggestedText(proposal)).toBe('A.\n\nX.\n\nY.');
  });

  it('counts a pending proposal or the translated flag as a draft', () => {
    const proposals: PendingProposal[] = [{ id: 'p', kind: 'chapter', chapterId: 'c1', suggestedText: ' draft ' }];
    expect(hasDraft({ id: 'c1' }, proposals)).toBe(true);
    expect(hasDraft({ id: 'c2' }, proposals)).toBe(false);
    expect(hasDraft({ id: 'c2', hasTranslated: true }, proposals)).toBe(true);
  });
});
