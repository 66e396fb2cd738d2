// Which way a chat message goes before anything is sent: a module helper the
// page runs itself, a context revise, a direct translate or revise of a
// numbered chapter, or a consult turn with its template and hints. The rules
// are fixed text rules; their word sets live in routingWords.json and the
// template ↔ slug table is the back end's own skill catalogue.

import skillCatalog from '../../../../src/chat/data/skill-catalog.json';
import words from './routingWords.json';
import { MAX_CONTEXT_CHAPTERS, chapterNumbersInMessage, chaptersMatchingTitle, quotedTitlesInMessage, type ChapterRef } from './chatReferences';
import { record } from './chatValues';

export const CONTEXT_REVISE_TEMPLATE = 'chapter.context_revise';
export const STYLE_PROPOSAL_TEMPLATE = 'style.proposal';

export interface ConsultTurnHints {
  styleProposalScope?: 'single' | 'multi_all' | 'multi_other';
  styleProposalField?: string;
  styleApplyMode?: 'replace';
  chapterIds?: string[];
}

export interface Routing {
  template: string | null;
  hints: ConsultTurnHints;
}

export interface HistoryMessage {
  role: string;
  content: string;
  harness?: unknown;
}

export interface SkillEntry {
  id?: string;
  slug: string;
  label: string;
  description?: string;
  category?: string;
  kind: 'consult' | 'action' | string;
  consultTemplateId?: string;
  actionTool?: string;
}

const SLUG_OF_TEMPLATE: ReadonlyMap<string, string> = new Map(skillCatalog.consultSkills.map((skill) => [skill.template, skill.slug]));
const TEMPLATE_OF_SLUG: ReadonlyMap<string, string> = new Map(skillCatalog.consultSkills.map((skill) => [skill.slug, skill.template]));

/** The skill categories in the order the menus and the rail group them. */
export const SKILL_CATEGORY_ORDER: readonly string[] = skillCatalog.categories;

export const slugOfTemplate = (template: string): string => SLUG_OF_TEMPLATE.get(template) ?? template.replace(/\./g, '-');
export const templateOfSlug = (slug: string): string | null => TEMPLATE_OF_SLUG.get(slug.replace(/^\//, '').toLowerCase()) ?? null;
export const fallbackLabel = (slug: string): string =>
  slug
    .split('-')
    .filter(Boolean)
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');

const wordsRegex = (list: readonly string[], flags = 'i') => new RegExp(String.raw`(?<![\p{L}\p{N}_])(?:${list.join('|')})(?![\p{L}\p{N}_])`, `u${flags}`);
const has = (list: readonly string[]) => {
  const pattern = wordsRegex(list);
  return (text: string) => pattern.test(text);
};

const styleBibleMention = has(words.styleBibleMention);
const styleSectionWord = has(words.styleSectionWords);
const editVerb = has(words.editVerbs);
const problemWord = has(words.problemWords);
const explicitStyle = has(words.explicitStyleProposal);
const replaceVerb = has(words.replaceModeVerbs);
const worldBibleMention = has(words.worldBibleMention);
const worldEntityWord = has(words.worldEntityWords);
const addWord = has(words.addWords);
const changeWord = has(words.changeWords);
const worldProblemWord = has(words.worldProblemWords);
const explicitWorld = has(words.explicitWorldProposal);
const worldPatchWord = has(words.worldPatchWords);
const existingEntryWord = has(words.existingEntryWords);
const questionWord = has(words.questionWords);
const bibleTopic = has(words.bibleTopics);
const MULTI_ALL = words.multiAllScope.map((source) => new RegExp(source, 'i'));
const MULTI_OTHER = words.multiOtherScope.map((source) => new RegExp(source, 'i'));
const FIELDS = words.styleFields.map(([source, field]) => [wordsRegex([source ?? '']), field ?? ''] as const);

/** Drops leading "Consult:", "Context:" and "Attachment:" lines, then blank lines. */
export function stripPrefixLines(text: string): string {
  const lines = text.split('\n');
  while (lines.length > 0 && /^\s*(?:Consult:|Context:|Attachment:)/.test(lines[0] ?? '')) lines.shift();
  while (lines.length > 0 && (lines[0] ?? '').trim() === '') lines.shift();
  return lines.join('\n').trim();
}

export function styleFieldOf(text: string): string | null {
  for (const [pattern, field] of FIELDS) if (pattern.test(text)) return field;
  return null;
}

export function styleScopeOf(text: string): ConsultTurnHints['styleProposalScope'] | null {
  if (MULTI_ALL.some((pattern) => pattern.test(text))) return 'multi_all';
  if (MULTI_OTHER.some((pattern) => pattern.test(text))) return 'multi_other';
  return styleFieldOf(text) ? 'single' : null;
}

export function styleIntent(raw: string): Routing | null {
  const text = stripPrefixLines(raw);
  if (!text || (worldBibleMention(text) && !styleBibleMention(text))) return null;
  const intent = explicitStyle(text) || ((editVerb(text) || problemWord(text)) && (styleBibleMention(text) || styleSectionWord(text)));
  if (!intent) return null;
  const hints: ConsultTurnHints = {};
  if (replaceVerb(text)) hints.styleApplyMode = 'replace';
  const scope = styleScopeOf(text);
  if (scope) hints.styleProposalScope = scope;
  const field = styleFieldOf(text);
  if (field) hints.styleProposalField = field;
  return { template: STYLE_PROPOSAL_TEMPLATE, hints };
}

export function worldIntent(raw: string): Routing | null {
  const text = stripPrefixLines(raw);
  if (!text || (styleBibleMention(text) && !worldBibleMention(text))) return null;
  const intent =
    explicitWorld(text) || ((addWord(text) || changeWord(text) || worldProblemWord(text)) && (worldBibleMention(text) || worldEntityWord(text)));
  if (!intent) return null;
  const patch = worldPatchWord(text) || (!(addWord(text) && !changeWord(text)) && (changeWord(text) || existingEntryWord(text)));
  return { template: patch ? 'world.patch_entries' : 'world.proposal', hints: {} };
}

export function chosenIntent(raw: string): Routing | null {
  const style = styleIntent(raw);
  const world = worldIntent(raw);
  if (!style || !world) return style ?? world;
  const text = stripPrefixLines(raw);
  const styleMentioned = styleBibleMention(text);
  const worldMentioned = worldBibleMention(text);
  if (worldMentioned && !styleMentioned) return world;
  if ((styleMentioned && !worldMentioned) || (styleSectionWord(text) && !worldEntityWord(text))) return style;
  return world;
}

const list = (value: unknown): Record<string, unknown>[] => (Array.isArray(value) ? value.map(record) : []);
const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

/** The skill slug a stored user message's prefix block names, if any. */
export function prefixSlug(content: string): string | null {
  const blank = content.search(/\n\s*\n/);
  const block = blank >= 0 ? content.slice(0, blank) : (content.split('\n')[0] ?? '');
  for (const line of block.split('\n')) {
    const trimmed = line.trim();
    const direct = /^\/([A-Za-z][\w-]*)/.exec(trimmed);
    if (direct) return direct[1] ?? null;
    if (trimmed.includes(' · ')) {
      const part = trimmed.split(' · ').find((piece) => piece.trim().startsWith('/'));
      const slug = part ? /^\/([A-Za-z][\w-]*)/.exec(part.trim()) : null;
      if (slug) return slug[1] ?? null;
    }
    const consult = /^Consult:\s*\/?([A-Za-z][\w-]*)/.exec(trimmed);
    if (consult) return consult[1] ?? null;
  }
  return null;
}

/** The template a thread's history suggests for a follow-up, newest message first. */
export function historyRouting(history: readonly HistoryMessage[]): Routing | null {
  for (let i = history.length - 1; i >= 0; i -= 1) {
    const message = history[i];
    if (!message) continue;
    if (message.role === 'assistant') {
      const capture = record(record(message.harness).proposalCapture);
      const style = list(capture.style);
      const world = list(capture.world);
      if (style.length > 0) {
        const fields = style.map((proposal) => proposal.field).filter(nonBlank);
        return {
          template: STYLE_PROPOSAL_TEMPLATE,
          hints: fields.length === 1 ? { styleProposalField: fields[0] ?? '' } : { styleProposalScope: 'multi_other' },
        };
      }
      if (world.length > 0) return { template: world.some((proposal) => nonBlank(proposal.targetEntryId)) ? 'world.patch_entries' : 'world.proposal', hints: {} };
      if (list(capture.metadata).length > 0) return { template: 'metadata.proposal', hints: {} };
    } else if (message.role === 'user') {
      const slug = prefixSlug(message.content);
      const template = slug ? templateOfSlug(slug) : null;
      if (template) return { template, hints: {} };
      const intent = styleIntent(message.content) ?? worldIntent(message.content);
      if (intent) return intent;
    }
  }
  return null;
}

/**
 * The template and hints of a consult turn: the composer's skill, else the
 * thread's last proposal kind, else what the message asks for. The writer's
 * own words outrank the thread: a world proposal asked for right after a
 * style proposal is a world proposal.
 */
export function routeTurn(input: { message: string; template: string | null; history: readonly HistoryMessage[]; hints?: ConsultTurnHints }): Routing {
  const asked = chosenIntent(input.message);
  const thread = historyRouting(input.history);
  const fromHistory = asked && thread && asked.template !== thread.template ? null : thread;
  const template = input.template ?? fromHistory?.template ?? null;
  const hints: ConsultTurnHints = { ...(fromHistory?.hints ?? {}), ...(input.hints ?? {}) };
  if (template && template !== STYLE_PROPOSAL_TEMPLATE) return { template, hints };
  if (template === STYLE_PROPOSAL_TEMPLATE) {
    const text = stripPrefixLines(input.message);
    const scope = styleScopeOf(text);
    if (scope) hints.styleProposalScope = scope;
    if (replaceVerb(text)) hints.styleApplyMode = 'replace';
    const field = styleFieldOf(text);
    if (scope === 'multi_all' || scope === 'multi_other') delete hints.styleProposalField;
    else if (field) hints.styleProposalField = field;
    return { template, hints };
  }
  const intent = chosenIntent(input.message);
  return intent ? { template: intent.template, hints: { ...hints, ...intent.hints } } : { template: null, hints };
}

/** The last "/word" token of a text (at the start or after white space), lower-cased. */
export function slashToken(text: string): string | null {
  let found: string | null = null;
  for (const match of text.matchAll(/(?:^|\s)\/([A-Za-z][A-Za-z0-9-]*)/g)) found = (match[1] ?? '').toLowerCase();
  return found;
}

/** The text without its slash tokens, white space collapsed. */
export function withoutSlashTokens(text: string): string {
  return text.replace(/(^|\s)\/[A-Za-z][A-Za-z0-9-]*/g, '$1').replace(/\s+/g, ' ').trim();
}

/** The skill shown on a turn. */
export function turnSkill(input: { slash: string | null; template: string | null; entries: readonly SkillEntry[] }): { slug: string; label: string } | null {
  const typed = input.slash ? input.entries.find((entry) => entry.kind === 'consult' && entry.slug === input.slash) : undefined;
  if (typed) return { slug: typed.slug, label: typed.label };
  if (!input.template) return null;
  const listed = input.entries.find((entry) => entry.kind === 'consult' && entry.consultTemplateId === input.template);
  if (listed) return { slug: listed.slug, label: listed.label };
  const slug = slugOfTemplate(input.template);
  return { slug, label: fallbackLabel(slug) };
}

export type DirectRequest =
  | { task: 'translate' | 'revise'; chapter: ChapterRef; number: number }
  | { task: 'translate' | 'revise'; error: string; number: number };

/** A plain request such as "translate chapter 3", or null when the message is a question or names no chapter. */
export function directRequest(message: string, chapters: readonly ChapterRef[]): DirectRequest | null {
  const text = message.trim();
  if (!text || text.endsWith('?') || questionWord(text)) return null;
  const translateAt = text.search(/\btranslate\b/i);
  const reviseAt = text.search(/\brevise\b/i);
  if (translateAt < 0 && reviseAt < 0) return null;
  const task = reviseAt >= 0 && (translateAt < 0 || reviseAt < translateAt) ? 'revise' : 'translate';
  const numbered = /\bchapters?\s*(\d+)/i.exec(text);
  const short = numbered ? null : /\bch\b\.?\s*(\d+)/i.exec(text);
  const number = Number((numbered ?? short)?.[1] ?? 0);
  if (!(number > 0)) return null;
  if (bibleTopic(text) && !numbered) return null;
  const chapter = chapters[number - 1];
  if (!chapter) return { task, number, error: `Chapter ${number} was not found in this project.` };
  return { task, number, chapter };
}

export type HelperId = 'reject_pending_world_extractions' | 'delete_memory_for_chapters' | 'extract_world_for_chapters' | 'queue_batch_translate';

export interface ModuleHelper {
  scope: 'operational';
  helperId: HelperId;
  chapterIds: string[];
  chapterTitles: string[];
}

const helperWords = words.helpers;
const deleteVerb = has(helperWords.deleteVerbs);
const memoryWord = has(helperWords.memoryWords);
const extractWord = has(helperWords.extractWords);
const extractTarget = has(helperWords.extractTargets);
const pendingProposalWord = has(helperWords.pendingProposalWords);
const queueWord = has(helperWords.queueWords);
const translateWord = has(helperWords.translateWords);
const rejectVerb = has(helperWords.rejectVerbs);
const pendingWord = has(helperWords.pendingWords);
const rejectTarget = has(helperWords.rejectTargets);
const rejectObject = has(helperWords.rejectObjects);

/** The chapters a helper request names: numbers first, then quoted titles matching one chapter. */
export function namedChapters(message: string, chapters: readonly ChapterRef[]): ChapterRef[] {
  const found: ChapterRef[] = [];
  for (const n of chapterNumbersInMessage(message)) {
    const chapter = chapters[n - 1];
    if (chapter) found.push(chapter);
  }
  for (const title of quotedTitlesInMessage(message)) {
    const matches = chaptersMatchingTitle(chapters, title);
    if (matches.length === 1 && matches[0]) found.push(matches[0]);
  }
  return found.filter((chapter, index) => found.findIndex((other) => other.id === chapter.id) === index);
}

export function moduleHelperOf(message: string, chapters: readonly ChapterRef[], attachedIds: readonly string[]): ModuleHelper | null {
  const reject = rejectVerb(message) && pendingWord(message) && rejectTarget(message) && rejectObject(message);
  const deleteMemory = deleteVerb(message) && memoryWord(message);
  const extract = extractWord(message) && extractTarget(message) && !pendingProposalWord(message);
  const queue = queueWord(message) && translateWord(message);
  if (!reject && !deleteMemory && !extract && !queue) return null;
  let named = namedChapters(message, chapters);
  if (named.length === 0) named = attachedIds.map((id) => chapters.find((chapter) => chapter.id === id)).filter((chapter): chapter is ChapterRef => !!chapter);
  if (named.length === 0 && !reject) return null;
  const helperId: HelperId = reject
    ? 'reject_pending_world_extractions'
    : deleteMemory
      ? 'delete_memory_for_chapters'
      : extract
        ? 'extract_world_for_chapters'
        : 'queue_batch_translate';
  return { scope: 'operational', helperId, chapterIds: named.map((chapter) => chapter.id), chapterTitles: named.map((chapter) => chapter.title) };
}

/** The attached chapters with the workspace chapter first when it is not attached yet, at most eight. */
export function productionChapters(attachedIds: readonly string[], workspaceChapterId: string | null | undefined): string[] {
  const ids = workspaceChapterId && !attachedIds.includes(workspaceChapterId) ? [workspaceChapterId, ...attachedIds] : [...attachedIds];
  return [...new Set(ids)].slice(0, MAX_CONTEXT_CHAPTERS);
}
