import { describe, expect, it, vi } from 'vitest';
import {
  type Chapter,
  activeJobs,
  applyLoadedBodies,
  bookCounts,
  chaptersInScope,
  hydrationModeOf,
  keepLoadedBodies,
  loadBodies,
  loadMissingBodies,
  needsBody,
  nextUntranslatedId,
  parseBookLayout,
  priorChapterOf,
  readingPosition,
  sortChapters,
  compareChapters,
  volumeCounts,
} from './chapterModel';

const chapter = (id: string, title: string, extra: Partial<Chapter> = {}): Chapter => ({
  id,
  title,
  original: '',
  translated: '',
  ...extra,
});

describe('parseBookLayout', () => {
  it.each([
    ['no value', undefined, ['main'], 'main'],
    ['a book with displayOrder 0', { books: [{ id: 'b', title: 'B', displayOrder: 0 }] }, ['main'], 'main'],
    ['no books', { books: [] }, ['main'], 'main'],
    [
      'a default naming no book',
      {
        books: [
          { id: 'b2', title: 'Two', displayOrder: 2 },
          { id: 'b1', title: 'One', displayOrder: 1 },
        ],
        defaultBookId: 'gone',
      },
      ['b1', 'b2'],
      'b1',
    ],
    ['a blank default', { books: [{ id: 'x', title: 'X', displayOrder: 1 }], defaultBookId: '  ' }, ['x'], 'x'],
    ['a stored default', { books: [{ id: 'x', title: 'X', displayOrder: 1 }, { id: 'y', title: 'Y', displayOrder: 2 }], defaultBookId: ' y ' }, ['x', 'y'], 'y'],
  ])('%s', (_name, value, bookIds, defaultBookId) => {
    const layout = parseBookLayout(value);
    expect(layout.books.map((book) => book.id)).toEqual(bookIds);
    expect(layout.defaultBookId).toBe(defaultBookId);
  });

  it('counts chapters per book and volume, a blank book counting as main', () => {
    const layout = parseBookLayout({
      books: [
        { id: 'main', title: 'Main', displayOrder: 1 },
        { id: 'b2', title: 'Two', displayOrder: 2 },
      ],
      volumes: [
        { id: 'v2', bookId: 'main', title: 'V2', displayOrder: 2 },
        { id: 'v1', bookId: 'main', title: 'V1', displayOrder: 1 },
      ],
    });
    const chapters = [
      chapter('a', 'A', { bookId: ' ', volumeId: 'v1' }),
      chapter('b', 'B', { volumeId: 'v2' }),
      chapter('c', 'C', { bookId: 'b2' }),
    ];
    expect(bookCounts(chapters, layout).map((row) => row.count)).toEqual([2, 1]);
    expect(volumeCounts(chapters, layout, 'main').map((row) => [row.volume?.id ?? null, row.count])).toEqual([
      [null, 2],
      ['v1', 1],
      ['v2', 1],
    ]);
    expect(chaptersInScope(chapters, 'main', 'v2').map((c) => c.id)).toEqual(['b']);
    expect(chaptersInScope(chapters, 'main').map((c) => c.id)).toEqual(['a', 'b']);
  });
});

describe('catalog rows and bodies', () => {
  it('decides which rows need a body', () => {
    expect(needsBody(chapter('a', 'A', { hasSource: false, hasTranslated: false }), 'catalog')).toBe(false);
    expect(needsBody(chapter('a', 'A', { hasSource: true }), 'catalog')).toBe(true);
    expect(needsBody(chapter('a', 'A'), 'catalog')).toBe(true);
    expect(needsBody(chapter('a', 'A', { original: 'text', hasSource: true }), 'catalog')).toBe(false);
    expect(needsBody(chapter('a', 'A', { hasSource: true }), 'full')).toBe(false);
    expect(hydrationModeOf(undefined, [chapter('a', 'A', { hasTranslated: true })])).toBe('catalog');
    expect(hydrationModeOf(undefined, [chapter('a', 'A')])).toBe('full');
    expect(hydrationModeOf('full', [chapter('a', 'A', { hasSource: true })])).toBe('full');
  });

  it('applies loaded rows to body-less chapters and keeps loaded texts across reloads', () => {
    const rows = [chapter('a', 'A', { hasSource: true }), chapter('b', 'B', { original: 'kept' })];
    const applied = applyLoadedBodies(rows, [{ id: 'a', original: 'Once', translated: '', volumeId: 'v1' }]);
    expect(applied[0]).toEqual({ id: 'a', title: 'A', original: 'Once', translated: '', volumeId: 'v1' });
    const reloaded = keepLoadedBodies(applied, [chapter('a', 'A', { hasSource: true, bookId: 'b2' })]);
    expect(reloaded[0]).toEqual({ id: 'a', title: 'A', original: 'Once', translated: '', bookId: 'b2', volumeId: 'v1' });
  });

  it('asks the back end only for distinct non-blank ids, and survives a failure', async () => {
    const api = { loadChapterBodies: vi.fn(async () => ({ ok: true, chapters: [{ id: 'a', original: 'Body' }] })) };
    const rows = [chapter('a', 'A', { hasSource: true }), chapter('b', 'B', { original: 'has text' })];
    expect(await loadBodies('/p', rows, [' ', ''], api)).toEqual(rows);
    expect(api.loadChapterBodies).not.toHaveBeenCalled();
    const loaded = await loadBodies('/p', rows, ['a', ' a ', 'b'], api);
    expect(api.loadChapterBodies).toHaveBeenCalledWith({ projectPath: '/p', chapterIds: ['a', 'b'] });
    expect(loaded[0]?.original).toBe('Body');
    await loadMissingBodies('/p', rows, ['b'], api);
    expect(api.loadChapterBodies).toHaveBeenCalledTimes(1);
    const failing = { loadChapterBodies: vi.fn(async () => Promise.reject(new Error('down'))) };
    expect(await loadBodies('/p', rows, ['a'], failing)).toEqual(rows);
  });
});

describe('chapter order', () => {
  it('sorts numbered chapters first by number, then titles', () => {
    const chapters = [chapter('p', 'Prologue'), chapter('10', 'Chapter 10'), chapter('2b', 'chapter2: b'), chapter('2a', 'Chapter 2 a')];
    expect(sortChapters(chapters).map((c) => c.id)).toEqual(['2a', '2b', '10', 'p']);
    // The production prompts name a chapter by this place, whatever order the list is stored in.
    expect(['2a', '10', 'p', 'missing'].map((id) => readingPosition(chapters, id))).toEqual([1, 3, 4, 0]);
    // The same order as the pairwise comparison, ties (same number, same title in another case) kept in list order.
    const mixed = [...chapters, chapter('x', 'chapter 10'), chapter('e', 'Epilogue'), chapter('u', ''), chapter('E', 'epilogue'), chapter('3', 'Chapter 3')];
    expect(sortChapters(mixed).map((c) => c.id)).toEqual([...mixed].sort(compareChapters).map((c) => c.id));
  });

  it('finds the prior chapter with its number or position', () => {
    const chapters = [chapter('a', 'Chapter 1'), chapter('b', 'Chapter 2'), chapter('c', 'Untitled')];
    expect(priorChapterOf(chapters, 'a')).toBeNull();
    expect(priorChapterOf(chapters, 'c')?.number).toBe(2);
    expect(priorChapterOf(chapters, 'nope')).toBeNull();
    expect(priorChapterOf([chapter('x', 'One'), chapter('y', 'Two'), chapter('z', 'Zed')], 'z')).toMatchObject({ number: 2 });
  });

  it('orders jobs by chapter, unknown chapters last; running before queued', () => {
    const chapters = [chapter('a', 'Chapter 1'), chapter('b', 'Chapter 2')];
    const jobs = [
      { id: 1, chapterId: 'zz', status: 'queued' },
      { id: 2, chapterId: 'b', status: 'queued' },
      { id: 3, chapterId: 'a', status: 'queued', createdAt: '2024-01-01T00:00:00Z' },
      { id: 4, chapterId: 'a', status: 'running', createdAt: '2024-01-02T00:00:00Z' },
    ];
    expect(activeJobs(jobs, chapters).map((job) => job.id)).toEqual([4, 3, 2, 1]);
  });

  it('names the next chapter to translate', () => {
    expect(nextUntranslatedId([chapter('a', 'A', { translated: 'x' }), chapter('b', 'B')])).toBe('b');
    expect(nextUntranslatedId([chapter('a', 'A', { hasTranslated: true })])).toBe('a');
    expect(nextUntranslatedId([])).toBeNull();
  });
});
