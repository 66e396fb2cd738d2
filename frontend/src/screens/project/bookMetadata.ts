// Book Management's rules: the novel status, the metadata summary, the
// manuscript import (normalising the picked file's chapters into the active
// scope) and export (its default file name and outcomes). Pure, except the
// two routines that take the command client.

import { ALL_VOLUMES, FALLBACK_BOOK_ID, isBodyless, type Chapter } from '../../chapters/chapterModel';
import { languageLabel } from '../../catalogs/localePairs';
import { downloadOf, downloadingText, type BrowserDownload } from '../../shell/browserDownload';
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

/** What the split of an imported manuscript found, as `bulk_import` reports it. */
export interface ImportReport {
  chaptersCreated: number;
  headings: number;
  mergedHeadings: number;
  skippedHeadings: number;
  minimumChapterBytes: number;
  frontMatter: string[];
}

export type ImportOutcome =
  | { ok: true; chapters: Chapter[]; fileName: string; report: ImportReport | null }
  | { empty: true }
  | { cancelled: true }
  | { error: string };

/** A file the browser's own picker read, for when no desktop dialog can be shown. */
export interface UploadedManuscript {
  fileName: string;
  /** The file's bytes in Base64. */
  fileContent: string;
}

const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function readImportReport(value: unknown): ImportReport | null {
  if (!value || typeof value !== 'object') return null;
  const raw = value as Record<string, unknown>;
  return {
    chaptersCreated: count(raw.chaptersCreated),
    headings: count(raw.headings),
    mergedHeadings: count(raw.mergedHeadings),
    skippedHeadings: count(raw.skippedHeadings),
    minimumChapterBytes: count(raw.minimumChapterBytes),
    frontMatter: Array.isArray(raw.frontMatter) ? raw.frontMatter.filter((line): line is string => typeof line === 'string') : [],
  };
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

/** Imports through the desktop dialog, or, with `upload`, the file the page's own picker read. */
export async function importManuscriptChapters(
  api: Pick<StudioApi, 'bulkImport'>,
  upload?: UploadedManuscript,
  newId: () => string = () => crypto.randomUUID(),
  now: Date = new Date(),
): Promise<ImportOutcome> {
  let reply: { chapters?: unknown; fileName?: unknown; report?: unknown };
  try {
    reply = ((await api.bulkImport(upload ? { ...upload } : undefined)) ?? {}) as typeof reply;
  } catch (error) {
    const message = errorText(error) || 'Unknown error';
    return /cancel/i.test(message) ? { cancelled: true } : { error: message };
  }
  const rows = Array.isArray(reply.chapters) ? (reply.chapters as Record<string, unknown>[]) : [];
  if (rows.length === 0) return { empty: true };
  return {
    ok: true,
    chapters: rows.map((row) => normalizeImportedChapter(row, newId, now)),
    fileName: text(reply.fileName),
    report: readImportReport(reply.report),
  };
}

export const importNotice = (n: number, fileName: string): string =>
  `Imported ${n} ${n === 1 ? 'chapter' : 'chapters'} from ${fileName || 'file'}.`;
export const IMPORT_EMPTY =
  'No chapters were found in that file. Use headings like "Chapter 1" / "Episode 1", or ensure the file is at least 100 characters.';

const AUTHOR_LINE = /^(?:written\s+by|by|author\s*:)\s*(\S.*)$/i;

/**
 * What the import notice adds from the split's report, and the book fields
 * the lines before the first heading fill: the first such line is the title
 * and a "by …" / "Author: …" line the author, each kept only where the
 * project has none; every other line is named as skipped.
 */
export function importReportNotes(
  report: ImportReport | null,
  project: { name?: unknown; author?: unknown },
): { notes: string[]; fill: { name?: string; author?: string } } {
  const notes: string[] = [];
  const fill: { name?: string; author?: string } = {};
  if (!report) return { notes, fill };
  const bytes = report.minimumChapterBytes;
  const merged = report.mergedHeadings;
  if (merged > 0) {
    notes.push(`${merged} ${merged === 1 ? 'heading was' : 'headings were'} merged into one chapter: no section reached ${bytes} bytes, the shortest a chapter can be.`);
  }
  const skipped = report.skippedHeadings;
  if (skipped > 0) {
    notes.push(
      skipped === 1
        ? `1 short heading was skipped: its section is under ${bytes} bytes.`
        : `${skipped} short headings were skipped: their sections are under ${bytes} bytes (a table of contents, for example).`,
    );
  }
  const others: string[] = [];
  let titleSeen = false;
  let authorSeen = false;
  for (const line of report.frontMatter) {
    const author = AUTHOR_LINE.exec(line)?.[1]?.trim();
    if (author && !authorSeen) {
      authorSeen = true;
      if (text(project.author).trim()) notes.push(`Skipped the author line "${line}": the book already has an author.`);
      else {
        fill.author = author;
        notes.push(`Author set to "${author}" from the manuscript.`);
      }
    } else if (!titleSeen && !author) {
      titleSeen = true;
      if (text(project.name).trim()) notes.push(`Skipped the title line "${line}": the book already has a title.`);
      else {
        fill.name = line;
        notes.push(`Book title set to "${line}" from the manuscript.`);
      }
    } else others.push(line);
  }
  if (others.length > 0) {
    notes.push(`Skipped ${others.length === 1 ? 'the line' : 'the lines'} ${others.map((line) => `"${line}"`).join(', ')} before the first heading.`);
  }
  return { notes, fill };
}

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
export type ExportOutcome =
  | { ok: true; path: string; download?: BrowserDownload }
  | { integrityBlocked: true }
  | { cancelled: true }
  | { failed: string }
  | { error: string };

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
    if (!path) return { failed: 'Export failed.' };
    // Where no save dialog can be shown, the file went to the project's export folder and is offered for download.
    const download = downloadOf(reply);
    return download ? { ok: true, path, download } : { ok: true, path };
  } catch (error) {
    const message = errorText(error);
    if (/cancel/i.test(message)) return { cancelled: true };
    return { error: message };
  }
}

export const exportNotice = (path: string, scopeLabel?: string | null, download?: BrowserDownload): string =>
  `${scopeLabel ? `Exported (${scopeLabel}) to ${path}.` : `Exported to ${path}.`}${download ? ` ${downloadingText(download)}` : ''}`;
