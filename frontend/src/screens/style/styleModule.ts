// The Style module's rules, apart from its components: when the Style Bible
// still needs a voice, the bible scaffold notice, choosing a preset or a
// suggestion (both re-derive the Style Bible and the World prompt memory),
// the Style Bible starter, the custom instructions and the gold samples shown.

import {
  isPlaceholderText,
  isWorldBibleEmpty,
  repairEmptyBibles,
  type BibleLanguages,
  type BibleRepair,
  type GoldSample,
  type ProjectFileWriter,
  type StyleBible,
  type WorldBibleDocument,
} from '../../bibles/bibleTemplates';
import { customStyleTemplate } from '../../bibles/customStyleTemplate';
import type { GenreDetectionInput, GenreSuggestion } from '../../bibles/genreDetection';
import { hasSourceText, hasTranslation, type Chapter } from '../../chapters/chapterModel';
import {
  applyPresetToStyleBible,
  normalizeStyleChoice,
  presetsForProject,
  STYLE_MODIFIERS,
  type ProjectLanguages,
  type StyleChoice,
} from '../../bibles/stylePresets';
import { worldBibleWithStyleTemplate } from '../../bibles/worldWorkspaceTemplates';

const VOICE_LISTS = ['narrationRules', 'dialogueRules', 'internalMonologueRules', 'actionTechnicalSystemTextRules', 'namesTermsHonorificsPronouns'] as const;
const RULE_LISTS = [...VOICE_LISTS, 'doNotRules'] as const;

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === '';
const samplesOf = (bible: StyleBible): GoldSample[] => (Array.isArray(bible.goldSamples) ? bible.goldSamples : []);
const linesOf = (value: unknown): string[] => (Array.isArray(value) ? value.filter((line): line is string => typeof line === 'string') : []);

export const NEEDS_VOICE_TEXT =
  'Needs project voice — add genre, tone, and a few gold samples so Build Draft and Revise can match your book.';

/** Genre, tone and notes are template text, every voice rule is, and no gold sample has real text. */
export function needsProjectVoice(bible: StyleBible): boolean {
  return (
    isPlaceholderText(bible.genreReaderExperience) &&
    isPlaceholderText(bible.toneRegister) &&
    isPlaceholderText(bible.freeformNotes) &&
    VOICE_LISTS.every((field) => linesOf(bible[field]).every((rule) => isPlaceholderText(rule))) &&
    samplesOf(bible).every((sample) => isPlaceholderText(sample.text))
  );
}

/** Empty for the scaffold notice: genre, tone, notes and imported style blank, no rules, no sample text. */
export function styleBibleNeedsScaffold(bible: StyleBible): boolean {
  return (
    ['genreReaderExperience', 'toneRegister', 'freeformNotes', 'importedLegacyCustomStyle'].every((field) => blank(bible[field])) &&
    RULE_LISTS.every((field) => linesOf(bible[field]).length === 0) &&
    samplesOf(bible).every((sample) => blank(sample.text))
  );
}

export const bibleNames = (names: readonly string[]) => names.join(' and ');

/** The bibles the scaffold notice names, in order; none when both have content. */
export function emptyBibles(style: StyleBible, world: WorldBibleDocument): string[] {
  return [styleBibleNeedsScaffold(style) ? 'Style Bible' : null, isWorldBibleEmpty(world) ? 'World Bible' : null].filter(
    (name): name is string => name !== null,
  );
}

export function scaffoldNoticeText(names: readonly string[]): string {
  return `${bibleNames(names)} ${names.length > 1 ? 'are' : 'is'} still empty. Apply the project scaffold to fill starter sections and world checklist text.`;
}

export const scaffoldConfirmText = (names: readonly string[]) =>
  `Apply the default bible scaffold to empty sections of ${bibleNames(names)}? Existing content will not be overwritten.`;

export function scaffoldResultText(repair: Pick<BibleRepair, 'wroteStyleBible' | 'wroteWorldBible'>): string {
  const changed = [repair.wroteStyleBible ? 'Style Bible' : null, repair.wroteWorldBible ? 'World Bible' : null].filter(
    (name): name is string => name !== null,
  );
  return changed.length > 0 ? `Applied scaffold to ${bibleNames(changed)}.` : 'No empty bible sections needed scaffold content.';
}

/** Fills only the empty sections of both bibles and writes the changed ones. */
export function applyBibleScaffold(
  style: StyleBible,
  world: WorldBibleDocument,
  projectName: string,
  languages: BibleLanguages,
  writeFile: ProjectFileWriter,
) {
  return repairEmptyBibles(style, world, { projectName, languages, persist: true, writeFile });
}

// ---------------------------------------------------------------------------
// Presets and suggestions

export interface StyleWorkspace {
  settings: StyleChoice;
  styleBible: StyleBible;
  worldBible: WorldBibleDocument;
}

/** Choosing a preset: both bibles re-derived, the style set, and the custom
 * style kept equal to what the notes will say. */
export function choosePreset(current: StyleWorkspace, styleId: string, languages: ProjectLanguages): StyleWorkspace {
  const styleBible = applyPresetToStyleBible(current.styleBible, current.settings, styleId, languages);
  const customText = typeof current.settings.customStyle === 'string' ? current.settings.customStyle : '';
  const customStyle = styleId === 'custom' ? (customText.trim() === '' ? customStyleTemplate(languages.languageTo ?? '') : customText) : styleBible.freeformNotes || '';
  return {
    settings: { ...current.settings, style: styleId, customStyle },
    styleBible,
    worldBible: worldBibleWithStyleTemplate(current.worldBible, styleId),
  };
}

/** Applying a suggestion: its preset and modifiers under the pair's rules, both bibles re-derived. */
export function applySuggestion(current: StyleWorkspace, suggestion: Pick<GenreSuggestion, 'presetId' | 'modifierIds'>, languages: ProjectLanguages): StyleWorkspace {
  const settings = normalizeStyleChoice({ ...current.settings, style: suggestion.presetId, styleModifiers: [...suggestion.modifierIds] }, languages);
  const styleId = String(settings.style);
  return {
    settings,
    styleBible: applyPresetToStyleBible(current.styleBible, current.settings, styleId, languages),
    worldBible: worldBibleWithStyleTemplate(current.worldBible, styleId),
  };
}

export function withModifiers<S extends StyleChoice>(settings: S, ids: readonly string[]): S {
  const next = { ...settings };
  if (ids.length === 0) delete next.styleModifiers;
  else next.styleModifiers = [...ids];
  return next;
}

export const presetName = (id: string, languages: ProjectLanguages) =>
  presetsForProject({}, languages).find((preset) => preset.id === id)?.name ?? id;
export const modifierName = (id: string) => STYLE_MODIFIERS.find((modifier) => modifier.id === id)?.name ?? id;

export function suggestedStyleText(suggestion: Pick<GenreSuggestion, 'presetId' | 'modifierIds'>, languages: ProjectLanguages): string {
  return [presetName(suggestion.presetId, languages), ...suggestion.modifierIds.map(modifierName)].join(' + ');
}

const hasVoiceForStarter = (bible: StyleBible) =>
  !isPlaceholderText(bible.genreReaderExperience) ||
  !isPlaceholderText(bible.toneRegister) ||
  [...linesOf(bible.narrationRules), ...linesOf(bible.dialogueRules), ...linesOf(bible.internalMonologueRules)].some((rule) => !isPlaceholderText(rule)) ||
  samplesOf(bible).some((sample) => !isPlaceholderText(sample.text));

/** The read-only "Style Bible starter" values, or none when both are empty. */
export function styleBibleStarter(
  bible: StyleBible,
  suggestion: Pick<GenreSuggestion, 'presetId' | 'modifierIds'>,
  languages: ProjectLanguages,
): { genre: string; tone: string } | null {
  const genreEmpty = isPlaceholderText(bible.genreReaderExperience);
  const toneEmpty = isPlaceholderText(bible.toneRegister);
  const genreStarter = genreEmpty ? `Genre focus: ${presetName(suggestion.presetId, languages)}.` : '';
  const toneStarter = toneEmpty && suggestion.modifierIds.length > 0 ? `Tone register: ${suggestion.modifierIds.map(modifierName).join(', ')}.` : '';
  const hasStarter = genreStarter !== '' || toneStarter !== '';
  const values =
    hasStarter && hasVoiceForStarter(bible)
      ? { genre: genreStarter, tone: toneStarter }
      : { genre: genreEmpty ? genreStarter : bible.genreReaderExperience.trim(), tone: toneEmpty ? toneStarter : bible.toneRegister.trim() };
  return values.genre === '' && values.tone === '' ? null : values;
}

// ---------------------------------------------------------------------------
// Custom instructions and gold samples

/** Typing custom instructions writes the notes and keeps the custom style equal to them. */
export function withCustomInstructions(current: Pick<StyleWorkspace, 'settings' | 'styleBible'>, text: string) {
  const styleBible = { ...current.styleBible, freeformNotes: text };
  const settings = current.settings.customStyle === text ? current.settings : { ...current.settings, customStyle: text };
  return { settings, styleBible };
}

/** Settings saved from the sidebar: a non-blank custom style that differs from the notes becomes the notes. */
export function notesAfterSettingsSave(settings: StyleChoice, bible: StyleBible): StyleBible {
  const custom = typeof settings.customStyle === 'string' ? settings.customStyle : '';
  return custom.trim() !== '' && custom !== bible.freeformNotes ? { ...bible, freeformNotes: custom } : bible;
}

/** The samples the table shows, with their 1-based positions in the full list. */
export function shownGoldSamples(bible: StyleBible): { sample: GoldSample; position: number }[] {
  return samplesOf(bible)
    .map((sample, index) => ({ sample, position: index + 1 }))
    .filter(({ sample }) => !(blank(sample.label) && isPlaceholderText(sample.text)));
}

/** The warehouse genre of a preset: none for "literal" (and "custom"). */
export const warehouseGenreOf = (styleId: unknown): string | undefined =>
  typeof styleId === 'string' && styleId !== '' && styleId !== 'literal' && styleId !== 'custom' ? styleId : undefined;

/** What a style suggestion is drawn from: the project's choices, its bibles and its chapters' source. */
export interface SuggestionSource {
  settings: StyleChoice;
  styleBible: StyleBible;
  worldBible: WorldBibleDocument;
  chapters: readonly Chapter[];
  languages: ProjectLanguages;
  pairId: string;
  projectGenre: string;
}

/** The detection's input: the chapters with source (texts as loaded), the accepted count, the languages, the current choice and what the bibles declare. */
export function suggestionInput(source: SuggestionSource): GenreDetectionInput {
  const { settings, styleBible, worldBible, chapters, languages } = source;
  return {
    chapters: chapters.filter(hasSourceText).map((chapter) => ({
      id: chapter.id,
      title: chapter.title,
      sourceText: typeof chapter.original === 'string' ? chapter.original : '',
      ...(chapter.hasSource === true ? { hasSource: true } : {}),
    })),
    acceptedChapterCount: chapters.filter(hasTranslation).length,
    languageTo: languages.languageTo ?? '',
    localePairId: source.pairId,
    ...(typeof settings.style === 'string' ? { currentStyleId: settings.style } : {}),
    projectGenre: source.projectGenre,
    styleBibleGenre: `${styleBible.genreReaderExperience}\n${styleBible.toneRegister}`,
    worldEntryTypes: (worldBible.entries ?? [])
      .map((entry) => (typeof entry === 'object' && entry !== null ? String((entry as { type?: unknown }).type ?? '') : ''))
      .filter(Boolean),
  };
}
