// The Style Bible and World Bible scaffolds, the rules that recognise and
// remove template placeholder text (which must never reach a prompt), and the
// repair of empty bibles when a project opens. Pure, except that
// repairEmptyBibles calls the writer it is given. The two scaffolds are the
// back end's embedded templates, so a project made by either side starts alike.

import styleBibleTemplate from '../../../src/project_read_tools/data/style_bible_template.json';
import worldBibleTemplate from '../../../src/project_read_tools/data/world_bible_template.json';
import promptTemplates from '../../../src/project_read_tools/data/prompt_templates.json';
import { languageLabel } from '../catalogs/localePairs';
import { isCustomStyleTemplate } from './customStyleTemplate';

export interface GoldSample {
  label: string;
  text: string;
}

export interface StyleBible {
  project: string;
  genreReaderExperience: string;
  toneRegister: string;
  freeformNotes: string;
  importedLegacyCustomStyle: string;
  narrationRules: string[];
  dialogueRules: string[];
  internalMonologueRules: string[];
  actionTechnicalSystemTextRules: string[];
  namesTermsHonorificsPronouns: string[];
  doNotRules: string[];
  goldSamples?: GoldSample[];
  [key: string]: unknown;
}

export interface WorldBibleDocument {
  promptMemory?: string;
  entries?: unknown[];
  changeRecords?: unknown[];
  [key: string]: unknown;
}

const SCALAR_FIELDS = ['project', 'genreReaderExperience', 'toneRegister', 'freeformNotes', 'importedLegacyCustomStyle'] as const;
const VOICE_LISTS = [
  'narrationRules',
  'dialogueRules',
  'internalMonologueRules',
  'actionTechnicalSystemTextRules',
  'namesTermsHonorificsPronouns',
] as const;
const ALL_LISTS = [...VOICE_LISTS, 'doNotRules'] as const;

export const DEFAULT_DO_NOT_RULES: readonly string[] = styleBibleTemplate.doNotRules;

export interface BibleLanguages {
  languageFrom?: string;
  languageTo?: string;
}

/** The default rules naming a project's languages; the stored wording when
 * either is unknown. The back end names them the same way in prompts. */
export function defaultDoNotRules(languages: BibleLanguages = {}): string[] {
  const source = languageLabel(languages.languageFrom ?? '');
  const target = languageLabel(languages.languageTo ?? '');
  const echo = promptTemplates.echoRule;
  if (!source || !target) return [...DEFAULT_DO_NOT_RULES];
  return DEFAULT_DO_NOT_RULES.map((rule) =>
    rule === echo.stored ? echo.named.replace('{source}', source).replace('{target}', target) : rule,
  );
}

export function styleBibleScaffold(projectName?: string, languages?: BibleLanguages): StyleBible {
  return {
    ...readStyleBible(styleBibleTemplate),
    project: projectName?.trim() ?? '',
    doNotRules: defaultDoNotRules(languages),
  };
}

/** The default workspace text: the World Bible prompt memory a new project starts from. */
export const DEFAULT_WORLD_WORKSPACE_TEXT: string = worldBibleTemplate.promptMemory;

export function worldBibleScaffold(): WorldBibleDocument {
  return { promptMemory: DEFAULT_WORLD_WORKSPACE_TEXT, entries: [], changeRecords: [] };
}

export function outlineScaffold() {
  return { arcs: [] as unknown[], chapters: [] as unknown[], timelineNotes: [] as unknown[] };
}

// ---------------------------------------------------------------------------
// Placeholder text

const PLACEHOLDER_PHRASES: readonly string[] = promptTemplates.placeholderPhrases;

export function isPlaceholderText(text: unknown): boolean {
  if (typeof text !== 'string') return true;
  const value = text.trim();
  if (!value) return true;
  const lower = value.toLowerCase();
  if (lower.includes(promptTemplates.placeholderMarker)) return true;
  if (/<[^<>\n]*>/.test(value)) return true;
  return PLACEHOLDER_PHRASES.some((phrase) => lower.includes(phrase));
}

export const withoutPlaceholder = (text: unknown): string =>
  isPlaceholderText(text) ? '' : (text as string).trim();

export const listWithoutPlaceholders = (list: unknown): string[] =>
  (Array.isArray(list) ? list : []).filter((item) => !isPlaceholderText(item)).map((item) => (item as string).trim());

/** The placeholders shown in the Style Bible editor's empty fields. */
export const STYLE_BIBLE_EDITOR_HINTS = {
  project: 'Novel or series title',
  genreReaderExperience: 'Genre, audience, and pacing for this book',
  toneRegister: 'Overall tone and register (warm, sharp, dignified, tense)',
  narrationRules: 'One narration rule per line',
  dialogueRules: 'One dialogue rule per line',
  internalMonologueRules: 'One interior-voice rule per line',
  actionTechnicalSystemTextRules: 'One action or system-text rule per line',
  namesTermsHonorificsPronouns: 'One naming or pronoun rule per line',
  doNotRules: 'One constraint per line',
  freeformNotes: 'Project-specific voice habits and recurring phrases',
  goldSampleText: 'Short Burmese reference line in your target voice',
} as const;

/** An editor field: blank when it holds only template text. */
export const editorFieldText = (text: unknown): string => withoutPlaceholder(text);

/** An editor list: its real entries, or one empty line to type into. */
export function editorListLines(list: unknown): string[] {
  const kept = listWithoutPlaceholders(list);
  return kept.length > 0 ? kept : [''];
}

/** Every voice field, list entry and gold sample text is template text. */
export function isStyleBibleAllPlaceholder(bible: StyleBible): boolean {
  return (
    (['project', 'genreReaderExperience', 'toneRegister', 'freeformNotes'] as const).every((field) => isPlaceholderText(bible[field])) &&
    ALL_LISTS.every((field) => listOf(bible[field]).every((item) => isPlaceholderText(item))) &&
    samplesOf(bible.goldSamples).every((sample) => isPlaceholderText(sample.text))
  );
}

/** The free-form notes a prompt may carry: none while they, or the settings'
 * custom style, are still the untouched custom-style template. */
export function freeformNotesForPrompt(bible: StyleBible, settings: { customStyle?: unknown }): string {
  if (isCustomStyleTemplate(bible.freeformNotes) || isCustomStyleTemplate(settings.customStyle)) return '';
  return withoutPlaceholder(bible.freeformNotes);
}

const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');
const listOf = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
const samplesOf = (value: unknown): GoldSample[] =>
  Array.isArray(value)
    ? value
        .filter((item): item is Record<string, unknown> => typeof item === 'object' && item !== null)
        .map((item) => ({ label: textOf(item.label), text: textOf(item.text) }))
    : [];

/** A stored Style Bible read into the page's record: missing texts blank and
 * missing lists empty, so repairEmptyBibles sees what the file really holds. */
export function readStyleBible(value: unknown): StyleBible {
  const stored = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  const result = { ...stored } as StyleBible;
  for (const field of SCALAR_FIELDS) result[field] = textOf(stored[field]);
  for (const field of ALL_LISTS) result[field] = listOf(stored[field]);
  result.goldSamples = samplesOf(stored.goldSamples);
  return result;
}

/** A stored World Bible with its prompt memory and lists defaulted. */
export function readWorldBible(value: unknown): WorldBibleDocument {
  const stored = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  return {
    ...stored,
    promptMemory: textOf(stored.promptMemory),
    entries: Array.isArray(stored.entries) ? stored.entries : [],
    changeRecords: Array.isArray(stored.changeRecords) ? stored.changeRecords : [],
  };
}

export function normalizeStyleBible(bible: StyleBible): { styleBible: StyleBible; changed: boolean } {
  let changed = false;
  const next: StyleBible = { ...bible };
  for (const field of ['project', 'genreReaderExperience', 'toneRegister', 'freeformNotes'] as const) {
    if (isPlaceholderText(bible[field]) && textOf(bible[field]).trim() !== '') {
      next[field] = '';
      changed = true;
    }
  }
  for (const field of VOICE_LISTS) {
    const kept = listOf(bible[field]).filter((item) => !isPlaceholderText(item));
    if (kept.length !== listOf(bible[field]).length) {
      next[field] = kept;
      changed = true;
    }
  }
  const samples = samplesOf(bible.goldSamples);
  const cleaned = samples
    .map((sample) => ({ label: sample.label, text: isPlaceholderText(sample.text) ? '' : sample.text }))
    .filter((sample) => sample.label.trim() !== '' || sample.text.trim() !== '');
  if (cleaned.length !== samples.length || cleaned.some((sample, i) => sample.text !== samples[i]?.text)) {
    next.goldSamples = cleaned;
    changed = true;
  }
  return { styleBible: next, changed };
}

export function normalizeWorldPromptMemory(bible: WorldBibleDocument): { worldBible: WorldBibleDocument; changed: boolean } {
  const memory = textOf(bible.promptMemory);
  if (!memory.trim()) return { worldBible: bible, changed: false };
  const cleaned = memory
    .split('\n')
    .filter((line) => {
      const trimmed = line.trim();
      return !trimmed.startsWith('[Edit]') && !trimmed.startsWith('- [Edit]');
    })
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  return cleaned === memory ? { worldBible: bible, changed: false } : { worldBible: { ...bible, promptMemory: cleaned }, changed: true };
}

export function isStyleBibleEmpty(bible: StyleBible): boolean {
  return (
    SCALAR_FIELDS.every((field) => textOf(bible[field]).trim() === '') &&
    ALL_LISTS.every((field) => listOf(bible[field]).length === 0) &&
    samplesOf(bible.goldSamples).every((sample) => sample.label.trim() === '' && sample.text.trim() === '')
  );
}

export function isWorldBibleEmpty(bible: WorldBibleDocument): boolean {
  return textOf(bible.promptMemory).trim() === '' && (bible.entries ?? []).length === 0;
}

export function hasStyleVoiceContent(bible: StyleBible): boolean {
  return (
    !isPlaceholderText(bible.toneRegister) ||
    !isPlaceholderText(bible.genreReaderExperience) ||
    [...listOf(bible.narrationRules), ...listOf(bible.dialogueRules), ...listOf(bible.internalMonologueRules)].some(
      (rule) => !isPlaceholderText(rule),
    ) ||
    samplesOf(bible.goldSamples).some((sample) => !isPlaceholderText(sample.text))
  );
}

export type ProjectFileWriter = (relativePath: string, content: string) => Promise<void>;

export interface BibleRepair {
  styleBible: StyleBible;
  worldBible: WorldBibleDocument;
  styleRepopulated: boolean;
  worldRepopulated: boolean;
  wroteStyleBible: boolean;
  wroteWorldBible: boolean;
}

/** Fills the empty fields of both bibles from their scaffolds; with `persist`
 * and a writer, a changed bible is written back indented by two blanks. */
export async function repairEmptyBibles(
  styleBible: StyleBible,
  worldBible: WorldBibleDocument,
  options: { projectName?: string; projectType?: string; languages?: BibleLanguages; persist?: boolean; writeFile?: ProjectFileWriter } = {},
): Promise<BibleRepair> {
  const scaffold = styleBibleScaffold(options.projectName, options.languages);
  const style: StyleBible = { ...styleBible };
  let styleChanged = false;
  for (const field of SCALAR_FIELDS) {
    if (textOf(style[field]).trim() === '' && scaffold[field].trim() !== '') {
      style[field] = scaffold[field];
      styleChanged = true;
    }
  }
  for (const field of ALL_LISTS) {
    if (listOf(style[field]).length === 0 && scaffold[field].length > 0) {
      style[field] = [...scaffold[field]];
      styleChanged = true;
    }
  }
  const samples = samplesOf(style.goldSamples);
  const scaffoldSamples = scaffold.goldSamples ?? [];
  if (samples.every((sample) => !sample.label.trim() && !sample.text.trim()) && scaffoldSamples.length > 0) {
    style.goldSamples = [...scaffoldSamples];
    styleChanged = true;
  }
  let world = worldBible;
  let worldChanged = false;
  const worldScaffold = worldBibleScaffold();
  if (isWorldBibleEmpty(worldBible) && textOf(worldScaffold.promptMemory).trim() !== '') {
    world = { ...worldBible, promptMemory: worldScaffold.promptMemory };
    worldChanged = true;
  }
  let wroteStyleBible = false;
  let wroteWorldBible = false;
  if (options.persist && options.writeFile) {
    if (styleChanged) {
      await options.writeFile('style-bible.json', JSON.stringify(style, null, 2));
      wroteStyleBible = true;
    }
    if (worldChanged) {
      await options.writeFile('world-bible.json', JSON.stringify(world, null, 2));
      wroteWorldBible = true;
    }
  }
  return {
    styleBible: style,
    worldBible: world,
    styleRepopulated: isStyleBibleEmpty(styleBible) && styleChanged,
    worldRepopulated: isWorldBibleEmpty(worldBible) && worldChanged,
    wroteStyleBible,
    wroteWorldBible,
  };
}
