// The chapter catalog operations the project page runs on its chapter list:
// add, rename, delete, and moves between books and volumes through the back
// end. The list functions are pure; `makeCatalogOps` binds them to the page.

import { ALL_VOLUMES, FALLBACK_BOOK_ID, type Chapter } from '../../chapters/chapterModel';
import type { StudioApi } from '../../shell/studioApi';

export interface CatalogOps {
  /** Sets the title and, when given, the title in the translation (blank clears it). */
  renameChapter(id: string, title: string, translatedTitle?: string): void;
  /** The new chapter's id, or null for a blank title. */
  addChapter(title: string): string | null;
  deleteChapters(ids: readonly string[]): Promise<boolean>;
  assignToBook(ids: readonly string[], bookId: string): Promise<boolean>;
  assignToVolume(ids: readonly string[], volumeId: string | null): Promise<boolean>;
}

export function newChapter(title: string, bookId: string | null | undefined, volumeId: string | null | undefined, id: string, now: Date): Chapter {
  const chapter: Chapter = { id, title, original: '', translated: '', created_at: now.toISOString(), bookId: bookId || FALLBACK_BOOK_ID };
  if (volumeId && volumeId !== ALL_VOLUMES) chapter.volumeId = volumeId;
  return chapter;
}

/**
 * The chapters with one renamed: a blank title changes nothing (null). The translated title (`titleMy`) is set
 * trimmed when given; a blank one is kept as "" only where the chapter had one, so that the save clears it.
 */
export function renamedChapters(chapters: readonly Chapter[], id: string, title: string, translatedTitle?: string): Chapter[] | null {
  const trimmed = title.trim();
  if (!trimmed) return null;
  const titleMy = translatedTitle?.trim();
  return chapters.map((chapter) => {
    if (chapter.id !== id) return chapter;
    const next: Chapter = { ...chapter, title: trimmed };
    if (titleMy !== undefined && (titleMy !== '' || typeof chapter.titleMy === 'string')) next.titleMy = titleMy;
    return next;
  });
}

export const deletePrompt = (n: number): string => `Delete ${n} selected ${n === 1 ? 'chapter' : 'chapters'}?`;

interface MovedChapter {
  id?: unknown;
  bookId?: unknown;
  volumeId?: unknown;
}

/** The chapters after a move: the reply's book and volume per chapter, else the requested book (volume removed when absent). */
export function applyMove(
  chapters: readonly Chapter[],
  ids: readonly string[],
  moved: readonly MovedChapter[] | undefined,
  requested: { bookId?: string; volumeId?: string | null },
): Chapter[] {
  const wanted = new Set(ids);
  const byId = new Map((moved ?? []).filter((item) => typeof item.id === 'string').map((item) => [item.id as string, item]));
  return chapters.map((chapter) => {
    if (!wanted.has(chapter.id)) return chapter;
    const reply = byId.get(chapter.id);
    const next: Chapter = { ...chapter };
    if (requested.bookId !== undefined) {
      next.bookId = typeof reply?.bookId === 'string' && reply.bookId ? reply.bookId : requested.bookId;
    } else if (reply && typeof reply.bookId === 'string' && reply.bookId) {
      next.bookId = reply.bookId;
    }
    const volume = reply ? reply.volumeId : requested.volumeId;
    if (typeof volume === 'string' && volume) next.volumeId = volume;
    else if (reply || requested.volumeId !== undefined) delete next.volumeId;
    return next;
  });
}

export const MISSING_PATH = 'Project path is missing — cannot move chapters.';
export const MOVE_TITLE = 'Move chapters';

export interface CatalogOpsContext {
  api: Pick<StudioApi, 'assignChaptersToBook' | 'assignChaptersToVolume'>;
  projectPath: string;
  activeBookId: string;
  activeVolumeId: string;
  chapters(): readonly Chapter[];
  /** Replaces the page's chapter list (the autosave writes it). */
  setChapters(chapters: Chapter[]): void;
  confirm(message: string, title: string): Promise<boolean>;
  alert(message: string, title: string): Promise<void>;
  newId(): string;
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

export function makeCatalogOps(context: CatalogOpsContext): CatalogOps {
  const move = async (ids: readonly string[], target: { bookId?: string; volumeId?: string | null }, fallback: string): Promise<boolean> => {
    if (!context.projectPath) {
      await context.alert(MISSING_PATH, MOVE_TITLE);
      return false;
    }
    try {
      const reply = (
        target.bookId !== undefined
          ? await context.api.assignChaptersToBook({ projectPath: context.projectPath, chapterIds: [...ids], bookId: target.bookId })
          : await context.api.assignChaptersToVolume({ projectPath: context.projectPath, chapterIds: [...ids], volumeId: target.volumeId ?? null })
      ) as { chapters?: MovedChapter[] } | null;
      // The back end wrote the move; the autosave writes the list again so that edits not yet saved keep it.
      context.setChapters(applyMove(context.chapters(), ids, reply?.chapters, target));
      return true;
    } catch (error) {
      await context.alert(errorText(error) || fallback, MOVE_TITLE);
      return false;
    }
  };
  return {
    renameChapter(id, title, translatedTitle) {
      const next = renamedChapters(context.chapters(), id, title, translatedTitle);
      if (next) context.setChapters(next);
    },
    addChapter(title) {
      const trimmed = title.trim();
      if (!trimmed) return null;
      const chapter = newChapter(trimmed, context.activeBookId, context.activeVolumeId, context.newId(), new Date());
      context.setChapters([...context.chapters(), chapter]);
      return chapter.id;
    },
    async deleteChapters(ids) {
      if (ids.length === 0) return false;
      if (!(await context.confirm(deletePrompt(ids.length), 'Delete chapters'))) return false;
      const gone = new Set(ids);
      context.setChapters(context.chapters().filter((chapter) => !gone.has(chapter.id)));
      return true;
    },
    assignToBook: (ids, bookId) => move(ids, { bookId }, 'Could not move chapters to that book.'),
    assignToVolume: (ids, volumeId) => move(ids, { volumeId }, 'Could not move chapters to that volume.'),
  };
}
