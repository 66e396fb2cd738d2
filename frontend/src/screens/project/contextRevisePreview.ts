// The Assistant's context revise drafts as the chapter rail offers them: a
// chapter whose newest pending proposal is a revise made from a chat
// consult gets a "Revise preview" chip; opening it has the back end prepare
// the proposal against the chapter first, so a preview that cannot load is
// said once, as the project's chapter proposal link notice, instead of
// opening an empty compare.

import { makeNotification } from '../../notifications/notifications';
import type { AppNotification } from '../../notifications/model';
import { prepareProposalCandidate, type CompareHost } from '../../proposals/chapterProposalCompare';
import { isActiveChapterProposal, latestProposalByChapter, latestProposalOf, refOfProposal, type PendingProposal } from '../../proposals/chapterProposals';
import type { StudioApi } from '../../shell/studioApi';
import { isContextConsultRevise } from '../chat/chatReferences';

export const PREVIEW_UNAVAILABLE = 'Could not load context revise preview.';
export const PREVIEW_FAILED = 'Failed to load context revise preview.';

/** The chapter's newest pending proposal when it is a context revise, else null. */
export function contextRevisePreviewOf(proposals: readonly PendingProposal[], chapterId: string): PendingProposal | null {
  const latest = latestProposalOf(proposals, chapterId);
  return latest && latest.relativePath && isContextConsultRevise(latest) ? latest : null;
}

/** The chapters (of those given) that offer a context revise preview; one pass over the proposals, not one per chapter. */
export function contextRevisePreviewChapterIds(proposals: readonly PendingProposal[], chapterIds: readonly string[]): string[] {
  if (!proposals.some(isContextConsultRevise)) return [];
  const latest = latestProposalByChapter(proposals);
  const byRef = new Map(proposals.filter(isActiveChapterProposal).map((proposal) => [refOfProposal(proposal), proposal]));
  return chapterIds.filter((id) => {
    const ref = latest.get(id);
    const proposal = ref ? byRef.get(ref) : undefined;
    return Boolean(proposal?.relativePath) && proposal !== undefined && isContextConsultRevise(proposal);
  });
}

export const chapterProposalLinkKey = (projectId: string) => `chapter-proposal-link:${projectId}`;

/** The link notice: an error that stays until dismissed, one per project. */
export function chapterProposalLinkNotice(projectId: string, chapterId: string, text: string): AppNotification {
  return makeNotification({
    channel: 'production.error',
    severity: 'error',
    summary: text,
    projectId,
    chapterId,
    dedupeKey: chapterProposalLinkKey(projectId),
    ttlMs: 0,
  });
}

export type PreviewOutcome = { ok: true; relativePath: string } | { ok: false; error: string };

/** Prepares the preview's proposal against the chapter as it stands. */
export async function prepareContextRevisePreview(
  api: Pick<StudioApi, 'chatPrepareChapterProposalCandidate'>,
  host: CompareHost,
  relativePath: string,
): Promise<PreviewOutcome> {
  try {
    const result = await prepareProposalCandidate(api, host, relativePath);
    return result ? { ok: true, relativePath } : { ok: false, error: PREVIEW_UNAVAILABLE };
  } catch (error) {
    const text = error instanceof Error ? error.message.trim() : typeof error === 'string' ? error.trim() : '';
    return { ok: false, error: text || PREVIEW_FAILED };
  }
}
