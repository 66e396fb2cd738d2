// What a row of the pending proposals panel reads: which proposals it lists,
// the summary in the writer's words (the chapter's title and the bible's
// field label, never a chapter id or a storage key) and the creation time in
// local date and time. Pure.

import type { PendingProposal } from './chapterProposals';
import { fieldLabel, isPendingProposal, type Tier1Kind } from './proposalPromotion';

export type PanelKind = 'combined' | Tier1Kind;

/** The pending proposals of a panel kind; the combined panel shows every kind, newest first. */
export function visibleProposals(list: readonly PendingProposal[], kind: PanelKind): PendingProposal[] {
  const pending = list.filter(isPendingProposal).filter((proposal) => kind === 'combined' || proposal.kind === kind);
  return kind === 'combined' ? [...pending].sort((a, b) => (createdAtMs(b.createdAt) || 0) - (createdAtMs(a.createdAt) || 0)) : pending;
}

/** A creation time as stored: Unix milliseconds in decimal text (the back end's) or ISO-8601 text; NaN otherwise. */
function createdAtMs(text: string | undefined): number {
  if (!text) return Number.NaN;
  return /^\d+$/.test(text.trim()) ? Number(text.trim()) : Date.parse(text);
}

/** The creation time as local date and time with short month, hour and two-digit minute; the raw text when it is no time. */
export function createdAtLabel(text: string | undefined): string {
  if (!text) return '';
  const ms = createdAtMs(text);
  if (Number.isNaN(ms)) return text;
  return new Date(ms).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

// The summaries the back end stores: "Chapter <start of the chapter id>: <start of the text>" for a chapter draft,
// "<field key>: <text>" for a style or metadata patch.
const CHAPTER_SUMMARY = /^Chapter [^:]*: ([\s\S]*)$/;
const FIELD_SUMMARY = /^([A-Za-z]+): ([\s\S]*)$/;

/** The row's summary: a chapter draft under its chapter's title, a style or metadata patch under its field's label. */
export function proposalRowSummary(proposal: PendingProposal, chapterTitleOf: (chapterId: string) => string | null | undefined): string {
  const summary = proposal.summary ?? '';
  if (proposal.kind === 'chapter') {
    const title = proposal.chapterId ? chapterTitleOf(proposal.chapterId)?.trim() : '';
    const excerpt = CHAPTER_SUMMARY.exec(summary)?.[1];
    if (!title) return summary;
    return excerpt === undefined ? title : `${title}: ${excerpt}`;
  }
  if (proposal.kind === 'style' || proposal.kind === 'metadata') {
    const match = FIELD_SUMMARY.exec(summary);
    if (match) return `${fieldLabel(proposal.kind, match[1])}: ${match[2]}`;
  }
  return summary;
}
