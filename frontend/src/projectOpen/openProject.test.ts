import { describe, expect, it } from 'vitest';
import {
  CHAPTER_MIGRATION_FAILED,
  type ImportApi,
  SINGLE_FOLDER_MESSAGE,
  ASK_FOLDER_MESSAGE,
  ASK_FOLDER_TITLE,
  importProjectFolder,
  importResultMessage,
  migrateChapterStorageIfNeeded,
  openProjectWorkspace,
} from './openProject';

type Reply = unknown | ((args: Record<string, unknown>) => unknown);

/** A command client that records every call and answers from a script;
 * a reply that is an Error rejects. */
function fakeApi(script: Record<string, Reply>) {
  const calls: { method: string; args: Record<string, unknown> }[] = [];
  const defaults: Record<string, Reply> = {
    initAppDatabase: { success: true },
    migrateProjectSettingsSecrets: { success: true, migrated: false },
    importPendingProposalsBundle: { success: true },
    getChapterStorageInfo: { ok: true, format: 'v2', needsRecovery: false },
    migrateChapterStorage: { success: true, result: { ok: true } },
    loadProjectWorkspace: {
      success: true,
      project: { id: 'p1', name: 'Tide', language_from: 'en', language_to: 'mm' },
      chapters: [{ id: 'c1', title: 'Chapter 1', original: 'Hi', translated: '' }],
      settings: { style: 'literary' },
      styleBible: { doNotRules: ['Mine.'], toneRegister: 'Calm.' },
      worldBible: { promptMemory: 'Notes.', entries: [] },
      terms: [],
      characters: [],
    },
    scanProjectFoundation: { ok: true, findings: [], blocking: false },
    listProjectBackups: { success: true, hasBackups: true },
    writeProjectFile: { success: true },
    readProjectSettingsSanitized: { success: true, settings: {} },
    writeProjectSettingsSanitized: { success: true },
    recoverQueueJobs: { success: true, recovered: 2 },
    listProjectLibrary: { success: true, entries: [] },
    upsertProjectLibraryEntry: { success: true },
    computeProjectHealth: { success: true, health: { status: 'ok' } },
    getEffortlessProjectSnapshot: new Error('get_effortless_project_snapshot_command is not available yet.'),
    providerSecretConfigured: { configured: false },
  };
  const api = new Proxy(
    {},
    {
      get: (_target, method: string) => async (args: Record<string, unknown> = {}) => {
        calls.push({ method, args });
        const reply = method in script ? script[method] : defaults[method];
        const value = typeof reply === 'function' ? (reply as (a: Record<string, unknown>) => unknown)(args) : reply;
        if (value instanceof Error) throw value;
        return value;
      },
    },
  ) as unknown as ImportApi;
  return { api, calls, methods: () => calls.map((call) => call.method) };
}

const NOW = () => new Date('2025-05-01T00:00:00.000Z');

describe('openProjectWorkspace', () => {
  it('walks the open in order and keeps the library entry', async () => {
    const { api, calls, methods } = fakeApi({});
    const loaded = await openProjectWorkspace(api, '/projects/tide', NOW);
    expect(loaded).not.toBeNull();
    expect(methods().slice(0, 5)).toEqual([
      'initAppDatabase',
      'migrateProjectSettingsSecrets',
      'importPendingProposalsBundle',
      'getChapterStorageInfo',
      'loadProjectWorkspace',
    ]);
    expect(methods()).not.toContain('migrateChapterStorage');
    // Interrupted jobs are recovered before the page is shown (so before the library refresh behind it).
    expect(methods().indexOf('recoverQueueJobs')).toBeGreaterThan(methods().indexOf('loadProjectWorkspace'));
    expect(methods().indexOf('recoverQueueJobs')).toBeLessThan(methods().indexOf('upsertProjectLibraryEntry'));
    const entry = calls.find((call) => call.method === 'upsertProjectLibraryEntry')?.args.entry as Record<string, unknown>;
    expect(entry).toMatchObject({
      projectId: 'p1',
      displayName: 'Tide',
      path: '/projects/tide',
      projectType: 'translation',
      pinned: false,
      archived: false,
      missingPath: false,
      lastOpenedAt: '2025-05-01T00:00:00.000Z',
    });
    expect(entry.health).toMatchObject({ status: 'ok', hasBackups: true, schemaValid: true, nextActionKind: null });
    expect(loaded).toMatchObject({ recoveredQueueCount: 2, hasProjectBackups: true, statusMessage: 'Recovered 2 interrupted batch job(s).' });
    expect(loaded?.currentProject.projectType).toBe('translation');
  });

  it('shows the workspace before the scan and the library refresh are in, but only once interrupted jobs are recovered', async () => {
    let finishScan: (reply: unknown) => void = () => undefined;
    const scan = new Promise((done) => (finishScan = done));
    const { api, methods } = fakeApi({
      scanProjectFoundation: () => scan,
      listProjectLibrary: { success: true, entries: [] },
    });
    const looks: { calls: string[]; findings: unknown[]; chapters: number }[] = [];
    const opening = openProjectWorkspace(api, '/projects/tide', NOW, (first) =>
      looks.push({ calls: methods(), findings: first.integrityFindings, chapters: first.chapters.length }),
    );
    await expect.poll(() => looks.length).toBe(1);
    expect(looks[0]).toMatchObject({ findings: [], chapters: 1 });
    expect(looks[0]!.calls).not.toContain('upsertProjectLibraryEntry');
    // A batch started from the first look must never have its jobs requeued by a recovery answered after it.
    expect(looks[0]!.calls).toContain('recoverQueueJobs');
    finishScan({ ok: true, blocking: true, integrityFindings: [{ code: 'chapter_id_unsafe', severity: 'blocking' }] });
    const loaded = await opening;
    expect(loaded?.integrityFindings).toHaveLength(1);
    expect(loaded?.recoveredQueueCount).toBe(2);
    expect(looks).toHaveLength(1);
  });

  it.each([
    ['a failed migration', { getChapterStorageInfo: { ok: true, format: 'v1' }, migrateChapterStorage: { success: true, result: { ok: false } } }],
    ['a failed load', { loadProjectWorkspace: new Error('Invalid project.json: bad') }],
    ['a load without a project', { loadProjectWorkspace: { success: false, error: 'project.json not found' } }],
  ])('answers null for %s', async (_name, script) => {
    const { api } = fakeApi(script);
    expect(await openProjectWorkspace(api, '/p', NOW)).toBeNull();
  });

  it('rewrites capital language codes, folds in the legacy glossary once, and repairs an empty Style Bible', async () => {
    const written: Record<string, string> = {};
    const workspace = {
      success: true,
      project: { id: 'p1', name: 'Tide', language_from: 'EN', language_to: 'MY' },
      chapters: [],
      styleBible: {},
      worldBible: { promptMemory: '', entries: [] },
      terms: [{ id: 't1', original: 'Inn', translated: 'တည်းခိုခန်း' }],
      characters: [{ id: 'k1', original: 'Mara', translated: 'မာရာ' }],
    };
    const { api } = fakeApi({
      loadProjectWorkspace: workspace,
      writeProjectFile: (args: Record<string, unknown>) => {
        written[String(args.relativePath)] = String(args.content);
        return { success: true };
      },
    });
    const loaded = await openProjectWorkspace(api, '/p', NOW);
    expect(JSON.parse(written['project.json']!)).toMatchObject({ language_from: 'en', language_to: 'mm', worldEntitiesMigratedAt: NOW().toISOString() });
    expect(written['terms.json']).toBe('[]');
    expect(written['characters.json']).toBe('[]');
    expect(JSON.parse(written['world-bible.json']!).entries.map((e: { id: string }) => e.id)).toEqual(['t1', 'k1']);
    expect(JSON.parse(written['style-bible.json']!).doNotRules).toHaveLength(3);
    expect(loaded?.terms).toEqual([]);
    expect(loaded?.notifications.map((n) => n.summary)).toContain('Merged glossary and characters into World Bible (1 terms, 1 characters).');
  });

  it("takes the scan's blocking integrity findings, leaving its warnings out", async () => {
    const { api } = fakeApi({
      scanProjectFoundation: {
        ok: true,
        blocking: true,
        integrityFindings: [
          { code: 'chapter_id_unsafe', severity: 'blocking', file: 'chapters', message: 'unsafe', chapterId: 'c1' },
          { code: 'chapter_title_missing', severity: 'warning', file: 'chapters', message: 'no title', chapterId: 'c1' },
        ],
      },
    });
    const loaded = await openProjectWorkspace(api, '/projects/tide', NOW);
    expect(loaded?.integrityFindings).toEqual([{ code: 'chapter_id_unsafe', severity: 'blocking', file: 'chapters', message: 'unsafe', chapterId: 'c1' }]);
    expect(loaded?.statusMessage).toContain('integrity findings');
  });

  it('migrates a v1 store and reports a failed migration', async () => {
    const { api, methods } = fakeApi({ getChapterStorageInfo: { ok: true, format: 'v1' } });
    await migrateChapterStorageIfNeeded(api, '/p');
    expect(methods()).toContain('migrateChapterStorage');
    const failing = fakeApi({ getChapterStorageInfo: { ok: true, format: 'v2', needsRecovery: true }, migrateChapterStorage: { ok: false } });
    await expect(migrateChapterStorageIfNeeded(failing.api, '/p')).rejects.toThrow(CHAPTER_MIGRATION_FAILED);
    const blank = fakeApi({});
    await migrateChapterStorageIfNeeded(blank.api, '  ');
    expect(blank.calls).toEqual([]);
  });
});

describe('importProjectFolder', () => {
  it('asks for the folder in the page where no folder picker can be shown', async () => {
    const { api, calls, methods } = fakeApi({
      dialogsAvailable: false,
      scanProjectFolders: { success: true, scanMode: 'children', projects: [] },
    });
    const asked: string[] = [];
    const result = await importProjectFolder(api, undefined, async (message, title) => {
      asked.push(`${title}: ${message}`);
      return '  /src/tide ';
    });
    expect(asked).toEqual([`${ASK_FOLDER_TITLE}: ${ASK_FOLDER_MESSAGE}`]);
    expect(methods()).not.toContain('pickImportFolder');
    expect(calls.find((call) => call.method === 'scanProjectFolders')?.args).toEqual({ rootPath: '/src/tide' });
    expect(result?.selectionError).toBe(SINGLE_FOLDER_MESSAGE);
    expect(await importProjectFolder(api, undefined, async () => null)).toBeNull();
  });

  it('refuses a parent folder of two projects', async () => {
    const { api, methods } = fakeApi({
      pickImportFolder: { success: true, path: '/shelf' },
      scanProjectFolders: { success: true, scanMode: 'children', projects: [{ path: '/shelf/a' }, { path: '/shelf/b' }] },
    });
    const result = await importProjectFolder(api);
    expect(result?.selectionError).toBe(SINGLE_FOLDER_MESSAGE);
    expect(methods()).not.toContain('importProjectToStudioFolder');
  });

  it('asks before replacing and keeps the copy when declined', async () => {
    const { api, calls } = fakeApi({
      pickImportFolder: { success: true, path: '/src/tide' },
      scanProjectFolders: { success: true, scanMode: 'single', projects: [{ path: '/src/tide', name: 'Tide' }] },
      importProjectToStudioFolder: { success: false, destinationPath: '/home/Tide', error: 'Destination already exists' },
    });
    const asked: string[] = [];
    const result = await importProjectFolder(api, async (message, title) => {
      asked.push(`${title}: ${message}`);
      return false;
    });
    expect(asked).toEqual([
      'Replace existing project: A project named "Tide" already exists in your Tal Mosk Studio folder. Replace it with a fresh copy from the source folder?',
    ]);
    expect(importResultMessage(result!)).toEqual({ tone: 'error', message: 'Import cancelled — existing project was kept.' });
    expect(calls.filter((call) => call.method === 'importProjectToStudioFolder')).toHaveLength(1);
  });

  it('copies, opens and reports a new project', async () => {
    const { api } = fakeApi({
      pickImportFolder: { success: true, path: '/src/tide' },
      scanProjectFolders: { success: true, scanMode: 'single', projects: [{ path: '/src/tide', name: 'Tide' }] },
      importProjectToStudioFolder: { success: true, destinationPath: '/home/Tide', copied: true },
    });
    const result = await importProjectFolder(api);
    expect(result).toMatchObject({ imported: 1, refreshed: 0, projectPath: '/home/Tide', projectId: 'p1' });
    expect(importResultMessage(result!).message).toBe('Copied Tide into your Tal Mosk Studio folder and added it to your library.');
    expect(await importProjectFolder(fakeApi({ pickImportFolder: { success: true, path: ' ' } }).api)).toBeNull();
  });
});
