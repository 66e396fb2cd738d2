// Style presets and style modifiers: which presets a locale pair offers,
// which stored choices stay valid for it, and the modifier selection rules.
// The preset bodies (the rules a preset writes into a Style Bible) are not
// part of this module; every pair's table holds a body for each genre preset
// and for "literal", so support is decided by id here.

import { projectPairId, type PairSettings } from '../catalogs/localePairs';

export const GENRE_PRESETS = [
  { id: 'literary', name: 'Literary / Contemporary Fiction', description: 'Nuanced, reflective prose with emotional depth and full coverage' },
  { id: 'romance', name: 'Romance', description: 'Warm, intimate tone with clear emotional arcs and dialogue-heavy beats' },
  { id: 'mystery_crime', name: 'Mystery / Crime', description: 'Tense prose, suspense, sharp dialogue, and procedural clarity' },
  { id: 'fantasy_epic', name: 'Fantasy (High / Epic)', description: 'Elevated language, invented terms, mythic tone, and worldbuilding' },
  { id: 'science_fiction', name: 'Science Fiction', description: 'Technical but accessible prose with precise terminology' },
  { id: 'horror', name: 'Horror', description: 'Dark, visceral atmosphere with sensory fear pacing' },
  { id: 'adventure_thriller', name: 'Adventure / Thriller', description: 'Fast-paced, action-driven urgency and dynamic sentences' },
  { id: 'historical', name: 'Historical Fiction', description: 'Period-flavored, formal but readable cultural context' },
  { id: 'young_adult', name: 'Young Adult (YA)', description: 'Accessible, modern, character-driven voice with lighter vocabulary' },
  { id: 'web_light_novel', name: 'Web Novel / Light Novel', description: 'Conversational, fast, trope-aware serialized pacing' },
] as const;

export type GenrePresetId = (typeof GENRE_PRESETS)[number]['id'];
export const GENRE_PRESET_IDS: readonly string[] = GENRE_PRESETS.map((preset) => preset.id);

export const LEGACY_PRESET_IDS: Readonly<Record<string, string>> = {
  natural: 'literary',
  webnovel: 'web_light_novel',
  fantasy: 'fantasy_epic',
};

export interface PresetOption {
  id: string;
  name: string;
  description: string;
}

export type TargetLanguage = 'Burmese' | 'Thai' | 'German' | 'English';

const TARGET_OF_PAIR: Readonly<Record<string, TargetLanguage>> = {
  'en-mm-literary': 'Burmese',
  'de-mm-literary': 'Burmese',
  'th-mm-literary': 'Burmese',
  'en-th-literary': 'Thai',
  'mm-th-literary': 'Thai',
  'en-de-literary': 'German',
  'mm-de-literary': 'German',
  'de-en-literary': 'English',
  'mm-en-literary': 'English',
  'th-en-literary': 'English',
};

export const targetLanguageOfPair = (pairId: string): TargetLanguage => TARGET_OF_PAIR[pairId] ?? 'Burmese';

/** The ids a pair's body table holds: the genre presets, "literal" and the legacy ids. */
const idsWithBodies = new Set<string>([...GENRE_PRESET_IDS, 'literal', ...Object.keys(LEGACY_PRESET_IDS)]);

export const resolvePresetId = (id: string): string => LEGACY_PRESET_IDS[id] ?? id;

export function isPresetSupported(id: string | null | undefined, _pairId?: string): boolean {
  if (id === 'custom') return true;
  if (!id) return false;
  return idsWithBodies.has(resolvePresetId(id)) || idsWithBodies.has(id);
}

export function isGenreSupported(id: string | null | undefined, pairId?: string): boolean {
  if (!id || id === 'custom') return true;
  return isPresetSupported(id, pairId);
}

/** "Literal", the ten genre presets, then "Custom". */
export function presetsForPair(pairId: string): PresetOption[] {
  const language = targetLanguageOfPair(pairId);
  return [
    { id: 'literal', name: 'Literal', description: `Close, complete, restrained ${language} translation` },
    ...GENRE_PRESETS.map((preset) => ({ ...preset })),
    { id: 'custom', name: 'Custom', description: 'Define your own style in the Style Bible and custom instructions' },
  ];
}

export interface ProjectLanguages {
  languageFrom?: string;
  languageTo?: string;
}

const pairOfProject = (settings: PairSettings, languages?: ProjectLanguages): string =>
  projectPairId(settings, languages ? { from: languages.languageFrom ?? '', to: languages.languageTo ?? '' } : undefined);

export function presetsForProject(settings: PairSettings, languages?: ProjectLanguages): PresetOption[] {
  return presetsForPair(pairOfProject(settings, languages));
}

// ---------------------------------------------------------------------------
// Modifiers

export const STYLE_MODIFIERS = [
  { id: 'formal_elevated', name: 'Formal / Elevated', description: 'More literary register and measured phrasing', conflicts: ['casual_colloquial'] },
  { id: 'casual_colloquial', name: 'Casual / Colloquial', description: 'More modern speech and lighter phrasing', conflicts: ['formal_elevated'] },
  { id: 'dark_gritty', name: 'Dark / Gritty', description: 'Harsher tone, heavier atmosphere, more intense stakes', conflicts: ['light_playful'] },
  { id: 'light_playful', name: 'Lighthearted / Playful', description: 'Warmer, humorous, less severe delivery', conflicts: ['dark_gritty'] },
  { id: 'poetic_lyrical', name: 'Poetic / Lyrical', description: 'More rhythm, metaphor, and sensory imagery', conflicts: [] },
  { id: 'technical_precise', name: 'Technical / Precise', description: 'More exact terminology with less embellishment', conflicts: [] },
] as const;

export const MODIFIER_LIMIT = 2;
const modifierById = new Map<string, (typeof STYLE_MODIFIERS)[number]>(STYLE_MODIFIERS.map((m) => [m.id, m]));

export const modifiersCatalog = () =>
  STYLE_MODIFIERS.map((modifier) => ({ ...modifier, conflicts: [...modifier.conflicts] }));

const conflict = (a: string, b: string): boolean =>
  (modifierById.get(a)?.conflicts as readonly string[] | undefined)?.includes(b) ?? false;

/** Known modifiers in order, without repeats or conflicts, at most two.
 * Every target family has a body for each of the six modifiers. */
export function selectModifiers(ids: readonly unknown[]): string[] {
  const kept: string[] = [];
  for (const id of ids) {
    if (kept.length >= MODIFIER_LIMIT) break;
    if (typeof id !== 'string' || !modifierById.has(id) || kept.includes(id)) continue;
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

export interface StyleChoice extends PairSettings {
  style?: unknown;
  styleModifiers?: unknown;
  [key: string]: unknown;
}

/** The same object when the choice is valid for the project's pair; else a
 * copy with the style reset to "literary" and the modifiers reselected. */
export function normalizeStyleChoice<S extends StyleChoice>(settings: S, languages?: ProjectLanguages): S {
  const pair = pairOfProject(settings, languages);
  let next: S | null = null;
  if (typeof settings.style === 'string' && settings.style !== '' && !isPresetSupported(settings.style, pair)) {
    next = { ...settings, style: 'literary' };
  }
  if (Array.isArray(settings.styleModifiers)) {
    const stored = settings.styleModifiers as unknown[];
    const selected = selectModifiers(stored);
    const same = selected.length === stored.length && selected.every((id, i) => id === stored[i]);
    if (!same) {
      next = { ...(next ?? settings) };
      if (selected.length === 0) delete next.styleModifiers;
      else next.styleModifiers = selected;
    }
  }
  return next ?? settings;
}
