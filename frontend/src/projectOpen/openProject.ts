// Opening and importing a project. Opening migrates legacy storage and keys,
// repairs empty bibles, folds the legacy glossary into the World Bible,
// recovers interrupted batch jobs, refreshes the project's library entry and
// raises notifications about what it did. Importing copies a chosen project
// folder into the studio's projects folder, then opens it.
//
// Every function takes the command client it calls, so tests drive them with
// a scripted one. Storage, load and migration failures make the open answer
// null; a failed library refresh propagates.

import { type Chapter, hydrationModeOf, parseBookLayout, type BookLayout, type HydrationMode } from '../chapters/chapterModel';
import { customStyleTemplate } from '../bibles/customStyleTemplate';
import {
  normalizeStyleBible,
  normalizeWorldPromptMemory,
  outlineScaffold,
  readStyleBible,
  readWorldBible,
  repairEmptyBibles,
  type StyleBible,
  type WorldBibleDocument,
} from '../bibles/bibleTemplates';
import { normalizeStyleChoice } from '../bibles/stylePresets';
import { languageLabel, normalizeProjectLanguages } from '../catalogs/localePairs';
import { joinNotificationSummaries, projectOpenNotifications } from '../notifications/notifications';
import type { AppNotification } from '../notifications/model';
import {
  loadGlobalProviderSettings,
  newProjectSettingsFromDefaults,
  refreshSecretConfiguredFlags,
  usesGlobalProviderKeys,
  withGlobalProviderKeys,
} from '../pageState/globalProviderSettings';
import { normalizeProjectPath, putLoadedWorkspace } from '../pageState/workspaceCache';
import {
  defaultProjectSettings,
  normalizeLoadedSettings,
  normalizeSettingsForSave,
  type ProviderSettings,
} from '../providers/providerSettings';
import type { StudioApi } from '../shell/studioApi';
import { migrateLegacyGlossary, type LegacyCharacterRow, type LegacyTermRow, type WorldBible } from '../world/worldEntries';
import { guidance } from '../workflow/workflowGuidance';

export type OpenApi = Pick<
  StudioApi,
  | 'initAppDatabase'
  | 'migrateProjectSettingsSecrets'
  | 'importPendingProposalsBundle'
  | 'getChapterStorageInfo'
  | 'migrateChapterStorage'
  | 'loadProjectWorkspace'
  | 'scanProjectFoundation'
  | 'listProjectBackups'
  | 'writeProjectFile'
  | 'readProjectSettingsSanitized'
  | 'writeProjectSettingsSanitized'
  | 'recoverQueueJobs'
  | 'listProjectLibrary'
  | 'upsertProjectLibraryEntry'
  | 'computeProjectHealth'
  | 'getEffortlessProjectSnapshot'
  | 'providerSecretConfigured'
>;

export type ImportApi = OpenApi &
  Pick<StudioApi, 'pickImportFolder' | 'scanProjectFolders' | 'importProjectToStudioFolder'> &
  Partial<Pick<StudioApi, 'dialogsAvailable'>>;

export interface ProjectRecord {
  id?: string;
  name?: string;
  language_from?: string;
  language_to?: string;
  projectType?: string;
  series?: string;
  imprint?: string;
  created_at?: string;
  updated_at?: string;
  worldEntitiesMigratedAt?: string;
  [key: string]: unknown;
}

export interface LoadedWorkspace {
  currentProject: ProjectRecord & { id: string; projectType: 'translation' };
  projectPath: string;
  chapters: Chapter[];
  chapterStructure: BookLayout;
  chaptersHydration: HydrationMode;
  characters: LegacyCharacterRow[];
  terms: LegacyTermRow[];
  settings: ProviderSettings;
  summaries: unknown[];
  styleBible: StyleBible;
  worldBible: WorldBibleDocument;
  outline: Record<string, unknown>;
  integrityFindings: unknown[];
  schemaErrors: unknown[];
  hasProjectBackups: boolean;
  statusMessage: string;
  notifications: AppNotification[];
  recoveredQueueCount: number;
  biblesRepopulated?: { style: boolean; world: boolean };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const record = (value: unknown): Record<string, unknown> => (isRecord(value) ? value : {});
const list = <T = unknown>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const replyOk = (reply: unknown): boolean => isRecord(reply) && reply.success !== false && reply.ok !== false;
const json = (value: unknown): string => JSON.stringify(value, null, 2);

export const CHAPTER_MIGRATION_FAILED = 'Chapter storage migration failed. Check chapters.json and try again.';
export const OPEN_FAILED = 'Could not open that project. Check that project.json and chapter files are readable.';

/** Moves the chapters to the split store when the back end says it is due. */
export async function migrateChapterStorageIfNeeded(api: OpenApi, projectPath: string): Promise<void> {
  if (!projectPath.trim()) return;
  const info = await api.getChapterStorageInfo({ projectPath });
  if (!replyOk(info)) return;
  const facts = { ...record(info), ...record(record(info).info) };
  if (facts.format === 'v2' && facts.needsRecovery !== true) return;
  const reply = await api.migrateChapterStorage({ projectPath });
  if (!replyOk(reply) || record(record(reply).result).ok === false) throw new Error(CHAPTER_MIGRATION_FAILED);
}

async function loadSettings(api: OpenApi, workspace: Record<string, unknown>, projectPath: string, languages: { languageFrom: string; languageTo: string }) {
  const stored = record(workspace.settings);
  const defaults = defaultProjectSettings();
  let settings: ProviderSettings = {
    ...defaults,
    ...stored,
    customStyle: text(stored.customStyle) || (stored.style === 'custom' ? customStyleTemplate(languages.languageTo) : ''),
    models: Array.isArray(stored.models) ? stored.models : list(workspace.models),
  };
  settings = normalizeLoadedSettings(await refreshSecretConfiguredFlags(settings, api));
  const global = loadGlobalProviderSettings();
  if (usesGlobalProviderKeys(settings, global)) {
    settings = await refreshSecretConfiguredFlags(withGlobalProviderKeys(settings, global), api);
    await api.writeProjectSettingsSanitized({ projectPath, settings: normalizeSettingsForSave(settings) });
  }
  return normalizeStyleChoice(settings, languages) as ProviderSettings;
}

/**
 * Opens the project folder; null when its storage, load or migration fails. `firstLook`, when given, receives the
 * workspace as soon as it can be shown, before the foundation scan's findings, the library entry's refresh and the
 * recovery of interrupted batch jobs are in (its findings and notifications are empty until the answer brings them).
 */
export async function openProjectWorkspace(
  api: OpenApi,
  projectPath: string,
  now: () => Date = () => new Date(),
  firstLook?: (workspace: LoadedWorkspace) => void,
): Promise<LoadedWorkspace | null> {
  await api.initAppDatabase();
  // The three upkeep steps touch different files (settings.json; the proposals; the chapters and project.json's
  // migration mark), so they run side by side; the load reads what all three leave.
  const [secretMigration, , migrated] = await Promise.all([
    api
      .migrateProjectSettingsSecrets({ projectPath })
      .then((reply) => record(reply).migrated === true)
      .catch(() => false),
    // An unreadable or missing bundle never stops the open.
    api.importPendingProposalsBundle({ projectPath }).catch(() => undefined),
    migrateChapterStorageIfNeeded(api, projectPath).then(
      () => true,
      (error: unknown) => {
        console.error(error);
        return false;
      },
    ),
  ]);
  if (!migrated) return null;
  // The load, the foundation scan and the backup list read independently of each other; the scan is waited for
  // only once the workspace has been shown.
  const loading = api.loadProjectWorkspace({ projectPath }).catch(() => null);
  const scanning = api
    .scanProjectFoundation({ projectPath })
    .catch((error: unknown) => ({ ok: false, errors: [String(error)] }));
  const [loadReply, backupsReply] = await Promise.all([loading, api.listProjectBackups({ projectPath }).catch(() => ({}))]);
  if (!loadReply || !replyOk(loadReply) || !isRecord(record(loadReply).project)) return null;
  const workspace = record(loadReply);
  // Interrupted batch jobs go back to the queue before the page can start a batch: a recovery answered after the
  // first look could requeue the jobs of a batch the writer has just started.
  const recovering = api
    .recoverQueueJobs({ projectId: text(record(workspace.project).id) || projectPath })
    .then((reply) => Number(record(reply).recovered) || 0)
    .catch(() => 0);

  const languages = normalizeProjectLanguages(record(workspace.project) as ProjectRecord);
  let project: ProjectRecord = { ...languages.project, projectType: 'translation' };
  if (languages.changed) await api.writeProjectFile({ projectPath, relativePath: 'project.json', content: json(languages.project) });
  const projectLanguages = {
    languageFrom: languageLabel(text(project.language_from)),
    languageTo: languageLabel(text(project.language_to)),
  };

  const chapters = list<Chapter>(workspace.chapters);
  let characters = list<LegacyCharacterRow>(workspace.characters);
  let terms = list<LegacyTermRow>(workspace.terms);
  const settings = await loadSettings(api, workspace, projectPath, projectLanguages);

  const writeFile = async (relativePath: string, content: string) => {
    await api.writeProjectFile({ projectPath, relativePath, content });
  };
  const style = normalizeStyleBible(readStyleBible(workspace.styleBible));
  const world = normalizeWorldPromptMemory(readWorldBible(workspace.worldBible));
  const repair = await repairEmptyBibles(style.styleBible, world.worldBible, {
    projectName: text(project.name),
    projectType: 'translation',
    languages: projectLanguages,
    persist: true,
    writeFile,
  });
  let worldBible = repair.worldBible;
  if (style.changed && !repair.wroteStyleBible) await writeFile('style-bible.json', json(repair.styleBible));
  if (world.changed && !repair.wroteWorldBible) await writeFile('world-bible.json', json(worldBible));

  const outline = { ...outlineScaffold(), ...record(workspace.outline) };
  project = { ...project, id: text(project.id) || projectPath };

  const migration = migrateLegacyGlossary(project, worldBible as WorldBible, terms, characters, now().toISOString());
  if (migration.migrated) {
    worldBible = migration.worldBible as WorldBibleDocument;
    project = migration.project;
    await writeFile('world-bible.json', json(worldBible));
    await writeFile('project.json', json(project));
    await writeFile('terms.json', '[]');
    await writeFile('characters.json', '[]');
    characters = [];
    terms = [];
  }

  const shown: LoadedWorkspace = {
    currentProject: { ...project, id: text(project.id), projectType: 'translation' },
    projectPath,
    chapters,
    chapterStructure: parseBookLayout(workspace.chapterStructure),
    chaptersHydration: hydrationModeOf(workspace.chaptersHydration, chapters),
    characters,
    terms,
    settings,
    summaries: list(workspace.summaries),
    styleBible: repair.styleBible,
    worldBible,
    outline,
    integrityFindings: [],
    schemaErrors: [],
    hasProjectBackups: record(backupsReply).hasBackups === true,
    statusMessage: '',
    notifications: [],
    recoveredQueueCount: 0,
  };
  const recoveredQueueCount = await recovering;
  firstLook?.(shown);

  const scan = record(await scanning);
  await refreshLibraryEntry(api, projectPath, project, true, now);

  // The scan answers its findings as `integrityFindings`; only blocking ones hold publishing back and reach Review.
  const findings = list(scan.integrityFindings ?? scan.findings).filter((finding) => record(finding).severity !== 'warning');
  const integrityBlocked = scan.ok !== true || findings.length > 0;
  // The notice speaks of empty bibles: a bible that only had a blank field filled is written quietly.
  const biblesWritten = {
    style: repair.wroteStyleBible && repair.styleRepopulated,
    world: repair.wroteWorldBible && repair.worldRepopulated,
  };
  const notifications = projectOpenNotifications({
    projectId: text(project.id),
    integrityBlocked,
    recoveredQueueCount,
    bibleScaffoldApplied: biblesWritten,
    glossaryMigration: migration.migrated
      ? { termsImported: migration.termsImported, charactersImported: migration.charactersImported }
      : null,
    secretMigration,
  });
  const loaded: LoadedWorkspace = {
    ...shown,
    integrityFindings: findings,
    schemaErrors: scan.ok === true ? [] : list(scan.errors),
    statusMessage: joinNotificationSummaries(notifications),
    notifications,
    recoveredQueueCount,
    ...(biblesWritten.style || biblesWritten.world ? { biblesRepopulated: biblesWritten } : {}),
  };
  putLoadedWorkspace(loaded.currentProject.id, loaded as unknown as Record<string, unknown>);
  return loaded;
}

// ---------------------------------------------------------------------------
// The library entry

export interface LibraryEntryRecord {
  projectId: string;
  displayName: string;
  path: string;
  projectType: string;
  series?: string;
  imprint?: string;
  pinned: boolean;
  archived: boolean;
  missingPath: boolean;
  lastOpenedAt?: string | null;
  lastModifiedAt?: string | null;
  health?: Record<string, unknown>;
  providerReadiness?: unknown;
  [key: string]: unknown;
}

export async function libraryEntries(api: Pick<StudioApi, 'listProjectLibrary'>): Promise<LibraryEntryRecord[]> {
  return list<LibraryEntryRecord>(record(await api.listProjectLibrary()).entries).filter((entry) => isRecord(entry));
}

export async function libraryPathOf(api: Pick<StudioApi, 'listProjectLibrary'>, projectId: string): Promise<string | null> {
  return (await libraryEntries(api)).find((entry) => entry.projectId === projectId)?.path ?? null;
}

/** The next action of a snapshot's project, as the library card keeps it. */
function snapshotNextAction(snapshot: Record<string, unknown>) {
  const guide = guidance(
    {
      chapters: list<Chapter>(snapshot.chapters),
      proposals: list(snapshot.proposals),
      providerOk: snapshot.providerOk === true || record(snapshot.readiness).providerOk === true,
      issues: list(snapshot.issues),
    },
    'dashboard',
  );
  return guide.primaryAction;
}

export async function refreshLibraryEntry(
  api: OpenApi,
  projectPath: string,
  project: ProjectRecord,
  touchLastOpened: boolean,
  now: () => Date = () => new Date(),
): Promise<LibraryEntryRecord> {
  const projectId = text(project.id) || projectPath;
  const entries = await libraryEntries(api);
  const existing =
    entries.find((entry) => entry.projectId === projectId) ??
    entries.find((entry) => normalizeProjectPath(entry.path) === normalizeProjectPath(projectPath));
  const [healthReply, scanReply, backupsReply, snapshotReply] = await Promise.all([
    api.computeProjectHealth({ projectPath }),
    api.scanProjectFoundation({ projectPath }).catch(() => ({ ok: false })),
    api.listProjectBackups({ projectPath }).catch(() => ({})),
    api.getEffortlessProjectSnapshot({ projectId, projectPath }).catch(() => null),
  ]);
  const scan = record(scanReply);
  const snapshot = isRecord(snapshotReply) ? record(snapshotReply.snapshot ?? snapshotReply) : null;
  const next = snapshot ? snapshotNextAction(snapshot) : null;
  const health = {
    ...record(record(healthReply).health),
    integrityBlocked: scan.blocking === true,
    integrityFindingCount: list(scan.findings).length,
    schemaValid: scan.ok === true,
    hasBackups: record(backupsReply).hasBackups === true,
    nextActionKind: next?.kind ?? null,
    nextActionLabel: next?.label ?? null,
    nextActionAttention: next?.attentionClass ?? null,
  };
  const entry: LibraryEntryRecord = {
    ...(existing ?? {}),
    projectId,
    displayName: text(project.name) || existing?.displayName || projectId,
    path: projectPath,
    projectType: 'translation',
    series: text(project.series).trim(),
    imprint: text(project.imprint).trim(),
    pinned: existing?.pinned === true,
    archived: existing?.archived === true,
    missingPath: false,
    lastOpenedAt: touchLastOpened ? now().toISOString() : existing?.lastOpenedAt ?? now().toISOString(),
    lastModifiedAt: text(project.updated_at) || text(project.created_at) || null,
    health,
    providerReadiness: health,
  };
  await api.upsertProjectLibraryEntry({ entry });
  return entry;
}

/** A new project's settings: the defaults and app preferences over what the
 * folder holds, then the creation plan stamp (whose failure is ignored). */
export async function finishNewProjectSettings(
  api: OpenApi & Pick<StudioApi, 'stampCreationRunPlan'>,
  projectPath: string,
): Promise<void> {
  let stored: Record<string, unknown> = {};
  try {
    const reply = await api.readProjectSettingsSanitized({ projectPath });
    if (replyOk(reply)) stored = record(record(reply).settings);
  } catch {
    stored = {};
  }
  const settings = await refreshSecretConfiguredFlags(
    normalizeLoadedSettings(newProjectSettingsFromDefaults({ ...defaultProjectSettings(), ...stored })),
    api,
  );
  await api.writeProjectSettingsSanitized({ projectPath, settings: normalizeSettingsForSave(settings) });
  try {
    await api.stampCreationRunPlan({ projectPath });
  } catch {
    // The plan is a hint for guided flows; a project works without it.
  }
}

// ---------------------------------------------------------------------------
// Import

export interface ImportResult {
  imported: number;
  refreshed: number;
  failed: number;
  projectName?: string;
  projectPath?: string;
  sourcePath?: string;
  copied?: boolean;
  selectionError?: string;
  error?: string;
  projectId?: string;
}

export const SINGLE_FOLDER_MESSAGE =
  'Choose one Studio project folder — the directory that directly contains project.json and chapter files, not a parent folder with many projects.';

export type ConfirmFn = (message: string, title: string) => Promise<boolean>;
/** Asks for a folder path in the page; null when the user cancels. */
export type AskFolderFn = (message: string, title: string) => Promise<string | null>;

export const ASK_FOLDER_MESSAGE = 'No folder picker can be shown here. Enter the path of the project folder to import (the folder that holds project.json):';
export const ASK_FOLDER_TITLE = 'Import project folder';

// The folder to import: the desktop's folder picker, or, where none can be
// shown and the page can ask, a path typed in the page (the studio runs on
// this machine, so the path means the same to it). Blank means nothing chosen.
async function chosenImportFolder(api: ImportApi, askFolder: AskFolderFn | undefined): Promise<string> {
  const dialogs = api.dialogsAvailable ? (await api.dialogsAvailable().catch(() => false)) !== false : true;
  if (!dialogs && askFolder) return ((await askFolder(ASK_FOLDER_MESSAGE, ASK_FOLDER_TITLE)) ?? '').trim();
  try {
    return text(record(await api.pickImportFolder()).path).trim();
  } catch {
    return '';
  }
}

const folderName = (path: string): string => path.replace(/\\/g, '/').replace(/\/+$/, '').split('/').pop() ?? path;
const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

async function copyIntoStudioFolder(
  api: ImportApi,
  sourcePath: string,
  projectName: string,
  confirm: ConfirmFn | undefined,
): Promise<{ path: string; copied: boolean } | { cancelled: true } | { error: string }> {
  const attempt = async (replaceExisting: boolean) => {
    try {
      return record(await api.importProjectToStudioFolder({ input: { sourcePath, replaceExisting } }));
    } catch (error) {
      return { success: false, error: errorText(error) };
    }
  };
  let reply = await attempt(false);
  const destination = text(reply.destinationPath);
  if (reply.success !== false && destination) return { path: destination, copied: reply.copied !== false };
  const error = text(reply.error);
  if (error.includes('already exists') && (destination || /exists/.test(error)) && confirm) {
    const question = `A project named "${projectName}" already exists in your Tal Mosk Studio folder. Replace it with a fresh copy from the source folder?`;
    if (!(await confirm(question, 'Replace existing project'))) return { cancelled: true };
    reply = await attempt(true);
    const again = text(reply.destinationPath);
    if (reply.success !== false && again) return { path: again, copied: reply.copied !== false };
  }
  return { error: text(reply.error) || 'Could not copy project into Tal Mosk Studio folder.' };
}

export async function importProjectFolder(api: ImportApi, confirm?: ConfirmFn, askFolder?: AskFolderFn): Promise<ImportResult | null> {
  const empty: ImportResult = { imported: 0, refreshed: 0, failed: 0 };
  const root = await chosenImportFolder(api, askFolder);
  if (!root) return null;
  await api.initAppDatabase();
  let scan: Record<string, unknown>;
  try {
    scan = record(await api.scanProjectFolders({ rootPath: root }));
  } catch (error) {
    return { ...empty, failed: 1, selectionError: errorText(error) || 'Could not read that folder.' };
  }
  const projects = list<Record<string, unknown>>(scan.projects);
  if (scan.scanMode !== 'single' || projects.length !== 1) return { ...empty, selectionError: SINGLE_FOLDER_MESSAGE };
  const found = record(projects[0]);
  const sourcePath = text(found.path) || root;
  const projectName = text(found.name) || folderName(sourcePath);
  const copy = await copyIntoStudioFolder(api, sourcePath, projectName, confirm);
  if ('cancelled' in copy) return { ...empty, projectName, sourcePath, selectionError: 'Import cancelled — existing project was kept.' };
  if ('error' in copy) return { ...empty, failed: 1, projectName, sourcePath, error: copy.error };
  try {
    const known = (await libraryEntries(api)).some(
      (entry) => normalizeProjectPath(entry.path) === normalizeProjectPath(copy.path),
    );
    await migrateChapterStorageIfNeeded(api, copy.path);
    const opened = await openProjectWorkspace(api, copy.path);
    const name = text(opened?.currentProject.name) || projectName;
    if (!opened?.currentProject.id) {
      return { ...empty, failed: 1, projectName: name, sourcePath, error: `Could not load ${name}. Check that project.json and chapter files are readable.` };
    }
    return {
      ...empty,
      imported: known ? 0 : 1,
      refreshed: known ? 1 : 0,
      projectName: name,
      projectPath: copy.path,
      projectId: opened.currentProject.id,
      sourcePath,
      copied: copy.copied,
    };
  } catch (error) {
    return { ...empty, failed: 1, projectName, sourcePath, error: errorText(error) || `Could not import ${projectName}.` };
  }
}

export function importResultMessage(result: ImportResult): { tone: 'success' | 'error' | 'warning'; message: string } {
  const name = result.projectName?.trim() || 'Project';
  if (result.selectionError) return { tone: 'error', message: result.selectionError };
  if (result.failed > 0) {
    return { tone: 'error', message: result.error || (result.projectName ? `Could not import ${name}.` : 'Could not import that project.') };
  }
  if (result.imported > 0) {
    return result.copied
      ? { tone: 'success', message: `Copied ${name} into your Tal Mosk Studio folder and added it to your library.` }
      : { tone: 'success', message: `${name} is already in your Tal Mosk Studio folder — added to your library.` };
  }
  if (result.refreshed > 0) {
    return {
      tone: 'success',
      message: `${name} is already in your library — project files refreshed.${result.copied ? ' Copied latest files from the source folder.' : ''}`,
    };
  }
  return { tone: 'warning', message: 'No project was imported.' };
}
