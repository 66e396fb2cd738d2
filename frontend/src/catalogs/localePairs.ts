// Languages and locale pairs: the built-in pair catalog (the data file the
// back end serves `list_locale_pair_catalog` from), how a project's pair is
// derived from its languages, and the language codes. Every rule is total.

import pairRows from '../../../src/provider/client/data/locale_pairs.json';

export interface LocalePairEntry {
  id: string;
  label: string;
  sourceLabel: string;
  targetLabel: string;
  sourceCode: string;
  targetCode: string;
  badge: 'supported' | 'experimental';
  harnessProfileId: string;
  description: string;
}

export const BUILTIN_LOCALE_PAIRS: readonly LocalePairEntry[] = pairRows as LocalePairEntry[];

export interface Language {
  code: string;
  name: string;
  label: string;
}

export const LANGUAGES: readonly Language[] = [
  { code: 'en', name: 'English', label: 'English' },
  { code: 'de', name: 'German', label: 'German' },
  { code: 'mm', name: 'Burmese', label: 'Burmese' },
  { code: 'th', name: 'Thai', label: 'Thai' },
];

export type LanguageName = 'English' | 'Burmese' | 'Thai' | 'German';

/** The catalog language a code or a language name stands for. */
export function languageNameOf(text: string): LanguageName | undefined {
  const t = text.trim().toLowerCase();
  if (t === 'en' || t.includes('english')) return 'English';
  if (t === 'my' || t === 'mm' || t.includes('burmese') || t.includes('myanmar')) return 'Burmese';
  if (t === 'th' || t.includes('thai')) return 'Thai';
  if (t === 'de' || t.includes('german') || t.includes('deutsch')) return 'German';
  return undefined;
}

const PAIR_BY_LANGUAGES: Readonly<Record<string, string>> = {
  'English>Burmese': 'en-mm-literary',
  'English>Thai': 'en-th-literary',
  'English>German': 'en-de-literary',
  'Burmese>English': 'mm-en-literary',
  'Burmese>Thai': 'mm-th-literary',
  'Thai>English': 'th-en-literary',
  'Thai>Burmese': 'th-mm-literary',
  'German>English': 'de-en-literary',
  'German>Burmese': 'de-mm-literary',
  'Burmese>German': 'mm-de-literary',
};

export function normalizePairId(id: string): string {
  return id === 'en-my-literary' ? 'en-mm-literary' : id;
}

export function pairFromLanguages(from: string, to: string): string | undefined {
  const source = languageNameOf(from.trim() === '' ? 'English' : from);
  const target = languageNameOf(to.trim() === '' ? 'Burmese' : to);
  if (!source || !target) return undefined;
  return PAIR_BY_LANGUAGES[`${source}>${target}`];
}

const slug = (text: string) => text.toLowerCase().replace(/\s+/g, '-');

export function pairOrGeneric(from: string, to: string): string {
  return pairFromLanguages(from, to) ?? `generic-literary:${slug(from)}:${slug(to)}`;
}

export function knownPairId(id: string): string {
  const normalized = normalizePairId(id);
  return BUILTIN_LOCALE_PAIRS.some((pair) => pair.id === normalized) ? normalized : 'default';
}

export function knownPairFromLanguages(from: string, to: string): string {
  return knownPairId(pairOrGeneric(from, to));
}

export interface PairSettings {
  localePairId?: unknown;
  languageFrom?: unknown;
  languageTo?: unknown;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function projectPairId(settings: PairSettings, languages?: { from?: string; to?: string }): string {
  const stored = text(settings.localePairId).trim();
  if (stored !== '') return normalizePairId(stored);
  if (languages && (languages.from || languages.to)) return knownPairFromLanguages(languages.from ?? '', languages.to ?? '');
  return knownPairFromLanguages(text(settings.languageFrom) || 'English', text(settings.languageTo) || 'Burmese');
}

export function pairEntry(id: string, pairs: readonly LocalePairEntry[] = BUILTIN_LOCALE_PAIRS): LocalePairEntry | undefined {
  const normalized = normalizePairId(id);
  return pairs.find((pair) => pair.id === normalized);
}

export function languageCodeOf(value: string): string {
  const code = value.trim().toLowerCase();
  return code === 'my' ? 'mm' : code;
}

const HTML_LANG: Readonly<Record<LanguageName, string>> = { English: 'en', Burmese: 'my', Thai: 'th', German: 'de' };

/** The `lang` attribute for text in a project language ("mm" is written "my" there), if the catalog knows it. */
export function htmlLangOf(value: string): string | undefined {
  const name = languageNameOf(value);
  return name ? HTML_LANG[name] : undefined;
}

export const isLanguageCode = (value: string) => /^[a-z]{2,3}$/i.test(value.trim());

export function languageLabel(value: string): string {
  const code = languageCodeOf(value);
  return LANGUAGES.find((language) => language.code === code)?.label ?? value.trim();
}

export function normalizeTargetLanguage(value: string): string {
  if (value.trim() === '' || value.trim().toLowerCase() === 'target language') return value;
  return isLanguageCode(value) ? languageCodeOf(value) : value;
}

export function normalizeProjectLanguages<P extends { language_from?: string; language_to?: string }>(project: P): { project: P; changed: boolean } {
  const next = { ...project };
  let changed = false;
  for (const key of ['language_from', 'language_to'] as const) {
    const value = project[key];
    if (typeof value === 'string' && isLanguageCode(value)) {
      const code = languageCodeOf(value);
      if (code !== value) {
        next[key] = code as P[typeof key];
        changed = true;
      }
    }
  }
  return { project: next, changed };
}

export function languagePairLabel(from: string, to: string): string {
  const side = (value: string) => (isLanguageCode(value) ? languageCodeOf(value) : languageLabel(value));
  return `${side(from)} → ${side(to)}`;
}

export const PROFILE_FALLBACK_TITLE = 'Profile fallback';
export const PROFILE_FALLBACK_TEXT = 'Using generic literary profile for this locale pair.';
