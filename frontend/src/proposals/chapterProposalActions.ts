// What the page does with pending chapter proposals through the back end:
// list the active ones, dismiss one (a proposal another window already
// resolved counts as dismissed) and accept one into the chapter. Every
// change tells the page's other screens.

import { dispatchChapterProposalsChanged } from '../shell/pageEvents';
import type { StudioApi } from '../shell/studioApi';
import { isActiveChapterProposal, refOfProposal, type PendingProposal } from './chapterProposals';

export type ProposalApi = Pick<StudioApi, 'chatListProposals' | 'chatDismissProposal' | 'completeChapterProposalAccept'>;

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

/** The project's active chapter proposals; any failure reads as none. */
export async function listActiveChapterProposals(api: ProposalApi, projectPath: string): Promise<PendingProposal[]> {
  try {
    const reply = record(await api.chatListProposals({ projectPath }));
    const list = Array.isArray(reply.proposals) ? (reply.proposals as PendingProposal[]) : [];
    return list.filter(isActiveChapterProposal);
  } catch {
    return [];
  }
}

export async function dismissProposal(api: ProposalApi, projectPath: string, proposal: PendingProposal) {
  const storageRef = refOfProposal(proposal);
  try {
    const reply = record(await api.chatDismissProposal({ projectPath, storageRef, relativePath: proposal.relativePath ?? storageRef }));
    return { ok: true, action: 'dismiss', idempotent: record(reply.proposal).idempotent === true, relativePath: proposal.relativePath ?? storageRef };
  } catch (error) {
    const message = errorText(error);
    if (!/already (promoted|dismissed)/i.test(message)) throw error;
    return { ok: true, action: 'dismiss', idempotent: true, relativePath: proposal.relativePath ?? storageRef };
  } finally {
    dispatchChapterProposalsChanged(projectPath);
  }
}

/** Confirms a chapter proposal the page has written into its chapter. */
export async function confirmChapterAccept(api: ProposalApi, projectId: string, projectPath: string, proposal: PendingProposal): Promise<void> {
  const reply = record(
    await api.completeChapterProposalAccept({ projectId, projectPath, proposalRelativePath: proposal.relativePath || refOfProposal(proposal) }),
  );
  const result = record(reply.result);
  dispatchChapterProposalsChanged(projectPath);
  if (result.ok === false) throw new Error(typeof result.error === 'string' && result.error ? result.error : 'The proposal could not be accepted.');
}
