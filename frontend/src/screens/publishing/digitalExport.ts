// The digital export card's rules, apart from its component: which folder
// destinations it offers and which others could be turned on, the
// typesetting preset of each, when export is blocked, the command's
// arguments and reply texts, and the preview of the first included chapter
// (built by the back end with the export's own rules, for a frame with every
// sandbox permission withheld).

import presetData from './data/typesetting_presets.json';
import type { PublishDestination } from '../../catalogs/publishingDestinations';
import { downloadOf, downloadingText, type BrowserDownload } from '../../shell/browserDownload';

export interface TypesettingPreset {
  id: string;
  label: string;
  description: string;
}

export const TYPESETTING_PRESETS: readonly TypesettingPreset[] = presetData.presets;
const PRESET_OF_DESTINATION: Readonly<Record<string, string>> = presetData.presetOfDestination;
const FPUB = presetData.destinationWithoutPreset;

/** The destination's typesetting preset; the FPUB package has none. */
export function presetOfDestination(destinationId: string): string | undefined {
  if (destinationId === FPUB) return undefined;
  return PRESET_OF_DESTINATION[destinationId] ?? presetData.defaultPreset;
}

/** The enabled destinations that export to a folder, in catalog order. */
export const exportDestinations = (catalog: readonly PublishDestination[], enabledIds: readonly string[]) =>
  catalog.filter((destination) => destination.capabilities.includes('folder_export') && enabledIds.includes(destination.id));

export function initialDestination(options: readonly PublishDestination[], defaultId: string): string {
  return (options.find((destination) => destination.id === defaultId) ?? options[0])?.id ?? FPUB;
}

export function exportBlockedMessage(state: { packageBlocked: boolean; integrityBlocked: boolean; includedCount: number }): string | null {
  if (state.includedCount === 0) return 'Include at least one chapter in the package preview before exporting.';
  if (state.integrityBlocked) return 'Resolve integrity issues before export.';
  if (state.packageBlocked) return 'Fix publication package validation issues before export.';
  return null;
}

const chaptersText = (n: number) => `${n} ${n === 1 ? 'chapter' : 'chapters'}`;

/** The selection before an export, saying which chapters the export will leave out. */
export function selectedForExportText(n: number, untranslated = 0): string {
  const selected = `${chaptersText(n)} selected for export.`;
  if (untranslated === 0) return selected;
  return `${selected} ${untranslated} ${untranslated === 1 ? 'has' : 'have'} no accepted translation and will be left out.`;
}

/** How many of the included chapters have no accepted translation to export. */
export const untranslatedCount = (chapters: readonly ExportChapter[], included: ReadonlySet<string>) =>
  chapters.filter((chapter) => included.has(chapter.id) && (chapter.translated ?? '').trim() === '').length;

export interface ExportChapter {
  id: string;
  title: string;
  titleMy?: string;
  original?: string;
  translated?: string;
}

/** The included chapters in chapter order; `chapterIds` only when some are left out. */
export function exportChapterArgs(chapters: readonly ExportChapter[], included: ReadonlySet<string>) {
  const chosen = chapters.filter((chapter) => included.has(chapter.id));
  const studioChapters = chosen.map((chapter) => ({
    id: chapter.id,
    title: chapter.title,
    ...(chapter.titleMy?.trim() ? { titleMy: chapter.titleMy } : {}),
    original: chapter.original ?? '',
    translated: chapter.translated ?? '',
  }));
  return chosen.length === chapters.length ? { studioChapters } : { chapterIds: chosen.map((chapter) => chapter.id), studioChapters };
}

/**
 * The export's outcome: where it was saved, and the back end's account of what it wrote (`summary`, with
 * `partial` when chapters were left out).
 */
export function exportReplyText(
  reply: unknown,
  destinationLabel: string | undefined,
): { ok: boolean; text: string; summary?: string; partial?: boolean; download?: BrowserDownload; downloadError?: string } {
  const body = typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>) : {};
  const ok = body.success === true || body.ok === true;
  if (!ok) return { ok: false, text: typeof body.error === 'string' && body.error.trim() ? body.error.trim() : 'Export failed.' };
  const path = typeof body.primaryPath === 'string' && body.primaryPath.trim() ? body.primaryPath.trim() : 'the selected folder';
  const download = downloadOf(body);
  const text = `${destinationLabel ?? 'Export'} saved to ${path}.${download ? ` ${downloadingText(download)}` : ''}`;
  const outcome: ReturnType<typeof exportReplyText> = { ok: true, text };
  if (download) outcome.download = download;
  if (typeof body.downloadError === 'string' && body.downloadError.trim()) outcome.downloadError = body.downloadError.trim();
  if (typeof body.summary !== 'string' || !body.summary.trim()) return outcome;
  outcome.summary = body.summary.trim();
  outcome.partial = typeof body.exportedChapterCount === 'number' && body.exportedChapterCount !== body.selectedChapterCount;
  return outcome;
}

// ---------------------------------------------------------------------------
// Preview

/** The first included chapter, in chapter order, that has a translation. */
export function previewChapter<C extends ExportChapter>(chapters: readonly C[], included: ReadonlySet<string>): C | undefined {
  return chapters.find((chapter) => included.has(chapter.id) && (chapter.translated ?? '').trim() !== '');
}

/** The preview command's arguments: the chapter as the page holds it, so unsaved text and titles are previewed too. */
export function previewArgs(projectPath: string, chapter: ExportChapter) {
  return { projectPath, chapterId: chapter.id, studioChapters: exportChapterArgs([chapter], new Set([chapter.id])).studioChapters };
}

export type PreviewReply = { ok: true; title: string; document: string } | { ok: false; error: string };

/** The back end's preview: the chapter's page as the export writes it, under its exported heading. */
export function previewReplyOf(reply: unknown): PreviewReply {
  const body = typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>) : {};
  if (body.success === true && typeof body.document === 'string' && typeof body.title === 'string') {
    return { ok: true, title: body.title, document: body.document };
  }
  return { ok: false, error: typeof body.error === 'string' && body.error.trim() ? body.error.trim() : 'The preview could not be built.' };
}

/** The folder formats that exist but are not turned on, in catalog order. */
export const otherFolderFormats = (catalog: readonly PublishDestination[], enabledIds: readonly string[]) =>
  catalog.filter((destination) => destination.capabilities.includes('folder_export') && !enabledIds.includes(destination.id));
