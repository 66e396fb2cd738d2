// The batch queue as the page drives it: chapter and job order, the job
// record before and after a run, the profiles a queued job replays, and
// which chapters can be translated or revised. Pure.

import { hasTranslation, type Chapter } from '../../chapters/chapterModel';
import { isHardFailure } from '../../production/harnessOutcome';
import { taskOfProposal } from '../../proposals/chapterProposalCompare';
import { isActiveChapterProposal, type PendingProposal } from '../../proposals/chapterProposals';

export type JobStatus = 'queued' | 'running' | 'completed' | 'completed_with_warnings' | 'failed' | 'cancelled' | 'blocked';

export interface QueueJob {
  jobId: string;
  projectId: string;
  chapterId: string;
  task: 'translate' | 'revise';
  status: JobStatus | string;
  attempt: number;
  createdAt?: string;
  updatedAt?: string;
  providerProfileId?: string;
  modelId?: string;
  harnessProfileId?: string;
  modelBehaviorProfileId?: string;
  effectiveProfileHash?: string;
  localePairId?: string;
  localePairSource?: string;
  localePairTarget?: string;
  [member: string]: unknown;
}

export const isActiveJob = (job: Pick<QueueJob, 'status'>): boolean => job.status === 'queued' || job.status === 'running';

const CHAPTER_NUMBER = /^\s*chapter\s*(\d+)/i;
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export function compareChapters(a: { title?: string }, b: { title?: string }): number {
  const na = CHAPTER_NUMBER.exec(a.title ?? '');
  const nb = CHAPTER_NUMBER.exec(b.title ?? '');
  if (na && !nb) return -1;
  if (!na && nb) return 1;
  if (na && nb && Number(na[1]) !== Number(nb[1])) return Number(na[1]) - Number(nb[1]);
  return collator.compare(a.title ?? '', b.title ?? '');
}

export function sortBatchChapters<C extends { id: string; title?: string }>(chapters: readonly C[]): C[] {
  return [...chapters].sort(compareChapters);
}

/** Each chapter's place in batch order. */
export function chapterPositions(chapters: ReadonlyArray<{ id: string; title?: string }>): Map<string, number> {
  return new Map(sortBatchChapters(chapters).map((chapter, index) => [chapter.id, index]));
}

/** Jobs in their chapters' order; jobs of missing chapters last; ties newest first. */
export function sortJobs<J extends QueueJob>(jobs: readonly J[], chapters: ReadonlyArray<{ id: string; title?: string }>): J[] {
  return sortJobsAt(jobs, chapterPositions(chapters));
}

/** `sortJobs` with the chapters' places already known. */
export function sortJobsAt<J extends QueueJob>(jobs: readonly J[], position: ReadonlyMap<string, number>): J[] {
  // Each job's place is looked up once, not twice per comparison.
  const placed = jobs.map((job) => ({ job, at: position.get(job.chapterId) ?? Number.MAX_SAFE_INTEGER }));
  placed.sort(
    (a, b) =>
      a.at - b.at ||
      String(b.job.createdAt ?? '').localeCompare(String(a.job.createdAt ?? '')) ||
      String(b.job.updatedAt ?? '').localeCompare(String(a.job.updatedAt ?? '')),
  );
  return placed.map((item) => item.job);
}

// What tells two reads of one job apart: every write stamps `updatedAt`, and
// status and attempt guard against two writes within one millisecond.
const sameRevision = (a: QueueJob, b: QueueJob): boolean => a.updatedAt === b.updatedAt && a.status === b.status && a.attempt === b.attempt;

/**
 * A fresh read of the job list with every job whose revision is unchanged
 * replaced by the object already held (and the held list itself when nothing
 * changed), so a poll of thousands of jobs costs one key per job instead of a
 * deep comparison, and only the rows of changed jobs render again.
 */
export function reuseUnchangedJobs<J extends QueueJob>(previous: readonly J[] | undefined, next: readonly J[]): readonly J[] {
  if (!previous || previous.length === 0) return next;
  const held = new Map(previous.map((job) => [job.jobId, job]));
  let same = previous.length === next.length;
  const merged = next.map((job, index) => {
    const old = held.get(job.jobId);
    const kept = old !== undefined && sameRevision(old, job) ? old : job;
    if (kept !== previous[index]) same = false;
    return kept;
  });
  return same ? previous : merged;
}

/** Running jobs first, then queued ones, each in job order. */
export function runOrder<J extends QueueJob>(jobs: readonly J[], chapters: ReadonlyArray<{ id: string; title?: string }>): J[] {
  const sorted = sortJobs(jobs, chapters);
  return [...sorted.filter((job) => job.status === 'running'), ...sorted.filter((job) => job.status === 'queued')];
}

/** The record written as a run starts: running, one attempt more. */
export function startJobAttempt<J extends QueueJob>(job: J, now: Date): J {
  return { ...job, status: 'running', attempt: (job.attempt || 0) + 1, updatedAt: now.toISOString() };
}

export interface JobResult {
  ok: boolean;
  qualityState?: string;
  harnessBlocked?: boolean;
  harnessWarningCount?: number;
}

/**
 * The record after a run, from the record as it stood before the run: a run
 * adds one attempt in all (the start already wrote it). `stopped` is true for
 * a failure or a hard quality state.
 */
export function finishJobAttempt<J extends QueueJob>(before: J, result: JobResult, now: Date): { job: J; stopped: boolean } {
  const stopped = !result.ok || isHardFailure(result.qualityState);
  const warned =
    result.qualityState === 'blocked_reviewable' || result.qualityState === 'warning' || result.harnessBlocked === true || (result.harnessWarningCount ?? 0) > 0;
  const status: JobStatus = stopped ? 'failed' : warned ? 'completed_with_warnings' : 'completed';
  return { job: { ...before, status, attempt: (before.attempt || 0) + 1, updatedAt: now.toISOString() }, stopped };
}

export function queueProfileReplay(job: QueueJob) {
  if (!job.harnessProfileId || !job.modelBehaviorProfileId || !job.providerProfileId) return null;
  return {
    providerProfileId: job.providerProfileId,
    modelId: job.modelId ?? '',
    harnessProfileId: job.harnessProfileId,
    modelBehaviorProfileId: job.modelBehaviorProfileId,
    effectiveProfileHash: job.effectiveProfileHash ?? '',
    localePairId: job.localePairId ?? '',
    localePair: { source: job.localePairSource ?? '', target: job.localePairTarget ?? '' },
  };
}

export interface BatchChapter {
  id: string;
  title?: string;
  original?: string;
  translated?: string;
  hasSource?: boolean;
  hasTranslated?: boolean;
}

export const hasSource = (chapter: BatchChapter): boolean => (chapter.original ?? '').trim() !== '' || chapter.hasSource === true;

/** The selected chapters with source, or every chapter with source when none of the selected has any. */
export function translatableSelection<C extends BatchChapter>(chapters: readonly C[], selectedIds: readonly string[]): C[] {
  const selected = new Set(selectedIds);
  const chosen = chapters.filter((chapter) => selected.has(chapter.id) && hasSource(chapter));
  return sortBatchChapters(chosen.length > 0 ? chosen : chapters.filter(hasSource));
}

/** "Batch paused after <n> chapter(s)": each chapter counted once (completed ones already include those with warnings). */
export function pausedAfterCount(summary: { completed: number; failed: number }): number {
  return summary.completed + summary.failed;
}

/** Why a batch leaves a chapter alone. */
export type SkipReason = 'pending_proposal' | 'already_translated';

export interface BatchSkip {
  chapterId: string;
  title: string;
  reason: SkipReason;
}

/**
 * Why a batch run of `task` must not start on a chapter, or null when it may: a proposal of the same kind already waits
 * for review (a second one would be paid for and pile up), or, for translate, the chapter's translation was accepted and
 * the writer did not ask for it to be translated again.
 */
export function batchSkipReason(chapter: BatchChapter, task: 'translate' | 'revise', proposals: readonly PendingProposal[], translateAgain: boolean): SkipReason | null {
  const waiting = proposals.some((proposal) => proposal.chapterId === chapter.id && isActiveChapterProposal(proposal) && taskOfProposal(proposal) === task);
  if (waiting) return 'pending_proposal';
  if (task === 'translate' && !translateAgain && hasTranslation(chapter as Chapter)) return 'already_translated';
  return null;
}

/** The chapters a batch run of `task` leaves alone, in the order given, each with its reason. */
export function batchSkips(chapters: readonly BatchChapter[], task: 'translate' | 'revise', proposals: readonly PendingProposal[], translateAgain: boolean): BatchSkip[] {
  return chapters.flatMap((chapter) => {
    const reason = batchSkipReason(chapter, task, proposals, translateAgain);
    return reason ? [{ chapterId: chapter.id, title: chapter.title || chapter.id, reason }] : [];
  });
}

const listed = (titles: readonly string[]): string => (titles.length < 2 ? (titles[0] ?? '') : `${titles.slice(0, -1).join(', ')} and ${titles.at(-1)}`);

/** "Skipped 2 chapter(s): Chapter 5 (a translation proposal waits for review); Chapter 1 (already translated)." */
export function skippedText(task: 'translate' | 'revise', skips: readonly BatchSkip[]): string {
  if (skips.length === 0) return '';
  const waiting = skips.filter((skip) => skip.reason === 'pending_proposal').map((skip) => skip.title);
  const translated = skips.filter((skip) => skip.reason === 'already_translated').map((skip) => skip.title);
  const parts = [
    ...(waiting.length > 0 ? [`${listed(waiting)} (a ${task === 'revise' ? 'revision' : 'translation'} proposal waits for review)`] : []),
    ...(translated.length > 0 ? [`${listed(translated)} (already translated)`] : []),
  ];
  return `Skipped ${skips.length} chapter(s): ${parts.join('; ')}.`;
}

/** What the selection holds that a translate batch would leave alone: "4 already translated · 1 waiting for review". */
export function selectionNote(chapters: readonly BatchChapter[], proposals: readonly PendingProposal[]): { alreadyTranslated: number; waiting: number; text: string } {
  const waiting = batchSkips(chapters, 'translate', proposals, true).length;
  const alreadyTranslated = chapters.filter((chapter) => hasTranslation(chapter as Chapter) && batchSkipReason(chapter, 'translate', proposals, true) === null).length;
  const text = [...(alreadyTranslated > 0 ? [`${alreadyTranslated} already translated`] : []), ...(waiting > 0 ? [`${waiting} waiting for review`] : [])].join(' · ');
  return { alreadyTranslated, waiting, text };
}

