// The composer's text rules: the "@" and "/" triggers before the caret, the
// chapter attachment and its label, the prefix lines a sent message carries
// (skill, chapter chips, attachment) and how a stored user message is read
// back into chips and body; and the one-line consult progress text.

import consultNodeTable from '../../../../src/consult_graph/data/consult_nodes.def?raw';
import { SKILL_CATEGORY_ORDER, type SkillEntry } from './chatRouting';
import type { ChapterRef } from './chatReferences';

export interface ChapterAttachment {
  kind: 'chapter';
  chapterId?: string;
  label: string;
  title: string;
  text: string;
}

export interface Trigger {
  kind: 'mention' | 'slash';
  /** Where the "@" or "/" stands. */
  start: number;
  query: string;
}

/** The open "@" or "/" trigger before the caret, the later one when both exist. */
export function triggerAt(text: string, caret: number): Trigger | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf('@');
  const mention =
    at >= 0 && (at === 0 || /\s/.test(before[at - 1] ?? '')) && !before.slice(at).includes('\n')
      ? { kind: 'mention' as const, start: at, query: before.slice(at + 1) }
      : null;
  const slashAt = before.lastIndexOf('/');
  const slashQuery = before.slice(slashAt + 1);
  const slash =
    slashAt >= 0 && (slashAt === 0 || /\s/.test(before[slashAt - 1] ?? '')) && !/\s/.test(slashQuery)
      ? { kind: 'slash' as const, start: slashAt, query: slashQuery }
      : null;
  if (mention && slash) return mention.start > slash.start ? mention : slash;
  return mention ?? slash;
}

/** The text with a trigger and its query removed, and where the caret goes. */
export function removeTrigger(text: string, trigger: Trigger): { text: string; caret: number } {
  const end = trigger.start + 1 + trigger.query.length;
  return { text: text.slice(0, trigger.start) + text.slice(end), caret: trigger.start };
}

/**
 * The words a picked chapter leaves in the message: "@Chapter <n>" from the catalog entry's detail ("Chapter <n> · …"),
 * so the sent and stored message reads as the writer meant it; null for any other entry.
 */
export function chapterMentionText(entry: FileCatalogEntry): string | null {
  if (entry.group !== 'chapter' || !entry.chapterId) return null;
  const number = /^Chapter (\d+)\b/.exec(entry.detail ?? '')?.[1];
  return number ? `@Chapter ${number}` : null;
}

/** The text with a trigger and its query replaced by `words` and a blank, and where the caret goes (after the blank). */
export function replaceTrigger(text: string, trigger: Trigger, words: string): { text: string; caret: number } {
  const end = trigger.start + 1 + trigger.query.length;
  const rest = text.slice(end);
  const inserted = rest.startsWith(' ') ? words : `${words} `;
  return { text: text.slice(0, trigger.start) + inserted + rest, caret: trigger.start + inserted.length + (rest.startsWith(' ') ? 1 : 0) };
}

const numbered = (chapters: readonly ChapterRef[], ids: readonly string[]) =>
  ids
    .map((id) => {
      const index = chapters.findIndex((chapter) => chapter.id === id);
      return index >= 0 ? { chapter: chapters[index] as ChapterRef, number: index + 1 } : null;
    })
    .filter((item): item is { chapter: ChapterRef; number: number } => item !== null);

export function attachmentLabel(chapters: readonly ChapterRef[], ids: readonly string[]): string {
  const found = numbered(chapters, ids).sort((a, b) => a.number - b.number);
  if (found.length === 0) return '';
  if (found.length === 1) {
    const only = found[0] as { chapter: ChapterRef; number: number };
    return only.chapter.title ? `Chapter ${only.number}: ${only.chapter.title}` : '1 chapter pinned';
  }
  const numbers = found.map((item) => item.number);
  const count = numbers.length;
  const consecutive = numbers.every((n, i) => i === 0 || n === (numbers[i - 1] ?? 0) + 1);
  if (consecutive) return `Chapters ${numbers[0]}–${numbers[count - 1]} (${count} pinned)`;
  if (count <= 6) return `Chapters ${numbers.join(', ')} (${count} pinned)`;
  return `Chapters ${numbers.slice(0, 5).join(', ')} +${count - 5} more (${count} pinned)`;
}

export function chapterAttachment(chapters: readonly ChapterRef[], ids: readonly string[]): ChapterAttachment | null {
  const found = numbered(chapters, ids);
  if (found.length === 0) return null;
  const label = attachmentLabel(chapters, ids);
  return {
    kind: 'chapter',
    ...(found.length === 1 ? { chapterId: found[0]?.chapter.id ?? '' } : {}),
    label,
    title: label,
    text: found.map((item) => `- Ch.${item.number} ${item.chapter.title}`).join('\n'),
  };
}

/** Whether the attachment label is already shown by a chip. */
export function attachmentCovered(label: string, chipLabels: readonly string[], attachment: ChapterAttachment | null): boolean {
  if (!label.trim()) return true;
  if (attachment?.chapterId && chipLabels.length > 0) return true;
  return chipLabels.some((chip) => chip === label || chip.includes(label) || label.includes(chip));
}

/** The content shown for a sent turn: the prefix lines, a blank line, the message. */
export function displayContent(input: { skillSlug: string | null; chipLabels: readonly string[]; attachment: ChapterAttachment | null; message: string }): string {
  const prefix = [
    ...(input.skillSlug ? [`/${input.skillSlug}`] : []),
    ...input.chipLabels,
    ...(input.attachment && !attachmentCovered(input.attachment.label, input.chipLabels, input.attachment) ? [input.attachment.label] : []),
  ];
  const message = input.message.trim();
  if (prefix.length === 0) return message;
  return message ? `${prefix.join('\n')}\n\n${message}` : prefix.join('\n');
}

export interface MessageChip {
  kind: 'skill' | 'context' | 'attachment';
  label: string;
  slug?: string;
}

const OLD_PREFIX = /^(Consult|Context|Attachment):\s*(.*)$/;

/** A stored user message read as chips and body. */
export function parseUserMessage(content: string): { chips: MessageChip[]; body: string } {
  const blank = content.search(/\n[ \t]*\n/);
  let prefix: string | null = null;
  let body = '';
  if (blank >= 0) {
    prefix = content.slice(0, blank);
    body = content.slice(blank).replace(/^\s*\n/, '').trim();
  } else if (content.split('\n').some((line) => OLD_PREFIX.test(line)) || (content.includes(' · ') && !content.includes('\n')) || content.startsWith('/')) {
    prefix = content;
  }
  if (prefix === null) return { chips: [], body: content };
  const chips: MessageChip[] = [];
  const skillOf = (part: string): MessageChip => {
    const slug = /^\/([A-Za-z][\w-]*)/.exec(part.trim())?.[1];
    return { kind: 'skill', label: part.trim(), ...(slug ? { slug } : {}) };
  };
  const lines = prefix.split('\n').map((line) => line.trim()).filter(Boolean);
  const parts = lines.length === 1 && (lines[0] ?? '').includes(' · ') && !OLD_PREFIX.test(lines[0] ?? '') ? (lines[0] ?? '').split(' · ') : lines;
  for (const part of parts) {
    const old = OLD_PREFIX.exec(part);
    if (old) {
      const rest = (old[2] ?? '').trim();
      if (old[1] === 'Consult') chips.push({ ...skillOf(rest), label: rest });
      else if (old[1] === 'Context') chips.push(...rest.split(' · ').filter(Boolean).map((label) => ({ kind: 'context' as const, label: label.trim() })));
      else chips.push({ kind: 'attachment', label: rest });
    } else if (part.trim().startsWith('/')) chips.push(skillOf(part));
    else chips.push({ kind: 'context', label: part.trim() });
  }
  const contexts = new Set(chips.filter((chip) => chip.kind === 'context').map((chip) => chip.label));
  const kept = chips.filter((chip) => chip.kind !== 'attachment' || !contexts.has(chip.label));
  if (kept.length === 0) return { chips: [], body: content };
  return { chips: kept, body };
}

export const chipText = (chip: MessageChip): string => (chip.kind === 'skill' && chip.slug ? `/${chip.slug}` : chip.label);

/** Entries grouped by category in the catalogue's order, other categories after in order of appearance. */
export function groupSkills<T extends Pick<SkillEntry, 'category'>>(entries: readonly T[]): { category: string; entries: T[] }[] {
  const order = [...SKILL_CATEGORY_ORDER];
  for (const entry of entries) if (entry.category && !order.includes(entry.category)) order.push(entry.category);
  return order
    .map((category) => ({ category, entries: entries.filter((entry) => (entry.category ?? '') === category) }))
    .filter((group) => group.entries.length > 0);
}

export interface FileCatalogEntry {
  id: string;
  group: 'chapter' | 'style_bible' | 'world_bible' | string;
  label: string;
  detail?: string;
  chapterId?: string;
  disabled?: boolean;
}

export const MENTION_GROUPS: readonly (readonly [string, string])[] = [
  ['chapter', 'Chapters'],
  ['style_bible', 'Style Bible'],
  ['world_bible', 'World Bible'],
];

export function groupMentions(entries: readonly FileCatalogEntry[]): { group: string; title: string; entries: FileCatalogEntry[] }[] {
  return MENTION_GROUPS.map(([group, title]) => ({ group, title, entries: entries.filter((entry) => entry.group === group) })).filter(
    (section) => section.entries.length > 0,
  );
}

// The back end's node table, embedded by the build: each row names a node and its progress label.
const NODE_LABELS: Readonly<Record<string, string>> = Object.fromEntries(
  [...consultNodeTable.matchAll(/^CONSULT_NODE\(\s*\d+\s*,\s*(\w+)\s*,.*"([^"]*)"\s*\)\s*$/gm)].map((row) => [row[1] ?? '', row[2] ?? '']),
);

const PHASE_TEXT: Readonly<Record<string, string>> = {
  provider_retry: 'retrying after transient error',
  structured_output_retry: 'retrying structured output',
  structured_output: 'formatting output',
  harness_review: 'reviewing response',
  proposal_capture: 'capturing proposal',
};

const TERMINAL: Readonly<Record<string, string>> = {
  cancelled: 'Consult turn cancelled.',
  failed: 'Consult turn failed.',
  completed: 'Consult turn completed.',
};

export const isTerminalConsultStatus = (status: unknown): boolean => typeof status === 'string' && status in TERMINAL;

export function nodeLabel(nodeId: unknown): string {
  if (typeof nodeId !== 'string' || nodeId === '') return 'Running consult pipeline';
  return NODE_LABELS[nodeId] ?? 'Running consult step';
}

/** The progress line of a consult progress report. */
export function consultProgressLine(payload: Record<string, unknown>): string {
  const status = typeof payload.status === 'string' ? payload.status : '';
  if (TERMINAL[status]) return TERMINAL[status] as string;
  const parts: string[] = [];
  if (typeof payload.providerRound === 'number' && payload.providerRound > 0) parts.push(`round ${payload.providerRound}`);
  const phase = typeof payload.phase === 'string' ? payload.phase : '';
  if (phase === 'provider_wait') parts.push(payload.step === 'provider_retry' ? PHASE_TEXT.provider_retry as string : 'waiting for model');
  else if (phase === 'tool_round') parts.push(typeof payload.toolRound === 'number' ? `reading project (tool round ${payload.toolRound})` : 'reading project');
  else parts.push(PHASE_TEXT[phase] ?? nodeLabel(payload.nodeId));
  const detail = typeof payload.detail === 'string' ? payload.detail.trim() : '';
  // The wait's own detail says the same as its phase: it is not said twice.
  if (detail && !(phase === 'provider_wait' && WAIT_DETAILS.has(detail))) parts.push(detail);
  return `Consult — ${parts.join(', ')}.`;
}

const WAIT_DETAILS: ReadonlySet<string> = new Set(['awaiting model response', 'waiting for model']);

/** The line once the reply's words arrive: the model is no longer waited for, it answers. */
export const ANSWERING_LINE = 'Consult — answering.';
