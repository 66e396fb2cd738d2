// "Context used": what a finished production run drew on — the method
// profile, the style, the World Bible terms it matched and the prior-chapter
// memory — with the warnings the user should read before accepting the
// proposal into canon, and the page action that fixes each gap. Pure.

import { pairEntry, projectPairId } from '../catalogs/localePairs';
import { hasStyleVoiceContent, type StyleBible } from '../bibles/bibleTemplates';
import { presetsForProject, projectStyleNote, type StyleChoice } from '../bibles/stylePresets';
import { blockedAndWarnings } from '../production/harnessOutcome';
import { messageTableFor } from '../production/harnessMessageTables';
import type { WorkbenchMode } from '../pageState/appPreferences';

export type ContextUsedAction = 'open_style' | 'open_world' | 'open_memory' | 'open_integrity' | 'open_runs';
export type ContextUsedTone = 'ok' | 'warning' | 'missing';

export interface ContextUsedIndicator {
  id: 'profile' | 'style' | 'world' | 'memory';
  label: string;
  value: string;
  tone: ContextUsedTone;
  action?: ContextUsedAction;
}

export interface ContextUsedSummary {
  headline: 'Context used';
  detailLine: string;
  indicators: ContextUsedIndicator[];
  warnings: string[];
  runId?: string;
  showRunPlanLink: boolean;
}

/** The members of a production result this summary reads. */
export interface ContextUsedRun {
  ok: boolean;
  runId?: string;
  debug?: unknown;
  guardrailNote?: string;
  harnessBlocked?: boolean;
  memoryStatusMessages?: readonly string[];
  capturedPriorChapterIds?: readonly string[];
}

export interface ContextUsedInput {
  result: ContextUsedRun;
  task: 'translate' | 'revise';
  settings: StyleChoice;
  styleBible: StyleBible;
  languageFrom: string;
  languageTo: string;
  /** 1-based position of the chapter. */
  chapterNumber: number;
  pendingWorldProposalCount?: number;
  workbenchMode?: WorkbenchMode;
}

type Json = Record<string, unknown>;
const record = (value: unknown): Json => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : {});
const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const strings = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);

const WORLD_SECTIONS = ['worldBible', 'worldMemory', 'characters', 'glossary'];
const MEMORY_SECTIONS = ['summaries', 'recentChapters', 'memories'];

function profileIndicator(debug: Json, settings: StyleChoice, languageFrom: string, languageTo: string): ContextUsedIndicator {
  const contract = record(debug.runContract);
  const harnessProfile = text(contract.harnessProfileId);
  let value: string;
  if (harnessProfile) {
    const pair = record(contract.localePair);
    const entry = pairEntry(text(contract.localePairId));
    const source = text(pair.source) || entry?.sourceLabel || languageFrom;
    const target = text(pair.target) || entry?.targetLabel || languageTo;
    // A pair's own profile is its id with a version suffix; anything else is the generic one.
    const specialized = pairEntry(harnessProfile.replace(/:v\d+$/, '')) !== undefined;
    value = `${source} → ${target} · ${harnessProfile} (${specialized ? 'specialized' : 'generic'})`;
  } else {
    const entry = pairEntry(projectPairId(settings, { from: languageFrom, to: languageTo }));
    value = entry ? entry.label : `${languageFrom} → ${languageTo} (generic literary profile)`;
  }
  return { id: 'profile', label: 'Profile', value, tone: 'ok' };
}

function styleIndicator(settings: StyleChoice, styleBible: StyleBible, languageFrom: string, languageTo: string): { indicator: ContextUsedIndicator; advisory?: string } {
  const languages = { languageFrom, languageTo };
  const styleId = text(settings.style);
  const preset = styleId ? presetsForProject(settings, languages).find((option) => option.id === styleId) : undefined;
  const name = preset?.name ?? (text(settings.customStyle) ? 'Custom style' : styleId || 'Natural');
  const advisory = projectStyleNote(settings, styleBible, languages);
  // The scaffold's own lines (project name, default do-not rules) are not the user's voice.
  const value = hasStyleVoiceContent(styleBible) ? `${name} · Style Bible` : name;
  return {
    indicator: advisory ? { id: 'style', label: 'Style', value, tone: 'warning', action: 'open_style' } : { id: 'style', label: 'Style', value, tone: 'ok' },
    ...(advisory ? { advisory } : {}),
  };
}

function worldIndicator(debug: Json, pending: number): ContextUsedIndicator {
  const promptDebug = record(record(debug.prompt).debug);
  const entryIds = strings(debug.compiledWorldEntryIds);
  const matched = entryIds.length > 0 ? entryIds.length : count(promptDebug.glossaryTermsIncluded) + count(promptDebug.charactersIncluded);
  const sections = Array.isArray(promptDebug.sectionsUsed) ? strings(promptDebug.sectionsUsed) : null;
  const used = entryIds.length > 0 || sections === null || sections.some((name) => WORLD_SECTIONS.includes(name));
  if (pending > 0) return { id: 'world', label: 'World', value: `${plural(matched, 'term')} · ${plural(pending, 'proposal')} pending`, tone: 'warning', action: 'open_world' };
  if (!used || matched === 0) return { id: 'world', label: 'World', value: 'No world terms matched', tone: 'missing', action: 'open_world' };
  return { id: 'world', label: 'World', value: `${matched} ${matched === 1 ? 'term' : 'terms'} matched`, tone: 'ok' };
}

function memoryIndicator(input: ContextUsedInput, debug: Json): ContextUsedIndicator {
  const base = { id: 'memory', label: 'Memory' } as const;
  if (input.task === 'revise') return { ...base, value: 'Revision pass — prior-chapter memory not used', tone: 'ok' };
  if (input.chapterNumber === 1) return { ...base, value: 'First chapter — no prior memory needed', tone: 'ok' };
  const captured = (input.result.capturedPriorChapterIds ?? []).length;
  const sections = strings(record(record(debug.prompt).debug).sectionsUsed);
  if (captured > 0) return { ...base, value: `${plural(captured, 'prior chapter')} included`, tone: 'ok' };
  if (sections.some((name) => MEMORY_SECTIONS.includes(name))) return { ...base, value: 'Prior chapter memory included', tone: 'ok' };
  return { ...base, value: 'No prior chapter memory included', tone: 'missing', action: 'open_memory' };
}

/** The summary of a finished run; none when the run failed or left no debug record. */
export function buildContextUsedSummary(input: ContextUsedInput): ContextUsedSummary | null {
  const { result } = input;
  if (!result.ok || result.debug === undefined || result.debug === null) return null;
  const debug = record(result.debug);
  const pairId = projectPairId(input.settings, { from: input.languageFrom, to: input.languageTo });
  const style = styleIndicator(input.settings, input.styleBible, input.languageFrom, input.languageTo);
  const indicators = [
    profileIndicator(debug, input.settings, input.languageFrom, input.languageTo),
    style.indicator,
    worldIndicator(debug, count(input.pendingWorldProposalCount)),
    memoryIndicator(input, debug),
  ];
  const table = messageTableFor(pairId);
  const compileWarnings = strings(debug.compileWarnings).filter((warning) => warning.trim() !== '');
  const warnings = compileWarnings.map((warning) => table[warning] ?? warning);
  const compileCodes = new Set(compileWarnings);
  const checkWarnings = blockedAndWarnings(debug).warnings.filter((issue) => !compileCodes.has(issue.code)).length;
  if (checkWarnings > 0) warnings.push(`${plural(checkWarnings, 'translation check warning')} — review in Diagnostics.`);
  if (result.harnessBlocked || text(result.guardrailNote)) warnings.push('Blocking or warning checks affected this run — compare before accepting into canon.');
  warnings.push(...(result.memoryStatusMessages ?? []).filter((message) => message.trim() !== ''));
  if (style.advisory) warnings.push(style.advisory);
  const runId = text(result.runId);
  return {
    headline: 'Context used',
    detailLine: indicators.map((indicator) => indicator.value).join(' · '),
    indicators,
    warnings,
    ...(runId ? { runId } : {}),
    showRunPlanLink: input.workbenchMode === 'master' && runId !== '',
  };
}

export interface ContextUsedHandlers {
  openStyle?(): void;
  openWorld?(): void;
  openMemory?(): void;
  openIntegrity?(): void;
  openRuns?(runId?: string): void;
}

/** Sends an indicator's action to the page; an action the page does not offer does nothing. */
export function handleContextUsedAction(action: ContextUsedAction, handlers: ContextUsedHandlers, runId?: string): void {
  switch (action) {
    case 'open_style':
      return handlers.openStyle?.();
    case 'open_world':
      return handlers.openWorld?.();
    case 'open_memory':
      return handlers.openMemory?.();
    case 'open_integrity':
      return handlers.openIntegrity?.();
    case 'open_runs':
      return handlers.openRuns?.(runId);
  }
}
