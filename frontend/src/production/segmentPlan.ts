// Before a chapter is translated: how many tokens its source likely takes,
// whether it holds more than one chapter, and whether it fits the provider's
// context window in one pass. A source that does not fit is cut into
// segments along paragraph boundaries, each carrying the paragraph before it
// as overlap; more than ten segments are refused. Pure.

import { contextWindowOf, type ProviderSettings } from '../providers/providerSettings';

export const ONE_SHOT_SOURCE_TOKENS = 12000;
export const SEGMENT_BUDGET_SHARE = 0.35;
export const MIN_SEGMENT_BUDGET = 256;
export const MAX_SEGMENTS = 10;
export const SEGMENT_POLICY_REVISION = 'sc-001-p1-3';

export interface Segment {
  index: number;
  sourceStart: number;
  sourceEnd: number;
  sourceText: string;
  overlapParagraph?: string;
  estimatedInputTokens: number;
}

export interface SegmentPlan {
  segmentCount: number;
  segments: Segment[];
  policyRevision: string;
  sourceParagraphCount: number;
}

export type PlanOutcome =
  | { ok: true; plan: SegmentPlan }
  | { ok: false; reason: 'empty_source' | 'segment_budget_exceeded'; message: string; attemptedSegments?: number };

export interface TranslatePreflight {
  translateBlocked: boolean;
  blockMessage?: string;
  warningMessage?: string;
  segmentPlan?: SegmentPlan;
}

export function estimateTokens(text: string): number {
  const trimmed = text.trim();
  if (!trimmed) return 0;
  let wide = 0;
  for (let index = 0; index < trimmed.length; index += 1) if (trimmed.charCodeAt(index) > 127) wide += 1;
  const perToken = wide / trimmed.length > 0.15 ? 2.2 : 4;
  return Math.max(1, Math.ceil(trimmed.length / perToken));
}

export function sourceSizeCheck(text: string): { blocked: boolean; estimatedSourceTokens: number } {
  const estimatedSourceTokens = estimateTokens(text);
  return { blocked: estimatedSourceTokens > ONE_SHOT_SOURCE_TOKENS, estimatedSourceTokens };
}

const CHAPTER_HEADING =
  /^\s*(?:#{1,6}\s+)?(?:\*{1,2}|_{1,2})?(?:(?:chapter|episode)\s+\S+.*|第.+[章节].*|အခန်း\s*\S+.*?)(?:\*{1,2}|_{1,2})?\s*$/i;

const grouped = (n: number): string => n.toLocaleString('en-US');

export function sourcePreflight(text: string) {
  const chapterHeadingCount = text.split(/\r?\n/).filter((line) => CHAPTER_HEADING.test(line)).length;
  const size = sourceSizeCheck(text);
  const reasons: string[] = [];
  const sentences: string[] = [];
  if (chapterHeadingCount > 1) {
    reasons.push('multiple_chapters');
    sentences.push(`Source contains ${chapterHeadingCount} chapter headings; keep only one chapter in this chapter`);
  }
  if (size.blocked) {
    reasons.push('source_too_large');
    sentences.push(`Source is approximately ${grouped(size.estimatedSourceTokens)} tokens; the chapter limit is ${grouped(ONE_SHOT_SOURCE_TOKENS)}`);
  }
  return {
    blocked: reasons.length > 0,
    reasons,
    estimatedSourceTokens: size.estimatedSourceTokens,
    chapterHeadingCount,
    message: reasons.length > 0 ? `Blocked. ${sentences.join('. ')}.` : '',
  };
}

export function segmentBudget(window?: number | null): number {
  if (!window || !Number.isFinite(window) || window <= 0) return ONE_SHOT_SOURCE_TOKENS;
  return Math.max(MIN_SEGMENT_BUDGET, Math.floor(window * SEGMENT_BUDGET_SHARE));
}

const splitParagraphs = (text: string): string[] =>
  text
    .split(/(?:\r?\n){2,}/)
    .map((item) => item.trim())
    .filter((item) => item !== '');

export function planSegments(source: string, probedWindow?: number | null): PlanOutcome {
  const trimmed = source.trim();
  if (!trimmed) return { ok: false, reason: 'empty_source', message: 'Chapter source is empty.' };
  const budget = segmentBudget(probedWindow);
  const paragraphs = splitParagraphs(trimmed);
  const single = (): PlanOutcome => ({
    ok: true,
    plan: {
      segmentCount: 1,
      segments: [{ index: 1, sourceStart: 0, sourceEnd: trimmed.length, sourceText: trimmed, estimatedInputTokens: estimateTokens(trimmed) }],
      policyRevision: SEGMENT_POLICY_REVISION,
      sourceParagraphCount: Math.max(1, paragraphs.length),
    },
  });
  if (estimateTokens(trimmed) <= budget || paragraphs.length === 0) return single();
  const groups: Array<{ first: number; items: string[] }> = [];
  let current: { first: number; items: string[]; tokens: number } | null = null;
  paragraphs.forEach((paragraph, index) => {
    const tokens = estimateTokens(paragraph);
    if (current && current.tokens + tokens <= budget) {
      current.items.push(paragraph);
      current.tokens += tokens;
      return;
    }
    current = { first: index, items: [paragraph], tokens };
    groups.push(current);
  });
  if (groups.length > MAX_SEGMENTS) {
    return {
      ok: false,
      reason: 'segment_budget_exceeded',
      message: 'Chapter needs more than 10 segments for the probed context window. Split the chapter or use a larger model context.',
      attemptedSegments: MAX_SEGMENTS + 1,
    };
  }
  const segments: Segment[] = [];
  let previousEnd = 0;
  for (const group of groups) {
    const sourceText = group.items.join('\n\n');
    const found = trimmed.indexOf(group.items[0] as string, previousEnd);
    const sourceStart = found >= 0 ? found : previousEnd;
    const segment: Segment = {
      index: segments.length + 1,
      sourceStart,
      sourceEnd: sourceStart + sourceText.length,
      sourceText,
      estimatedInputTokens: estimateTokens(sourceText),
    };
    if (group.first > 0) segment.overlapParagraph = (paragraphs[group.first - 1] as string).trim();
    segments.push(segment);
    previousEnd = segment.sourceEnd;
  }
  return { ok: true, plan: { segmentCount: segments.length, segments, policyRevision: SEGMENT_POLICY_REVISION, sourceParagraphCount: paragraphs.length } };
}

const positiveWhole = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : undefined;

/**
 * The window the page plans a chapter's segments by: the provider's (the
 * local server's probed window, the cloud model's known one), else a window
 * the project's settings already hold as `probedContextWindowTokens`.
 */
export function planWindowOf(settings: ProviderSettings | Record<string, unknown> | null | undefined): number | undefined {
  if (!settings) return undefined;
  return contextWindowOf(settings as ProviderSettings) ?? positiveWhole((settings as Record<string, unknown>)['probedContextWindowTokens']);
}

/**
 * The settings a production or summary request carries: with the window the
 * page plans its segments by (`planWindowOf`) as `probedContextWindowTokens`,
 * the one field the back end plans its segments and fits its answers by, so
 * it runs the segments the page announced. Without a known window the field
 * is left out.
 */
export function withPlanWindow<S extends Record<string, unknown>>(settings: S): S {
  const { probedContextWindowTokens: _stale, ...rest } = settings;
  const window = planWindowOf(settings);
  return (window !== undefined ? { ...rest, probedContextWindowTokens: window } : rest) as S;
}

export function probedWindow(input: { probedWindow?: number | null; settings?: ProviderSettings | null }): number | undefined {
  return input.probedWindow ?? planWindowOf(input.settings ?? null);
}

export function translatePreflight(source: string, windowOrSettings: number | ProviderSettings | null | undefined): TranslatePreflight {
  const window = typeof windowOrSettings === 'number' ? windowOrSettings : probedWindow({ settings: windowOrSettings ?? null });
  const planned = planSegments(source, window);
  if (!planned.ok) {
    return { translateBlocked: true, blockMessage: planned.message, ...(planned.reason === 'segment_budget_exceeded' ? { warningMessage: planned.message } : {}) };
  }
  const { plan } = planned;
  const check = sourcePreflight(source);
  if (check.blocked && plan.segmentCount === 1) {
    return { translateBlocked: true, blockMessage: check.message || 'Translation blocked because the chapter source is too large.', segmentPlan: plan };
  }
  if (plan.segmentCount > 1) {
    const n = plan.segmentCount;
    return {
      translateBlocked: false,
      warningMessage: `Chapter source exceeds one-shot limits for the active provider context window. Translate will run in ${n} automatic segment${n === 1 ? '' : 's'}.`,
      segmentPlan: plan,
    };
  }
  return { translateBlocked: false, segmentPlan: plan };
}
