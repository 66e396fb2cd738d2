// What this page knows each chapter on disk holds: the body texts and the
// index fields (title, book, arc, volume) it last read from the back end or
// saved there. A save names, per body, the hash of that text (`baseHashes`),
// and the index fields as read (`baseEntry`), so the back end can refuse to
// write over a body or a title that another tab or client saved since,
// instead of silently undoing that save. A deletion names the same bases,
// and for a body whose text the page never read, whether the catalog showed
// one: a chapter changed since is not deleted. A chapter the page never read
// or wrote has no known base and is saved as it comes (an addition). The
// texts are the page's own strings, kept by reference.

import type { Chapter } from './chapterModel';

export interface BaseHashes {
  source?: string;
  translated?: string;
}

interface StoredBodies {
  original?: string;
  translated?: string;
}

/** A chapter's index fields as the page last read or saved them, as they came; a field it had none of is absent. */
export interface BaseEntry {
  title?: unknown;
  bookId?: unknown;
  arcId?: unknown;
  volumeId?: unknown;
}

const ENTRY_FIELDS = ['title', 'bookId', 'arcId', 'volumeId'] as const;

const stored = new Map<string, StoredBodies>();
const storedEntries = new Map<string, BaseEntry>();
const keyOf = (projectPath: string, chapterId: string) => `${projectPath}\u0000${chapterId}`;

/** Takes in the index fields of rows the back end answered or accepted: what the index holds for them now. */
export function noteStoredEntries(projectPath: string, rows: readonly Partial<Chapter>[]): void {
  for (const row of rows) {
    if (typeof row.id !== 'string') continue;
    const entry: BaseEntry = {};
    for (const field of ENTRY_FIELDS) {
      const value = row[field];
      // Compared with the index as the back end reads it: a value is named as it came, none (or null) is absent.
      if (value !== undefined && value !== null) entry[field] = value;
    }
    storedEntries.set(keyOf(projectPath, row.id), entry);
  }
}

/**
 * Takes in bodies the back end answered or accepted: each text member present on a row (a string) is what the disk
 * holds for that body now. Rows without an id, and catalog rows whose text was never loaded, teach nothing.
 */
export function noteStoredBodies(projectPath: string, rows: readonly Partial<Chapter>[]): void {
  for (const row of rows) {
    if (typeof row.id !== 'string') continue;
    const key = keyOf(projectPath, row.id);
    const known: StoredBodies = { ...stored.get(key) };
    let learnt = false;
    for (const [text, flag] of [
      ['original', 'hasSource'],
      ['translated', 'hasTranslated'],
    ] as const) {
      const value = row[text];
      // An empty text beside a flag is a catalog row: the body was not read.
      if (typeof value !== 'string' || (value === '' && typeof row[flag] === 'boolean')) continue;
      known[text] = value;
      learnt = true;
    }
    if (learnt) stored.set(key, known);
  }
}

/** Forgets what the page knew of a project's chapters (a test's fresh start). */
export function forgetStoredBodies(projectPath: string): void {
  for (const map of [stored, storedEntries] as Map<string, unknown>[]) {
    for (const key of [...map.keys()]) if (key.startsWith(`${projectPath}\u0000`)) map.delete(key);
  }
}

/** For tests: forget what the page knew of every project's chapters. */
export function resetStoredBodiesForTests(): void {
  stored.clear();
  storedEntries.clear();
}

/** Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes, as the back end hashes a stored body. */
export async function bodyHash(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** The hashes of the bodies the chapter's edit started from, for the bodies whose stored text the page knows. */
export async function baseHashesOf(projectPath: string, chapterId: string): Promise<BaseHashes | null> {
  const known = stored.get(keyOf(projectPath, chapterId));
  if (!known) return null;
  const hashes: BaseHashes = {};
  if (known.original !== undefined) hashes.source = await bodyHash(known.original);
  if (known.translated !== undefined) hashes.translated = await bodyHash(known.translated);
  return hashes;
}

/**
 * The chapter as a save sends it: with the hashes of the bodies it was edited from and its index fields as read, when
 * the page knows them.
 */
export async function withSaveBases<C extends Chapter>(projectPath: string, chapter: C): Promise<C> {
  const hashes = await baseHashesOf(projectPath, chapter.id);
  const entry = storedEntries.get(keyOf(projectPath, chapter.id));
  if (!hashes && !entry) return chapter;
  return { ...chapter, ...(hashes ? { baseHashes: hashes } : {}), ...(entry ? { baseEntry: entry } : {}) };
}

/** A chapter the list dropped, as a save names it: its id with what the page read of it. */
export interface ChapterDeletion {
  id: string;
  baseHashes?: BaseHashes;
  baseEntry?: BaseEntry;
  hasSource?: boolean;
  hasTranslated?: boolean;
}

/**
 * The deletion of `chapter` (as the page held it): the hashes of its bodies and its index fields as read, and the
 * catalog's flags for a body whose text the page never read.
 */
export async function deletionOf(projectPath: string, chapter: Chapter): Promise<ChapterDeletion> {
  const hashes = await baseHashesOf(projectPath, chapter.id);
  const entry = storedEntries.get(keyOf(projectPath, chapter.id));
  const deletion: ChapterDeletion = { id: chapter.id };
  if (hashes) deletion.baseHashes = hashes;
  if (entry) deletion.baseEntry = entry;
  if (hashes?.source === undefined && typeof chapter.hasSource === 'boolean') deletion.hasSource = chapter.hasSource;
  if (hashes?.translated === undefined && typeof chapter.hasTranslated === 'boolean') deletion.hasTranslated = chapter.hasTranslated;
  return deletion;
}
