import { describe, expect, it, vi } from 'vitest';
import {
  addContextChapter,
  chapterNumbersInMessage,
  combineContextChapters,
  deleteChapterMemory,
  resolveChapterReferences,
  turnContextChapters,
} from './chatReferences';

const chapters = Array.from({ length: 10 }, (_, i) => ({ id: `c${i + 1}`, title: `Chapter title ${i + 1}` }));

describe('chapter numbers in a message', () => {
  it.each([
    ['translate chapters 3-5 and chapter 9', [3, 4, 5, 9]],
    ['/attach 2, 7–8', [2, 7, 8]],
    ['@chapter 12', [12]],
    ['@chapters: 4—6', [4, 5, 6]],
    ['review chapters 5 to 7', [5, 6, 7]],
    ['translate ch. 4', [4]],
    ['compare chapter 2 against the source', [2]],
    ['read chapters 1 through 3', [1, 2, 3]],
    ['chapter 0 means nothing', []],
    ['nothing here', []],
  ])('%s', (message, expected) => {
    expect(chapterNumbersInMessage(message)).toEqual(expected);
  });
});

describe('resolving references', () => {
  it('keeps an out-of-range number and a bare @chapter as unresolved tokens', () => {
    const result = resolveChapterReferences({ userMessage: '@chapter 12 and @chapter please', chapters });
    expect(result.chapterIds).toEqual([]);
    expect(result.unresolvedTokens).toEqual(['12', '@chapter']);
  });

  it('reports an ambiguous quoted title and attaches nothing for it', () => {
    const storms = [
      { id: 's1', title: 'Storm I' },
      { id: 's2', title: 'Storm II' },
      { id: 'q', title: 'Quiet' },
    ];
    expect(resolveChapterReferences({ userMessage: 'review “storm”', chapters: storms })).toMatchObject({ chapterIds: [], ambiguousTitles: ['Storm I', 'Storm II'] });
    expect(resolveChapterReferences({ userMessage: 'attach "qui"', chapters: storms })).toMatchObject({ chapterIds: ['q'], resolvedTitles: ['Quiet'] });
    expect(resolveChapterReferences({ userMessage: 'attach "zz"', chapters: storms }).unresolvedTokens).toEqual(['zz']);
  });

  it('keeps the first eight of twelve and says it truncated', () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ id: `m${i + 1}`, title: `M${i + 1}` }));
    const result = resolveChapterReferences({ userMessage: '/attach 1-12', chapters: many });
    expect(result.chapterIds).toEqual(many.slice(0, 8).map((c) => c.id));
    expect(result.truncated).toBe(true);
  });
});

describe('combining context chapters', () => {
  it('puts resolved ids first, then manual ones, then targets, at most eight', () => {
    expect(combineContextChapters({ resolvedChapterIds: ['a', 'b'], manualChapterIds: ['b', 'c'] })).toEqual(['a', 'b', 'c']);
    expect(turnContextChapters({ userMessage: 'chapter 2', chapters, contextChapterIds: ['c5', '', 'c5'], targetChapterIds: ['c9'] })).toEqual(['c2', 'c5', 'c9']);
  });

  it.each([
    [['A'], 'B', 'A', ['B']],
    [['A', 'C'], 'B', 'A', ['C', 'B']],
    [['A'], 'A', 'A', ['A']],
    [['A', 'B'], 'B', 'A', ['A', 'B']],
    [['A'], '', 'A', ['A']],
  ])('adding to %j the chapter %s in place of %s', (ids, chapterId, replace, expected) => {
    expect(addContextChapter(ids, chapterId, replace)).toEqual(expected);
  });
});

describe('deleting chapter memory', () => {
  const summaries = [{ chapterId: 'c1', text: 'a' }, { chapterId: 'c1', text: 'b' }, { chapterId: 'c2', text: 'c' }];

  it('asks with the record count and title, then deletes', async () => {
    const confirm = vi.fn(async () => true);
    const onDelete = vi.fn();
    const result = await deleteChapterMemory({ chapterIds: ['c1'], summaries, chapters, confirm, onDelete });
    expect(confirm).toHaveBeenCalledWith(
      'Delete 2 chapter summary records for “Chapter title 1”? Compact continuity and style bullets for those chapters will be removed from translate prompts.',
      'Delete memory',
    );
    expect(onDelete).toHaveBeenCalledWith(['c1']);
    expect(result).toEqual({ ok: true, message: 'Deleted 2 summary record(s) for 1 chapter.' });
  });

  it.each([
    [[], true, 'No chapters resolved for delete memory.'],
    [['c7'], true, 'No chapter summaries found for those chapters.'],
    [['c1', 'c2'], false, 'Delete memory cancelled.'],
  ])('%j (confirm %s) → %s', async (ids, answer, message) => {
    const onDelete = vi.fn();
    const result = await deleteChapterMemory({ chapterIds: ids, summaries, chapters, confirm: async () => answer, onDelete });
    expect(result).toEqual({ ok: false, message });
    expect(onDelete).not.toHaveBeenCalled();
  });
});
