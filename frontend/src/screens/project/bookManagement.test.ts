import { describe, expect, it, vi } from 'vitest';
import { defaultBookLayout, type BookLayout, type Chapter } from '../../chapters/chapterModel';
import { virtualWindow } from '../../components/useVirtualRows';
import type { PendingProposal } from '../../proposals/chapterProposals';
import type { ReviewIssue } from '../../workflow/workflowGuidance';
import {
  exportChaptersToFile,
  exportFileName,
  exportNotice,
  importManuscriptChapters,
  importReportNotes,
  intoScope,
  metadataSummary,
  normalizeNovelStatus,
  readImportReport,
  targetTitleLabel,
} from './bookMetadata';
import { addBook, addVolume, describeWorkbenchScope, itemsInScopeOrGlobal, nextBookId, nextVolumeId } from './bookScope';
import { applyMove, deletePrompt, makeCatalogOps, type CatalogOpsContext } from './catalogOps';
import { buildChapterCatalogRows, catalogFooterText, catalogLookup, catalogPage, exportReadyCount, filterCatalogChapters, openCatalogRow, pageOfChapter } from './chapterCatalog';
import { selectAllText } from './ChapterListRail';
import { paletteRows } from './palette';
import { SYNC_FIRST, storedTwins, transitionChapterOpenIssues, transitionNotice, type ChapterIssueContext, type HarnessIssue } from './chapterIssueActions';

const chapter = (id: string, extra: Partial<Chapter> = {}): Chapter => ({ id, title: `Chapter ${id}`, original: 'source', translated: '', ...extra });
const issue = (chapterId: string, severity: string, lifecycle = 'open'): ReviewIssue => ({ id: `${chapterId}-${severity}-${Math.random()}`, chapterId, severity, lifecycle });
const proposal = (chapterId: string, qualityState: string, createdAt = '2026-01-01T00:00:00Z', extra: Partial<PendingProposal> = {}): PendingProposal => ({
  id: `${chapterId}-${createdAt}`,
  kind: 'chapter',
  status: 'pending',
  chapterId,
  qualityState,
  createdAt,
  relativePath: `proposals/${chapterId}-${createdAt}.json`,
  ...extra,
});

describe('book structure', () => {
  const layout = (books: string[], volumes: [string, string][] = []): BookLayout => ({
    books: books.map((id, i) => ({ id, title: id, displayOrder: i + 1 })),
    volumes: volumes.map(([id, bookId], i) => ({ id, bookId, title: id, displayOrder: i + 1 })),
    defaultBookId: 'main',
  });

  it('skips taken book and volume ids', () => {
    expect(nextBookId(layout(['main', 'book-2', 'book-4']))).toBe('book-5');
    expect(nextBookId(layout(['main']))).toBe('book-2');
    expect(nextVolumeId(layout(['main', 'b']), 'b')).toBe('volume-1');
    expect(nextVolumeId(layout(['main', 'b'], [['volume-1', 'main']]), 'b')).toBe('volume-2');
  });

  it('adds books and volumes with their display order', () => {
    const { bookId, structure } = addBook(defaultBookLayout(), 'Second');
    expect(bookId).toBe('book-2');
    expect(structure.books.at(-1)).toEqual({ id: 'book-2', title: 'Second', displayOrder: 2 });
    expect(structure.defaultBookId).toBe('main');
    const added = addVolume(structure, 'book-2', 'Arc 1');
    expect(added.structure.volumes).toEqual([{ id: 'volume-1', bookId: 'book-2', title: 'Arc 1', displayOrder: 1 }]);
  });

  it('labels the scope and keeps project-wide items', () => {
    const scope = describeWorkbenchScope('b', { title: 'Book B' }, 'v', { title: 'Vol I' }, [chapter('1')], 2);
    expect(scope.scopeLabel).toBe('Book B · Vol I');
    expect(describeWorkbenchScope('main', null, '__all__', null, [], 1).scopeLabel).toBe('Main');
    const items = [{ chapterId: '1' }, { chapterId: '2' }, { chapterId: null }];
    expect(itemsInScopeOrGlobal(items, scope.scopedChapterIds)).toEqual([{ chapterId: '1' }, { chapterId: null }]);
  });
});

describe('chapter catalog rows', () => {
  it.each([
    // [name, chapter, proposals, issues, stage, label, score, attention, exportReady]
    ['blocked proposal with issues', chapter('a'), [proposal('a', 'blocked_invalid')], [issue('a', 'blocked'), issue('a', 'blocked'), issue('a', 'warning')], 'human_edit', 'Blocked', 46, 'blocked', false],
    ['translated and clean', chapter('a', { translated: 'done' }), [], [], 'format_export', 'Clean', 100, 'clean', true],
    ['translated with a warning', chapter('a', { translated: 'done' }), [], [issue('a', 'warning')], 'qa', 'Warning', null, 'none', false],
    ['no source', chapter('a', { original: '' }), [], [], 'import', '-', null, 'none', false],
    ['source only', chapter('a'), [], [], 'build_draft', '-', null, 'none', false],
    ['reviewable proposal', chapter('a'), [proposal('a', 'blocked_reviewable')], [], 'human_edit', 'Review', 90, 'blocked', false],
    ['closed issues do not count', chapter('a', { translated: 'x' }), [], [issue('a', 'blocked', 'accepted')], 'format_export', 'Clean', 100, 'clean', true],
  ] as const)('%s', (_name, ch, proposals, issues, stage, label, score, attention, exportReady) => {
    const [row] = buildChapterCatalogRows({ chapters: [ch], pendingProposals: [...proposals], reviewIssues: [...issues] });
    expect(row).toMatchObject({ stage, exportReady, quality: { label, score, attention } });
  });

  it('takes the newest active proposal and ignores dismissed ones', () => {
    const rows = buildChapterCatalogRows({
      chapters: [chapter('a')],
      pendingProposals: [proposal('a', 'clean', '2026-01-01T00:00:00Z'), proposal('a', 'warning', '2026-02-01T00:00:00Z'), proposal('a', 'failed', '2026-03-01T00:00:00Z', { status: 'dismissed' })],
      reviewIssues: [],
    });
    expect(rows[0]!.quality).toEqual({ label: 'Warning', score: 100, attention: 'warning' });
    expect(rows[0]!.proposalRelativePath).toBe('sqlite:pending_proposals:a-2026-02-01T00:00:00Z');
    expect(openCatalogRow(rows[0]!)).toEqual({ kind: 'compare', chapterId: 'a', proposalPath: rows[0]!.proposalRelativePath });
  });

  it('pages 41 rows into three and finds a chapter\'s page; search narrows to page 1', () => {
    const chapters = Array.from({ length: 41 }, (_, i) => chapter(String(i + 1)));
    const rows = buildChapterCatalogRows({ chapters, pendingProposals: [], reviewIssues: [] });
    expect(catalogFooterText(catalogPage(rows, 3))).toBe('Page 3 of 3 · Showing 41–41 of 41');
    expect(catalogPage(rows, 9).page).toBe(3);
    expect(catalogFooterText(catalogPage(rows.slice(0, 5), 1))).toBe('Showing 1–5 of 5');
    expect(pageOfChapter(rows.map((row) => row.chapterId), '21')).toBe(2);
    const none = catalogLookup([], []);
    expect(filterCatalogChapters(chapters, '  CHAPTER 4', 'all', none).map((at) => chapters[at]!.id)).toEqual(['4', '40', '41']);
    expect(filterCatalogChapters(chapters, '', 'qa', none)).toEqual([]);
  });

  it('filters by stage and counts export-ready chapters from the chapters, as their rows say', () => {
    const chapters = [chapter('a', { translated: 'x' }), chapter('b', { translated: 'y' }), chapter('c'), chapter('d', { original: '' })];
    const lookup = catalogLookup([proposal('c', 'clean')], [issue('b', 'warning')]);
    const rows = buildChapterCatalogRows({ chapters, pendingProposals: [proposal('c', 'clean')], reviewIssues: [issue('b', 'warning')] });
    for (const stage of ['format_export', 'qa', 'human_edit', 'import', 'build_draft'] as const) {
      expect(filterCatalogChapters(chapters, '', stage, lookup).map((at) => rows[at]!.chapterId)).toEqual(
        rows.filter((row) => row.stage === stage).map((row) => row.chapterId),
      );
    }
    expect(exportReadyCount(chapters, lookup)).toBe(rows.filter((row) => row.exportReady).length);
    expect(exportReadyCount(chapters, lookup)).toBe(1);
  });

  it('opens Review for issues and the editor otherwise', () => {
    const [withIssue, plain] = buildChapterCatalogRows({ chapters: [chapter('a', { translated: 'x' }), chapter('b')], pendingProposals: [], reviewIssues: [issue('a', 'warning')] });
    expect(openCatalogRow(withIssue!).kind).toBe('review');
    expect(openCatalogRow(plain!).kind).toBe('editor');
  });
});

describe('catalog operations', () => {
  function context(extra: Partial<CatalogOpsContext> = {}) {
    let list: Chapter[] = [chapter('a', { bookId: 'main' }), chapter('b', { bookId: 'main', volumeId: 'v1' })];
    const api = { assignChaptersToBook: vi.fn(), assignChaptersToVolume: vi.fn() };
    const ctx: CatalogOpsContext = {
      api,
      projectPath: '/p',
      activeBookId: 'main',
      activeVolumeId: 'v1',
      chapters: () => list,
      setChapters: (next) => {
        list = next;
      },
      confirm: vi.fn(async () => true),
      alert: vi.fn(async () => undefined),
      newId: () => 'new-id',
      ...extra,
    };
    return { ctx, api, list: () => list };
  }

  it('adds into the active scope, renames trimmed titles and ignores blank ones', () => {
    const { ctx, list } = context();
    const ops = makeCatalogOps(ctx);
    expect(ops.addChapter('   ')).toBeNull();
    expect(ops.addChapter(' New ')).toBe('new-id');
    expect(list().at(-1)).toMatchObject({ id: 'new-id', title: 'New', bookId: 'main', volumeId: 'v1', original: '', translated: '' });
    ops.renameChapter('a', '  Renamed ');
    ops.renameChapter('b', '  ');
    expect(list().map((item) => item.title)).toEqual(['Renamed', 'Chapter b', 'New']);
  });

  it('sets the title in the translation with the title, and clears it only where there was one', () => {
    const { ctx, list } = context();
    const ops = makeCatalogOps(ctx);
    ops.renameChapter('a', 'Chapter 1', ' Kapitel 1 ');
    ops.renameChapter('b', 'Chapter 2', '  ');
    expect(list()[0]).toMatchObject({ title: 'Chapter 1', titleMy: 'Kapitel 1' });
    expect(list()[1]).not.toHaveProperty('titleMy');
    ops.renameChapter('a', 'Chapter 1', '');
    expect(list()[0]).toMatchObject({ titleMy: '' });
    ops.renameChapter('a', 'Chapter One');
    expect(list()[0]).toMatchObject({ title: 'Chapter One', titleMy: '' });
    expect(buildChapterCatalogRows({ chapters: [{ ...list()[0]!, titleMy: ' Eins ' }], pendingProposals: [], reviewIssues: [] })[0]!.translatedTitle).toBe('Eins');
  });

  it('asks once before deleting and keeps everything when refused', async () => {
    const refuse = context({ confirm: vi.fn(async () => false) });
    expect(await makeCatalogOps(refuse.ctx).deleteChapters(['a'])).toBe(false);
    expect(refuse.list()).toHaveLength(2);
    const { ctx, list } = context();
    expect(await makeCatalogOps(ctx).deleteChapters(['a', 'b'])).toBe(true);
    expect(ctx.confirm).toHaveBeenCalledTimes(1);
    expect(ctx.confirm).toHaveBeenCalledWith('Delete 2 selected chapters?', 'Delete chapters');
    expect(deletePrompt(1)).toBe('Delete 1 selected chapter?');
    expect(list()).toEqual([]);
  });

  it('applies a move from the reply, and shows the refusal or a fallback text', async () => {
    const { ctx, api, list } = context();
    api.assignChaptersToBook.mockResolvedValue({ ok: true, chapters: [{ id: 'b', bookId: 'book-2' }] });
    expect(await makeCatalogOps(ctx).assignToBook(['b'], 'book-2')).toBe(true);
    expect(api.assignChaptersToBook).toHaveBeenCalledWith({ projectPath: '/p', chapterIds: ['b'], bookId: 'book-2' });
    expect(list()[1]).toMatchObject({ bookId: 'book-2' });
    expect(list()[1]!.volumeId).toBeUndefined();
    api.assignChaptersToVolume.mockRejectedValueOnce(new Error('')).mockRejectedValueOnce(new Error('disk full'));
    const ops = makeCatalogOps(ctx);
    expect(await ops.assignToVolume(['a'], 'v2')).toBe(false);
    expect(await ops.assignToVolume(['a'], 'v2')).toBe(false);
    expect(ctx.alert).toHaveBeenNthCalledWith(1, 'Could not move chapters to that volume.', 'Move chapters');
    expect(ctx.alert).toHaveBeenNthCalledWith(2, 'disk full', 'Move chapters');
    const noPath = context({ projectPath: '' });
    expect(await makeCatalogOps(noPath.ctx).assignToBook(['a'], 'x')).toBe(false);
    expect(noPath.ctx.alert).toHaveBeenCalledWith('Project path is missing — cannot move chapters.', 'Move chapters');
  });

  it('clears a volume the reply leaves out', () => {
    const moved = applyMove([chapter('a', { volumeId: 'v1' })], ['a'], [{ id: 'a' }], { volumeId: null });
    expect(moved[0]!.volumeId).toBeUndefined();
  });
});

describe('book metadata, import and export', () => {
  it.each([
    ['paused', 'ongoing'],
    ['planning', 'ongoing'],
    ['archived', 'dropped'],
    ['completed', 'completed'],
    [undefined, 'ongoing'],
  ])('status %s reads %s', (value, expected) => {
    expect(normalizeNovelStatus(value)).toBe(expected);
  });

  it.each([
    ['German', 'German / Admin title'],
    ['de', 'German / Admin title'],
    ['my', 'Burmese / Admin title'],
    ['', 'Target language / Admin title'],
    [undefined, 'Target language / Admin title'],
  ])('the second title of a project into %s is labelled by that language', (languageTo, label) => {
    expect(targetTitleLabel(languageTo)).toBe(label);
  });

  it('summarises genre, languages, world entries and the first chapter', () => {
    const summary = metadataSummary({ genre: 'Fantasy', languageLabel: 'English → Burmese', worldEntryCount: 3, pendingWorldProposals: 2, firstChapterTitle: 'One' });
    expect(summary.tags).toEqual(['Fantasy', 'English → Burmese', '3 world entries (2 pending)', 'First chapter: One']);
    expect(summary.chips.find((chip) => chip.id === 'world')).toEqual({ id: 'world', label: '3 world entries · 2 pending', tone: 'warning' });
  });

  it('normalises imported chapters into the active volume unless they name their own', async () => {
    const api = { bulkImport: vi.fn(async () => ({ fileName: 'book.txt', chapters: [{ title: 'One', text: 'body' }, { id: 'x', segments: [{ original: 'seg' }], bookId: 'b9', volumeId: 'v9' }] })) };
    const outcome = await importManuscriptChapters(api, undefined, () => 'uuid', new Date('2026-01-01T00:00:00Z'));
    if (!('ok' in outcome)) throw new Error('expected chapters');
    expect(outcome.chapters[0]).toMatchObject({ id: 'uuid', title: 'One', original: 'body', translated: '', created_at: '2026-01-01T00:00:00.000Z' });
    expect(outcome.chapters[1]).toMatchObject({ id: 'x', title: 'Untitled chapter', original: 'seg' });
    const placed = intoScope(outcome.chapters, 'b1', 'v2');
    expect(placed.map((item) => [item.bookId, item.volumeId])).toEqual([['b1', 'v2'], ['b9', 'v9']]);
    expect(await importManuscriptChapters({ bulkImport: vi.fn(async () => ({ chapters: [] })) })).toEqual({ empty: true });
    expect(await importManuscriptChapters({ bulkImport: vi.fn(async () => Promise.reject(new Error('Import cancelled.'))) })).toEqual({ cancelled: true });
    expect(await importManuscriptChapters({ bulkImport: vi.fn(async () => Promise.reject(new Error('unreadable'))) })).toEqual({ error: 'unreadable' });
  });

  it('sends a file the page picked itself to the same command, and reads the report of the split', async () => {
    const report = { chaptersCreated: 1, headings: 40, mergedHeadings: 39, skippedHeadings: 0, minimumChapterBytes: 100, frontMatter: [] };
    const bulkImport = vi.fn(async (_args?: unknown) => ({ fileName: 'book.md', chapters: [{ title: 'Chapter 1', text: 'all' }], report }));
    const outcome = await importManuscriptChapters({ bulkImport }, { fileName: 'book.md', fileContent: 'IyBDaGFwdGVy' });
    expect(bulkImport).toHaveBeenCalledWith({ fileName: 'book.md', fileContent: 'IyBDaGFwdGVy' });
    expect(outcome).toMatchObject({ ok: true, report });
    expect(importReportNotes(readImportReport(report), { name: 'Road' }).notes).toEqual([
      '39 headings were merged into one chapter: no section reached 100 bytes, the shortest a chapter can be.',
    ]);
  });

  it.each([
    [
      'fills what the project lacks',
      { skippedHeadings: 3, frontMatter: ['The Long Road', 'by Ana Ferro', 'Contents'] },
      { name: '', author: '' },
      [
        '3 short headings were skipped: their sections are under 100 bytes (a table of contents, for example).',
        'Book title set to "The Long Road" from the manuscript.',
        'Author set to "Ana Ferro" from the manuscript.',
        'Skipped the line "Contents" before the first heading.',
      ],
      { name: 'The Long Road', author: 'Ana Ferro' },
    ],
    [
      'names what it skipped where the project has its own',
      { skippedHeadings: 1, frontMatter: ['Author: Ana Ferro', 'The Long Road'] },
      { name: 'Road', author: 'A. F.' },
      [
        '1 short heading was skipped: its section is under 100 bytes.',
        'Skipped the author line "Author: Ana Ferro": the book already has an author.',
        'Skipped the title line "The Long Road": the book already has a title.',
      ],
      {},
    ],
  ])('the report %s', (_name, found, project, notes, fill) => {
    const report = readImportReport({ chaptersCreated: 2, headings: 5, mergedHeadings: 0, minimumChapterBytes: 100, ...found });
    expect(importReportNotes(report, project)).toEqual({ notes, fill });
  });

  it('names the export file and reports each outcome', async () => {
    expect(exportFileName(['A', 'B', 'C'], 'both')).toBe('A to C - original-translated');
    expect(exportFileName(['Only'], 'translated')).toBe('Only - translated');
    const chapters = [chapter('1', { title: 'A' }), chapter('2', { title: 'B' })];
    const api = { exportChapters: vi.fn(async () => ({ path: '/out/a.txt' })) };
    expect(await exportChaptersToFile(api, { chapters, mode: 'original', projectPath: '/p', integrityBlocked: true })).toEqual({ integrityBlocked: true });
    expect(api.exportChapters).not.toHaveBeenCalled();
    expect(await exportChaptersToFile(api, { chapters, mode: 'original', projectPath: '/p', integrityBlocked: false })).toEqual({ ok: true, path: '/out/a.txt' });
    expect(api.exportChapters).toHaveBeenCalledWith(expect.objectContaining({ options: { mode: 'original', defaultFileName: 'A to B - original' }, chapterIds: ['1', '2'] }));
    expect(await exportChaptersToFile(api, { chapters: [], mode: 'original', projectPath: '/p', integrityBlocked: false })).toEqual({ failed: 'No chapters to export.' });
    // A catalog row is sent without texts, so the back end reads them from the store rather than exporting blanks.
    await exportChaptersToFile(api, { chapters: [{ id: '9', title: 'Row', original: '', translated: '', hasSource: true }], mode: 'original', projectPath: '/p', integrityBlocked: false });
    expect(api.exportChapters).toHaveBeenLastCalledWith(expect.objectContaining({ chapters: [{ id: '9', title: 'Row' }] }));
    api.exportChapters.mockRejectedValueOnce(new Error('Export cancelled.'));
    expect(await exportChaptersToFile(api, { chapters, mode: 'both', projectPath: '/p', integrityBlocked: false })).toEqual({ cancelled: true });
    // Without a save dialog the back end wrote into the project's export folder and offers the file to the browser.
    const download = { url: '/__shell/download/d1', fileName: 'A to B - original.txt' };
    api.exportChapters.mockResolvedValueOnce({ path: '/p/exports/A to B - original.txt', download } as never);
    const offered = await exportChaptersToFile(api, { chapters, mode: 'original', projectPath: '/p', integrityBlocked: false });
    expect(offered).toEqual({ ok: true, path: '/p/exports/A to B - original.txt', download });
    expect(exportNotice('/p/exports/A to B - original.txt', 'Main', download)).toBe(
      'Exported (Main) to /p/exports/A to B - original.txt. Downloading A to B - original.txt in the browser.',
    );
    expect(exportNotice('/out/a.txt')).toBe('Exported to /out/a.txt.');
  });
});

describe('rail', () => {
  it('renders a screenful of rows around the scroll position', () => {
    expect(virtualWindow(2000, 34, 0, 0)).toMatchObject({ start: 0, end: 28 });
    const middle = virtualWindow(2000, 34, 34 * 1000, 680);
    expect(middle.start).toBe(994);
    expect(middle.end - middle.start).toBeLessThanOrEqual(60);
    expect(virtualWindow(5, 34, 0, 680)).toMatchObject({ start: 0, end: 5, totalPx: 170 });
  });

  it('lists the palette matches as rows with a heading before each group', () => {
    const run = () => undefined;
    const items = [
      { id: 'a', label: 'A', group: 'Quick' as const, keywords: '', run },
      { id: 'b', label: 'B', group: 'Quick' as const, keywords: '', run },
      { id: 'c', label: 'C', group: 'Chapters' as const, keywords: '', run },
    ];
    expect(paletteRows(items).map((row) => (row.kind === 'group' ? `#${row.group}` : `${row.item.id}${row.index}`))).toEqual(['#Quick', 'a0', 'b1', '#Chapters', 'c2']);
  });

  it.each([
    [0, 0, 'No chapters'],
    [0, 4, 'Select all (4)'],
    [2, 4, '2 of 4 selected'],
  ])('select-all with %i of %i reads %s', (selected, total, text) => {
    expect(selectAllText(selected, total)).toBe(text);
  });
});

describe('accepting and ignoring a chapter\'s open harness issues', () => {
  const harness = (id: string, severity: string, extra: Partial<HarnessIssue> = {}): HarnessIssue => ({ id, chapterId: 'c1', code: 'H_GLOSSARY', severity, lifecycle: 'open', ...extra });

  function context(issues: HarnessIssue[], extra: Partial<ChapterIssueContext> = {}) {
    const api = {
      bulkTransitionReviewIssues: vi.fn(async () => ({ result: { updated: ['a'], skipped: [] } })),
      listReviewIssues: vi.fn(async () => ({ issues })),
    };
    const ctx: ChapterIssueContext = { api, projectId: 'p1', issues, syncHarness: vi.fn(async () => true), prompt: vi.fn(async () => 'reviewed by hand'), refresh: vi.fn(), ...extra };
    return { ctx, api };
  }

  it('asks for an override note before accepting blocked issues; without one nothing changes', async () => {
    const refused = context([harness('a', 'blocked')], { prompt: vi.fn(async () => '  ') });
    expect(await transitionChapterOpenIssues(refused.ctx, 'c1', 'accepted')).toBeNull();
    expect(refused.api.bulkTransitionReviewIssues).not.toHaveBeenCalled();
    const { ctx, api } = context([harness('a', 'blocked'), harness('other', 'warning', { code: 'style.voice' })]);
    expect(await transitionChapterOpenIssues(ctx, 'c1', 'accepted')).toBe('Accepted open harness issues for this chapter.');
    expect(api.bulkTransitionReviewIssues).toHaveBeenCalledWith({ projectId: 'p1', lifecycle: 'accepted', issueIds: ['a'], overrideNote: 'reviewed by hand' });
    expect(ctx.refresh).toHaveBeenCalled();
  });

  it('exchanges session issues for their stored twins, syncing once when a twin is missing', async () => {
    const projected = harness('session:1', 'warning');
    const { ctx, api } = context([projected]);
    api.listReviewIssues.mockResolvedValue({ issues: [harness('stored-1', 'warning')] });
    expect(await transitionChapterOpenIssues(ctx, 'c1', 'ignored')).toBe('Ignored open harness issues for this chapter.');
    expect(ctx.syncHarness).toHaveBeenCalledWith('c1');
    expect(api.bulkTransitionReviewIssues).toHaveBeenCalledWith(expect.objectContaining({ lifecycle: 'ignored', issueIds: ['stored-1'] }));
    const lost = context([projected]);
    lost.api.listReviewIssues.mockResolvedValue({ issues: [] });
    expect(await transitionChapterOpenIssues(lost.ctx, 'c1', 'ignored')).toBe(SYNC_FIRST);
    expect(storedTwins([projected], [harness('s2', 'warning')])?.map((issue) => issue.id)).toEqual(['s2']);
  });

  it.each([
    ['accepted', 0, 2, 'Accepted 0 issue(s); 2 blocked issue(s) still need an override note.'],
    ['accepted', 0, 0, 'No open harness issues were updated for this chapter.'],
    ['accepted', 3, 1, 'Accepted 3 issue(s); 1 blocked issue(s) still need an override note.'],
    ['ignored', 2, 1, 'Ignored 2 issue(s); 1 issue(s) could not be updated.'],
    ['ignored', 0, 1, 'Ignored 0 issue(s); 1 issue(s) could not be updated.'],
  ] as const)('%s with %i updated and %i skipped says %s', (lifecycle, updated, skipped, text) => {
    expect(transitionNotice(lifecycle, updated, skipped)).toBe(text);
  });

  it('reports a refused transition', async () => {
    const { ctx, api } = context([harness('a', 'warning')]);
    api.bulkTransitionReviewIssues.mockRejectedValueOnce(new Error('db locked'));
    expect(await transitionChapterOpenIssues(ctx, 'c1', 'ignored')).toBe('Could not ignore harness issues for this chapter.');
    expect(ctx.refresh).not.toHaveBeenCalled();
  });
});
