// Rerunning a chapter's checks into Review: the draft is the newest pending
// chapter proposal's text (its section applied), else the saved
// translation; "Sync harness from proposals" reruns every chapter whose
// pending proposal carries check warnings or blocks.

import { effectiveSuggestedText, latestProposalOf, type PendingProposal } from '../../proposals/chapterProposals';
import type { StudioApi } from '../../shell/studioApi';

export type RerunApi = Pick<StudioApi, 'syncHarnessReviewForChapter'>;

export interface RerunChapter {
  id: string;
  title?: string;
  original?: string;
  translated?: string;
}

export const NO_DRAFT = 'Add draft or pending proposal text before rerunning review checks.';
export const NO_PROJECT_PATH = 'Project path is missing — cannot rerun review.';

const CHECKED_STATES = new Set(['blocked_reviewable', 'blocked_invalid', 'warning']);

/** Whether a pending proposal carries check results worth copying into Review. */
export function hasProposalChecks(proposal: PendingProposal): boolean {
  const warnings = Number(proposal['harnessWarningCount'] ?? 0);
  return (Number.isFinite(warnings) && warnings > 0) || proposal.harnessBlocked === true || CHECKED_STATES.has(String(proposal.qualityState ?? ''));
}

/** The chapters (in chapter order) whose newest pending proposal carries checks. */
export function chaptersWithProposalChecks<C extends { id: string }>(chapters: readonly C[], proposals: readonly PendingProposal[]): C[] {
  return chapters.filter((chapter) => {
    const newest = latestProposalOf(proposals, chapter.id);
    return newest !== null && hasProposalChecks(newest);
  });
}

/** The request that reruns a chapter's checks, or the reason it cannot be sent. */
export function rerunRequest(
  project: { projectId: string; projectPath: string },
  chapters: readonly RerunChapter[],
  chapterId: string,
  proposals: readonly PendingProposal[],
): { ok: true; args: Record<string, unknown> } | { ok: false; reason: string } {
  if (!project.projectPath.trim()) return { ok: false, reason: NO_PROJECT_PATH };
  const position = chapters.findIndex((chapter) => chapter.id === chapterId);
  const chapter = chapters[position];
  const pending = latestProposalOf(proposals, chapterId);
  const proposed = pending ? effectiveSuggestedText(pending) : '';
  const draft = proposed.trim() ? proposed : (chapter?.translated ?? '');
  if (!draft.trim()) return { ok: false, reason: NO_DRAFT };
  return {
    ok: true,
    args: {
      projectPath: project.projectPath,
      projectId: project.projectId,
      chapterId,
      sourceText: chapter?.original ?? '',
      draftText: draft,
      productionTask: proposed.trim() && pending?.productionTask ? pending.productionTask : 'translate',
      compareDraft: proposed.trim() ? (typeof pending?.compareDraft === 'string' ? pending.compareDraft : (chapter?.translated ?? '')) : (chapter?.translated ?? ''),
      chapterNumber: position >= 0 ? position + 1 : 1,
    },
  };
}

export const syncedText = (n: number): string => (n === 1 ? 'Synced harness from proposals for 1 chapter.' : `Synced harness from proposals for ${n} chapters.`);
