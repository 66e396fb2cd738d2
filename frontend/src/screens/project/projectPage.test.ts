import { describe, expect, it, vi } from 'vitest';
import { readStyleBible } from '../../bibles/bibleTemplates';
import { defaultAppPreferences } from '../../pageState/appPreferences';
import { resetViewMemoryForTests, touchWarmPane, updateViewMemory, viewMemoryOf } from '../../pageState/viewMemory';
import { backupTimeLabel, groupBackups, labelledBackups, retentionOf } from './backups';
import { buildProjectSetupSnapshot, buildPublishingReadiness } from './dashboard';
import { REVIEW_ITEM_LIMIT, filterPalette, paletteItems, type PaletteActions } from './palette';
import { PROJECT_NAV_ITEMS, isPaneMounted, navLayout, offeredNavItems, presetReviewFilters, redirectOf, reviewPresetStamp, sectionOfPath, sectionRoute } from './sections';
import { INDEX_MISSING, MIGRATED_NO_V1, NEEDS_RECOVERY, autosaveErrorNotification, changedParts, persistChapters } from './workspaceSave';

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
    const local = buildPublishingReadiness({ prefs, integrityBlocked: false, adminTokenConfigured: false });
    expect(local.items.map((item) => item.id)).toEqual(['destination', 'integrity', 'local_package']);
    expect(local.summary).toBe('Ready to build a publication package or hand off to Admin.');
    const handedOff = buildPublishingReadiness({ prefs, integrityBlocked: false, adminTokenConfigured: false, handoff: { status: 'completed', createdChapterCount: 3 } });
    expect(handedOff.summary).toBe('Latest handoff: completed (3 chapters created).');
    expect(buildPublishingReadiness({ prefs, integrityBlocked: true, adminTokenConfigured: false }).summary).toBe(
      'Resolve open blocked integrity issues before handoff.',
    );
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

  it('writes chapters in the store format and refuses the unsafe cases', async () => {
    const api = {
      getChapterStorageInfo: vi.fn(async () => ({ ok: true, format: 'v2' })),
      saveChapterContentStore: vi.fn(async () => ({ ok: true })),
      writeProjectFile: vi.fn(async () => ({ success: true })),
    };
    expect(await persistChapters(api, '/p', [], null)).toBe('v2');
    expect(api.saveChapterContentStore).toHaveBeenCalledTimes(1);
    await expect(persistChapters({ ...api, getChapterStorageInfo: async () => ({ ok: true, needsRecovery: true }) }, '/p', [], null)).rejects.toThrow(NEEDS_RECOVERY);
    await expect(persistChapters({ ...api, getChapterStorageInfo: async () => ({ ok: false }) }, '/p', [], '2024-01-01')).rejects.toThrow(INDEX_MISSING);
    await expect(persistChapters(api, '/p', [], '2024-01-01', 'v1')).rejects.toThrow(MIGRATED_NO_V1);
    expect(await persistChapters(api, '/p', [{ id: 'c', title: 'T', original: '', translated: '' }], null, 'v1')).toBe('v1');
    expect(api.writeProjectFile).toHaveBeenCalledWith(expect.objectContaining({ relativePath: 'chapters.json' }));
  });

  it('publishes a failed save as a lasting integrity error', () => {
    const notification = autosaveErrorNotification('p1', 'chapter-autosave', new Error('Chapter autosave failed — disk full'));
    expect(notification).toMatchObject({ channel: 'project.integrity', severity: 'error', summary: 'disk full', dedupeKey: 'chapter-autosave:p1' });
  });
});
