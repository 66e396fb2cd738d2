// The chat's production queue as data: which chapters a translate or revise
// request may run over, and the texts the queue reports as it starts, skips,
// accepts, cancels and records a context revise.

import { hasDraft, type ChapterTexts, type PendingProposal } from '../../proposals/chapterProposals';
import type { ContextUsedSummary } from '../../compare/contextUsed';
import type { ProductionRequest } from './chatActions';

export type ProductionTask = ProductionRequest['task'];

/** One chapter waiting in the chat's production queue: the request's options for that chapter. */
export type ProductionItem = Omit<ProductionRequest, 'chapterIds'> & { chapterId: string; reviseDraftOverride?: string };

/** The open result of a run, waiting for the user. */
export interface ProductionCompare {
  chapterId: string;
  chapterTitle: string;
  task: ProductionTask;
  draft: string;
  revised: string;
  proposalRelativePath: string;
  blockingReason: string | null;
  harnessBlocked: boolean;
  /** What the run that produced it drew on; none without the run's debug record. */
  contextUsed?: ContextUsedSummary | null;
}

export const NO_CHAPTERS = 'Attach at least one chapter before running translate or revise.';
export const NO_REVISE_DRAFTS = 'No attached chapters have a saved translation or pending Assistant/Batch chapter proposal to revise.';
export const NO_COMPARE = 'Revision finished without compare data — check Review or pending proposals.';
export const RUN_FAILED_UNEXPECTEDLY = 'Production run failed unexpectedly.';
export const ACCEPT_FAILED = 'Could not accept this proposal.';

export type QueueStart = { ok: false; error: string } | { ok: true; chapterIds: string[]; notice: string | null };

/** The chapters a run goes over: every one for a translate, those with a draft for a revise. */
export function chaptersToRun(
  task: ProductionTask,
  chapterIds: readonly string[],
  chapters: readonly ChapterTexts[],
  proposals: readonly PendingProposal[],
  hasOverride = false,
): QueueStart {
  if (chapterIds.length === 0) return { ok: false, error: NO_CHAPTERS };
  if (task === 'translate' || hasOverride) return { ok: true, chapterIds: [...chapterIds], notice: null };
  const kept = chapterIds.filter((id) => {
    const chapter = chapters.find((item) => item.id === id);
    return chapter !== undefined && hasDraft(chapter, proposals);
  });
  if (kept.length === 0) return { ok: false, error: NO_REVISE_DRAFTS };
  const dropped = chapterIds.length - kept.length;
  return { ok: true, chapterIds: kept, notice: dropped > 0 ? `Skipping ${dropped} attached chapter(s) without a revise draft.` : null };
}

const noun = (task: ProductionTask) => (task === 'translate' ? 'translation' : 'revision');
const Noun = (task: ProductionTask) => (task === 'translate' ? 'Translation' : 'Revision');

/** After a run: blocked by checks, finished with a guardrail note, or nothing to say. */
export function finishedNotice(task: ProductionTask, title: string, harnessBlocked: boolean, guardrailNote?: string): string | null {
  const note = guardrailNote?.trim() ?? '';
  if (harnessBlocked) return `Translation checks blocked “${title}”.${note ? ` ${note}` : ' See Chapter checks.'}`;
  return note ? `${Noun(task)} finished for “${title}”. ${note}` : null;
}

/** Keep draft: the compare closes and the queue moves on. */
export function skippedNotice(task: ProductionTask | null, title: string, remaining: number): string {
  if (remaining > 0) return `Skipped “${title}” — ${remaining} chapter(s) remaining in queue.`;
  return `Skipped ${task ? noun(task) : 'production'} for “${title}”.`;
}

/** Closing the compare cancels what is left of the run. */
export function cancelledNotice(title: string | null, queued: number): string | null {
  const parts = [...(title ? [`“${title}”`] : []), ...(queued > 0 ? [`${queued} queued chapter(s)`] : [])];
  return parts.length > 0 ? `Cancelled production run (${parts.join(' and ')}).` : null;
}

export function acceptedNotice(task: ProductionTask, title: string, nextHint?: string): string {
  const hint = nextHint?.trim() ?? '';
  return `Accepted ${noun(task)} for “${title}”.${hint ? ` ${hint}` : ''}`;
}

/** The assistant's line a context revise leaves in its thread. */
export function contextReviseReply(title: string, harnessBlocked: boolean, guardrailNote?: string): string {
  const head = `Context revise draft is ready for “${title || 'chapter'}”. Open the compare panel to review the proposal.`;
  if (harnessBlocked) return `${head} Chapter checks reported issues — review warnings before accepting.`;
  const note = guardrailNote?.trim() ?? '';
  return note ? `${head} ${note}` : head;
}

/** The key that records a context revise turn once per thread and message. */
export const contextReviseKey = (threadId: string, userContent: string): string => `${threadId}:${userContent.trim()}`;
