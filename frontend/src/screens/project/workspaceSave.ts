// What the project page writes back: which files changed since the last
// save, the chapters in either chapter store format, and the integrity
// notification of a failed save. Pure, except the functions that take the
// command client.

import { keepLoadedBodies, type Chapter } from '../../chapters/chapterModel';
import { makeNotification } from '../../notifications/notifications';
import type { AppNotification } from '../../notifications/model';
import { errorMessageOf } from '../../shell/envelope';
import type { StudioApi } from '../../shell/studioApi';
import { deletionOf, noteStoredBodies, noteStoredEntries, withSaveBases } from '../../chapters/storedBodies';

export interface SavedParts {
  chapters: unknown;
  chapterStructure: unknown;
  characters: unknown;
  terms: unknown;
  settings: unknown;
  summaries: unknown;
  styleBible: unknown;
  worldBible: unknown;
  outline: unknown;
}

export const FILE_OF_PART: Readonly<Record<Exclude<keyof SavedParts, 'chapters'>, string>> = {
  characters: 'characters.json',
  terms: 'terms.json',
  summaries: 'summaries.json',
  settings: 'settings.json',
  styleBible: 'style-bible.json',
  worldBible: 'world-bible.json',
  outline: 'outline.json',
  chapterStructure: 'chapters/structure.json',
};

/** Files whose writes make an open design session's compile stale. */
export const COMPILE_INPUT_FILES: ReadonlySet<string> = new Set([
  'style-bible.json',
  'project.json',
  'world-bible.json',
  'characters.json',
  'terms.json',
  'summaries.json',
  'settings.json',
]);

export interface ChangedParts {
  files: Record<string, unknown>;
  chapters: boolean;
}

/**
 * The parts that differ from the last saved snapshot (compared by identity). Held parts are left out: the back end is
 * writing their file, and the page's copy written after it would undo that write.
 */
export function changedParts(previous: SavedParts, next: SavedParts, held: ReadonlySet<keyof SavedParts> = new Set()): ChangedParts {
  const files: Record<string, unknown> = {};
  for (const [part, file] of Object.entries(FILE_OF_PART) as [keyof typeof FILE_OF_PART, string][]) {
    if (previous[part] !== next[part] && !held.has(part)) files[file] = next[part];
  }
  return { files, chapters: previous.chapters !== next.chapters };
}

/** The parts the autosave writes, out of a workspace. */
export function savedPartsOf(workspace: SavedParts): SavedParts {
  return {
    chapters: workspace.chapters,
    chapterStructure: workspace.chapterStructure,
    characters: workspace.characters,
    terms: workspace.terms,
    settings: workspace.settings,
    summaries: workspace.summaries,
    styleBible: workspace.styleBible,
    worldBible: workspace.worldBible,
    outline: workspace.outline,
  };
}

/** What the writer changed on the page while the project was still loading. */
export interface EditedWhileLoading {
  bibles: boolean;
  settings: boolean;
  chapters: boolean;
}

/**
 * The workspace as loaded, taken in over the one the page shows (kept from an earlier open), and the autosave's
 * baseline to go with it. Parts edited while it loaded keep the page's copy and their old baseline, so they are still
 * saved; catalog rows keep the bodies the page holds. Every other part's baseline becomes what was just read, since
 * the disk holds it: the loaded objects are new, and compared with the page's older ones they would all be written
 * back, each with a backup, possibly over a change another tab made meanwhile. A null baseline (none taken yet)
 * stays null.
 */
export function takeInLoaded<W extends SavedParts & { chapters: Chapter[]; chaptersHydration?: unknown }>(
  shown: W,
  loaded: W,
  edited: EditedWhileLoading,
  baseline: SavedParts | null,
): { state: W; baseline: SavedParts | null } {
  const kept: (keyof SavedParts)[] = [
    ...(edited.bibles ? (['styleBible', 'worldBible', 'outline'] as const) : []),
    ...(edited.settings ? (['settings'] as const) : []),
    ...(edited.chapters ? (['chapters'] as const) : []),
  ];
  const chapters = loaded.chaptersHydration === 'catalog' ? keepLoadedBodies(shown.chapters, loaded.chapters) : loaded.chapters;
  const state: W = { ...loaded, chapters };
  for (const part of kept) (state as SavedParts)[part] = shown[part];
  if (!baseline) return { state, baseline: null };
  const taken = savedPartsOf(state);
  for (const part of kept) taken[part] = baseline[part];
  return { state, baseline: taken };
}

export type ChapterStoreFormat = 'v1' | 'v2';

export const NEEDS_RECOVERY = 'Chapter storage needs recovery — re-run chapter migration.';
export const INDEX_MISSING = 'Chapter storage metadata is migrated but chapters/index.json is missing. Re-run chapter migration.';
export const STORE_SAVE_FAILED = 'Chapter content store save failed.';
export const MIGRATED_NO_V1 = 'Chapter storage is migrated; cannot write chapters.json.';

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const ok = (reply: unknown) => record(reply).ok !== false && record(reply).success !== false;

export type ChapterSaveApi = Pick<
  StudioApi,
  'getChapterStorageInfo' | 'saveChapterContentStore' | 'saveChapterContent' | 'writeProjectFile'
>;

/** The store format of a project: the known one, else what the back end says. */
export async function chapterStoreFormat(
  api: ChapterSaveApi,
  projectPath: string,
  migratedAt: unknown,
  known?: ChapterStoreFormat | null,
): Promise<ChapterStoreFormat> {
  if (known) return known;
  let reply: Record<string, unknown>;
  try {
    reply = record(await api.getChapterStorageInfo({ projectPath }));
  } catch {
    reply = { ok: false };
  }
  if (reply.needsRecovery === true) throw new Error(NEEDS_RECOVERY);
  if (!ok(reply)) {
    if (migratedAt) throw new Error(INDEX_MISSING);
    return 'v1';
  }
  return reply.format === 'v2' ? 'v2' : 'v1';
}

/**
 * The project's store format; on the single-file store the chapter list is written here, whole, since that one file
 * holds every chapter.
 */
async function formatAfterSingleFileWrite(
  api: ChapterSaveApi,
  projectPath: string,
  chapters: readonly Chapter[],
  migratedAt: unknown,
  known?: ChapterStoreFormat | null,
): Promise<ChapterStoreFormat> {
  const format = await chapterStoreFormat(api, projectPath, migratedAt, known);
  if (format === 'v1') {
    if (migratedAt) throw new Error(MIGRATED_NO_V1);
    await api.writeProjectFile({ projectPath, relativePath: 'chapters.json', content: JSON.stringify(chapters, null, 2) });
  }
  return format;
}

/**
 * Writes the chapter list in the project's store format: a list edit (chapters added, removed or moved). On the split
 * store every row names the texts and index fields it was read with, so none is written over a newer save, and the
 * chapters of `previous` (the list the edit started from) that the list dropped are named as deleted, with what the
 * page read of them, so a chapter another tab changed since is not deleted; a chapter another tab added since is not
 * in `previous`, so it stays.
 */
export async function persistChapters(
  api: ChapterSaveApi,
  projectPath: string,
  chapters: readonly Chapter[],
  migratedAt: unknown,
  known: ChapterStoreFormat | null | undefined,
  previous: readonly Chapter[],
): Promise<ChapterStoreFormat> {
  const format = await formatAfterSingleFileWrite(api, projectPath, chapters, migratedAt, known);
  if (format === 'v1') return format;
  const rows = await Promise.all(chapters.map((chapter) => withSaveBases(projectPath, chapter)));
  const kept = new Set(chapters.map((chapter) => chapter.id));
  const deletedChapters = await Promise.all(
    previous.filter((chapter) => !kept.has(chapter.id)).map((chapter) => deletionOf(projectPath, chapter)),
  );
  const reply = await api.saveChapterContentStore({ projectPath, chapters: rows, deletedChapters });
  if (!ok(reply)) throw new Error(STORE_SAVE_FAILED);
  noteStoredBodies(projectPath, chapters);
  noteStoredEntries(projectPath, chapters);
  return format;
}

/**
 * Writes one changed chapter of `chapters` (the list as it is with that change): on the split store its bodies and
 * index entry alone, refused when another save changed a body since the page read it.
 */
export async function persistChapter(
  api: ChapterSaveApi,
  projectPath: string,
  chapters: readonly Chapter[],
  chapter: Chapter,
  migratedAt: unknown,
  known?: ChapterStoreFormat | null,
): Promise<ChapterStoreFormat> {
  const format = await formatAfterSingleFileWrite(api, projectPath, chapters, migratedAt, known);
  if (format === 'v1') return format;
  const reply = await api.saveChapterContent({ projectPath, chapter: await withSaveBases(projectPath, chapter) });
  if (!ok(reply)) throw new Error(STORE_SAVE_FAILED);
  noteStoredBodies(projectPath, [chapter]);
  noteStoredEntries(projectPath, [chapter]);
  return format;
}

/** `chapters` with `chapter` in the place of the one of the same id. */
export function withChapter(chapters: readonly Chapter[], chapter: Chapter): Chapter[] {
  return chapters.map((item) => (item.id === chapter.id ? chapter : item));
}

export type ChapterChange = { kind: 'none' } | { kind: 'one'; chapter: Chapter } | { kind: 'list' };

/**
 * How the chapter list changed since the last save: not at all, in one chapter alone (same chapters in the same
 * order, one of them a new object), or as a list (chapters added, removed, moved, or several changed at once).
 */
export function chapterChange(previous: readonly Chapter[], next: readonly Chapter[]): ChapterChange {
  if (previous === next) return { kind: 'none' };
  if (previous.length !== next.length) return { kind: 'list' };
  let changed: Chapter | null = null;
  for (let at = 0; at < next.length; at += 1) {
    const before = previous[at]!;
    const after = next[at]!;
    if (before === after) continue;
    if (before.id !== after.id || changed) return { kind: 'list' };
    changed = after;
  }
  return changed ? { kind: 'one', chapter: changed } : { kind: 'none' };
}

/** The words of the back end's refusal of a save over a chapter that another tab or client changed since. */
export const CHANGED_ELSEWHERE = /changed elsewhere — reload it; nothing was saved\.$/;

/** The refusal's text when `error` (an Error or the command's rejection text) is that refusal; null otherwise. */
export function changedElsewhereText(error: unknown): string | null {
  const text = errorMessageOf(error);
  return CHANGED_ELSEWHERE.test(text) ? text : null;
}

/** A chapter whose edit a refused save did not write: what the writer had, to copy after reloading. */
export interface UnsavedChapter {
  id: string;
  title: string;
  text: string;
}

/**
 * The chapters a refused save carried that differ from what the page last saved: the one edited chapter, or those of
 * a list that are new or changed. Their text is the translation, else the source (a chapter with neither: its title).
 */
export function unsavedChapters(previous: readonly Chapter[], next: readonly Chapter[], change: ChapterChange): UnsavedChapter[] {
  const before = new Map(previous.map((chapter) => [chapter.id, chapter]));
  const changed = change.kind === 'one' ? [change.chapter] : next.filter((chapter) => before.get(chapter.id) !== chapter);
  return changed.map((chapter) => ({
    id: chapter.id,
    title: chapter.title,
    text: chapter.translated || chapter.original || chapter.title,
  }));
}

/** The notification of a save that did not reach the disk: it stays until a later save works. */
export function autosaveErrorNotification(projectId: string, key: 'chapter-autosave' | 'project-autosave', error: unknown): AppNotification {
  const raw = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const summary = raw.replace(/^chapter autosave failed\s*—\s*/i, '').trim() || 'Unknown error';
  return makeNotification({
    channel: 'project.integrity',
    severity: 'error',
    summary,
    dedupeKey: `${key}:${projectId}`,
    projectId,
    ttlMs: 0,
  });
}
