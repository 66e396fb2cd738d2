// The short memory kept per translated chapter: a continuity memory (what
// happened) and a style memory (how it was written). The trimming rules that
// keep memories short, the parse of a model's summary into the two memories,
// the rollup over the project, the prior chapter's memory for a prompt, and
// the capture through the summary preview and summarise commands.

import type { StudioApi } from '../shell/studioApi';
import { withPlanWindow } from './segmentPlan';

export interface SummaryRecord {
  id: string;
  chapterId: string;
  text: string;
  continuityMemory?: string;
  styleMemory?: string;
  shortSummary?: string;
  created_at: string;
}

export const BURMESE_CONTINUITY_HEADING = 'ဆက်စပ်မှတ်ဉာဏ်';
export const BURMESE_STYLE_HEADING = 'စကားဟန်မှတ်ဉာဏ်';

export const LIMITS = {
  summaryContinuity: [6, 900],
  summaryStyle: [4, 500],
  priorTranslated: [8, 900],
  priorStyle: [4, 400],
  rollupContinuity: [18, 2400],
  rollupStyle: [10, 1200],
} as const;

const dedupeKey = (line: string): string =>
  line
    .replace(/^[#\s]+/, '')
    .replace(/^[-*•]\s*/, '')
    .trim()
    .toLowerCase();

const CUT_MARKS = [' ', '၊', '။', ' - '];

export function trimMemory(texts: ReadonlyArray<string | undefined | null>, maxLines: number, maxChars: number): string {
  const lines = texts.flatMap((text) => (text ?? '').split(/\r?\n/)).map((line) => line.trim()).filter(Boolean);
  const lastOf = new Map<string, number>();
  lines.forEach((line, index) => lastOf.set(dedupeKey(line), index));
  let kept = lines.filter((line, index) => lastOf.get(dedupeKey(line)) === index).slice(-maxLines);
  while (kept.length > 1 && kept.join('\n').length > maxChars) kept = kept.slice(1);
  if (kept.length === 1 && (kept[0] as string).length > maxChars) {
    const cut = (kept[0] as string).slice(0, maxChars);
    const at = Math.max(...CUT_MARKS.map((mark) => cut.lastIndexOf(mark)));
    kept = [(at > maxChars * 0.55 ? cut.slice(0, at) : cut).trim()];
  }
  return kept.join('\n');
}

export function memoryRollup(
  summaries: readonly SummaryRecord[],
  options: { excludeChapterIds?: readonly string[]; continuityMaxLines?: number; continuityMaxChars?: number; styleMaxLines?: number; styleMaxChars?: number } = {},
): { continuityMemory: string; styleMemory: string } {
  const excluded = new Set(options.excludeChapterIds ?? []);
  const kept = summaries.filter((summary) => !summary.chapterId || !excluded.has(summary.chapterId));
  return {
    continuityMemory: trimMemory(
      kept.map((summary) => summary.continuityMemory || summary.shortSummary || summary.text),
      options.continuityMaxLines ?? LIMITS.rollupContinuity[0],
      options.continuityMaxChars ?? LIMITS.rollupContinuity[1],
    ),
    styleMemory: trimMemory(
      kept.map((summary) => summary.styleMemory),
      options.styleMaxLines ?? LIMITS.rollupStyle[0],
      options.styleMaxChars ?? LIMITS.rollupStyle[1],
    ),
  };
}

export function parseSummaryMemories(text: string): { continuityMemory: string; styleMemory: string } {
  if (!text.trim()) return { continuityMemory: '', styleMemory: '' };
  const lines = text.split(/\r?\n/);
  const headingAt = (word: string) => lines.findIndex((line) => /^#+/.test(line.trim()) && line.includes(word));
  const continuityAt = headingAt(BURMESE_CONTINUITY_HEADING);
  const styleAt = headingAt(BURMESE_STYLE_HEADING);
  if (continuityAt >= 0 || styleAt >= 0) {
    const continuityEnd = styleAt > continuityAt ? styleAt : lines.length;
    return {
      continuityMemory: continuityAt >= 0 ? lines.slice(continuityAt + 1, continuityEnd).join('\n').trim() : '',
      styleMemory: styleAt >= 0 ? lines.slice(styleAt + 1).join('\n').trim() : '',
    };
  }
  const sections = { continuity: [] as string[], style: [] as string[] };
  let current: 'continuity' | 'style' = 'continuity';
  let switched = false;
  for (const line of lines) {
    const bare = line.replace(/^#+/, '').trim();
    if (bare.includes(BURMESE_CONTINUITY_HEADING) || /^continuity:?$/i.test(bare)) {
      current = 'continuity';
      switched = true;
    } else if (bare.includes(BURMESE_STYLE_HEADING) || /^style:?$/i.test(bare)) {
      current = 'style';
      switched = true;
    } else if (line.trim()) sections[current].push(line.trim());
  }
  if (switched && (sections.continuity.length > 0 || sections.style.length > 0)) {
    return { continuityMemory: sections.continuity.join('\n'), styleMemory: sections.style.join('\n') };
  }
  const continuity = /continuity:\s*([\s\S]*?)(?=^\s*style:|$(?![\s\S]))/im.exec(text);
  const style = /style:\s*([\s\S]*)$/im.exec(text);
  if (continuity || style) return { continuityMemory: (continuity?.[1] ?? '').trim(), styleMemory: (style?.[1] ?? '').trim() };
  return { continuityMemory: text.trim(), styleMemory: '' };
}

export function cleanSummaryReply(text: string): string {
  return text
    .trim()
    .replace(/^here(?:'s| is)\s+(?:a\s+)?summary[^:\n]*:\s*/i, '')
    .replace(/^summary:\s*/i, '')
    .replace(/^(?:ဤအခန်း၏\s*)?(?:အနှစ်ချုပ်မှာ\s*)?(?:အောက်ပါအတိုင်းဖြစ်သည်)?\s*[-:။]?\s*/, '')
    .trim();
}

const firstParagraphs = (text: string, count: number): string =>
  text
    .split(/\n\s*\n/)
    .map((item) => item.trim())
    .filter(Boolean)
    .slice(0, count)
    .join('\n\n');

export interface CaptureInput {
  chapter: { id: string; title?: string; original: string; translated: string };
  chapterNumber: number;
  settings: Record<string, unknown>;
  projectPath: string;
  languageFrom?: string;
  languageTo?: string;
}

type SummaryPromptReply = { ok?: boolean; error?: string; prompt?: { systemPrompt?: string; userPrompt?: string }; harness?: { issues?: unknown[]; warnings?: unknown[] } };

/** The summary request the back end builds for a chapter, without sending it to a model. */
export async function requestSummaryPrompt(api: Pick<StudioApi, 'aiSummaryPreview'>, input: CaptureInput): Promise<SummaryPromptReply> {
  const window = withPlanWindow(input.settings)['probedContextWindowTokens'] as number | undefined;
  return (await api.aiSummaryPreview({
    request: {
      projectPath: input.projectPath,
      style: input.settings['style'],
      customStyle: input.settings['customStyle'],
      languageFrom: input.languageFrom || 'English',
      languageTo: input.languageTo || 'Burmese',
      chapterTitle: input.chapter.title ?? '',
      chapterNumber: input.chapterNumber,
      sourceText: input.chapter.original,
      translatedText: input.chapter.translated.trim(),
      // The window the texts must fit, so a long chapter's summary request never exceeds a small model's window.
      ...(window !== undefined ? { settings: { probedContextWindowTokens: window } } : {}),
    },
  })) as SummaryPromptReply;
}

export async function captureChapterSummary(
  api: Pick<StudioApi, 'aiSummaryPreview' | 'aiSummarize'>,
  input: CaptureInput,
  makeId: () => string = () => crypto.randomUUID(),
  now: () => Date = () => new Date(),
): Promise<{ summary: SummaryRecord | null; message: string }> {
  const translated = input.chapter.translated.trim();
  if (!translated) return { summary: null, message: 'Chapter needs a translation before you can capture a summary.' };
  const preview = await requestSummaryPrompt(api, input);
  if (preview.ok === false || !preview.prompt) return { summary: null, message: `Summary prompt failed: ${preview.error || 'Unknown error'}.` };
  const issues = preview.harness?.issues?.length ?? 0;
  const warnings = preview.harness?.warnings?.length ?? 0;
  const checks = issues + warnings > 0 ? ` Summary checks: ${issues} issues, ${warnings} warnings.` : '';
  let reply: { ok?: boolean; translation?: string } = {};
  try {
    reply = (await api.aiSummarize({
      request: { settings: withPlanWindow(input.settings), systemPrompt: preview.prompt.systemPrompt ?? '', userPrompt: preview.prompt.userPrompt ?? '' },
    })) as typeof reply;
  } catch {
    reply = {};
  }
  const fromModel = reply.ok !== false && typeof reply.translation === 'string' ? cleanSummaryReply(reply.translation) : '';
  const text = fromModel || firstParagraphs(translated, 3);
  const memories = parseSummaryMemories(text);
  const summary: SummaryRecord = {
    id: makeId(),
    chapterId: input.chapter.id,
    text,
    continuityMemory: trimMemory([memories.continuityMemory || text], ...LIMITS.summaryContinuity),
    styleMemory: trimMemory([memories.styleMemory], ...LIMITS.summaryStyle),
    created_at: now().toISOString(),
  };
  return { summary, message: `${fromModel ? 'Captured AI chapter summary.' : 'Captured fallback chapter summary.'}${checks}` };
}

/** The prior chapter's memory for a prompt: at most one item. */
export function priorChapterMemory(chapters: ReadonlyArray<{ id: string }>, chapterId: string, summaries: readonly SummaryRecord[]) {
  const index = chapters.findIndex((chapter) => chapter.id === chapterId);
  if (index <= 0) return [];
  const prior = chapters[index - 1] as { id: string };
  const latest = summaries.filter((summary) => summary.chapterId === prior.id).slice(-1)[0];
  if (!latest || !latest.text.trim()) return [];
  return [
    {
      chapterId: prior.id,
      chapterNumber: index,
      sourceSummary: '',
      translatedSummary: trimMemory([latest.continuityMemory || latest.text], ...LIMITS.priorTranslated),
      styleMemory: latest.styleMemory ? trimMemory([latest.styleMemory], ...LIMITS.priorStyle) : '',
    },
  ];
}

/**
 * Before translating: when the settings ask for it, the chapter just before
 * each requested one gets a summary captured if its latest one has no text
 * and it has a translation (or a pending proposal's text). Each prior chapter
 * is captured once; its new summary replaces the earlier ones.
 */
export async function capturePriorSummaries(
  api: Pick<StudioApi, 'aiSummaryPreview' | 'aiSummarize'>,
  input: {
    chapterIds: readonly string[];
    chapters: ReadonlyArray<{ id: string; title?: string; original: string; translated: string }>;
    summaries: readonly SummaryRecord[];
    settings: Record<string, unknown>;
    projectPath: string;
    languageFrom?: string;
    languageTo?: string;
    pendingTextOf?: (chapterId: string) => string;
  },
): Promise<{ summaries: SummaryRecord[]; capturedPriorChapterIds: string[]; statusMessages: string[] }> {
  let summaries = [...input.summaries];
  const captured: string[] = [];
  const statusMessages: string[] = [];
  if (input.settings['captureSummaryBeforeTranslate'] !== true) return { summaries, capturedPriorChapterIds: captured, statusMessages };
  const wanted = new Set(input.chapterIds);
  for (let index = 1; index < input.chapters.length; index += 1) {
    const chapter = input.chapters[index] as { id: string };
    if (!wanted.has(chapter.id)) continue;
    const prior = input.chapters[index - 1] as { id: string; title?: string; original: string; translated: string };
    if (captured.includes(prior.id)) continue;
    const latest = summaries.filter((summary) => summary.chapterId === prior.id).slice(-1)[0];
    if (latest && latest.text.trim()) continue;
    const text = prior.translated.trim() || input.pendingTextOf?.(prior.id)?.trim() || '';
    if (!text) continue;
    const out = await captureChapterSummary(api, {
      chapter: { ...prior, translated: text },
      chapterNumber: index,
      settings: input.settings,
      projectPath: input.projectPath,
      ...(input.languageFrom ? { languageFrom: input.languageFrom } : {}),
      ...(input.languageTo ? { languageTo: input.languageTo } : {}),
    });
    captured.push(prior.id);
    statusMessages.push(out.message);
    if (out.summary) summaries = [...summaries.filter((summary) => summary.chapterId !== prior.id), out.summary];
  }
  return { summaries, capturedPriorChapterIds: captured, statusMessages };
}
