// Books and volumes of a project: the ids of new ones, adding them to the
// chapter structure and writing it, the active scope's description and the
// filters that keep the items of the scope. Pure, except saveChapterStructure.

import { ALL_VOLUMES, type BookLayout, type Chapter } from '../../chapters/chapterModel';
import type { StudioApi } from '../../shell/studioApi';

export const STRUCTURE_FILE = 'chapters/structure.json';

/** "book-<n>", n from the number of books + 1 up to the first id no book has. */
export function nextBookId(structure: BookLayout): string {
  const taken = new Set(structure.books.map((book) => book.id));
  let n = structure.books.length + 1;
  while (taken.has(`book-${n}`)) n += 1;
  return `book-${n}`;
}

/** "volume-<n>", n from the book's volume count + 1 up to the first id no volume of any book has. */
export function nextVolumeId(structure: BookLayout, bookId: string): string {
  const taken = new Set(structure.volumes.map((volume) => volume.id));
  let n = structure.volumes.filter((volume) => volume.bookId === bookId).length + 1;
  while (taken.has(`volume-${n}`)) n += 1;
  return `volume-${n}`;
}

export function addBook(structure: BookLayout, title: string): { bookId: string; structure: BookLayout } {
  const bookId = nextBookId(structure);
  return {
    bookId,
    structure: {
      ...structure,
      books: [...structure.books, { id: bookId, title, displayOrder: structure.books.length + 1 }],
      volumes: structure.volumes ?? [],
      defaultBookId: structure.defaultBookId ?? bookId,
    },
  };
}

export function addVolume(structure: BookLayout, bookId: string, title: string): { volumeId: string; structure: BookLayout } {
  const volumeId = nextVolumeId(structure, bookId);
  const displayOrder = structure.volumes.filter((volume) => volume.bookId === bookId).length + 1;
  return { volumeId, structure: { ...structure, volumes: [...structure.volumes, { id: volumeId, bookId, title, displayOrder }] } };
}

export async function saveChapterStructure(api: Pick<StudioApi, 'writeProjectFile'>, projectPath: string, structure: BookLayout): Promise<void> {
  await api.writeProjectFile({ projectPath, relativePath: STRUCTURE_FILE, content: JSON.stringify(structure, null, 2) });
}

export interface WorkbenchScope {
  activeBookId: string;
  activeBookTitle: string;
  activeVolumeId: string;
  activeVolumeTitle: string | null;
  scopeLabel: string;
  scopedChapterIds: Set<string>;
  hasMultipleBooks: boolean;
}

export function describeWorkbenchScope(
  activeBookId: string,
  book: { title?: string } | null | undefined,
  activeVolumeId: string,
  volume: { title?: string } | null | undefined,
  scopedChapters: readonly Pick<Chapter, 'id'>[],
  bookCount: number,
): WorkbenchScope {
  const activeBookTitle = book?.title || 'Main';
  const single = activeVolumeId !== ALL_VOLUMES;
  const activeVolumeTitle = single ? volume?.title || null : null;
  return {
    activeBookId,
    activeBookTitle,
    activeVolumeId,
    activeVolumeTitle,
    scopeLabel: single && activeVolumeTitle ? `${activeBookTitle} · ${activeVolumeTitle}` : activeBookTitle,
    scopedChapterIds: new Set(scopedChapters.map((chapter) => chapter.id)),
    hasMultipleBooks: bookCount > 1,
  };
}

export function itemsInScope<T extends { chapterId?: string | null }>(items: readonly T[], ids: ReadonlySet<string>): T[] {
  return items.filter((item) => typeof item.chapterId === 'string' && ids.has(item.chapterId));
}

/** The items of the scope and those that name no chapter (project-wide issues and proposals). */
export function itemsInScopeOrGlobal<T extends { chapterId?: string | null }>(items: readonly T[], ids: ReadonlySet<string>): T[] {
  return items.filter((item) => !item.chapterId || ids.has(item.chapterId));
}

export const chapterCountText = (n: number): string => (n === 1 ? '1 chapter' : `${n} chapters`);
