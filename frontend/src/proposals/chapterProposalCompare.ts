// A stored chapter proposal loaded into a compare: the back end prepares the
// candidate against the chapter as it stands (its source hash, its checks),
// and the page turns that into the draft, the revised text and the reason,
// if any, that blocks accepting it.

import { issueMessages, type HarnessIssue } from '../production/harnessOutcome';
import { SOURCE_DRIFT_MESSAGE } from '../production/harnessMessageTables';
import type { StudioApi } from '../shell/studioApi';
import type { PendingProposal, SectionScope } from './chapterProposals';

export interface ChapterProposalCompare {
  relativePath: string;
  chapterId: string;
  chapterTitle: string;
  draft: string;
  revised: string;
  rationale: string;
  blockingReason: string | null;
  unchanged: boolean;
  proposalSource?: string;
  harnessBlocked: boolean;
  qualityState?: string;
  task: 'translate' | 'revise';
  sectionScope?: SectionScope | null;
  harnessIssues: HarnessIssue[];
  reviseOrigin?: string;
}

export interface CompareHost {
  projectPath: string;
  settings: Record<string, unknown>;
  languageFrom: string;
  languageTo: string;
  localePairId: string;
  chapter: { id: string; title?: string; original: string; translated: string };
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function taskOfProposal(proposal: Pick<PendingProposal, 'productionTask' | 'summary'>): 'translate' | 'revise' {
  if (proposal.productionTask === 'revise' || proposal.productionTask === 'translate') return proposal.productionTask;
  return /revise/i.test(proposal.summary ?? '') ? 'revise' : 'translate';
}

/** Asks the back end to prepare the stored proposal against the chapter; null when its reply has no result. Throws what the command throws. */
export async function prepareProposalCandidate(
  api: Pick<StudioApi, 'chatPrepareChapterProposalCandidate'>,
  host: CompareHost,
  ref: string,
): Promise<Record<string, unknown> | null> {
  const reply = record(
    await api.chatPrepareChapterProposalCandidate({
      projectPath: host.projectPath,
      relativePath: ref,
      chapterId: host.chapter.id,
      sourceText: host.chapter.original,
      currentTranslated: host.chapter.translated,
      settings: host.settings,
      style: text(host.settings['style']),
      customStyle: text(host.settings['customStyle']),
      languageFrom: host.languageFrom,
      languageTo: host.languageTo,
    }),
  );
  return reply.result === undefined || reply.result === null ? null : record(reply.result);
}

export async function loadChapterProposalCompare(
  api: Pick<StudioApi, 'chatPrepareChapterProposalCandidate'>,
  host: CompareHost,
  ref: string,
  meta: Partial<PendingProposal> = {},
): Promise<ChapterProposalCompare | null> {
  let result: Record<string, unknown> | null;
  try {
    result = await prepareProposalCandidate(api, host, ref);
  } catch {
    return null;
  }
  if (!result) return null;
  const candidate = record(result.candidate);
  const preview = record(result.preview);
  const harnessIssues = (Array.isArray(record(preview.harness).issues) ? record(preview.harness).issues : []) as HarnessIssue[];
  const draft = typeof preview.before === 'string' ? preview.before : host.chapter.translated;
  const revised = text(candidate.text);
  let blockingReason: string | null = null;
  if (preview.sourceHashMatches === false) blockingReason = SOURCE_DRIFT_MESSAGE;
  else if (harnessIssues.length > 0) blockingReason = issueMessages(harnessIssues, 3, { localePairId: host.localePairId });
  else if (text(candidate.blockingReason).trim()) blockingReason = text(candidate.blockingReason).trim();
  const task = text(candidate.productionTask) === 'revise' ? 'revise' : text(candidate.productionTask) === 'translate' ? 'translate' : taskOfProposal(meta);
  return {
    relativePath: ref,
    chapterId: host.chapter.id,
    chapterTitle: host.chapter.title ?? '',
    draft,
    revised,
    rationale: text(preview.rationale),
    blockingReason,
    unchanged: draft.trim() === revised.trim(),
    ...(meta.proposalSource ? { proposalSource: meta.proposalSource } : {}),
    harnessBlocked: meta.harnessBlocked === true,
    ...(meta.qualityState ? { qualityState: meta.qualityState } : {}),
    task,
    sectionScope: meta.sectionScope ?? null,
    harnessIssues,
    ...(text(candidate.reviseOrigin) ? { reviseOrigin: text(candidate.reviseOrigin) } : {}),
  };
}

/** Only the source-drift text stops an accept; other reasons route to Review. */
export function acceptBlockedBy(compare: Pick<ChapterProposalCompare, 'blockingReason'>): string | null {
  return compare.blockingReason === SOURCE_DRIFT_MESSAGE ? SOURCE_DRIFT_MESSAGE : null;
}

export const ROUTED_QUALITY_TEXT =
  'Quality checks flagged this proposal for review. Accept remains available; resolve the Review issues before publishing or export.';

/** The notices under a proposal compare: a quality routing note or the unchanged note. */
export function compareNotices(compare: ChapterProposalCompare): string[] {
  const notices: string[] = [];
  const reason = compare.blockingReason;
  if (reason && reason !== SOURCE_DRIFT_MESSAGE) notices.push(`Quality check: ${reason} Accept remains available; resolve the Review issue before publishing or export.`);
  else if (!reason && (compare.harnessBlocked || compare.qualityState === 'blocked_reviewable' || compare.qualityState === 'warning')) notices.push(ROUTED_QUALITY_TEXT);
  if (compare.unchanged) notices.push('This proposal matches the current canon translation.');
  return notices;
}

/** The brief a compare revision sends with the proposal's text. */
export function compareRevisionBrief(identical: boolean, summary: string): string {
  return identical
    ? 'Proposal matches the compare baseline — revision will smooth the draft again.'
    : `Compare revision (${summary}) — run chapter revise on the proposal draft, not generic chat.`;
}
