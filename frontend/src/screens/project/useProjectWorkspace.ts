// One project's workspace on the page: filled from the page cache at once,
// reloaded through the open routine, and written back half a second after
// the last change, file by file, with the chapters in the project's store
// format. A file whose save fails stays unsaved (the next change saves it
// again) and the failure is published as a project integrity error.

import { useCallback, useEffect, useRef, useState } from 'react';
import { parseBookLayout, type Chapter } from '../../chapters/chapterModel';
import { publishNotifications } from '../../notifications/toastMapping';
import { getLoadedWorkspace, putWorkspaceWithHealth } from '../../pageState/workspaceCache';
import { libraryEntries, openProjectWorkspace, refreshLibraryEntry, type LoadedWorkspace } from '../../projectOpen/openProject';
import { studioApi } from '../../shell/studioApi';
import { registerPendingSave } from '../../shell/studioLifetime';
import { listDesignSessions } from '../../pageState/sessionRegistries';
import { noteStoredEntries } from '../../chapters/storedBodies';
import {
  COMPILE_INPUT_FILES,
  autosaveErrorNotification,
  changedParts,
  chapterChange,
  changedElsewhereText,
  persistChapter,
  persistChapters,
  savedPartsOf,
  takeInLoaded,
  unsavedChapters,
  type ChapterStoreFormat,
  type SavedParts,
  type UnsavedChapter,
} from './workspaceSave';

export type LoadState = 'loading' | 'ready' | 'error';

export interface ProjectWorkspace extends LoadedWorkspace {
  projectHealth: Record<string, unknown>;
}

export const AUTOSAVE_DELAY_MS = 500;

/** How many of a book's first chapters the page reads ahead of the rest of its open: a screenful of the rail and some. */
export const GLIMPSE_CHAPTERS = 50;

/** The first rows of the chapter rail, shown while the project opens, and how many chapters the book holds. */
export interface ChapterGlimpse {
  chapters: Chapter[];
  chapterCount: number;
}

/** The glimpse a first-look load answers; null for a book of several books (its first rows may not be the rail's). */
export function glimpseOf(reply: unknown): ChapterGlimpse | null {
  const value = record(reply);
  if (value.success === false || !Array.isArray(value.chapters)) return null;
  if (parseBookLayout(value.chapterStructure).books.length > 1) return null;
  const chapters = (value.chapters as unknown[]).filter((row): row is Chapter => typeof record(row).id === 'string');
  const count = typeof value.chapterCount === 'number' ? value.chapterCount : chapters.length;
  return chapters.length > 0 ? { chapters, chapterCount: count } : null;
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

function cached(projectId: string): ProjectWorkspace | null {
  const hit = getLoadedWorkspace(projectId);
  if (!hit || !record(hit).currentProject) return null;
  return { projectHealth: {}, ...(hit as unknown as LoadedWorkspace) } as ProjectWorkspace;
}

// The page keeps one index of open design sessions; only the open project's pages register into it.
async function invalidateOpenDesignSessions(): Promise<void> {
  for (const { sessionId } of listDesignSessions()) {
    await studioApi.invalidateDesignSessionCompileGraph({ sessionId }).catch(() => undefined);
  }
}

export interface UseProjectWorkspace {
  state: ProjectWorkspace | null;
  /** The first rows of the rail while the project opens (no state yet); null when not read (yet). */
  glimpse: ChapterGlimpse | null;
  loadState: LoadState;
  chapterStorageFormat: ChapterStoreFormat | null;
  /** How many times the autosave has written the chapters: a reader of the chapter store rereads after each. */
  chapterSaves: number;
  setState(update: (previous: ProjectWorkspace) => ProjectWorkspace): void;
  /** Chapter bodies read from disk: taken into the state without counting as an edit to save. */
  takeLoadedChapters(chapters: Chapter[]): void;
  /** Marks a World Bible already written to disk, so the autosave does not write it again. */
  markWorldBiblePersisted(): void;
  /**
   * Keeps the autosave off world-bible.json while the back end writes it (an entry change, an accept): an autosave
   * landing after that write would put the page's copy, without the new change record, over it. Call the answer when
   * the write is over.
   */
  holdWorldBible(): () => void;
  markBibleMetadataEdited(): void;
  markSettingsEdited(): void;
  /** A chapter save refused because another tab or client changed the chapters since; null while none is. */
  refusedSave: RefusedSave | null;
  /** Reads the project again from disk over what the page holds; the refused save's text stays to copy. */
  reloadWorkspace(): void;
  /** Puts the refused save's notice away. */
  dismissRefusedSave(): void;
}

export interface RefusedSave {
  message: string;
  unsaved: UnsavedChapter[];
  /** The page has read the project again since the refusal. */
  reloaded: boolean;
}

export function useProjectWorkspace(projectId: string): UseProjectWorkspace {
  const [state, setStateRaw] = useState<ProjectWorkspace | null>(() => cached(projectId));
  const [loadState, setLoadState] = useState<LoadState>(() => (cached(projectId) ? 'ready' : 'loading'));
  const [format, setFormat] = useState<ChapterStoreFormat | null>(null);
  const [chapterSaves, setChapterSaves] = useState(0);
  const [glimpse, setGlimpse] = useState<ChapterGlimpse | null>(null);
  const [refusedSave, setRefusedSave] = useState<RefusedSave | null>(null);
  const [reloads, setReloads] = useState(0);
  const baseline = useRef<SavedParts | null>(null);
  const skipWorldBible = useRef(false);
  const worldBibleWrites = useRef(0);
  const bibleEdited = useRef(false);
  const settingsEdited = useRef(false);
  const chaptersEdited = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const flush = useRef<(() => void) | null>(null);
  const releaseQueuedSave = useRef<(() => void) | null>(null);
  const saving = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => {
    let live = true;
    baseline.current = null;
    bibleEdited.current = false;
    settingsEdited.current = false;
    chaptersEdited.current = false;
    const initial = cached(projectId);
    setStateRaw(initial);
    setLoadState(initial ? 'ready' : 'loading');
    setFormat(null);
    setGlimpse(null);
    // The workspace as loaded, over what the page shows from the cache: parts edited while it loaded are kept, and
    // the autosave's baseline moves to what was read, so only those edits are written. Its chapter rows are what the
    // index holds: the base of the page's next chapter saves. (The updater sets the same baseline however often it runs.)
    const takeLoaded = (loaded: ProjectWorkspace) => {
      noteStoredEntries(loaded.projectPath, loaded.chapters);
      setStateRaw((previous) => {
        if (!previous) return loaded;
        const edited = { bibles: bibleEdited.current, settings: settingsEdited.current, chapters: chaptersEdited.current };
        const taken = takeInLoaded(previous, loaded, edited, baseline.current);
        baseline.current = taken.baseline;
        return taken.state;
      });
    };
    let shown = initial !== null;
    void (async () => {
      try {
        const entry = (await libraryEntries(studioApi)).find((item) => item.projectId === projectId);
        if (!entry?.path) throw new Error('not in the library');
        const projectPath = entry.path;
        // The rail's first rows are read beside the open, which reads the whole book.
        if (!shown) {
          void studioApi
            .loadProjectWorkspace({ projectPath, firstChapters: GLIMPSE_CHAPTERS })
            .then((reply) => live && !shown && setGlimpse(glimpseOf(reply)))
            .catch(() => undefined);
        }
        // The page shows the workspace as soon as it is read; the scan's findings, the library entry, the
        // recovered batch jobs and the project health come in behind it. The store format is read once the open
        // has moved the chapters (until then a save asks the back end for it).
        let storageInfo: Promise<unknown> = Promise.resolve({});
        const opened = await openProjectWorkspace(studioApi, projectPath, undefined, (first) => {
          storageInfo = studioApi.getChapterStorageInfo({ projectPath }).catch(() => ({}));
          if (!live) return;
          takeLoaded({ ...first, projectHealth: initial?.projectHealth ?? {} });
          shown = true;
          setLoadState('ready');
        });
        if (!opened) throw new Error('could not open');
        const health = record(record(await studioApi.computeProjectHealth({ projectPath }).catch(() => ({}))).health);
        const loaded: ProjectWorkspace = { ...opened, projectHealth: health };
        putWorkspaceWithHealth(projectId, loaded as unknown as Record<string, unknown>);
        if (!live) return;
        // Only what the open found after the first look is taken: the parts the page saves stay as shown and edited.
        setStateRaw((previous) =>
          previous
            ? {
                ...previous,
                integrityFindings: loaded.integrityFindings,
                schemaErrors: loaded.schemaErrors,
                statusMessage: loaded.statusMessage,
                notifications: loaded.notifications,
                recoveredQueueCount: loaded.recoveredQueueCount,
                ...(loaded.biblesRepopulated ? { biblesRepopulated: loaded.biblesRepopulated } : {}),
                projectHealth: health,
              }
            : loaded,
        );
        publishNotifications(opened.notifications);
        const info = record(await storageInfo);
        if (live && info.ok !== false && (info.format === 'v1' || info.format === 'v2')) setFormat(info.format);
        if (live) setLoadState('ready');
      } catch {
        if (live && !shown) setLoadState('error');
      }
    })();
    return () => {
      live = false;
    };
  }, [projectId, reloads]);

  const save = useCallback(
    async (next: ProjectWorkspace) => {
      const previous = baseline.current;
      if (!previous) return;
      const parts = savedPartsOf(next);
      // A World Bible the back end is writing, or wrote and the state has not taken in yet, stays out; its baseline
      // moves once the write is taken in.
      const held = new Set<keyof SavedParts>(worldBibleWrites.current > 0 || skipWorldBible.current ? ['worldBible'] : []);
      const changed = changedParts(previous, parts, held);
      const projectPath = next.projectPath;
      const saved: Partial<SavedParts> = {};
      let failure: unknown = null;
      const files = Object.keys(changed.files);
      if (files.length > 0) {
        try {
          await studioApi.saveProjectWorkspace({ projectPath, files: changed.files });
          for (const [part, value] of Object.entries(parts)) {
            if (part === 'chapters' || held.has(part as keyof SavedParts)) continue;
            if (value !== previous[part as keyof SavedParts]) saved[part as keyof SavedParts] = value;
          }
          await refreshLibraryEntry(studioApi, projectPath, next.currentProject, false).catch(() => undefined);
          if (files.some((file) => COMPILE_INPUT_FILES.has(file))) await invalidateOpenDesignSessions();
        } catch (error) {
          console.error('Error saving project:', error);
          failure = error;
        }
      }
      const chapterChanged = changed.chapters ? chapterChange(previous.chapters as Chapter[], next.chapters) : null;
      if (chapterChanged && chapterChanged.kind !== 'none') {
        try {
          const migratedAt = next.currentProject['chaptersStorageMigratedAt'];
          // One edited chapter is saved alone; the list goes whole only when it changed as a list.
          const used =
            chapterChanged.kind === 'one'
              ? await persistChapter(studioApi, projectPath, next.chapters, chapterChanged.chapter, migratedAt, format)
              : await persistChapters(studioApi, projectPath, next.chapters, migratedAt, format, previous.chapters as Chapter[]);
          if (used !== format) setFormat(used);
          saved.chapters = parts.chapters;
          setChapterSaves((count) => count + 1);
          await invalidateOpenDesignSessions();
        } catch (error) {
          console.error('Chapter autosave failed:', error);
          const refusal = changedElsewhereText(error);
          if (refusal) {
            // Shown where the writer works, with the text this save carried: a reload replaces it on the page.
            const unsaved = unsavedChapters(previous.chapters as Chapter[], next.chapters, chapterChanged);
            setRefusedSave({ message: refusal, unsaved, reloaded: false });
          } else {
            publishNotifications([autosaveErrorNotification(projectId, 'chapter-autosave', error)]);
          }
        }
      }
      if (failure) publishNotifications([autosaveErrorNotification(projectId, 'project-autosave', failure)]);
      // Only what reached the disk becomes the baseline: a failed part is saved again next time. It goes over the
      // baseline as it stands now, which a load taken in or bodies read meanwhile may have moved.
      if (baseline.current) baseline.current = { ...baseline.current, ...saved };
    },
    [format, projectId],
  );

  useEffect(() => {
    if (loadState !== 'ready' || !state?.projectPath) return;
    const parts = savedPartsOf(state);
    if (!baseline.current) {
      baseline.current = parts;
      return;
    }
    if (skipWorldBible.current) {
      skipWorldBible.current = false;
      baseline.current = { ...baseline.current, worldBible: parts.worldBible };
    }
    if (timer.current) clearTimeout(timer.current);
    // Quitting the studio writes a waiting save at once and waits for one under way.
    const run = () => {
      timer.current = null;
      flush.current = null;
      releaseQueuedSave.current?.();
      releaseQueuedSave.current = null;
      // One save at a time: each builds on what the one before it wrote (its baseline, the bodies it stored).
      const next = saving.current.then(() => save(state));
      saving.current = next.catch(() => undefined);
      const release = registerPendingSave(() => next);
      void next.finally(release);
      return next;
    };
    flush.current = run;
    releaseQueuedSave.current?.();
    releaseQueuedSave.current = registerPendingSave(() => {
      if (timer.current) clearTimeout(timer.current);
      return run();
    });
    timer.current = setTimeout(run, AUTOSAVE_DELAY_MS);
  }, [state, loadState, save]);

  // Leaving the project page saves what is still waiting for the autosave rather than dropping it.
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
      flush.current?.();
    },
    [],
  );

  const setState = useCallback((update: (previous: ProjectWorkspace) => ProjectWorkspace) => {
    setStateRaw((previous) => {
      if (!previous) return previous;
      const next = update(previous);
      if (next.chapters !== previous.chapters) chaptersEdited.current = true;
      return next;
    });
  }, []);

  return {
    state,
    glimpse,
    loadState,
    chapterStorageFormat: format,
    chapterSaves,
    setState,
    takeLoadedChapters: (chapters: Chapter[]) => {
      if (baseline.current) baseline.current = { ...baseline.current, chapters };
      setStateRaw((previous) => (previous ? { ...previous, chapters } : previous));
    },
    holdWorldBible: () => {
      worldBibleWrites.current += 1;
      let held = true;
      return () => {
        if (held) worldBibleWrites.current -= 1;
        held = false;
      };
    },
    markWorldBiblePersisted: () => {
      skipWorldBible.current = true;
      bibleEdited.current = true;
    },
    markBibleMetadataEdited: () => {
      bibleEdited.current = true;
    },
    markSettingsEdited: () => {
      settingsEdited.current = true;
    },
    refusedSave,
    reloadWorkspace: () => {
      // The edits waiting for the autosave would only be refused again: the reload reads over them.
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      flush.current = null;
      releaseQueuedSave.current?.();
      releaseQueuedSave.current = null;
      setRefusedSave((refused) => (refused ? { ...refused, reloaded: true } : refused));
      setReloads((count) => count + 1);
    },
    dismissRefusedSave: () => setRefusedSave(null),
  };
}

/** The chapters of a state after one changed, in a new list (so the autosave sees it). */
export function replaceChapter(chapters: readonly Chapter[], chapter: Chapter): Chapter[] {
  return chapters.map((item) => (item.id === chapter.id ? chapter : item));
}
