// The Literary Assistant's review of world extraction proposals, apart from
// its dialog: which pending proposals a review shows, each as the World
// Bible entry before and after it is merged, and the review's texts.

import {
  automationOf,
  entriesOf,
  entryTextView,
  extractionBlockReasons,
  findEntryByName,
  isExtractionBlocked,
  laneLabel,
  mergeProposedEntry,
  proposedName,
  relationshipText,
  type ExtractionProposal,
  type WorldBible,
  type WorldEntry,
} from '../../world/worldEntries';

export interface WorldReviewItem {
  proposalId: string;
  title: string;
  /** The entry of that name as the World Bible has it; empty for a new entry. */
  draft: string;
  /** The entry after the proposal is merged into the World Bible. */
  revised: string;
  relationship: string;
  blocked: boolean;
  blockedReasons: string[];
  automationLabel: string;
  automationRisk: string;
  automationReasons: string[];
}

export const NO_MATCHING_CHAPTERS = 'No matching chapters for world extraction.';
export const NOTHING_PENDING = 'No pending extractions for attached chapters.';
export const NOTHING_NEW = 'Extraction finished — no new pending proposals for attached chapters.';
export const REVIEW_CANCELLED = 'Cancelled world extraction review.';
export const ACCEPT_PATH_MISSING = 'Project path is missing — cannot accept.';
export const ACCEPT_REASON = 'Accepted from Literary Assistant';

/** The pending proposals of the chapters (all of them when no chapter is given). */
export function pendingOfChapters(proposals: readonly ExtractionProposal[], chapterIds: readonly string[]): ExtractionProposal[] {
  return proposals.filter((proposal) => chapterIds.length === 0 || chapterIds.includes(proposal.chapterId ?? ''));
}

const relationshipNote = (entry: WorldEntry): string => {
  const note = typeof entry['relationship'] === 'string' ? entry['relationship'].trim() : '';
  return note || relationshipText(entry);
};

export function reviewItemOf(proposal: ExtractionProposal, worldBible: WorldBible): WorldReviewItem {
  const proposed = proposal.entry ?? ({ id: proposal.id } as WorldEntry);
  const title = proposedName(proposed);
  const existing = findEntryByName(entriesOf(worldBible), title);
  const merged = findEntryByName(entriesOf(mergeProposedEntry(worldBible, proposed)), title) ?? proposed;
  const relationship = relationshipNote(proposed);
  const after = entryTextView(merged);
  const automation = automationOf(proposal);
  return {
    proposalId: proposal.id,
    title,
    draft: existing ? entryTextView(existing) : '',
    revised: relationship && !after.includes(relationship) ? `${relationship}\n\n${after}` : after,
    relationship,
    blocked: isExtractionBlocked(proposal),
    blockedReasons: extractionBlockReasons(proposal),
    automationLabel: laneLabel(automation.lane),
    automationRisk: automation.risk,
    automationReasons: automation.reasons,
  };
}

export const blockedAcceptText = (item: WorldReviewItem): string =>
  item.blockedReasons.length > 0 ? item.blockedReasons.join(' ') : 'This extraction proposal is blocked.';

export const addedNotice = (title: string) => `Added “${title}” to World Bible.`;

/** The notice of a skipped blocked proposal, with `left` proposals after it in the review. */
export const skippedBlockedNotice = (title: string, left: number): string =>
  left > 0
    ? `Skipped blocked proposal “${title}”. ${left} proposal(s) left in this review — still in World queue.`
    : `Skipped blocked proposal “${title}”. Review it later in World when the harness issue is resolved.`;

/** The dialog's line under its title: the proposal, its lane, and where it stands in the review. */
export const reviewLine = (item: WorldReviewItem, index: number, total: number): string =>
  `${item.title} · ${item.automationLabel}${total > 1 ? ` (${index + 1} of ${total})` : ''}`;

/** What a blocked proposal's dialog says about it. */
export const blockedDialogText = (item: WorldReviewItem, total: number): string =>
  `${item.blockedReasons.length > 0 ? item.blockedReasons.join(' ') : 'Translation checks blocked this proposal.'} ${
    total > 1
      ? 'Use Skip for now to review the next proposal — this one stays in the World queue.'
      : 'Use Skip for now to close this review — the proposal stays in the World queue.'
  }`;
