// The batch driver: the page runs every queue job through the chapter
// production routine itself. The back end only stores the jobs, hands out
// at most four slots per project and keeps the cancel flag, so every job
// here takes a slot, always gives it back, and a refused slot pauses the
// batch instead of waiting.

import type { ProductionOutcome } from '../../production/chapterProduction';
import { firstBlocker, type LaunchReadiness } from '../../production/readiness';
import { runFailureText } from '../../production/harnessOutcome';
import { providerModeOf, resolveProviderChoice, type ProviderSettings } from '../../providers/providerSettings';
import type { StudioApi } from '../../shell/studioApi';
import type { PendingProposal } from '../../proposals/chapterProposals';
import {
  batchSkips,
  finishJobAttempt,
  hasSource,
  isActiveJob,
  queueProfileReplay,
  runOrder,
  skippedText,
  sortBatchChapters,
  startJobAttempt,
  translatableSelection,
  type BatchChapter,
  type BatchSkip,
  type QueueJob,
} from './queueJobs';

export type RunnerApi = Pick<
  StudioApi,
  | 'listQueueJobs'
  | 'upsertQueueJob'
  | 'queuePrepareBatch'
  | 'recoverQueueJobs'
  | 'beginBatchQueueRun'
  | 'acquireBatchJobSlot'
  | 'releaseBatchJobSlot'
  | 'isBatchQueueCancelled'
  | 'abortQueueBatch'
  | 'cancelQueueBatch'
  | 'clearQueueBatchHistory'
>;

export type Task = 'translate' | 'revise';
export const MAX_PARALLEL_JOBS = 4;

export interface RunSummary {
  completed: number;
  failed: number;
  withWarnings: number;
  cancelled: number;
  paused: boolean;
  stoppedReason: string | null;
  /** The chapters the run left alone and why ("Skipped 2 chapter(s): …"), or null. */
  skippedNote: string | null;
  skipped: number;
}

export interface Progress {
  done: number;
  total: number;
  currentTitle: string | null;
}

export interface JobRun {
  job: QueueJob;
  chapter: BatchChapter;
  task: Task;
  readiness: LaunchReadiness;
  replay: ReturnType<typeof queueProfileReplay>;
  gswRemediation?: { issueCodes: string[] };
}

/** What the runner needs from the screen that hosts it. */
export interface RunnerHost {
  projectId: string;
  settings: Record<string, unknown>;
  /** The working copy of the chapters (bodies loaded for the given ids first). */
  loadChapters(ids: readonly string[]): Promise<BatchChapter[]>;
  /** Whether a chapter can be revised (saved translation or pending proposal). */
  hasReviseDraft(chapter: BatchChapter): boolean;
  /** The chapters' pending proposals, read fresh: a chapter with one of a run's kind is left alone. */
  pendingProposals(): Promise<readonly PendingProposal[]>;
  /** Whether the writer asked for chapters with an accepted translation to be translated again. */
  translateAgain(): boolean;
  /** Why the provider may not run now (shown instead of starting), or null. */
  providerBlock?(): string | null;
  /** The readiness of a chapter's run, before the source check. */
  readinessOf(chapter: BatchChapter | null): LaunchReadiness;
  produce(run: JobRun): Promise<ProductionOutcome>;
  /** The world pass before chapters are queued for translate; a reason refuses the enqueue. */
  beforeQueue?(chapters: readonly BatchChapter[]): Promise<{ ok: boolean; reason?: string; message?: string }>;
  /** In-run memory: capture the prior chapter's summary before this chapter runs. */
  captureMemory?(chapterId: string): Promise<void>;
  say(message: string, tone?: 'info' | 'success' | 'warning' | 'error'): void;
  onProgress(progress: Progress): void;
  /** A job was written as running (before its memory capture and its run), so every list shows it at once. */
  onJobStarted?(job: QueueJob): void;
  onJobFinished?(job: QueueJob, outcome: ProductionOutcome | null): void;
  stopRequested(): boolean;
  requestStop(): void;
  now(): Date;
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const errorText = (error: unknown): string => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export async function listJobs(api: RunnerApi, projectId: string): Promise<QueueJob[]> {
  const jobs = record(await api.listQueueJobs({ projectId })).jobs;
  return Array.isArray(jobs) ? (jobs.filter((job) => typeof job === 'object' && job !== null) as QueueJob[]) : [];
}

const writeJob = (api: RunnerApi, job: QueueJob) => api.upsertQueueJob({ job });

/** The provider a job records: "local" for a local profile, the API service for the hybrid one, else the production adapter. */
export function providerOf(settings: Record<string, unknown>): { providerId: string; providerProfileId: string; modelId: string } {
  const resolved = resolveProviderChoice(settings as ProviderSettings);
  const mode = providerModeOf(resolved, settings as ProviderSettings);
  const providerId = mode === 'local' ? 'local' : mode === 'hybrid' ? (resolved.descriptor?.apiService ?? resolved.productionAdapterId) : resolved.productionAdapterId;
  return { providerId: providerId || 'unknown', providerProfileId: resolved.providerProfileId ?? '', modelId: resolved.modelId || 'unknown' };
}

/** Prepares and writes the jobs of these chapters; answers how many were written. */
export async function enqueueChapters(api: RunnerApi, host: RunnerHost, chapters: readonly BatchChapter[], task: Task): Promise<number> {
  const { providerId, providerProfileId, modelId } = providerOf(host.settings);
  const reply = record(
    await api.queuePrepareBatch({
      payload: {
        projectId: host.projectId,
        chapters: chapters.map((chapter) => ({ chapterId: chapter.id, sourceText: chapter.original ?? '' })),
        settingsFingerprint: JSON.stringify({ style: host.settings['style'] ?? null, providerProfileId, modelId }),
        providerId,
        modelId,
        languageFrom: String(host.settings['languageFrom'] ?? ''),
        languageTo: String(host.settings['languageTo'] ?? ''),
        settings: host.settings,
        task,
        now: host.now().toISOString(),
      },
    }),
  );
  const jobs = Array.isArray(reply.jobs) ? (reply.jobs as QueueJob[]) : [];
  for (const job of jobs) await writeJob(api, job);
  return jobs.length;
}

/** "Add to queue": the selected chapters with source, after the world pass. */
export async function addToQueue(api: RunnerApi, host: RunnerHost, selectedIds: readonly string[], status: (text: string) => void): Promise<boolean> {
  if (selectedIds.length === 0) {
    host.say('Select chapters in the sidebar, then add to queue.', 'warning');
    return false;
  }
  try {
    status('Loading chapter text…');
    const loaded = await host.loadChapters(selectedIds);
    const chosen = sortBatchChapters(loaded.filter((chapter) => selectedIds.includes(chapter.id)));
    if (chosen.length === 0) throw new Error('Select chapters in the sidebar first.');
    const withSource = chosen.filter(hasSource);
    if (withSource.length === 0) throw new Error('Selected chapters have no source text to queue.');
    const { runnable, note } = await leaveAlone(host, withSource, 'translate');
    if (runnable.length === 0) {
      host.say(note, 'warning');
      return false;
    }
    const pass = await preQueuePass(host, runnable);
    if (!pass) return false;
    status('Adding to batch queue…');
    const added = await enqueueChapters(api, host, runnable, 'translate');
    host.say(`Added ${added} chapter(s) to the batch queue.${note ? ` ${note}` : ''}`, 'success');
    return true;
  } catch (error) {
    console.error('Add to batch queue failed:', error);
    host.say(errorText(error) || 'Could not add chapters to the batch queue.', 'error');
    return false;
  } finally {
    status('');
  }
}

/** The chapters a run of `task` may start on, and the sentence naming the others and why ('' when none is left out). */
async function leaveAlone<C extends BatchChapter>(host: RunnerHost, chapters: readonly C[], task: Task): Promise<{ runnable: C[]; skips: BatchSkip[]; note: string }> {
  const skips = batchSkips(chapters, task, await host.pendingProposals(), host.translateAgain());
  const left = new Set(skips.map((skip) => skip.chapterId));
  return { runnable: chapters.filter((chapter) => !left.has(chapter.id)), skips, note: skippedText(task, skips) };
}

async function preQueuePass(host: RunnerHost, chapters: readonly BatchChapter[]): Promise<boolean> {
  if (!host.beforeQueue || chapters.length === 0) return true;
  const pass = await host.beforeQueue(chapters);
  if (!pass.ok) {
    host.say(pass.reason || 'World extraction before queue failed.', 'error');
    return false;
  }
  if (pass.message) host.say(pass.message, 'info');
  return true;
}

export function emptySummary(): RunSummary {
  return { completed: 0, failed: 0, withWarnings: 0, cancelled: 0, paused: false, stoppedReason: null, skippedNote: null, skipped: 0 };
}

/** Whether jobs of this task and memory mode may run side by side. */
export function runsInParallel(task: Task, settings: Record<string, unknown>): boolean {
  if (task === 'revise') return settings['batchDesignPolish'] !== 'on';
  const mode = settings['batchMemoryMode'];
  return mode === 'fast' || mode === 'batch-fast';
}

export const stopsOnBlock = (settings: Record<string, unknown>): boolean => settings['batchStopOnBlock'] !== false;

/** The final message of a run. */
export function summaryMessage(task: Task, summary: RunSummary): string {
  if (summary.paused) return `Batch paused after ${summary.completed + summary.failed} chapter(s). Queued jobs remain in SQLite.`;
  if (summary.stoppedReason) return `Batch halted: ${summary.stoppedReason}`;
  const warnings = summary.withWarnings > 0 ? `, ${summary.withWarnings} with quality warnings` : '';
  const skipped = summary.skippedNote ? ` ${summary.skippedNote}` : '';
  return `Batch ${task} finished: ${summary.completed} saved as proposals, ${summary.failed} failed${warnings}. Open Review proposal to compare.${skipped}`;
}

/** The reason text of a stopping job. */
export function stopReasonText(outcome: ProductionOutcome | null): string {
  if (!outcome) return 'Run failed.';
  if (outcome.ok) return (outcome.debug !== undefined ? runFailureText({ ok: true, translation: outcome.translation ?? '', debug: outcome.debug }) : '') || 'Job failed.';
  const blocked = outcome.debug !== undefined ? runFailureText({ ok: false, error: outcome.error ?? '', debug: outcome.debug }) : '';
  return blocked || outcome.error || 'Run failed.';
}

type JobEnd = { kind: 'cancelled' } | { kind: 'missing' } | { kind: 'ran'; job: QueueJob; outcome: ProductionOutcome; stopping: boolean };

/** One job: the cancel checks, a slot (released in every case), the run, the record. */
export async function runOneJob(api: RunnerApi, host: RunnerHost, job: QueueJob, task: Task, chapters: readonly BatchChapter[], progress: Progress, remediation?: { issueCodes: string[] }): Promise<JobEnd> {
  if (host.stopRequested()) return { kind: 'cancelled' };
  if (record(await api.isBatchQueueCancelled({ projectId: host.projectId })).cancelled === true) return { kind: 'cancelled' };
  const slot = record(await api.acquireBatchJobSlot({ projectId: host.projectId }));
  if (slot.cancelled === true) return { kind: 'cancelled' };
  if (slot.acquired !== true) {
    host.say('Batch paused: project AI concurrency limit reached. Finish other runs or retry.', 'warning');
    host.requestStop();
    return { kind: 'cancelled' };
  }
  try {
    const chapter = chapters.find((item) => item.id === job.chapterId);
    if (!chapter) return { kind: 'missing' };
    const before: QueueJob = { ...job, task, status: 'queued' };
    if (job.status === 'running') await writeJob(api, before);
    // Written as running before anything of it runs (the memory capture is a model call too), so no list shows the
    // chapter "queued" while the progress line names it.
    const started = startJobAttempt(before, host.now());
    await writeJob(api, started);
    host.onJobStarted?.(started);
    host.onProgress({ ...progress, currentTitle: chapter.title || chapter.id });
    // In-run memory (balanced mode) only; the fast modes use the summaries that already exist.
    if (task === 'translate' && host.captureMemory && !runsInParallel(task, host.settings)) await host.captureMemory(chapter.id).catch((error: unknown) => console.warn('Batch memory capture failed:', error));
    let outcome: ProductionOutcome;
    try {
      outcome = await host.produce({
        job: before,
        chapter,
        task,
        readiness: { ...host.readinessOf(chapter), missingSource: task === 'translate' && !hasSource(chapter) },
        replay: queueProfileReplay(before),
        ...(remediation ? { gswRemediation: remediation } : {}),
      });
    } catch (error) {
      console.error('Batch job failed:', error);
      const message = errorText(error) || 'Batch job failed unexpectedly.';
      host.say(`${chapter.title || chapter.id}: ${message}`, 'error');
      outcome = { ok: false, sessionId: null, error: message };
    }
    const finished = finishJobAttempt(before, { ok: outcome.ok, ...(outcome.qualityState ? { qualityState: outcome.qualityState } : {}), ...(outcome.harnessBlocked !== undefined ? { harnessBlocked: outcome.harnessBlocked } : {}) }, host.now());
    await writeJob(api, finished.job);
    host.onJobFinished?.(finished.job, outcome);
    return { kind: 'ran', job: finished.job, outcome, stopping: finished.stopped };
  } finally {
    await api.releaseBatchJobSlot({ projectId: host.projectId }).catch((error: unknown) => console.warn('Release batch job slot failed:', error));
  }
}

/** Counts one finished job into the summary; answers the stop reason it sets, if any. */
export function accountJob(summary: RunSummary, end: JobEnd, stopOnBlock: boolean): string | null {
  if (end.kind === 'cancelled') {
    summary.cancelled = 1;
    return null;
  }
  if (end.kind === 'missing') {
    summary.failed += 1;
    return null;
  }
  if (end.outcome.ok && end.job.status !== 'failed') {
    summary.completed += 1;
    if (end.job.status === 'completed_with_warnings') summary.withWarnings += 1;
  } else {
    summary.failed += 1;
  }
  if (!end.stopping || !stopOnBlock || summary.stoppedReason) return null;
  const reason = stopReasonText(end.outcome);
  summary.stoppedReason = reason ? `Batch stopped on chapter failure. ${reason}` : 'Batch stopped on chapter failure.';
  return summary.stoppedReason;
}

/** Runs the queue for a task; answers the summary (null when the run did not start). */
export async function runBatch(api: RunnerApi, host: RunnerHost, task: Task, selectedIds: readonly string[]): Promise<RunSummary | null> {
  const { projectId, settings } = host;
  const block = host.providerBlock?.() ?? null;
  if (block) {
    host.say(block, 'error');
    return null;
  }
  await api.beginBatchQueueRun({ projectId });
  let chapters = await host.loadChapters(selectedIds);
  await api.recoverQueueJobs({ projectId });
  let active = (await listJobs(api, projectId)).filter(isActiveJob);
  const queued: { skips: BatchSkip[] } = { skips: [] };
  if (active.length === 0) {
    const ok = await queueForRun(api, host, task, chapters, selectedIds, queued);
    if (ok === null) return null;
    chapters = await host.loadChapters(selectedIds);
    active = (await listJobs(api, projectId)).filter(isActiveJob);
  }
  if (active.length === 0 && queued.skips.length > 0) {
    const summary = { ...emptySummary(), skipped: queued.skips.length, skippedNote: skippedText(task, queued.skips) };
    host.say(`Batch ${task} started no chapter. ${summary.skippedNote}`, 'warning');
    return summary;
  }
  if (active.length === 0) {
    host.say(
      task === 'revise'
        ? 'Select chapters with a saved translation (sidebar), or add chapters to the queue first.'
        : 'Select chapters with source text in the sidebar, or add chapters to the queue first.',
      'warning',
    );
    return null;
  }
  if (task === 'revise') {
    const byId = new Map(chapters.map((chapter) => [chapter.id, chapter]));
    const drafted = active.filter((job) => {
      const chapter = byId.get(job.chapterId);
      return chapter !== undefined && host.hasReviseDraft(chapter);
    });
    if (drafted.length === 0) {
      host.say('Queued chapters need a saved translation or a pending batch translate proposal before batch revise.', 'warning');
      return null;
    }
    if (drafted.length < active.length) host.say(`Skipping ${active.length - drafted.length} queued chapter(s) without a revise draft.`, 'info');
    active = drafted;
  }
  // A job queued for the other task runs this one; the store keeps its task.
  const now = host.now().toISOString();
  for (const job of active) {
    if (job.status === 'queued' && job.task !== task) await writeJob(api, { ...job, task, updatedAt: now });
  }
  let ordered = runOrder(active.map((job) => ({ ...job, task })), chapters);
  if (task === 'translate') chapters = await host.loadChapters(ordered.map((job) => job.chapterId));
  const chapterIds = new Set(chapters.map((chapter) => chapter.id));
  if (ordered.length === 0) {
    host.say('No runnable queued jobs for this task.', 'warning');
    return null;
  }
  const summary = emptySummary();
  // A job queued earlier whose chapter now has a proposal of this kind waiting, or an accepted translation the writer
  // did not ask to replace, is not run: it is cancelled, and the summary names it.
  const queuedChapters = ordered.flatMap((job) => chapters.filter((chapter) => chapter.id === job.chapterId));
  const { skips } = await leaveAlone(host, queuedChapters, task);
  const allSkips = [...queued.skips, ...skips];
  summary.skipped = allSkips.length;
  summary.skippedNote = skippedText(task, allSkips) || null;
  if (skips.length > 0) {
    const left = new Set(skips.map((skip) => skip.chapterId));
    for (const job of ordered.filter((item) => left.has(item.chapterId))) {
      await writeJob(api, { ...job, status: 'cancelled', updatedAt: host.now().toISOString() });
    }
    ordered = ordered.filter((job) => !left.has(job.chapterId));
  }
  if (ordered.length === 0) {
    host.say(`Batch ${task} started no chapter. ${summary.skippedNote ?? ''}`.trim(), 'warning');
    return summary;
  }
  const shared = firstBlocker({ ...host.readinessOf(null), missingSource: false });
  if (shared) {
    host.say(shared.message || 'Supervisor readiness blocked this batch run.', 'error');
    return null;
  }
  const blocked = ordered.filter((job) => {
    const chapter = chapters.find((item) => item.id === job.chapterId);
    return chapter !== undefined && firstBlocker({ ...host.readinessOf(chapter), missingSource: task === 'translate' && !hasSource(chapter) }) !== null;
  });
  if (blocked.length > 0) {
    host.say(`Skipping ${blocked.length} chapter(s) blocked by supervisor readiness preflight.`, 'warning');
    for (const job of blocked) {
      const chapter = chapters.find((item) => item.id === job.chapterId) ?? null;
      const block = firstBlocker({ ...host.readinessOf(chapter), missingSource: task === 'translate' && chapter !== null && !hasSource(chapter) });
      await writeJob(api, { ...job, status: 'failed', attempt: (job.attempt || 0) + 1, updatedAt: host.now().toISOString(), lastError: block?.message ?? 'Supervisor readiness blocked.' });
    }
    summary.failed = blocked.length;
    ordered = ordered.filter((job) => !blocked.includes(job));
    if (ordered.length === 0) {
      host.say('No queued chapters passed supervisor readiness preflight.', 'warning');
      return summary;
    }
  }
  if (!ordered.some((job) => chapterIds.has(job.chapterId))) {
    host.say('Queued jobs reference missing chapters. Clear the queue and add chapters again.', 'warning');
    return null;
  }
  const progress: Progress = { done: 0, total: ordered.length, currentTitle: null };
  host.onProgress({ ...progress });
  const stopOnBlock = stopsOnBlock(settings);
  const halted = () => host.stopRequested() || summary.stoppedReason !== null;
  const finishOne = (end: JobEnd) => {
    if (end.kind !== 'cancelled') progress.done += 1;
    const reason = accountJob(summary, end, stopOnBlock);
    if (reason && end.kind === 'ran') {
      const chapter = chapters.find((item) => item.id === end.job.chapterId);
      host.say(`Batch stopped on ${chapter?.title || end.job.chapterId}. In-flight chapter(s) will finish.`, 'warning');
    }
    progress.currentTitle = null;
    host.onProgress({ ...progress });
  };
  if (runsInParallel(task, settings)) {
    const width = Math.min(MAX_PARALLEL_JOBS, ordered.length);
    host.say(`Batch ${task} running up to ${width} chapter(s) in parallel.`, 'info');
    let next = 0;
    const worker = async () => {
      while (!halted() && next < ordered.length) {
        const job = ordered[next++]!;
        const end = await runOneJob(api, host, job, task, chapters, progress);
        finishOne(end);
        if (end.kind === 'cancelled') return;
      }
    };
    await Promise.all(Array.from({ length: width }, worker));
  } else {
    if (task === 'revise') host.say('Batch design polish is on, so revise is running sequentially for this batch.', 'info');
    else host.say('Batch translate memory is Balanced, so translate is running sequentially for this batch.', 'info');
    for (const job of ordered) {
      if (halted()) break;
      const end = await runOneJob(api, host, job, task, chapters, progress);
      finishOne(end);
      if (end.kind === 'cancelled') break;
    }
  }
  summary.paused = host.stopRequested();
  host.say(summaryMessage(task, summary), summary.paused || summary.stoppedReason || summary.failed > 0 ? 'warning' : 'success');
  return summary;
}

/** Queues the selection for a run that found no active job; the chapters it leaves alone go to `left`. */
async function queueForRun(api: RunnerApi, host: RunnerHost, task: Task, chapters: readonly BatchChapter[], selectedIds: readonly string[], left: { skips: BatchSkip[] }): Promise<boolean | null> {
  try {
    if (task === 'revise') {
      const selected = chapters.filter((chapter) => selectedIds.includes(chapter.id) && host.hasReviseDraft(chapter));
      const drafted = sortBatchChapters(selected.length > 0 ? selected : chapters.filter((chapter) => host.hasReviseDraft(chapter)));
      const { runnable: chosen, skips } = await leaveAlone(host, drafted, 'revise');
      left.skips = skips;
      if (chosen.length === 0) return true;
      const added = await enqueueChapters(api, host, chosen, 'revise');
      host.say(`Added ${added} chapter(s) to the queue for batch revise.`, 'info');
      return true;
    }
    const { runnable: chosen, skips } = await leaveAlone(host, translatableSelection(chapters, selectedIds), 'translate');
    left.skips = skips;
    if (chosen.length === 0) return true;
    if (!(await preQueuePass(host, chosen))) return null;
    const added = await enqueueChapters(api, host, chosen, 'translate');
    host.say(`Added ${added} chapter(s) to the queue for batch translate.`, 'info');
    return true;
  } catch (error) {
    console.error('Batch enqueue failed:', error);
    host.say(task === 'revise' ? 'Could not add chapters to the queue for revise.' : 'Could not add chapters to the queue for translate.', 'error');
    return null;
  }
}

/** After a stopped run: jobs left running go back to queued. */
export async function recoverAfterStop(api: RunnerApi, projectId: string): Promise<number> {
  return count(record(await api.recoverQueueJobs({ projectId })).recovered);
}

/** "Stop batch" while running. */
export async function stopRunning(api: RunnerApi, host: RunnerHost): Promise<void> {
  host.requestStop();
  try {
    await api.abortQueueBatch({ projectId: host.projectId });
    host.say('Stopping batch — in-flight chapter(s) will finish or fail; remaining jobs stay queued.', 'info');
  } catch (error) {
    host.say(errorText(error) || 'Could not stop the batch.', 'error');
  }
}

/** "Reset stuck" (or stop while stuck): running jobs no batch drives go back to queued. */
export async function resetStuck(api: RunnerApi, host: RunnerHost, runningCount: number): Promise<void> {
  try {
    const recovered = await recoverAfterStop(api, host.projectId);
    host.say(`${recovered || runningCount} stuck batch job(s) reset to queued.`, 'info');
  } catch (error) {
    console.error('Reset stuck batch jobs failed:', error);
    host.say('Could not reset stuck batch jobs.', 'error');
  }
}

/** When the screen opens and finds jobs left running while no batch runs here. */
export async function recoverOnOpen(api: RunnerApi, host: Pick<RunnerHost, 'projectId' | 'say'>): Promise<number> {
  try {
    const recovered = await recoverAfterStop(api, host.projectId);
    if (recovered > 0) host.say(`${recovered} batch job(s) were stuck in running — reset to queued. Retry or cancel the queue.`, 'warning');
    return recovered;
  } catch (error) {
    console.error('Recover batch queue jobs failed:', error);
    return 0;
  }
}

/** Retries one failed or blocked job once, with the task the page last ran it with. */
export async function retryJob(api: RunnerApi, host: RunnerHost, job: QueueJob, task: Task, remediation?: { issueCodes: string[] }): Promise<void> {
  const chapters = await host.loadChapters([job.chapterId]);
  const chapter = chapters.find((item) => item.id === job.chapterId);
  if (!chapter) {
    host.say('Chapter for this job is missing. Clear queued and re-queue.', 'error');
    return;
  }
  const title = chapter.title || chapter.id;
  if (task === 'revise' && !host.hasReviseDraft(chapter)) {
    host.say(`${title} needs a saved translation or a pending batch proposal before retrying revise.`, 'error');
    return;
  }
  try {
    const queued: QueueJob = { ...job, task, status: 'queued', updatedAt: host.now().toISOString() };
    await writeJob(api, queued);
    const end = await runOneJob(api, host, queued, task, chapters, { done: 0, total: 1, currentTitle: null }, remediation);
    host.onProgress({ done: 0, total: 0, currentTitle: null });
    if (end.kind === 'cancelled') {
      host.say(`Retry failed on ${title}.`, 'error');
      return;
    }
    const reason = end.kind === 'ran' && end.stopping ? stopReasonText(end.outcome) : end.kind === 'missing' ? 'Run failed.' : '';
    host.say(reason ? `Retry failed on ${title}: ${reason}` : `Retried ${title}.`, reason ? 'error' : 'success');
  } catch (error) {
    console.error('Batch retry failed:', error);
    host.say(`Retry failed on ${title}.`, 'error');
  }
}

export const cancelPrompt = (n: number) => `Remove ${n} queued job(s) from SQLite? Running jobs are not stopped.`;
export const clearPrompt = (n: number) => `Remove ${n} completed, cancelled, and failed job(s) from the list? Queued and running jobs stay.`;

export async function cancelQueue(api: RunnerApi, host: Pick<RunnerHost, 'projectId' | 'say'>): Promise<void> {
  try {
    const reply = record(await api.cancelQueueBatch({ projectId: host.projectId }));
    host.say(`Cancelled ${count(reply.cancelled)} queued job(s).`, 'info');
  } catch (error) {
    console.error('Cancel batch queue failed:', error);
    host.say('Could not cancel queued jobs.', 'error');
  }
}

/** Clears the history after the batch proposals of its chapters were dismissed (the caller does that first). */
export async function clearHistory(api: RunnerApi, host: Pick<RunnerHost, 'projectId' | 'say'>, dismissed: number): Promise<void> {
  try {
    const reply = record(await api.clearQueueBatchHistory({ projectId: host.projectId }));
    const cleared = dismissed > 0 ? ` Cleared ${dismissed} batch review proposal(s).` : '';
    host.say(`Removed ${count(reply.deleted)} job(s) from queue history.${cleared}`, 'info');
  } catch (error) {
    console.error('Clear batch queue history failed:', error);
    host.say('Could not clear queue history.', 'error');
  }
}

/** "This chapter was left in a running state …" for a stuck row. */
export function stuckRowText(updatedAt: string | undefined, now: number): string {
  const at = Date.parse(updatedAt ?? '');
  const age = Number.isNaN(at) ? '' : ` Last update about ${Math.max(1, Math.round((now - at) / 60000))} min ago.`;
  return `This chapter was left in a running state after the batch stopped.${age} The provider may still be working, the tab may have reloaded, or the run hit an unexpected error. Reset to retry or cancel the queue.`;
}
