import { describe, expect, it, vi } from 'vitest';
import { readStyleBible } from '../../bibles/bibleTemplates';
import { defaultAppPreferences } from '../../pageState/appPreferences';
import { resetViewMemoryForTests, touchWarmPane, updateViewMemory, viewMemoryOf } from '../../pageState/viewMemory';
import { backupTimeLabel, groupBackups, labelledBackups, retentionOf } from './backups';
import { NO_ACCEPTED_CHAPTER, buildProjectSetupSnapshot, buildPublishingReadiness } from './dashboard';
import { REVIEW_ITEM_LIMIT, filterPalette, paletteItems, type PaletteActions } from './palette';
import { PROJECT_NAV_ITEMS, isPaneMounted, navLayout, offeredNavItems, presetReviewFilters, redirectOf, reviewPresetStamp, sectionOfPath, sectionRoute } from './sections';
import { bodyHash, forgetStoredBodies, noteStoredBodies } from '../../chapters/storedBodies';
import {
  INDEX_MISSING,
  MIGRATED_NO_V1,
  NEEDS_RECOVERY,
  autosaveErrorNotification,
  chapterChange,
  changedParts,
  persistChapter,
  persistChapters,
  savedPartsOf,
  takeInLoaded,
  withChapter,
  changedElsewhereText,
  unsavedChapters,
} from './workspaceSave';
import { glimpseOf } from './useProjectWorkspace';

describe('sections', () => {
  it.each([
    ['/projects/p1', 'dashboard'],
    ['/projects/p1/runs', 'dashboard'],
    ['/projects/p1/unknown', 'dashboard'],
    ['/projects/p1/chapters', 'workspace'],
    ['/projects/p1/home', 'effortless-home'],
    ['/projects/p1/style-bible', 'style-bible'],
  ])('%s shows %s', (path, section) => {
    expect(sectionOfPath(path)).toBe(section);
  });

  it('routes back and lays the strip out per layout', () => {
    expect(sectionRoute('workspace')).toBe('/projects/$projectId/chapters');
    expect(sectionRoute('dashboard')).toBe('/projects/$projectId');
    const items = offeredNavItems({ ...defaultAppPreferences(), enabledPublishingDestinations: [] });
    expect(items.some((item) => item.id === 'publishing')).toBe(true);
    const full = navLayout(items, 'full');
    expect(full.strip.map((item) => item.id)).toEqual(['dashboard', 'books', 'workspace', 'chat', 'batch', 'review']);
    expect(navLayout(items, 'master').strip.map((item) => item.id)).toEqual(PROJECT_NAV_ITEMS.map((item) => item.id));
    expect(full.modules.map((item) => item.id)).toEqual(['style-bible', 'world', 'memory', 'publishing', 'settings']);
    expect(navLayout(items, 'master').modules).toEqual([]);
  });

  it('keeps at most six warm panes', () => {
    resetViewMemoryForTests();
    for (const section of ['world', 'style-bible', 'review', 'memory', 'batch', 'publishing', 'world'] as const) touchWarmPane('p', section);
    expect(isPaneMounted('p', 'world', 'dashboard')).toBe(true);
    touchWarmPane('p', 'settings');
    expect(isPaneMounted('p', 'style-bible', 'dashboard')).toBe(false);
    expect(isPaneMounted('p', 'chat', 'dashboard')).toBe(false);
  });

  it('redirects the style panel, the glossary and the models panel', () => {
    expect(redirectOf('workspace', { panel: 'style' })).toEqual({ section: 'style-bible' });
    expect(redirectOf('glossary', { inspector: 'schema' })).toEqual({ section: 'workspace', search: { inspector: 'checks', rail: 'chapters' } });
    expect(redirectOf('dashboard', { panel: 'models' })).toEqual({ section: 'settings' });
    expect(redirectOf('world', {})).toBeNull();
  });

  it('presets the Review filters in the form the screen reads, with a new stamp each time', () => {
    resetViewMemoryForTests();
    updateViewMemory('p', { review: { filters: { severityFilter: 'info', lifecycleFilter: 'accepted', codeFamilyFilter: 'glossary', harnessWarningsOnly: true }, selectedIssueIds: ['i1'] } });
    expect(reviewPresetStamp('p')).toBe(0);
    const cases: [string | undefined, string][] = [['blocked', 'blocked'], ['warning', 'warning'], ['info', 'all'], [undefined, 'all']];
    cases.forEach(([given, expected], index) => {
      presetReviewFilters('p', { chapterId: 'c2', ...(given ? { severityFilter: given } : {}) });
      expect(viewMemoryOf('p')?.review).toEqual({
        filters: { severityFilter: expected, lifecycleFilter: 'open', codeFamilyFilter: 'all', harnessWarningsOnly: false, chapterFilter: 'c2' },
        expandedIssueId: null,
        selectedIssueIds: [],
        presetStamp: index + 1,
      });
    });
  });
});

describe('palette', () => {
  const actions = (extra: Partial<PaletteActions> = {}): PaletteActions => ({
    lastSection: false,
    batchTranslate: true,
    currentChapterId: 'c1',
    offersChecks: true,
    offersGlobalProviders: true,
    chapters: [{ id: 'c1', title: ' Gemini Rising ' }, { id: 'c2', title: '' }],
    reviewIssues: Array.from({ length: 30 }, (_, i) => ({ id: `i${i}`, chapterId: 'c1', code: 'H_X', message: `Issue ${i}` })),
    resumeLastSection: vi.fn(),
    goHome: vi.fn(),
    openSection: vi.fn(),
    focusGlossary: vi.fn(),
    revealChecks: vi.fn(),
    previewPrompt: vi.fn(),
    translate: vi.fn(),
    revise: vi.fn(),
    openGlobalProviders: vi.fn(),
    openChapter: vi.fn(),
    openReviewIssue: vi.fn(),
    ...extra,
  });

  it('finds items by keywords, groups them and caps the review group', () => {
    const items = paletteItems(actions());
    expect(filterPalette(items, 'GEMINI').map((item) => item.label)).toEqual(['Global provider settings', 'Open chapter: Gemini Rising']);
    expect(items.filter((item) => item.group === 'Review')).toHaveLength(REVIEW_ITEM_LIMIT);
    expect(items.find((item) => item.id === 'chapter-c2')?.label).toBe('Open untitled chapter');
    const groups = filterPalette(items, '').map((item) => item.group);
    expect(groups.indexOf('Chapters')).toBeGreaterThan(groups.lastIndexOf('Settings'));
  });

  it('leaves out batch items without the capability', () => {
    const ids = paletteItems(actions({ batchTranslate: false })).map((item) => item.id);
    for (const id of ['module-batch', 'preview-prompt', 'translate', 'revise']) expect(ids).not.toContain(id);
  });
});

describe('backups', () => {
  it('groups by derived target and reads the retention', () => {
    const groups = groupBackups([
      { name: 'settings.json-1700000000000.bak', path: '/b/1' },
      { name: 'chapters_index.json-1700000000000.bak', path: '/b/2' },
    ]);
    expect(groups.map((group) => [group.file, group.backups.length])).toEqual([
      ['settings.json', 1],
      ['style-bible.json', 0],
      ['world-bible.json', 0],
      ['outline.json', 0],
    ]);
    expect(backupTimeLabel('settings.json-1700000000000.bak')).toBe(new Date(1700000000000).toLocaleString());
    expect(backupTimeLabel('odd.bak')).toBe('odd.bak');
    expect(['', '0', 'x', '-3', '25'].map(retentionOf)).toEqual([10, 10, 10, 1, 25]);
  });

  it('numbers backups of the same second by their order in time', () => {
    const second = 1700000000000;
    const rows = [second + 900, second + 5, second + 450, second + 2000].map((ms, i) => ({ name: `settings.json-${ms}.bak`, path: `/b/${i}` }));
    const at = (ms: number) => new Date(ms).toLocaleString();
    expect(labelledBackups(rows).map((row) => row.label)).toEqual([`${at(second)} (3)`, `${at(second)} (1)`, `${at(second)} (2)`, at(second + 2000)]);
  });
});

describe('dashboard', () => {
  it('counts setup steps of a bare project', () => {
    const setup = buildProjectSetupSnapshot({ project: {}, settings: { style: 'custom' }, styleBible: readStyleBible({}), chapters: [], providerReady: false });
    expect([setup.completedCount, setup.totalCount, setup.nextIncompleteStepId]).toEqual([0, 4, 'basics']);
  });

  it('checks publishing readiness per destination', () => {
    const prefs = defaultAppPreferences();
    const local = buildPublishingReadiness({ prefs, integrityBlocked: false, adminTokenConfigured: false, acceptedChapterCount: 2 });
    expect(local.items.map((item) => item.id)).toEqual(['destination', 'integrity', 'local_package']);
    expect(local.summary).toBe('Ready to build a publication package or hand off to Admin.');
    const handedOff = buildPublishingReadiness({ prefs, integrityBlocked: false, adminTokenConfigured: false, acceptedChapterCount: 2, handoff: { status: 'completed', createdChapterCount: 3 } });
    expect(handedOff.summary).toBe('Latest handoff: completed (3 chapters created).');
    expect(buildPublishingReadiness({ prefs, integrityBlocked: true, adminTokenConfigured: false, acceptedChapterCount: 2 }).summary).toBe(
      'Resolve open blocked integrity issues before handoff.',
    );
  });

  it('offers no checklist while no chapter has an accepted translation', () => {
    const local = buildPublishingReadiness({ prefs: defaultAppPreferences(), integrityBlocked: true, adminTokenConfigured: false, acceptedChapterCount: 0 });
    expect([local.publishable, local.allReady, local.summary]).toEqual([false, false, NO_ACCEPTED_CHAPTER]);
    // An Admin-only destination with its credentials is no more ready while nothing is accepted.
    const admin = { ...defaultAppPreferences(), enabledPublishingDestinations: ['tal-mosk-admin'], defaultPublishingDestination: 'tal-mosk-admin', adminBaseUrl: 'https://admin.example' };
    const handoff = buildPublishingReadiness({ prefs: admin, integrityBlocked: false, adminTokenConfigured: true, acceptedChapterCount: 0, handoff: { status: 'completed' } });
    expect([handoff.publishable, handoff.allReady, handoff.summary]).toEqual([false, false, NO_ACCEPTED_CHAPTER]);
  });
});

describe('workspace saves', () => {
  const parts = { chapters: [], chapterStructure: {}, characters: [], terms: [], settings: {}, summaries: [], styleBible: {}, worldBible: {}, outline: {} };

  it('maps changed parts to their files', () => {
    const next = { ...parts, worldBible: { entries: [] }, chapterStructure: { books: [] }, chapters: [{ id: 'c' }] };
    expect(changedParts(parts, next)).toEqual({
      files: { 'world-bible.json': next.worldBible, 'chapters/structure.json': next.chapterStructure },
      chapters: true,
    });
    // While the back end writes the World Bible, the autosave leaves its file alone (else it would undo that write).
    expect(changedParts(parts, next, new Set(['worldBible'] as const)).files).toEqual({ 'chapters/structure.json': next.chapterStructure });
  });

  it('takes a load in over a kept workspace: only what was edited while it loaded is still to save', () => {
    const body = { id: 'c1', title: 'One', original: 'Source one.', translated: 'Done one.' };
    const shownWorkspace = () => ({ ...parts, chapters: [body], settings: { style: 'custom' }, styleBible: { tone: 'warm' }, characters: [{ name: 'Lan' }] });
    // What the disk holds, read afresh: equal in content, every part a new object; the catalog rows carry no bodies.
    const loaded = { ...shownWorkspace(), chapters: [{ id: 'c1', title: 'One', original: '', translated: '' }], chaptersHydration: 'catalog' };
    const none = { bibles: false, settings: false, chapters: false };

    const shown = shownWorkspace();
    const untouched = takeInLoaded(shown, loaded, none, savedPartsOf(shown));
    expect(untouched.state.settings).toBe(loaded.settings);
    expect(untouched.state.chapters).toEqual([body]);
    expect(changedParts(untouched.baseline!, savedPartsOf(untouched.state))).toEqual({ files: {}, chapters: false });

    // Settings and a chapter edited while it loaded stay as edited and are saved; the rest is not.
    const before = shownWorkspace();
    const edited = { ...before, settings: { style: 'literary' }, chapters: [{ ...body, translated: 'Edited.' }] };
    const taken = takeInLoaded(edited, loaded, { bibles: false, settings: true, chapters: true }, savedPartsOf(before));
    expect(taken.state.settings).toBe(edited.settings);
    expect(taken.state.chapters).toBe(edited.chapters);
    expect(taken.state.styleBible).toBe(loaded.styleBible);
    expect(changedParts(taken.baseline!, savedPartsOf(taken.state))).toEqual({ files: { 'settings.json': edited.settings }, chapters: true });
    expect(chapterChange(taken.baseline!.chapters as typeof body[], taken.state.chapters)).toEqual({ kind: 'one', chapter: edited.chapters[0] });

    // No baseline taken yet: none is made up.
    expect(takeInLoaded(shown, loaded, none, null).baseline).toBeNull();
  });

  it('writes chapters in the store format and refuses the unsafe cases', async () => {
    const api = {
      getChapterStorageInfo: vi.fn(async () => ({ ok: true, format: 'v2' })),
      saveChapterContentStore: vi.fn(async () => ({ ok: true })),
      saveChapterContent: vi.fn(async () => ({ ok: true })),
      writeProjectFile: vi.fn(async () => ({ success: true })),
    };
    expect(await persistChapters(api, '/p', [], null, undefined, [])).toBe('v2');
    expect(api.saveChapterContentStore).toHaveBeenCalledTimes(1);
    await expect(persistChapters({ ...api, getChapterStorageInfo: async () => ({ ok: true, needsRecovery: true }) }, '/p', [], null, undefined, [])).rejects.toThrow(NEEDS_RECOVERY);
    await expect(persistChapters({ ...api, getChapterStorageInfo: async () => ({ ok: false }) }, '/p', [], '2024-01-01', undefined, [])).rejects.toThrow(INDEX_MISSING);
    await expect(persistChapters(api, '/p', [], '2024-01-01', 'v1', [])).rejects.toThrow(MIGRATED_NO_V1);
    expect(await persistChapters(api, '/p', [{ id: 'c', title: 'T', original: '', translated: '' }], null, 'v1', [])).toBe('v1');
    expect(api.writeProjectFile).toHaveBeenCalledWith(expect.objectContaining({ relativePath: 'chapters.json' }));
  });

  it('saves one edited chapter alone, naming the stored text it was edited from', async () => {
    forgetStoredBodies('/p');
    const api = {
      getChapterStorageInfo: vi.fn(async () => ({ ok: true, format: 'v2' })),
      saveChapterContentStore: vi.fn(async (_args: unknown) => ({ ok: true })),
      saveChapterContent: vi.fn(async (_args: unknown) => ({ ok: true })),
      writeProjectFile: vi.fn(async () => ({ success: true })),
    };
    const c1 = { id: 'c1', title: 'One', original: 'orig1', translated: '' };
    const c2 = { id: 'c2', title: 'Two', original: '', translated: '', hasSource: true, hasTranslated: false };
    // Never read: saved without a base.
    await persistChapter(api, '/p', [c1, c2], c1, null, 'v2');
    expect(api.saveChapterContent).toHaveBeenLastCalledWith({ projectPath: '/p', chapter: c1 });
    // Read from the back end, then edited: the base is the hash of what was read.
    noteStoredBodies('/p', [c1]);
    const edited = { ...c1, original: 'edited' };
    await persistChapter(api, '/p', withChapter([c1, c2], edited), edited, null, 'v2');
    const sent = api.saveChapterContent.mock.calls.at(-1)![0] as { chapter: Record<string, unknown> };
    expect(sent.chapter).toMatchObject({ id: 'c1', original: 'edited', baseHashes: { source: await bodyHash('orig1'), translated: await bodyHash('') } });
    // The back end's hash: SHA-256 of the UTF-8 bytes, in lower-case hex.
    expect(await bodyHash('')).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    // After that save the edited text is the base of the next one; the catalog row of c2 teaches nothing.
    const again = { ...edited, original: 'edited twice' };
    await persistChapter(api, '/p', withChapter([c1, c2], again), again, null, 'v2');
    const last = api.saveChapterContent.mock.calls.at(-1)![0] as { chapter: { baseHashes: { source: string } } };
    expect(last.chapter.baseHashes.source).toBe(await bodyHash('edited'));
    // A list save carries the bases of the rows the page knows (texts and index fields); the page's rows themselves
    // never hold them. It names the chapters it dropped from the list it started from, and no other.
    const c3 = { id: 'c3', title: 'Three', original: '', translated: '', hasSource: false, hasTranslated: false };
    await persistChapters(api, '/p', [again, c2], null, 'v2', [again, c3, c2]);
    const sentList = api.saveChapterContentStore.mock.calls.at(-1)![0] as { chapters: Record<string, unknown>[]; deletedChapters: unknown[] };
    const rows = sentList.chapters;
    expect(rows[0]!.baseHashes).toEqual({ source: await bodyHash('edited twice'), translated: await bodyHash('') });
    expect(rows[0]!.baseEntry).toEqual({ title: 'One' });
    expect(rows[1]!.baseHashes).toBeUndefined();
    expect(rows[1]!.baseEntry).toBeUndefined();
    // c3 was never read: its deletion names the catalog's flags, which the back end holds it to.
    expect(sentList.deletedChapters).toEqual([{ id: 'c3', hasSource: false, hasTranslated: false }]);
    expect(again).not.toHaveProperty('baseHashes');
    expect(again).not.toHaveProperty('baseEntry');
    // Once saved, a renamed chapter's next save is based on its new title; a group set is named too.
    const renamed = { ...again, title: 'One, renamed', bookId: 'b1' };
    await persistChapters(api, '/p', [renamed, c2], null, 'v2', [again, c2]);
    await persistChapters(api, '/p', [renamed, c2], null, 'v2', [renamed, c2]);
    const next = (api.saveChapterContentStore.mock.calls.at(-1)![0] as { chapters: Record<string, unknown>[]; deletedChapters: unknown[] });
    expect(next.chapters[0]!.baseEntry).toEqual({ title: 'One, renamed', bookId: 'b1' });
    expect(next.chapters[1]!.baseEntry).toEqual({ title: 'Two' });
    expect(next.deletedChapters).toEqual([]);
    // A chapter read and then dropped is deleted with the hashes of its texts and its index fields as read.
    await persistChapters(api, '/p', [c2], null, 'v2', [renamed, c2]);
    const dropped = api.saveChapterContentStore.mock.calls.at(-1)![0] as { deletedChapters: unknown[] };
    expect(dropped.deletedChapters).toEqual([
      {
        id: 'c1',
        baseHashes: { source: await bodyHash('edited twice'), translated: await bodyHash('') },
        baseEntry: { title: 'One, renamed', bookId: 'b1' },
      },
    ]);
    // A refusal reaches the caller with the back end's text.
    const refusing = { ...api, saveChapterContent: vi.fn(async () => Promise.reject(new Error('Chapter "One" changed elsewhere — reload it; nothing was saved.'))) };
    await expect(persistChapter(refusing, '/p', [again], again, null, 'v2')).rejects.toThrow(/changed elsewhere — reload/);
  });

  it('tells one edited chapter from a list edit', () => {
    const a = { id: 'a', title: 'A', original: '', translated: '' };
    const b = { id: 'b', title: 'B', original: '', translated: '' };
    const b2 = { ...b, translated: 'x' };
    const a2 = { ...a, title: 'A!' };
    expect(chapterChange([a, b], [a, b])).toEqual({ kind: 'none' });
    expect(chapterChange([a, b], [a, b2])).toEqual({ kind: 'one', chapter: b2 });
    expect(chapterChange([a, b], [a2, b2])).toEqual({ kind: 'list' });
    expect(chapterChange([a, b], [b, a])).toEqual({ kind: 'list' });
    expect(chapterChange([a, b], [a])).toEqual({ kind: 'list' });
  });

  it('publishes a failed save as a lasting integrity error', () => {
    const notification = autosaveErrorNotification('p1', 'chapter-autosave', new Error('Chapter autosave failed — disk full'));
    expect(notification).toMatchObject({ channel: 'project.integrity', severity: 'error', summary: 'disk full', dedupeKey: 'chapter-autosave:p1' });
  });

  it('tells a refusal over a change made elsewhere, and keeps the text the refused save carried', () => {
    const words = 'Chapter "One" changed elsewhere — reload it; nothing was saved.';
    // The command's rejection comes as its text, or as an Error carrying it.
    expect(changedElsewhereText(words)).toBe(words);
    expect(changedElsewhereText(new Error(words))).toBe(words);
    expect(changedElsewhereText(new Error('Chapter content store save failed.'))).toBeNull();
    const a = { id: 'a', title: 'A', original: 'src a', translated: 'tr a' };
    const b = { id: 'b', title: 'B', original: 'src b', translated: '' };
    const added = { id: 'n', title: 'New', original: '', translated: '' };
    const renamed = { ...b, title: 'B!' };
    expect(unsavedChapters([a, b], [a, renamed, added], { kind: 'list' })).toEqual([
      { id: 'b', title: 'B!', text: 'src b' },
      { id: 'n', title: 'New', text: 'New' },
    ]);
    expect(unsavedChapters([a, b], [{ ...a, translated: 'edited' }, b], { kind: 'one', chapter: { ...a, translated: 'edited' } })).toEqual([
      { id: 'a', title: 'A', text: 'edited' },
    ]);
  });
});

describe('the rail glimpse while a project opens', () => {
  const rows = [{ id: 'c1', title: 'Chapter 1', original: '', translated: '', hasSource: true }, { title: 'no id' }];
  it.each([
    ['the first rows and the whole count', { success: true, chapters: rows, chapterCount: 10_000 }, { ids: ['c1'], count: 10_000 }],
    ['the rows as the count when none is given', { success: true, chapters: rows }, { ids: ['c1'], count: 1 }],
    ['nothing for a failed load', { success: false, error: 'project.json not found' }, null],
    ['nothing for an empty book', { success: true, chapters: [], chapterCount: 0 }, null],
    [
      'nothing for a book of several books',
      { success: true, chapters: rows, chapterCount: 9, chapterStructure: { books: [{ id: 'main', title: 'Main', displayOrder: 1 }, { id: 'b2', title: 'Two', displayOrder: 2 }] } },
      null,
    ],
  ])('%s', (_name, reply, expected) => {
    const glimpse = glimpseOf(reply);
    expect(glimpse && { ids: glimpse.chapters.map((chapter) => chapter.id), count: glimpse.chapterCount }).toEqual(expected);
  });
});
