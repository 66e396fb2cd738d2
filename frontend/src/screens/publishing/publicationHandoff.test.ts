import { describe, expect, it } from 'vitest';
import type { Chapter } from '../../chapters/chapterModel';
import type { PendingProposal } from '../../proposals/chapterProposals';
import { buildChapterCatalogRows } from '../project/chapterCatalog';
import {
  adminChapterNumber,
  alignmentSummary,
  effectiveMappings,
  exportSummary,
  formatStoredDate,
  handoffCounts,
  handoffRecordOf,
  handoffSummaryText,
  importNotice,
  mappingIdentity,
  mappingsFromAlignment,
  readerAdminImportUrl,
  targetSnapshotOf,
  type AlignmentRow,
  type ChapterMapping,
} from './publicationHandoff';
import { packageHeadline, packagePreviewOf } from './publicationPackage';
import { chapterSetLine, packageChapterIds, pageOf, publishingRows, reviewHandoffs } from './publishingChapters';

const row = (studioChapterId: string, adminChapterId: string, status = 'matched', confirmed = true): AlignmentRow => ({
  studioChapterId,
  adminChapterId,
  confirmed,
  status,
  source: 'order',
});

const snapshot = (fetchedAt = 't1', adminBaseUrl = 'http://127.0.0.1:9/') =>
  targetSnapshotOf({
    snapshot: {
      novelId: 'n1',
      fetchedAt,
      adminBaseUrl,
      novel: { title: 'Remote', publicationVisibility: 'public' },
      chapters: [
        { adminChapterId: 'a1', title: 'Chapter (7) The gate', order: 1 },
        { adminChapterId: 'a2', title: 'Prologue', order: 2 },
      ],
    },
  });

describe('mappings from the alignment', () => {
  it('keeps confirmed rows with an admin chapter, for the target, with the fetch time', () => {
    const mappings = mappingsFromAlignment([row('c1', 'a1'), row('c2', '', 'missing', false), row('c3', 'a3', 'conflict', false)], 'n1', 't1');
    expect(mappings).toEqual([{ studioChapterId: 'c1', adminChapterId: 'a1', novelId: 'n1', source: 'order', snapshotFetchedAt: 't1' }]);
  });

  it('compares lists by their ids and fetch times, in any order', () => {
    const a: ChapterMapping = { studioChapterId: 'c1', adminChapterId: 'a1', novelId: 'n1', source: 'order', snapshotFetchedAt: 't1' };
    const b: ChapterMapping = { ...a, studioChapterId: 'c2', adminChapterId: 'a2' };
    expect(mappingIdentity([a, b])).toBe(mappingIdentity([b, { ...a, source: 'manual' }]));
    expect(mappingIdentity([a])).not.toBe(mappingIdentity([{ ...a, snapshotFetchedAt: 't2' }]));
  });

  it.each([
    ['a blank target has none', '', { novelId: 'n1', snapshotFetchedAt: 't1' }, 0],
    ['its own novel', 'n1', { novelId: 'n1', snapshotFetchedAt: 't1' }, 1],
    ['an unowned mapping takes the target', 'n1', { novelId: '', snapshotFetchedAt: 't1' }, 1],
    ['another novel', 'n1', { novelId: 'n2', snapshotFetchedAt: 't1' }, 0],
    ['marked stale', 'n1', { novelId: 'n1', snapshotFetchedAt: 't1', stale: true }, 0],
    ['fetched before the snapshot', 'n1', { novelId: 'n1', snapshotFetchedAt: 't0' }, 0],
    ['without a fetch time', 'n1', { novelId: 'n1', snapshotFetchedAt: '' }, 0],
  ])('effective mappings: %s', (_name, target, given, count) => {
    const mapping = { studioChapterId: 'c1', adminChapterId: 'a1', source: 'order', ...given } as ChapterMapping;
    const effective = effectiveMappings([mapping], target, snapshot());
    expect(effective).toHaveLength(count);
    if (count) expect(effective[0]).toMatchObject({ novelId: 'n1', snapshotFetchedAt: 't1' });
  });

  it('without a snapshot a mapping without a fetch time holds', () => {
    const mapping: ChapterMapping = { studioChapterId: 'c1', adminChapterId: 'a1', novelId: '', source: 'order', snapshotFetchedAt: '' };
    expect(effectiveMappings([mapping], 'n1', null)).toEqual([{ ...mapping, novelId: 'n1' }]);
  });
});

describe('the alignment summary of the included chapters', () => {
  const included = new Set(['c1', 'c2', 'c3']);
  it.each([
    ['clean', [row('c1', 'a1'), row('c2', 'a2'), row('c3', '', 'missing', false)], 'http://127.0.0.1:9', { mapped: 2, unresolved: 1, stale: 0, duplicates: 0, blocksMappedImport: false }],
    ['two chapters on one admin chapter', [row('c1', 'a1'), row('c2', 'a1', 'conflict', false)], 'http://127.0.0.1:9', { mapped: 1, unresolved: 1, duplicates: 1, blocksMappedImport: true }],
    ['a stale row', [row('c1', 'a1', 'stale', false)], 'http://127.0.0.1:9', { stale: 1, blocksMappedImport: true }],
    ['a snapshot from another admin URL', [row('c1', 'a1')], 'https://admin.example', { mapped: 1, blocksMappedImport: true }],
    ['an excluded chapter does not count', [row('c1', 'a1'), row('c9', 'a1')], 'http://127.0.0.1:9', { mapped: 1, duplicates: 0, blocksMappedImport: false }],
  ])('%s', (_name, rows, configured, expected) => {
    expect(alignmentSummary(rows, included, 'http://127.0.0.1:9/', configured)).toMatchObject(expected);
  });

  it('counts from the mappings when there is no alignment', () => {
    expect(handoffCounts(null, 5, 2)).toMatchObject({ mapped: 2, unresolved: 3 });
    expect(handoffCounts(null, 1, 3)).toMatchObject({ unresolved: 0 });
  });
});

describe('texts of the hand-off', () => {
  it('asks with the summary lines', () => {
    const counts = { mapped: 2, unresolved: 1, stale: 1, duplicates: 0, blocksMappedImport: true };
    expect(handoffSummaryText({ includedCount: 3, targetNovelId: 'n1', withMappings: true, counts, visibility: 'staged' })).toBe(
      ['Included chapters: 3', 'Target novel: n1', 'Mapped chapters: 2', 'Unresolved chapters: 1', 'Stale mappings: 1', 'Import visibility: staged', 'Public publish/unpublish stays in Tal Mosk Admin only.'].join('\n'),
    );
    expect(handoffSummaryText({ includedCount: 1, targetNovelId: 'n1', withMappings: false, counts, visibility: 'draft' })).toContain(
      'Target novel: n1\nAdmin chapter mappings: none (new chapters may be created in Admin)\nImport visibility: draft',
    );
    expect(handoffSummaryText({ includedCount: 1, targetNovelId: '', withMappings: false, counts, visibility: 'draft' })).toBe(
      'Included chapters: 1\nImport visibility: draft\nPublic publish/unpublish stays in Tal Mosk Admin only.',
    );
  });

  it.each([
    [{ includedCount: 0, targetNovelId: '', summary: null, validationBlocked: false }, 'info', 'Select chapters to include before building the export package.'],
    [{ includedCount: 2, targetNovelId: '', summary: null, validationBlocked: false }, 'info', 'Export summary: Included 2 · No linked novel — reader platform may create a new title'],
    [
      { includedCount: 3, targetNovelId: 'n1', summary: { mapped: 1, unresolved: 2, stale: 0, duplicates: 1, blocksMappedImport: true }, validationBlocked: false },
      'error',
      'Export summary: Included 3 · Mapped 1 · Unresolved 2 · Duplicate 1 Resolve stale, duplicate, or conflicting mappings before mapped import.',
    ],
    [{ includedCount: 3, targetNovelId: 'n1', summary: { mapped: 2, unresolved: 1, stale: 0, duplicates: 0, blocksMappedImport: false }, validationBlocked: false }, 'warning', 'Export summary: Included 3 · Mapped 2 · Unresolved 1'],
    [{ includedCount: 1, targetNovelId: '', summary: null, validationBlocked: true }, 'error', 'Export summary: Included 1 · No linked novel — reader platform may create a new title'],
  ])('export summary %#', (input, tone, text) => {
    expect(exportSummary(input)).toEqual({ tone, text });
  });

  it('reads the import reply and links the import, encoded, without the trailing slashes', () => {
    expect(importNotice({ success: true, response: { ok: true, importId: 'i' }, record: { createdChapterCount: 4 } })).toEqual({ accepted: true, text: 'Import accepted — 4 chapter(s) created.' });
    expect(importNotice({ success: true, response: { ok: true, createdChapterCount: 2 } }).text).toBe('Import accepted — 2 chapter(s) created.');
    expect(importNotice({ success: true, response: { ok: false } })).toEqual({ accepted: false, text: 'Import finished with errors — see status below.' });
    expect(readerAdminImportUrl('https://admin.example//', 'imp/1 ?x')).toBe('https://admin.example/admin/publications/imports/imp%2F1%20%3Fx');
  });

  it('reads a record with its errors and a missing one', () => {
    expect(handoffRecordOf(null)).toBeNull();
    expect(handoffRecordOf({ status: 'queued', importId: 'imp-1', errors: [{ code: 'x', message: 'bad' }] })).toEqual({
      status: 'queued',
      importId: 'imp-1',
      novelId: '',
      lastCheckedAt: undefined,
      errors: [{ code: 'x', chapterId: '', message: 'bad' }],
    });
  });

  it.each([
    [1_700_000_000_000, false],
    ['1700000000000', false],
    ['2026-01-02T03:04:05Z', false],
    ['not a date', true],
    [{}, true],
    [undefined, true],
  ])('date %j', (value, unknown) => {
    expect(formatStoredDate(value) === 'Unknown').toBe(unknown);
  });
});

describe('the chapter number of an admin title', () => {
  it.each([
    ['Chapter 12: The gate', 12],
    ['EPISODE 3', 3],
    ['Ch. 45 Return', 45],
    ['ch12', 12],
    ['Chapter (7) The gate', 7],
    ['Book 2, Chapter 9', 9],
    ['Chapter 0', null],
    ['Chapter 1234567', 12345],
    ['Prologue', null],
    ['Chapter one, part 2', 2],
  ])('%s', (title, number) => {
    expect(adminChapterNumber(title)).toBe(number);
  });
});

const chapter = (id: string, extra: Partial<Chapter> = {}): Chapter => ({ id, title: `T ${id}`, original: 'src', translated: 'one two three', ...extra }) as Chapter;

describe('the export table', () => {
  const preview = packagePreviewOf({
    package: {
      chapters: [
        { studioChapterId: 'c1', order: 1, titleMy: 'ပထမ', wordCount: 10, reviewStatus: 'blocked', adminChapterId: 'a1' },
        { studioChapterId: 'c2', order: 2, titleMy: '', wordCount: 5, reviewStatus: 'clean', adminChapterId: '' },
      ],
    },
    validation: {
      ok: false,
      blocked: true,
      messages: [
        { severity: 'blocking', code: 'publication.review_blocked', message: 'c1 blocked', chapterId: 'c1' },
        { severity: 'warning', code: 'publication.review_warnings', message: 'c2 warns', chapterId: 'c2' },
      ],
    },
    meta: { includedChapterCount: 'x' },
  });

  it('shows each chapter at the stage the chapter catalog shows', () => {
    const chapters = [chapter('c1'), chapter('c2'), chapter('c3'), chapter('c4', { original: '', hasSource: false })];
    const pendingProposals = [
      { id: 'p1', kind: 'chapter', chapterId: 'c1', status: 'promoted', createdAt: '2026-01-02T00:00:00Z' },
      { id: 'p2', kind: 'chapter', chapterId: 'c2', status: 'pending_human_promote', createdAt: '2026-01-02T00:00:00Z' },
      { id: 'p3', kind: 'chapter', chapterId: 'c3', status: 'dismissed', createdAt: '2026-01-02T00:00:00Z' },
    ] as PendingProposal[];
    const rows = publishingRows({ chapters, included: new Set(['c1', 'c2']), preview: null, mappings: [], snapshot: null, pendingProposals, reviewIssues: [] });
    expect(rows.map((row) => row.stage)).toEqual(['format_export', 'human_edit', 'format_export', 'import']);
    expect(rows.map((row) => row.stage)).toEqual(buildChapterCatalogRows({ chapters, pendingProposals, reviewIssues: [] }).map((row) => row.stage));
  });

  it('fills each column from the package, the mapping and the snapshot', () => {
    const issues = [
      { id: 'i1', chapterId: 'c1', severity: 'blocked', lifecycle: 'open' },
      { id: 'i2', chapterId: 'c1', severity: 'blocked', lifecycle: 'open' },
      { id: 'i3', chapterId: 'c2', severity: 'warning', lifecycle: 'open' },
    ];
    const stale: ChapterMapping = { studioChapterId: 'c3', adminChapterId: 'a2', novelId: 'n1', source: 'order', snapshotFetchedAt: 'old' };
    const rows = publishingRows({
      chapters: [chapter('c1'), chapter('c2'), chapter('c3'), chapter('c4', { translated: '' })],
      included: new Set(['c1', 'c2', 'c3']),
      preview,
      mappings: [stale],
      snapshot: snapshot(),
      pendingProposals: [],
      reviewIssues: issues,
    });
    expect(rows.map((r) => [r.number, r.title, r.mapped.text, r.words, r.review.text, r.stage])).toEqual([
      [1, 'T c1 · ပထမ', '#7 · Chapter (7) The gate', '10', 'blocked (2)', 'qa'],
      [2, 'T c2', '—', '5', 'clean', 'qa'],
      [3, 'T c3', 'Stale', '3', 'not in preview', 'format_export'],
      [4, 'T c4', '—', '—', 'excluded', 'build_draft'],
    ]);
    expect(rows[0]!.review).toMatchObject({ kind: 'link', severity: 'blocked' });
    expect(packageHeadline(preview).text).toBe('Export is blocked — see Package preview for chapters with open review issues.');
    expect(preview.meta.includedChapterCount).toBe(0);

    expect(reviewHandoffs(preview, [chapter('c1'), chapter('c2')], issues)).toEqual([
      {
        severity: 'blocked',
        text: 'Open blocked review issues on 1 chapter — fix, accept, or ignore in Review before handoff.',
        action: 'Open Review (blocked)',
        links: [{ chapterId: 'c1', text: 'T c1 — 2 blocked' }],
      },
      {
        severity: 'warning',
        text: 'Open review warnings on 1 chapter — inspect in Review before handoff.',
        action: 'Open Review (warnings)',
        links: [{ chapterId: 'c2', text: 'T c2 — 1 warning(s)' }],
      },
    ]);
  });

  it('pages by 20 and clamps the page', () => {
    const many = Array.from({ length: 45 }, (_, i) => i);
    expect(pageOf(many, 3)).toMatchObject({ page: 3, pages: 3, rows: [40, 41, 42, 43, 44] });
    expect(pageOf(many, 9).page).toBe(3);
    expect(pageOf([], 1)).toMatchObject({ page: 1, pages: 1, rows: [] });
  });

  it.each([
    [{ hasMultipleBooks: false, scopeLabel: 'Book 1', scopeCount: 2, projectCount: 5, includeAllBooks: false }, null],
    [{ hasMultipleBooks: true, scopeLabel: 'Book 1', scopeCount: 5, projectCount: 5, includeAllBooks: false }, null],
    [{ hasMultipleBooks: true, scopeLabel: 'Book 1', scopeCount: 2, projectCount: 5, includeAllBooks: false }, { text: 'Workbench scope: Book 1 (2 chapters).', action: 'Include all books' }],
    [{ hasMultipleBooks: true, scopeLabel: 'Book 1', scopeCount: 2, projectCount: 5, includeAllBooks: true }, { text: 'Exporting all 5 project chapters.', action: 'Use workbench scope only' }],
  ])('chapter set line %#', (input, expected) => {
    expect(chapterSetLine(input)).toEqual(expected);
  });

  // The back end reads a build's texts from the chapter store: no ids stands for every chapter of the project.
  it.each([
    [['a', 'b', 'c'], ['a', 'b', 'c'], 3, {}],
    [['a', 'b', 'c'], ['c', 'a'], 3, { chapterIds: ['a', 'c'] }],
    [['a', 'b', 'c'], [], 3, { chapterIds: [] }],
    [['a', 'b'], ['a', 'b'], 5, { chapterIds: ['a', 'b'] }],
    [[], [], 0, {}],
  ])('a build of %j including %j of %i project chapters sends %j', (set, included, projectCount, expected) => {
    expect(packageChapterIds(set, new Set(included), projectCount)).toEqual(expected);
  });
});
