// The digital export card's rules, apart from its component: which folder
// destinations it offers, the typesetting preset of each, when export is
// blocked, the command's arguments and reply texts, and the structural
// preview document of the first included chapter (escaped, for a frame
// with every sandbox permission withheld).

import presetData from './data/typesetting_presets.json';
import type { PublishDestination } from '../../catalogs/publishingDestinations';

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
): { ok: boolean; text: string; summary?: string; partial?: boolean } {
  const body = typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>) : {};
  const ok = body.success === true || body.ok === true;
  if (!ok) return { ok: false, text: typeof body.error === 'string' && body.error.trim() ? body.error.trim() : 'Export failed.' };
  const path = typeof body.primaryPath === 'string' && body.primaryPath.trim() ? body.primaryPath.trim() : 'the selected folder';
  const text = `${destinationLabel ?? 'Export'} saved to ${path}.`;
  if (typeof body.summary !== 'string' || !body.summary.trim()) return { ok: true, text };
  const partial = typeof body.exportedChapterCount === 'number' && body.exportedChapterCount !== body.selectedChapterCount;
  return { ok: true, text, summary: body.summary.trim(), partial };
}

// ---------------------------------------------------------------------------
// Preview document

/** &, <, > and the double quote, in that order; single quotes stay. */
export const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const SCENE_BREAK = /^[*\-—_~]{3,} *$/;

export function previewBlocks(translation: string): string[] {
  return translation
    .replace(/\r\n/g, '\n')
    .split(/\n{2,}/)
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .map((part) => (SCENE_BREAK.test(part) ? '<hr class="scene-break" />' : `<p>${escapeHtml(part.replace(/\n/g, ' '))}</p>`));
}

const STYLE_RULES = [
  'body { font-family: Georgia, serif; line-height: 1.7; margin: 0; padding: 1rem; color: #1a1a1a; }',
  'h1 { font-size: 1.35rem; margin: 0 0 1rem; }',
  '.scene-break { border: none; border-top: 1px solid #c9c9c9; margin: 1.25rem auto; width: 3rem; }',
];

export function previewDocument(title: string, translation: string): string {
  const indent = (level: number, line: string) => `${'  '.repeat(level)}${line}`;
  return [
    '<!DOCTYPE html>',
    '<html lang="en">',
    indent(1, '<head>'),
    indent(2, '<meta charset="utf-8" />'),
    indent(2, '<meta name="viewport" content="width=device-width, initial-scale=1" />'),
    indent(2, '<style>'),
    ...STYLE_RULES.map((rule) => indent(3, rule)),
    indent(2, '</style>'),
    indent(1, '</head>'),
    indent(1, '<body>'),
    indent(2, '<article>'),
    indent(3, `<h1>${escapeHtml(title)}</h1>`),
    ...previewBlocks(translation).map((block) => indent(3, block)),
    indent(2, '</article>'),
    indent(1, '</body>'),
    '</html>',
  ].join('\n');
}

/** The first included chapter, in chapter order, that has a translation. */
export function previewChapter<C extends ExportChapter>(chapters: readonly C[], included: ReadonlySet<string>): C | undefined {
  return chapters.find((chapter) => included.has(chapter.id) && (chapter.translated ?? '').trim() !== '');
}
