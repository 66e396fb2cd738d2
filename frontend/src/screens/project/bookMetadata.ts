// Book Management's rules: the novel status, the metadata summary, the
// manuscript import (normalising the picked file's chapters into the active
// scope) and export (its default file name and outcomes). Pure, except the
// two routines that take the command client.

import { ALL_VOLUMES, FALLBACK_BOOK_ID, isBodyless, type Chapter } from '../../chapters/chapterModel';
import { languageLabel } from '../../catalogs/localePairs';
import type { StudioApi } from '../../shell/studioApi';

export const NOVEL_STATUS_OPTIONS = [
  { value: 'ongoing', label: 'Ongoing' },
  { value: 'completed', label: 'Completed' },
  { value: 'dropped', label: 'Dropped' },
] as const;

export type NovelStatus = (typeof NOVEL_STATUS_OPTIONS)[number]['value'];

export function normalizeNovelStatus(value: unknown): NovelStatus {
  if (value === 'completed' || value === 'dropped' || value === 'ongoing') return value;
  if (value === 'archived') return 'dropped';
  return 'ongoing';
}

/** The label of the book's second title, the one in the project's target language ("German / Admin title"). */
export function targetTitleLabel(languageTo: unknown): string {
  const language = typeof languageTo === 'string' ? languageLabel(languageTo) : '';
  return `${language || 'Target language'} / Admin title`;
}

export interface SummaryChip {
  id: 'genre' | 'language' | 'world' | 'first-chapter';
  label: string;
  tone: 'neutral' | 'accent' | 'warning' | 'info';
}

export function metadataSummary(input: {
  genre?: unknown;
  languageLabel: string;
  worldEntryCount: number;
  pendingWorldProposals: number;
  firstChapterTitle?: string | null;
}): { tags: string[]; chips: SummaryChip[] } {
  const tags: string[] = [];
  const chips: SummaryChip[] = [];
  const genre = typeof input.genre === 'string' ? input.genre.trim() : '';
  if (genre) {
    tags.push(genre);
    chips.push({ id: 'genre', label: genre, tone: 'neutral' });
  }
  tags.push(input.languageLabel);
  chips.push({ id: 'language', label: input.languageLabel, tone: 'accent' });
  if (input.worldEntryCount > 0) {
    const p = input.pendingWorldProposals;
    tags.push(p > 0 ? `${input.worldEntryCount} world entries (${p} pending)` : `${input.worldEntryCount} world entries`);
    chips.push(
      p > 0
        ? { id: 'world', label: `${input.worldEntryCount} world entries · ${p} pending`, tone: 'warning' }
        : { id: 'world', label: `${input.worldEntryCount} world entries`, tone: 'info' },
    );
  }
  if (input.firstChapterTitle) {
    tags.push(`First chapter: ${input.firstChapterTitle}`);
    chips.push({ id: 'first-chapter', label: input.firstChapterTitle, tone: 'neutral' });
  }
  return { tags, chips };
}

// ---------------------------------------------------------------------------
// Import

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function normalizeImportedChapter(raw: Record<string, unknown>, newId: () => string, now: Date): Chapter {
  const segments = Array.isArray(raw.segments) ? (raw.segments as Record<string, unknown>[]) : [];
  const original = text(raw.original) || text(raw.text) || text(segments[0]?.original);
  return {
    ...raw,
    id: text(raw.id) || newId(),
    title: text(raw.title) || 'Untitled chapter',
    original,
    translated: text(raw.translated),
    created_at: text(raw.created_at) || now.toISOString(),
  };
}

/** Places imported chapters in the active scope unless they name their own book and volume. */
export function intoScope(chapters: readonly Chapter[], activeBookId: string | null | undefined, activeVolumeId: string | null | undefined): Chapter[] {
  return chapters.map((chapter) => {
    const next: Chapter = { ...chapter, bookId: chapter.bookId?.trim() || activeBookId || FALLBACK_BOOK_ID };
    if (activeVolumeId && activeVolumeId !== ALL_VOLUMES) next.volumeId = chapter.volumeId || activeVolumeId;
    return next;
  });
}

export type ImportOutcome =
  | { ok: true; chapters: Chapter[]; fileName: string }
  | { empty: true }
  | { cancelled: true }
  | { error: string };

const errorText = (error: unknown): string => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

export async function importManuscriptChapters(
  api: Pick<StudioApi, 'bulkImport'>,
  newId: () => string = () => crypto.randomUUID(),
  now: Date = new Date(),
): Promise<ImportOutcome> {
  let reply: { chapters?: unknown; fileName?: unknown };
  try {
    reply = ((await api.bulkImport()) ?? {}) as typeof reply;
  } catch (error) {
    const message = errorText(error) || 'Unknown error';
    return /cancel/i.test(message) ? { cancelled: true } : { error: message };
  }
  const rows = Array.isArray(reply.chapters) ? (reply.chapters as Record<string, unknown>[]) : [];
  if (rows.length === 0) return { empty: true };
  return { ok: true, chapters: rows.map((row) => normalizeImportedChapter(row, newId, now)), fileName: text(reply.fileName) };
}

export const importNotice = (n: number, fileName: string): string =>
  `Imported ${n} ${n === 1 ? 'chapter' : 'chapters'} from ${fileName || 'file'}.`;
export const IMPORT_EMPTY =
  'No chapters were found in that file. Use headings like "Chapter 1" / "Episode 1", or ensure the file is at least 100 characters.';

// ---------------------------------------------------------------------------
// Export

export const EXPORT_TEXT_MODES = [
  { value: 'translated', label: 'Translated' },
  { value: 'original', label: 'Original' },
  { value: 'both', label: 'Both' },
] as const;

export type ExportTextMode = (typeof EXPORT_TEXT_MODES)[number]['value'];

export function exportFileName(titles: readonly string[], mode: ExportTextMode): string {
  const written = mode === 'both' ? 'original-translated' : mode;
  if (titles.length <= 1) return `${titles[0] ?? ''} - ${written}`;
  return `${titles[0]} to ${titles[titles.length - 1]} - ${written}`;
}

/** `failed`: a notice of the card; `error`: the command's refusal, for an alert. */
export type ExportOutcome = { ok: true; path: string } | { integrityBlocked: true } | { cancelled: true } | { failed: string } | { error: string };

export async function exportChaptersToFile(
  api: Pick<StudioApi, 'exportChapters'>,
  input: { chapters: readonly Chapter[]; chapterIds?: readonly string[]; mode: ExportTextMode; projectPath: string; integrityBlocked: boolean },
): Promise<ExportOutcome> {
  if (input.integrityBlocked) return { integrityBlocked: true };
  const wanted = input.chapterIds ? new Set(input.chapterIds) : null;
  const chosen = input.chapters
    .filter((chapter) => !wanted || wanted.has(chapter.id))
    // A catalog row carries no texts: sent without them, the back end reads them from the store.
    .map((chapter) => (isBodyless(chapter) ? { id: chapter.id, title: chapter.title } : { id: chapter.id, title: chapter.title, original: chapter.original, translated: chapter.translated }));
  if (chosen.length === 0) return { failed: 'No chapters to export.' };
  const defaultFileName = exportFileName(chosen.map((chapter) => chapter.title), input.mode);
  try {
    const reply = (await api.exportChapters({
      chapters: chosen,
      options: { mode: input.mode, defaultFileName },
      projectPath: input.projectPath,
      chapterIds: chosen.map((chapter) => chapter.id),
    })) as { path?: unknown } | null;
    const path = text(reply?.path);
    return path ? { ok: true, path } : { failed: 'Export failed.' };
  } catch (error) {
    const message = errorText(error);
    if (/cancel/i.test(message)) return { cancelled: true };
    return { error: message };
  }
}

export const exportNotice = (path: string, scopeLabel?: string | null): string =>
  scopeLabel ? `Exported (${scopeLabel}) to ${path}.` : `Exported to ${path}.`;
