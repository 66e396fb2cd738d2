// What the page does with pending chapter proposals through the back end:
// list the active ones, dismiss one (a proposal another window already
// resolved counts as dismissed) and accept one into the chapter. Every
// change tells the page's other screens, and what the chapter's run reported
// about the proposal is taken back once it is decided.

import { finalizeDesignSessionAccept, type SessionApi } from '../designNotes/designAnchorClient';
import { retireChapterOutcomeNotices } from '../production/productionOutcome';
import { dispatchChapterProposalsChanged } from '../shell/pageEvents';
import type { StudioApi } from '../shell/studioApi';
import { isActiveChapterProposal, refOfProposal, type PendingProposal } from './chapterProposals';

export type ProposalApi = Pick<StudioApi, 'chatListProposals' | 'chatDismissProposal' | 'completeChapterProposalAccept'>;
export type BulkDismissApi = Pick<StudioApi, 'chatDismissChapterProposals'>;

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
    if (proposal.chapterId) retireChapterOutcomeNotices(proposal.chapterId);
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
  if (proposal.chapterId) retireChapterOutcomeNotices(proposal.chapterId);
}

/** Accepts a chapter proposal: the page writes the chapter first, then the
 * back end marks the proposal accepted and the design session behind it ends. */
export async function acceptChapterProposal(
  api: ProposalApi & SessionApi,
  input: { projectId: string; projectPath: string; chapterId: string; proposal: PendingProposal; writeChapter(): Promise<void> },
): Promise<void> {
  await input.writeChapter();
  await confirmChapterAccept(api, input.projectId, input.projectPath, { ...input.proposal, chapterId: input.proposal.chapterId ?? input.chapterId });
  await finalizeDesignSessionAccept(api, { proposalId: input.proposal.id, chapterId: input.chapterId });
}

export const WAIT_ATTEMPTS = 6;
export const WAIT_DELAY_MS = 120;

const samePath = (a: string, b: string): boolean => a.replace(/\\/g, '/').trim() === b.replace(/\\/g, '/').trim();

/** The active proposal a path or reference names, if any. */
export function findActiveProposal(proposals: readonly PendingProposal[], pathOrRef: string): PendingProposal | undefined {
  return proposals.find(
    (proposal) =>
      isActiveChapterProposal(proposal) &&
      (samePath(refOfProposal(proposal), pathOrRef) || samePath(proposal.relativePath ?? '', pathOrRef) || samePath(proposal.id, pathOrRef)),
  );
}

/** Lists the proposals until the given one is active (a just-saved proposal may lag), at most six times 120 ms apart. */
export async function waitForProposal(api: ProposalApi, projectPath: string, pathOrRef: string, attempts = WAIT_ATTEMPTS, delayMs = WAIT_DELAY_MS): Promise<PendingProposal[]> {
  let list = await listActiveChapterProposals(api, projectPath);
  for (let attempt = 1; attempt < attempts && !findActiveProposal(list, pathOrRef); attempt += 1) {
    await new Promise((resolve) => setTimeout(resolve, delayMs));
    list = await listActiveChapterProposals(api, projectPath);
  }
  return list;
}

/** Dismisses chapter proposals in bulk (by chapters, source, paths or references); the page hears of it either way. */
export async function dismissChapterProposals(
  api: BulkDismissApi,
  projectPath: string,
  options: { chapterIds?: string[]; source?: string; relativePaths?: string[]; storageRefs?: string[] } = {},
): Promise<{ dismissed: number; relativePaths: string[] }> {
  try {
    const reply = record(await api.chatDismissChapterProposals({ projectPath, ...options }));
    const result = reply.result === undefined ? reply : record(reply.result);
    return {
      dismissed: typeof result.dismissed === 'number' ? result.dismissed : 0,
      relativePaths: Array.isArray(result.relativePaths) ? (result.relativePaths as string[]) : [],
    };
  } finally {
    dispatchChapterProposalsChanged(projectPath);
  }
}
