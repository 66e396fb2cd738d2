// Chapters, books and volumes as the page holds them: the book layout with
// its defaults and scope filters, the content flags of catalog rows and the
// loading of their bodies, the one chapter order used everywhere, and small
// chapter functions. Pure, except loadBodies, which asks the back end.

import { studioApi } from '../shell/studioApi';
import { ALL_VOLUMES } from '../pageState/sessionChoices';
import { noteStoredBodies } from './storedBodies';

export { ALL_VOLUMES };
export const FALLBACK_BOOK_ID = 'main';

export interface Chapter {
  id: string;
  title: string;
  original: string;
  translated: string;
  hasSource?: boolean;
  hasTranslated?: boolean;
  bookId?: string;
  volumeId?: string;
  arcId?: string;
  [key: string]: unknown;
}

export interface Book {
  id: string;
  title: string;
  displayOrder: number;
  description?: string;
}

export interface Volume {
  id: string;
  bookId: string;
  title: string;
  displayOrder: number;
}

export interface BookLayout {
  books: Book[];
  volumes: Volume[];
  defaultBookId?: string;
}

export type HydrationMode = 'catalog' | 'full';

export function defaultBookLayout(): BookLayout {
  return { books: [{ id: 'main', title: 'Main', displayOrder: 1 }], volumes: [], defaultBookId: 'main' };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';
const positiveWhole = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value > 0;

function validBook(value: unknown): value is Book {
  return (
    isRecord(value) &&
    nonEmptyText(value.id) &&
    nonEmptyText(value.title) &&
    positiveWhole(value.displayOrder) &&
    (value.description === undefined || typeof value.description === 'string')
  );
}

function validVolume(value: unknown): value is Volume {
  return (
    isRecord(value) &&
    nonEmptyText(value.id) &&
    typeof value.bookId === 'string' &&
    nonEmptyText(value.title) &&
    positiveWhole(value.displayOrder)
  );
}

/** The stored layout when it is valid and has books, else the default one. */
export function parseBookLayout(value: unknown): BookLayout {
  if (!isRecord(value) || !Array.isArray(value.books) || value.books.length === 0) return defaultBookLayout();
  const volumes = value.volumes ?? [];
  if (!Array.isArray(volumes)) return defaultBookLayout();
  if (!value.books.every(validBook) || !volumes.every(validVolume)) return defaultBookLayout();
  if (value.defaultBookId !== undefined && value.defaultBookId !== null && typeof value.defaultBookId !== 'string') {
    return defaultBookLayout();
  }
  const byOrder = <T extends { displayOrder: number }>(a: T, b: T) => a.displayOrder - b.displayOrder;
  const books = [...(value.books as Book[])].sort(byOrder);
  const stored = typeof value.defaultBookId === 'string' ? value.defaultBookId.trim() : '';
  const defaultBookId = stored && books.some((book) => book.id === stored) ? stored : books[0]!.id;
  return { books, volumes: [...(volumes as Volume[])].sort(byOrder), defaultBookId };
}

const bookOrMain = (id: string | undefined | null): string => id?.trim() || FALLBACK_BOOK_ID;

export const bookIdOf = (chapter: Pick<Chapter, 'bookId'>): string => bookOrMain(chapter.bookId);

export function chaptersOfBook<C extends Chapter>(chapters: readonly C[], bookId: string): C[] {
  const wanted = bookOrMain(bookId);
  return chapters.filter((chapter) => bookIdOf(chapter) === wanted);
}

export function volumesOfBook(layout: BookLayout, bookId: string): Volume[] {
  const wanted = bookOrMain(bookId);
  return layout.volumes.filter((volume) => bookOrMain(volume.bookId) === wanted).sort((a, b) => a.displayOrder - b.displayOrder);
}

export const volumeIdOf = (chapter: Pick<Chapter, 'volumeId'>): string | null => chapter.volumeId?.trim() || null;

export function chaptersOfVolume<C extends Chapter>(chapters: readonly C[], volumeId: string | null | undefined): C[] {
  const wanted = volumeId?.trim();
  if (!wanted || wanted === ALL_VOLUMES) return [...chapters];
  return chapters.filter((chapter) => volumeIdOf(chapter) === wanted);
}

export function chaptersInScope<C extends Chapter>(chapters: readonly C[], bookId: string, volumeId: string = ALL_VOLUMES): C[] {
  return chaptersOfVolume(chaptersOfBook(chapters, bookId), volumeId);
}

export function bookCounts(chapters: readonly Chapter[], layout: BookLayout): { book: Book; count: number }[] {
  return layout.books.map((book) => ({ book, count: chaptersOfBook(chapters, book.id).length }));
}

export function volumeCounts(
  chapters: readonly Chapter[],
  layout: BookLayout,
  bookId: string,
): { volume: Volume | null; count: number }[] {
  const inBook = chaptersOfBook(chapters, bookId);
  return [
    { volume: null, count: inBook.length },
    ...volumesOfBook(layout, bookId).map((volume) => ({ volume, count: chaptersOfVolume(inBook, volume.id).length })),
  ];
}

// ---------------------------------------------------------------------------
// Content flags and catalog rows

const hasText = (value: unknown): boolean => typeof value === 'string' && value.trim() !== '';

export const hasSourceText = (chapter: Chapter): boolean => chapter.hasSource === true || hasText(chapter.original);
export const hasTranslation = (chapter: Chapter): boolean =>
  chapter.hasTranslated === true || hasText(chapter.translated);

export function isBodyless(chapter: Chapter): boolean {
  return !hasText(chapter.original) && !hasText(chapter.translated) && (chapter.hasSource === true || chapter.hasTranslated === true);
}

export function hydrationModeOf(stored: unknown, chapters: readonly Chapter[]): HydrationMode {
  if (stored === 'catalog' || stored === 'full') return stored;
  return chapters.some((chapter) => chapter.hasSource === true || chapter.hasTranslated === true) ? 'catalog' : 'full';
}

export function needsBody(chapter: Chapter, mode: HydrationMode): boolean {
  if (mode !== 'catalog') return false;
  if (hasText(chapter.original) || hasText(chapter.translated)) return false;
  if (chapter.hasSource === false && chapter.hasTranslated === false) return false;
  return chapter.hasSource === true || chapter.hasTranslated === true || chapter.hasSource === undefined;
}

export function catalogRowOf<C extends Chapter>(chapter: C): C {
  return { ...chapter, original: '', translated: '', hasSource: hasSourceText(chapter), hasTranslated: hasTranslation(chapter) };
}

function withoutFlags<C extends Chapter>(chapter: C): C {
  const { hasSource: _source, hasTranslated: _translated, ...rest } = chapter;
  return rest as C;
}

export function withBody<C extends Chapter>(chapter: C, loaded: Partial<Chapter>): C {
  const next = withoutFlags(chapter) as Chapter;
  if (typeof loaded.original === 'string') next.original = loaded.original;
  if (typeof loaded.translated === 'string') next.translated = loaded.translated;
  for (const key of ['bookId', 'volumeId', 'arcId'] as const) {
    if (typeof loaded[key] === 'string') next[key] = loaded[key];
  }
  return next as C;
}

/** Incoming rows without text keep the texts already loaded for them. */
export function keepLoadedBodies<C extends Chapter>(existing: readonly C[], incoming: readonly C[]): C[] {
  const known = new Map(existing.map((chapter) => [chapter.id, chapter]));
  return incoming.map((chapter) => {
    const before = known.get(chapter.id);
    const beforeHasText = before && (hasText(before.original) || hasText(before.translated));
    const incomingHasText = hasText(chapter.original) || hasText(chapter.translated);
    if (!before || !beforeHasText || incomingHasText) return chapter;
    const next = withoutFlags(chapter) as Chapter;
    next.original = before.original;
    next.translated = before.translated;
    for (const key of ['bookId', 'volumeId', 'arcId'] as const) {
      const value = chapter[key] ?? before[key];
      if (value !== undefined) next[key] = value;
    }
    return next as C;
  });
}

export function applyLoadedBodies<C extends Chapter>(chapters: readonly C[], loaded: readonly Partial<Chapter>[]): C[] {
  const rows = new Map(loaded.filter((row) => typeof row.id === 'string').map((row) => [row.id as string, row]));
  return chapters.map((chapter) => {
    const row = rows.get(chapter.id);
    if (!row) return chapter;
    return hasText(row.original) || hasText(row.translated) || isBodyless(chapter) ? withBody(chapter, row) : chapter;
  });
}

export interface ChapterBodiesApi {
  loadChapterBodies(args: { projectPath: string; chapterIds: string[] }): Promise<unknown>;
}

/** Loads the bodies of the named chapters; any failure leaves them unchanged. */
export async function loadBodies<C extends Chapter>(
  projectPath: string,
  chapters: readonly C[],
  ids: readonly string[],
  api: ChapterBodiesApi = studioApi,
): Promise<C[]> {
  const wanted = [...new Set(ids.map((id) => id.trim()).filter(Boolean))];
  if (wanted.length === 0) return [...chapters];
  try {
    const reply = await api.loadChapterBodies({ projectPath, chapterIds: wanted });
    if (isRecord(reply) && reply.ok !== false && Array.isArray(reply.chapters)) {
      const rows = reply.chapters.filter(isRecord) as Partial<Chapter>[];
      noteStoredBodies(projectPath, rows);
      return applyLoadedBodies(chapters, rows);
    }
  } catch {
    // A failed load keeps the catalog rows; the screen asks again later.
  }
  return [...chapters];
}

export function loadBodiesInCatalogMode<C extends Chapter>(
  projectPath: string,
  mode: HydrationMode,
  chapters: readonly C[],
  ids: readonly string[],
  api?: ChapterBodiesApi,
): Promise<C[]> {
  if (mode !== 'catalog') return Promise.resolve([...chapters]);
  return loadBodies(projectPath, chapters, ids, api);
}

export function loadMissingBodies<C extends Chapter>(
  projectPath: string,
  chapters: readonly C[],
  ids: readonly string[],
  api?: ChapterBodiesApi,
): Promise<C[]> {
  const bodyless = new Set(chapters.filter(isBodyless).map((chapter) => chapter.id));
  return loadBodies(projectPath, chapters, ids.filter((id) => bodyless.has(id.trim())), api);
}

// ---------------------------------------------------------------------------
// Chapter order

const CHAPTER_NUMBER = /(?<![\p{L}\p{N}])chapter\s*(\d+)(?![\p{L}\p{N}])/iu;
const titleCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export function chapterNumberOf(title: string | undefined): number | null {
  const match = CHAPTER_NUMBER.exec(title ?? '');
  return match ? Number(match[1]) : null;
}

interface ChapterOrderKey {
  number: number | null;
  title: string;
}

const orderKeyOf = (title: string | undefined): ChapterOrderKey => ({ number: chapterNumberOf(title), title: title ?? '' });

function compareOrderKeys(a: ChapterOrderKey, b: ChapterOrderKey): number {
  if (a.number !== null && b.number !== null && a.number !== b.number) return a.number - b.number;
  if (a.number !== null && b.number === null) return -1;
  if (a.number === null && b.number !== null) return 1;
  return titleCollator.compare(a.title, b.title);
}

export function compareChapters(a: Pick<Chapter, 'title'>, b: Pick<Chapter, 'title'>): number {
  return compareOrderKeys(orderKeyOf(a.title), orderKeyOf(b.title));
}

/** The chapters in reading order, as compareChapters orders them; each title is read once, not once per comparison. */
export function sortChapters<C extends Chapter>(chapters: readonly C[]): C[] {
  const keyed = chapters.map((chapter) => ({ chapter, key: orderKeyOf(chapter.title) }));
  keyed.sort((a, b) => compareOrderKeys(a.key, b.key));
  return keyed.map((item) => item.chapter);
}

/** The chapter's 1-based place in the reading order, as the production prompts name it; 0 when it is not listed. */
export function readingPosition(chapters: readonly Chapter[], chapterId: string): number {
  return sortChapters(chapters).findIndex((chapter) => chapter.id === chapterId) + 1;
}

export function sortChapterIds(chapters: readonly Chapter[], ids: readonly string[]): string[] {
  const wanted = new Set(ids);
  return sortChapters(chapters.filter((chapter) => wanted.has(chapter.id))).map((chapter) => chapter.id);
}

export interface ChapterJob {
  chapterId?: string;
  status?: string;
  createdAt?: string;
  updatedAt?: string;
  [key: string]: unknown;
}

const newerFirst = (a: string | undefined, b: string | undefined): number =>
  (Date.parse(b ?? '') || 0) - (Date.parse(a ?? '') || 0);

export function sortJobsByChapter<J extends ChapterJob>(jobs: readonly J[], chapters: readonly Chapter[]): J[] {
  const byId = new Map(chapters.map((chapter) => [chapter.id, chapter]));
  return [...jobs].sort((a, b) => {
    const ca = a.chapterId ? byId.get(a.chapterId) : undefined;
    const cb = b.chapterId ? byId.get(b.chapterId) : undefined;
    if (!ca && !cb) return 0;
    if (!ca) return 1;
    if (!cb) return -1;
    return compareChapters(ca, cb) || newerFirst(a.createdAt, b.createdAt) || newerFirst(a.updatedAt, b.updatedAt);
  });
}

export function activeJobs<J extends ChapterJob>(jobs: readonly J[], chapters: readonly Chapter[]): J[] {
  const sorted = sortJobsByChapter(jobs, chapters);
  return [...sorted.filter((job) => job.status === 'running'), ...sorted.filter((job) => job.status === 'queued')];
}

export function priorChapterOf<C extends Chapter>(chapters: readonly C[], id: string): { chapter: C; number: number } | null {
  const sorted = sortChapters(chapters);
  const index = sorted.findIndex((chapter) => chapter.id === id);
  if (index <= 0) return null;
  const chapter = sorted[index - 1]!;
  return { chapter, number: chapterNumberOf(chapter.title) ?? index };
}

export function chapterPosition(chapters: readonly Chapter[], id: string | null | undefined): number {
  if (!id) return 1;
  const index = chapters.findIndex((chapter) => chapter.id === id);
  return index >= 0 ? index + 1 : 1;
}

export function validChapterId(id: string | null | undefined, chapters: readonly Chapter[]): string | null {
  if (id && chapters.some((chapter) => chapter.id === id)) return id;
  return chapters[0]?.id ?? null;
}

export function nextUntranslatedId(chapters: readonly Chapter[]): string | null {
  return chapters.find((chapter) => !hasTranslation(chapter))?.id ?? chapters[chapters.length - 1]?.id ?? null;
}

export const translatedCount = (chapters: readonly Chapter[]): number => chapters.filter(hasTranslation).length;
export const untranslatedIds = (chapters: readonly Chapter[]): string[] =>
  chapters.filter((chapter) => !hasTranslation(chapter)).map((chapter) => chapter.id);
