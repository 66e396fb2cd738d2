// Chapters a chat message names ("translate chapter 3", "/attach 2-4",
// "@chapter 9", "review \"The Storm\""), resolved against the project's
// chapter list and combined with the chapters pinned by hand, at most eight;
// and the delete-memory helper with its confirmation and result texts.

export const MAX_CONTEXT_CHAPTERS = 8;

export interface ChapterRef {
  id: string;
  title: string;
}

export interface ChapterReferenceResolution {
  chapterIds: string[];
  resolvedTitles: string[];
  unresolvedTokens: string[];
  ambiguousTitles: string[];
  truncated: boolean;
}

const RANGE_WORDS = String.raw`(?:to|through|thru|-|–|—)`;

// Each pattern with two captured numbers adds the range between them.
const RANGE_PATTERNS: readonly RegExp[] = [
  new RegExp(String.raw`\b(?:review|proofread|check)\s+chapters?\s+(\d+)\s*${RANGE_WORDS}\s*(\d+)`, 'gi'),
  /\b(?:review|proofread|check)\s+chapter\s+(\d+)\b/gi,
  /\bchapter\s+(\d+)\s+against\b/gi,
  new RegExp(String.raw`\bfrom\s+chapters?\s+(\d+)\s*${RANGE_WORDS}\s*(\d+)`, 'gi'),
  new RegExp(String.raw`\bchapters?\s+(\d+)\s*${RANGE_WORDS}\s*(\d+)\b`, 'gi'),
  new RegExp(String.raw`\bread\s+chapters?\s+(\d+)\s*${RANGE_WORDS}\s*(\d+)`, 'gi'),
  /\bread\s+chapter\s+(\d+)\b/gi,
];

const unique = <T>(items: readonly T[]): T[] => [...new Set(items)];

/** The chapter numbers a message names, in the order they were first found. */
export function chapterNumbersInMessage(text: string): number[] {
  const found: number[] = [];
  const addRange = (a: number, b: number) => {
    for (let n = Math.min(a, b); n <= Math.max(a, b); n += 1) found.push(n);
  };
  const addMatch = (match: RegExpMatchArray) => {
    const first = Number(match[1]);
    if (match[2] !== undefined) addRange(first, Number(match[2]));
    else found.push(first);
  };
  const addList = (list: string) => {
    for (const item of list.split(/[,\s]+/)) {
      const range = /^(\d+)\s*[-–—]\s*(\d+)$/.exec(item);
      if (range) addRange(Number(range[1]), Number(range[2]));
      else if (/^\d+$/.test(item)) found.push(Number(item));
    }
  };

  const attach = /(?:^|\s)\/attach\s+([\d\s,\-–—]+)/i.exec(text);
  if (attach?.[1]) addList(attach[1]);
  if (/(?:attach|chapters?)\s+(?:chapter\s+)?\d+/i.test(text)) {
    const ranges = new RegExp(String.raw`(?:attach|chapters?)\s+(?:chapter\s+)?(\d+)\s*${RANGE_WORDS}\s*(\d+)`, 'gi');
    for (const match of text.matchAll(ranges)) addMatch(match);
  }
  for (const match of text.matchAll(/(?:attach|chapter)\s+(\d+)/gi)) addMatch(match);
  for (const match of text.matchAll(/\b(?:translate|revise)\s+chapters?\s*(\d+)/gi)) addMatch(match);
  for (const match of text.matchAll(/\b(?:translate|revise)\s+ch\s*\.?\s*(\d+)/gi)) addMatch(match);
  for (const match of text.matchAll(/chapters?\s+([\d,\s]+)/gi)) addList(match[1] ?? '');
  for (const match of text.matchAll(/@chapters?\s*[-:]?\s*(\d+)\s*(?:[-–—]\s*(\d+))?/gi)) addMatch(match);
  for (const pattern of RANGE_PATTERNS) for (const match of text.matchAll(pattern)) addMatch(match);
  return unique(found.filter((n) => Number.isInteger(n) && n > 0));
}

/** Chapter titles quoted after attach, review or proofread (straight or curly quotes). */
export function quotedTitlesInMessage(text: string): string[] {
  return [...text.matchAll(/(?:attach|review|proofread)\s+["“]([^"”]+)["”]/gi)].map((match) => match[1] ?? '');
}

/** The chapters whose titles contain the fragment (case-insensitive); none for fragments under 2 characters. */
export function chaptersMatchingTitle<C extends ChapterRef>(chapters: readonly C[], fragment: string): C[] {
  const needle = fragment.trim().toLowerCase();
  if (needle.length < 2) return [];
  return chapters.filter((chapter) => chapter.title.toLowerCase().includes(needle));
}

export function resolveChapterReferences({ userMessage, chapters }: { userMessage: string; chapters: readonly ChapterRef[] }): ChapterReferenceResolution {
  const found: ChapterRef[] = [];
  const unresolvedTokens: string[] = [];
  const ambiguousTitles: string[] = [];
  for (const n of chapterNumbersInMessage(userMessage)) {
    const chapter = chapters[n - 1];
    if (chapter) found.push(chapter);
    else unresolvedTokens.push(String(n));
  }
  for (const title of quotedTitlesInMessage(userMessage)) {
    const matches = chaptersMatchingTitle(chapters, title);
    if (matches.length === 1 && matches[0]) found.push(matches[0]);
    else if (matches.length > 1) ambiguousTitles.push(...matches.map((chapter) => chapter.title));
    else unresolvedTokens.push(title);
  }
  for (const match of userMessage.matchAll(/@chapter(?!\s*[-:]?\s*\d)\b/gi)) unresolvedTokens.push(match[0]);
  const distinct = unique(found.map((chapter) => chapter.id));
  const kept = distinct.slice(0, MAX_CONTEXT_CHAPTERS);
  return {
    chapterIds: kept,
    resolvedTitles: kept.map((id) => chapters.find((chapter) => chapter.id === id)?.title ?? id),
    unresolvedTokens,
    ambiguousTitles: unique(ambiguousTitles),
    truncated: distinct.length > MAX_CONTEXT_CHAPTERS,
  };
}

const firstEight = (ids: readonly string[]): string[] => unique(ids).slice(0, MAX_CONTEXT_CHAPTERS);

export function manualContextChapters(ids: readonly string[]): string[] {
  return firstEight(ids.filter((id) => typeof id === 'string' && id !== ''));
}

export function combineContextChapters({ resolvedChapterIds, manualChapterIds }: { resolvedChapterIds: readonly string[]; manualChapterIds: readonly string[] }): string[] {
  return firstEight([...resolvedChapterIds, ...manualChapterIds]);
}

export function turnContextChapters(input: {
  userMessage: string;
  chapters: readonly ChapterRef[];
  contextChapterIds: readonly string[];
  targetChapterIds?: readonly string[];
}): string[] {
  const resolved = resolveChapterReferences({ userMessage: input.userMessage, chapters: input.chapters }).chapterIds;
  const combined = combineContextChapters({ resolvedChapterIds: resolved, manualChapterIds: manualContextChapters(input.contextChapterIds) });
  return firstEight([...combined, ...(input.targetChapterIds ?? [])]);
}

export function addContextChapter(ids: readonly string[], chapterId: string | null | undefined, chapterToReplace?: string | null): string[] {
  if (!chapterId) return [...ids];
  if (chapterToReplace && ids.length === 1 && ids[0] === chapterToReplace && chapterId !== chapterToReplace) return [chapterId];
  if (ids.includes(chapterId)) return [...ids];
  const rest = chapterToReplace && chapterToReplace !== chapterId ? ids.filter((id) => id !== chapterToReplace) : ids;
  return firstEight([...rest, chapterId]);
}

export function isContextConsultRevise(proposal: { productionTask?: unknown; reviseOrigin?: unknown }): boolean {
  return proposal.productionTask === 'revise' && proposal.reviseOrigin === 'context_consult';
}

export interface HelperResult {
  ok: boolean;
  message: string;
}

export const DELETE_MEMORY_CANCELLED = 'Delete memory cancelled.';

const summaryChapterId = (summary: unknown): string =>
  typeof summary === 'object' && summary !== null && typeof (summary as { chapterId?: unknown }).chapterId === 'string'
    ? (summary as { chapterId: string }).chapterId
    : '';

/** Deletes the summaries of the chapters after the user confirms; `onDelete` keeps the others. */
export async function deleteChapterMemory(input: {
  chapterIds: readonly string[];
  summaries: readonly unknown[];
  chapters: readonly ChapterRef[];
  confirm(message: string, title: string): Promise<boolean>;
  onDelete(ids: string[]): void | Promise<void>;
}): Promise<HelperResult> {
  const ids = unique(input.chapterIds.filter((id) => id.trim() !== ''));
  if (ids.length === 0) return { ok: false, message: 'No chapters resolved for delete memory.' };
  const records = input.summaries.filter((summary) => ids.includes(summaryChapterId(summary)));
  if (records.length === 0) return { ok: false, message: 'No chapter summaries found for those chapters.' };
  const concerned = unique(records.map(summaryChapterId));
  const n = records.length;
  const target =
    concerned.length > 1
      ? `${concerned.length} chapters`
      : `“${input.chapters.find((chapter) => chapter.id === concerned[0])?.title || concerned[0]}”`;
  const question = `Delete ${n} chapter ${n === 1 ? 'summary record' : 'summary records'} for ${target}? Compact continuity and style bullets for those chapters will be removed from translate prompts.`;
  if (!(await input.confirm(question, 'Delete memory'))) return { ok: false, message: DELETE_MEMORY_CANCELLED };
  await input.onDelete(ids);
  return { ok: true, message: `Deleted ${n} summary record(s) for ${concerned.length} ${concerned.length === 1 ? 'chapter' : 'chapters'}.` };
}

/** The summaries that do not belong to the given chapters. */
export function dropSummaries(summaries: readonly unknown[], chapterIds: readonly string[]): unknown[] {
  return summaries.filter((summary) => !chapterIds.includes(summaryChapterId(summary)));
}
