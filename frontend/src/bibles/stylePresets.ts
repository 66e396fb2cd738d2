// Style presets and style modifiers: which presets a locale pair offers,
// which stored choices stay valid for it, the bodies a preset and its
// modifiers contribute, the one-sentence style note for the prompt, and the
// rebuild of a Style Bible's voice sections from a preset. The texts live in
// data/style_presets.json; this module only assembles them.

import presetData from './data/style_presets.json';
import { isCustomStyleTemplate } from './customStyleTemplate';
import { hasStyleVoiceContent, isPlaceholderText, listWithoutPlaceholders, withoutPlaceholder, type GoldSample, type StyleBible } from './bibleTemplates';
import { languageNameOf, projectPairId, type LanguageName, type PairSettings } from '../catalogs/localePairs';

export interface PresetOption {
  id: string;
  name: string;
  description: string;
}

export const GENRE_PRESETS: readonly PresetOption[] = presetData.genrePresets;
export const GENRE_PRESET_IDS: readonly string[] = GENRE_PRESETS.map((preset) => preset.id);
export const LEGACY_PRESET_IDS: Readonly<Record<string, string>> = presetData.legacyIds;

export type TargetLanguage = LanguageName;

/** The lists and texts a preset writes into a Style Bible and a prompt. */
export interface PresetBody {
  styleName: string;
  rules: string[];
  narrationRules: string[];
  dialogueRules: string[];
  monologueRules: string[];
  systemTextRules: string[];
  goldSamples: string[];
  prosePreference?: string;
  dialoguePreference?: string;
}

export interface ModifierBody {
  rules?: string[];
  narrationRules?: string[];
  dialogueRules?: string[];
  systemTextRules?: string[];
  prosePreference?: string;
}

type ModifierFamily = 'burmese' | 'thai' | 'german' | 'english';

const PAIR_TARGETS: Readonly<Record<string, string>> = presetData.pairTargets;

export const targetLanguageOfPair = (pairId: string): TargetLanguage =>
  (PAIR_TARGETS[pairId] ?? presetData.defaultTarget) as TargetLanguage;

export const resolvePresetId = (id: string): string => LEGACY_PRESET_IDS[id] ?? id;

// ---------------------------------------------------------------------------
// Body tables, one per target language, built once

const fill = (text: string, language: string) => text.replaceAll('{language}', language);

function instantiate(body: PresetBody, language: string): PresetBody {
  const lines = (list: string[]) => list.map((line) => fill(line, language));
  return {
    styleName: body.styleName,
    rules: lines(body.rules),
    narrationRules: lines(body.narrationRules),
    dialogueRules: lines(body.dialogueRules),
    monologueRules: lines(body.monologueRules),
    systemTextRules: lines(body.systemTextRules),
    goldSamples: [...body.goldSamples],
    prosePreference: body.prosePreference === undefined ? undefined : fill(body.prosePreference, language),
    dialoguePreference: body.dialoguePreference === undefined ? undefined : fill(body.dialoguePreference, language),
  };
}

const GENERIC_BODIES = presetData.genericBodies as Readonly<Record<string, PresetBody>>;
const LANGUAGE_BODIES = presetData.languageBodies as Readonly<Record<string, Readonly<Record<string, PresetBody>>>>;
const LANGUAGE_SLOTS = presetData.languageBodySlots as Readonly<
  Record<string, { body: string; styleName?: string; prosePreference?: string }>
>;

function buildTable(language: TargetLanguage): ReadonlyMap<string, PresetBody> {
  const own = LANGUAGE_BODIES[language] ?? {};
  const table = new Map<string, PresetBody>();
  for (const id of GENRE_PRESET_IDS) table.set(id, instantiate(GENERIC_BODIES[id]!, language));
  // English keeps the generic genre bodies; the other targets swap in their own.
  if (language !== 'English') {
    for (const [id, slot] of Object.entries(LANGUAGE_SLOTS)) {
      const body = own[slot.body];
      if (!body) continue;
      const swapped = instantiate(body, language);
      if (slot.styleName) swapped.styleName = slot.styleName;
      if (slot.prosePreference) swapped.prosePreference = fill(slot.prosePreference, language);
      table.set(id, swapped);
    }
  }
  if (own.literal) table.set('literal', instantiate(own.literal, language));
  for (const [legacy, id] of Object.entries(LEGACY_PRESET_IDS)) {
    const body = table.get(id);
    if (body) table.set(legacy, body);
  }
  return table;
}

const TABLES = new Map<TargetLanguage, ReadonlyMap<string, PresetBody>>(
  (['Burmese', 'Thai', 'German', 'English'] as const).map((language) => [language, buildTable(language)]),
);

const tableOf = (pairId: string) => TABLES.get(targetLanguageOfPair(pairId))!;

/** The body a style id contributes for the pair; none for "custom" and unknown ids. */
export function presetBody(id: string | null | undefined, pairId: string): PresetBody | undefined {
  if (!id || id === 'custom') return undefined;
  const table = tableOf(pairId);
  return table.get(resolvePresetId(id)) ?? table.get(id);
}

export function isPresetSupported(id: string | null | undefined, pairId: string): boolean {
  if (id === 'custom') return true;
  return presetBody(id, pairId) !== undefined;
}

export function isGenreSupported(id: string | null | undefined, pairId: string): boolean {
  if (!id || id === 'custom') return true;
  const table = tableOf(pairId);
  return table.has(resolvePresetId(id)) || table.has(id);
}

/** "Literal", the ten genre presets, then "Custom". */
export function presetsForPair(pairId: string): PresetOption[] {
  const language = targetLanguageOfPair(pairId);
  const describe = (preset: PresetOption) => ({ ...preset, description: preset.description.replaceAll('{target}', language) });
  return [describe(presetData.literalPreset), ...GENRE_PRESETS.map(describe), describe(presetData.customPreset)];
}

export interface ProjectLanguages {
  languageFrom?: string;
  languageTo?: string;
}

export const pairOfProject = (settings: PairSettings, languages?: ProjectLanguages): string =>
  projectPairId(settings, languages ? { from: languages.languageFrom ?? '', to: languages.languageTo ?? '' } : undefined);

export function presetsForProject(settings: PairSettings, languages?: ProjectLanguages): PresetOption[] {
  return presetsForPair(pairOfProject(settings, languages));
}

// ---------------------------------------------------------------------------
// Modifiers

export interface StyleModifier extends PresetOption {
  conflicts: string[];
}

export const STYLE_MODIFIERS: readonly StyleModifier[] = presetData.modifiers;
export const MODIFIER_LIMIT = 2;
const modifierById = new Map<string, StyleModifier>(STYLE_MODIFIERS.map((modifier) => [modifier.id, modifier]));
const MODIFIER_BODIES = presetData.modifierBodies as Readonly<Record<ModifierFamily, Readonly<Record<string, ModifierBody>>>>;

export const modifiersCatalog = (): StyleModifier[] =>
  STYLE_MODIFIERS.map((modifier) => ({ ...modifier, conflicts: [...modifier.conflicts] }));

const conflict = (a: string, b: string): boolean => modifierById.get(a)?.conflicts.includes(b) ?? false;

/** The modifier family of a pair and a target language text: the pair's
 * target first, then the text, checked Burmese, Thai, German, English. */
export function modifierFamily(pairId: string, targetText = ''): ModifierFamily {
  const byPair = PAIR_TARGETS[pairId];
  const byText = languageNameOf(targetText);
  for (const language of ['Burmese', 'Thai', 'German', 'English'] as const) {
    if (byPair === language || byText === language) return language.toLowerCase() as ModifierFamily;
  }
  return 'burmese';
}

export function modifierBody(id: string, pairId: string, targetText = ''): ModifierBody | undefined {
  if (!modifierById.has(id)) return undefined;
  return MODIFIER_BODIES[modifierFamily(pairId, targetText)]?.[id];
}

/** Known modifiers with a body for the family, in order, without repeats or
 * conflicts, at most two. */
export function selectModifiers(ids: readonly unknown[], pairId = '', targetText = ''): string[] {
  const kept: string[] = [];
  for (const id of ids) {
    if (kept.length >= MODIFIER_LIMIT) break;
    if (typeof id !== 'string' || !modifierBody(id, pairId, targetText) || kept.includes(id)) continue;
    if (kept.some((other) => conflict(other, id))) continue;
    kept.push(id);
  }
  return kept;
}

export function modifierSelectionError(ids: readonly string[]): string | null {
  const known = ids.filter((id) => modifierById.has(id));
  if (known.length > MODIFIER_LIMIT) return 'Choose up to 2 style modifiers.';
  if (known.some((a) => known.some((b) => conflict(a, b)))) {
    return 'Selected modifiers conflict; pick one register/tone axis at a time.';
  }
  return null;
}

export function isModifierBlocked(id: string, chosen: readonly string[], limit = MODIFIER_LIMIT): boolean {
  if (chosen.includes(id)) return false;
  if (chosen.length >= limit) return true;
  return chosen.some((other) => conflict(other, id));
}

// ---------------------------------------------------------------------------
// Preferences and the style note

export function mergePreferences(
  preset: PresetBody | undefined,
  modifiers: readonly ModifierBody[],
): { prosePreference?: string; dialoguePreference?: string } {
  const join = (values: (string | undefined)[]) => {
    const kept = values.map((value) => value?.trim() ?? '').filter((value) => value !== '');
    return kept.length > 0 ? kept.join('; ') : undefined;
  };
  return {
    prosePreference: join([preset?.prosePreference, ...modifiers.map((body) => body.prosePreference)]),
    dialoguePreference: join([preset?.dialoguePreference]),
  };
}

/** How the preset and modifiers relate to the Style Bible, for the prompt. */
export function styleNote(
  styleId: string | null | undefined,
  pairId: string,
  options: { styleModifierIds?: readonly unknown[]; languageTo?: string } = {},
): string | undefined {
  const languageTo = options.languageTo ?? '';
  const modifierIds = selectModifiers(options.styleModifierIds ?? [], pairId, languageTo);
  const modifiers = modifierIds.map((id) => modifierBody(id, pairId, languageTo)!);
  const preset = styleId === 'custom' ? undefined : presetBody(styleId, pairId);
  if (!preset && modifiers.length === 0) return undefined;
  const merged = mergePreferences(preset, modifiers);
  const contributions = [
    merged.prosePreference ? 'prose preference' : null,
    merged.dialoguePreference ? 'dialogue preference' : null,
    preset && preset.goldSamples.length > 0 ? 'preset gold samples' : null,
  ].filter((item): item is string => item !== null);
  const lead = 'Style Bible voice sections take precedence.';
  if (contributions.length === 0) return lead;
  const subject =
    preset && modifiers.length > 0
      ? 'This preset and selected modifiers still contribute'
      : modifiers.length > 0
        ? 'Selected modifiers still contribute'
        : 'This preset still contributes';
  return `${lead} ${subject} ${contributions.join(', ')}.`;
}

export interface StyleChoice extends PairSettings {
  style?: unknown;
  styleModifiers?: unknown;
  customStyle?: unknown;
  [key: string]: unknown;
}

export function projectStyleNote(settings: StyleChoice, styleBible: StyleBible, languages?: ProjectLanguages): string | undefined {
  if (!hasStyleVoiceContent(styleBible)) return undefined;
  const modifiers = Array.isArray(settings.styleModifiers) ? settings.styleModifiers : [];
  const languageTo = languages?.languageTo ?? (typeof settings.languageTo === 'string' ? settings.languageTo : '');
  return styleNote(typeof settings.style === 'string' ? settings.style : undefined, pairOfProject(settings, languages), {
    styleModifierIds: modifiers,
    languageTo,
  });
}

/** The same object when the choice is valid for the project's pair; else a
 * copy with the style reset to "literary" and the modifiers reselected. */
export function normalizeStyleChoice<S extends StyleChoice>(settings: S, languages?: ProjectLanguages): S {
  const pair = pairOfProject(settings, languages);
  const languageTo = languages?.languageTo ?? (typeof settings.languageTo === 'string' ? settings.languageTo : '');
  let next: S | null = null;
  if (typeof settings.style === 'string' && settings.style !== '' && !isPresetSupported(settings.style, pair)) {
    next = { ...settings, style: 'literary' };
  }
  if (Array.isArray(settings.styleModifiers)) {
    const stored = settings.styleModifiers as unknown[];
    const selected = selectModifiers(stored, pair, languageTo);
    const same = selected.length === stored.length && selected.every((id, i) => id === stored[i]);
    if (!same) {
      next = { ...(next ?? settings) };
      if (selected.length === 0) delete next.styleModifiers;
      else next.styleModifiers = selected;
    }
  }
  return next ?? settings;
}

// ---------------------------------------------------------------------------
// Rebuilding the voice sections from a preset

/** "<label>: <text>" split at the first colon; a line without a colon or
 * without text after it is a "Sample" with the whole trimmed line. */
export function goldSampleFromLine(line: string): GoldSample {
  const colon = line.indexOf(':');
  const label = colon < 0 ? '' : line.slice(0, colon).trim();
  const text = colon < 0 ? '' : line.slice(colon + 1).trim();
  if (colon < 0 || text === '') return { label: 'Sample', text: line.trim() };
  return { label, text };
}


export function applyPresetToStyleBible(
  styleBible: StyleBible,
  settings: StyleChoice,
  styleId: string,
  languages?: ProjectLanguages,
): StyleBible {
  const pair = pairOfProject(settings, languages);
  const notes = withoutPlaceholder(styleBible.freeformNotes);
  const next: StyleBible = {
    ...styleBible,
    project: withoutPlaceholder(styleBible.project),
    namesTermsHonorificsPronouns: listWithoutPlaceholders(styleBible.namesTermsHonorificsPronouns),
    doNotRules: listWithoutPlaceholders(styleBible.doNotRules),
    freeformNotes: isCustomStyleTemplate(notes) || isCustomStyleTemplate(settings.customStyle) ? '' : notes,
  };
  const body = presetBody(styleId, pair);
  const currentHasBody = presetBody(typeof settings.style === 'string' ? settings.style : undefined, pair) !== undefined;
  if (!body && styleId === 'custom' && currentHasBody) {
    return {
      ...next,
      genreReaderExperience: '',
      toneRegister: '',
      narrationRules: [],
      dialogueRules: [],
      internalMonologueRules: [],
      actionTechnicalSystemTextRules: [],
      goldSamples: [],
    };
  }
  if (!body) {
    return {
      ...next,
      genreReaderExperience: withoutPlaceholder(styleBible.genreReaderExperience),
      toneRegister: withoutPlaceholder(styleBible.toneRegister),
      narrationRules: listWithoutPlaceholders(styleBible.narrationRules),
      dialogueRules: listWithoutPlaceholders(styleBible.dialogueRules),
      internalMonologueRules: listWithoutPlaceholders(styleBible.internalMonologueRules),
      actionTechnicalSystemTextRules: listWithoutPlaceholders(styleBible.actionTechnicalSystemTextRules),
      goldSamples: (styleBible.goldSamples ?? [])
        .filter((sample) => !isPlaceholderText(sample.text))
        .map((sample) => ({ label: sample.label.trim(), text: sample.text })),
    };
  }
  const lines = (...values: (string | undefined)[]) => values.filter((value): value is string => Boolean(value?.trim())).join('\n');
  return {
    ...next,
    genreReaderExperience: lines(`Preset: ${body.styleName}.`, body.prosePreference),
    toneRegister: lines(body.prosePreference, body.dialoguePreference),
    narrationRules: [...body.narrationRules],
    dialogueRules: [...body.dialogueRules],
    internalMonologueRules: [...body.monologueRules],
    actionTechnicalSystemTextRules: [...body.systemTextRules],
    goldSamples: body.goldSamples.map(goldSampleFromLine),
  };
}
