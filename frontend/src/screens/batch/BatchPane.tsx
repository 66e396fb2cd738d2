// The Batch screen: the chapter rail with its multi-selection, the actions
// panel, the policy strip with the last run summary, the job list with its
// run-plan drill-down and stuck rows, and the review dialog of what a batch
// made. The runner (batchRunner.ts) does the work; this screen holds its
// state and shows its messages.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { hasTranslation, loadBodies, readingPosition, type Chapter } from '../../chapters/chapterModel';
import { knownPairFromLanguages, languageLabel } from '../../catalogs/localePairs';
import { Button } from '../../components/Button';
import { useVirtualRows } from '../../components/useVirtualRows';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { ProviderErrorNotice } from '../../notifications/NotificationSurfaces';
import { progressText, type ChapterProductionProgress } from '../../notifications/productionProgress';
import { publishNotifications } from '../../notifications/toastMapping';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import { runChapterProduction, type ProductionOutcome } from '../../production/chapterProduction';
import { providerRunBlock, type ProviderReadinessSnapshot } from '../../providers/readiness';
import { outcomeNotifications } from '../../production/productionOutcome';
import { capturePriorSummaries, type SummaryRecord } from '../../production/summaryMemory';
import { wantsPassBeforeTranslate, worldPassBeforeTranslate, worldPassNotice } from '../../production/worldPasses';
import { confirmChapterAccept, dismissChapterProposals, dismissProposal, findActiveProposal, listActiveChapterProposals } from '../../proposals/chapterProposalActions';
import { loadChapterProposalCompare, acceptBlockedBy, type ChapterProposalCompare } from '../../proposals/chapterProposalCompare';
import { effectiveSuggestedText, latestProposalOf, pendingTextOf, refOfProposal, type PendingProposal } from '../../proposals/chapterProposals';
import { registerDesignSession } from '../../pageState/sessionRegistries';
import { BACKEND_EVENTS, useBackendEvent } from '../../shell/backendEvents';
import { dispatchChapterProposalsChanged, onChapterProposalsChanged } from '../../shell/pageEvents';
import { studioApi } from '../../shell/studioApi';
import { DesignTracePanel } from '../../trace/DesignTracePanel';
import { useDesignTrace } from '../../trace/useDesignTrace';
import { upsertEntry, type WorldBible } from '../../world/worldEntries';
import { ChapterListRail } from '../project/ChapterListRail';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { persistChapter, withChapter } from '../project/workspaceSave';
import { BatchReviewDialog } from './BatchReviewDialog';
import {
  addToQueue,
  cancelPrompt,
  cancelQueue,
  clearHistory,
  clearPrompt,
  listJobs,
  recoverAfterStop,
  recoverOnOpen,
  resetStuck,
  retryJob,
  runBatch,
  stopRunning,
  stopsOnBlock,
  stuckRowText,
  type Progress,
  type RunnerHost,
  type RunSummary,
  type Task,
} from './batchRunner';
import { batchHeading, batchProposalPaths, previewableChapters, runPlanRows, summaryCard } from './batchPanels';
import { chapterPositions, hasSource, isActiveJob, reuseUnchangedJobs, sortJobsAt, type QueueJob } from './queueJobs';

export interface BatchPaneProps {
  projectId: string;
  workspace: ProjectWorkspace;
  fullPage?: boolean;
  onBodiesLoaded(chapters: Chapter[]): void;
  onChapterChange(chapter: Chapter): void;
  onWorldBibleChange?(worldBible: WorldBible): void;
  onSummariesChange?(summaries: SummaryRecord[]): void;
  onOpenChapter(chapterId: string): void;
  publishInferred?(message: string, chapterId?: string): void;
  /** The project's provider readiness; null until the probe answers. */
  providerReadiness: ProviderReadinessSnapshot | null;
  /** Opens the settings where the project's provider is set up. */
  onOpenProviderSettings?(): void;
}

const COMPACT_ROWS = 8;
// The height of a job row without its drill-down or trace (the list's scroll box counts rows by it).
const JOB_ROW_PX = 44;
const POLL_MS = 2000;
type Tone = 'info' | 'success' | 'warning' | 'error';

export function BatchPane({
  projectId,
  workspace,
  fullPage = true,
  onBodiesLoaded,
  onChapterChange,
  onWorldBibleChange,
  onSummariesChange,
  onOpenChapter,
  publishInferred,
  providerReadiness,
  onOpenProviderSettings,
}: BatchPaneProps) {
  const dialog = useAppDialog();
  const queryClient = useQueryClient();
  const projectPath = workspace.projectPath;
  const settings = useMemo(() => withGlobalProviderKeys(workspace.settings) as Record<string, unknown>, [workspace.settings]);
  const languageFrom = languageLabel(String(workspace.currentProject.language_from ?? 'English'));
  const languageTo = languageLabel(String(workspace.currentProject.language_to ?? 'Burmese'));
  const localePairId = knownPairFromLanguages(languageFrom, languageTo);

  const [selected, setSelected] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const [enqueueStatus, setEnqueueStatus] = useState('');
  const [progress, setProgress] = useState<Progress>({ done: 0, total: 0, currentTitle: null });
  const [summary, setSummary] = useState<RunSummary | null>(null);
  const [message, setMessage] = useState<{ tone: Tone; text: string } | null>(null);
  const [proposals, setProposals] = useState<PendingProposal[]>([]);
  const [drillJobId, setDrillJobId] = useState<string | null>(null);
  const [traceJobId, setTraceJobId] = useState<string | null>(null);
  const [lastTask, setLastTask] = useState<Record<string, Task>>({});
  const [review, setReview] = useState<{ mode: 'chapter' | 'batch'; queue: string[]; index: number } | null>(null);
  const [compare, setCompare] = useState<ChapterProposalCompare | null>(null);
  const [reviewSource, setReviewSource] = useState('');
  // Where each running chapter stands, from the production's progress events ("Translate — segment 2 of 5.").
  const [rowProgress, setRowProgress] = useState<Record<string, string>>({});
  const [reviewLoading, setReviewLoading] = useState(false);
  const [reviewBusy, setReviewBusy] = useState(false);
  const stopRef = useRef(false);
  const summariesRef = useRef<SummaryRecord[]>([]);
  summariesRef.current = Array.isArray(workspace.summaries) ? (workspace.summaries as unknown as SummaryRecord[]) : [];
  const chaptersRef = useRef<Chapter[]>(workspace.chapters);
  // Merged again only when the workspace's list changes, not on every progress tick of a run.
  const mergedFrom = useRef<readonly Chapter[] | null>(null);
  if (mergedFrom.current !== workspace.chapters) {
    mergedFrom.current = workspace.chapters;
    chaptersRef.current = workspace.chapters.length >= chaptersRef.current.length ? mergeLoaded(workspace.chapters, chaptersRef.current) : workspace.chapters;
  }

  const jobsKey = useMemo(() => ['queueJobs', projectId] as const, [projectId]);
  const jobsQuery = useQuery({
    queryKey: jobsKey,
    queryFn: () => listJobs(studioApi, projectId),
    refetchInterval: running && review === null ? POLL_MS : false,
    // A poll answers every job; those whose revision is unchanged keep their objects (and their rows stay as they are).
    structuralSharing: (previous, next) => reuseUnchangedJobs(previous as QueueJob[] | undefined, next as QueueJob[]),
  });
  // The chapter list is a new array after every body load; the chapters' order changes only with their ids or titles.
  const chapterKey = useMemo(() => workspace.chapters.map((chapter) => `${chapter.id}\u0001${chapter.title ?? ''}`).join('\u0002'), [workspace.chapters]);
  const positions = useMemo(() => chapterPositions(workspace.chapters), [chapterKey]);
  const jobs = useMemo(() => sortJobsAt(jobsQuery.data ?? [], positions), [jobsQuery.data, positions]);
  const refetchJobs = useCallback(() => queryClient.invalidateQueries({ queryKey: jobsKey }), [queryClient, jobsKey]);

  const say = useCallback(
    (text: string, tone: Tone = 'info') => {
      setMessage({ tone, text });
      publishInferred?.(text);
    },
    [publishInferred],
  );

  useBackendEvent<ChapterProductionProgress>(BACKEND_EVENTS.chapterProductionProgress, (payload) => {
    if (!running || payload?.projectId !== projectId || !payload.chapterId) return;
    const chapterId = payload.chapterId;
    setRowProgress((rows) => ({ ...rows, [chapterId]: progressText(payload) }));
  });

  const refreshProposals = useCallback(async () => {
    const list = await listActiveChapterProposals(studioApi, projectPath).catch(() => null);
    if (list) setProposals(list);
    return list ?? [];
  }, [projectPath]);

  useEffect(() => {
    void refreshProposals();
    return onChapterProposalsChanged(projectPath, () => void refreshProposals());
  }, [projectPath, refreshProposals]);

  // Jobs left "running" by a closed window go back to queued when the screen
  // opens: once per mount, never again while this screen may be running jobs
  // (the hub's publisher changes with every notice, so it is read via a ref).
  const sayRef = useRef(say);
  sayRef.current = say;
  useEffect(() => {
    void recoverOnOpen(studioApi, { projectId, say: (text, tone) => sayRef.current(text, tone) }).then((recovered) => {
      if (recovered > 0) void queryClient.invalidateQueries({ queryKey: ['queueJobs', projectId] });
    });
  }, [projectId, queryClient]);

  const batchPaths = useMemo(() => batchProposalPaths(proposals), [proposals]);
  const hasReviseDraft = useCallback(
    (chapter: { id: string; translated?: string; hasTranslated?: boolean }) =>
      hasTranslation(chapter as Chapter) || latestProposalOf(proposals, chapter.id) !== null,
    [proposals],
  );

  const host = (): RunnerHost => ({
    projectId,
    settings: { ...settings, languageFrom, languageTo },
    loadChapters: async (ids) => {
      const loaded = await loadBodies(projectPath, chaptersRef.current, ids);
      chaptersRef.current = loaded;
      onBodiesLoaded(loaded);
      return loaded;
    },
    hasReviseDraft,
    providerBlock: () => providerRunBlock(workspace.settings, providerReadiness),
    readinessOf: () => ({}),
    produce: async (run) => {
      const chapter = run.chapter as Chapter;
      const pending = latestProposalOf(await refreshProposals(), chapter.id);
      const outcome: ProductionOutcome = await runChapterProduction(studioApi, {
        projectId,
        projectPath,
        chapterId: chapter.id,
        chapterNumber: readingPosition(chaptersRef.current, chapter.id),
        sourceText: chapter.original ?? '',
        currentTranslation: chapter.translated ?? '',
        task: run.task,
        languageFrom,
        languageTo,
        settings: { ...settings, ...(run.replay ? { queueProfileReplay: run.replay } : {}) },
        proposalSource: 'Batch',
        readiness: run.readiness as Record<string, boolean>,
        ...(run.task === 'revise' ? { reviseDraft: (chapter.translated ?? '').trim() || (pending ? effectiveSuggestedText(pending) : '') } : {}),
        ...(run.task === 'revise' && pending ? { baselineProposalId: pending.id } : {}),
        ...(run.gswRemediation ? { gswRemediation: run.gswRemediation } : {}),
      });
      publishNotifications(outcomeNotifications(outcome, { projectId, chapterId: chapter.id, chapterTitle: chapter.title || 'Untitled chapter', task: run.task }));
      return outcome;
    },
    beforeQueue: wantsPassBeforeTranslate(settings)
      ? async (chapters) => {
          say(`Running world extraction for ${chapters.length} chapter(s) before queue…`);
          const pass = await worldPassBeforeTranslate(
            studioApi,
            { projectId, projectPath, settings, worldLocale: languageTo },
            chapters.map((chapter) => ({ id: chapter.id, title: chapter.title ?? '', original: chapter.original ?? '', translated: chapter.translated ?? '' })),
          );
          if (!pass.ok) return { ok: false, reason: pass.reason ?? 'World extraction before queue failed.' };
          if (pass.appliedEntries.length > 0 && onWorldBibleChange) {
            onWorldBibleChange(pass.appliedEntries.reduce((bible, entry) => upsertEntry(bible, entry), (workspace.worldBible ?? { entries: [] }) as WorldBible));
          }
          const note = worldPassNotice(pass, 'before queuing');
          return { ok: true, ...(note ? { message: note } : {}) };
        }
      : undefined,
    captureMemory: async (chapterId) => {
      const pending = await refreshProposals();
      const memory = await capturePriorSummaries(studioApi, {
        chapterIds: [chapterId],
        chapters: chaptersRef.current.map((chapter) => ({ id: chapter.id, title: chapter.title, original: chapter.original ?? '', translated: chapter.translated ?? '' })),
        summaries: summariesRef.current,
        settings,
        projectPath,
        languageFrom,
        languageTo,
        pendingTextOf: pendingTextOf(pending),
      });
      if (memory.capturedPriorChapterIds.length > 0) {
        summariesRef.current = memory.summaries;
        onSummariesChange?.(memory.summaries);
      }
    },
    say,
    onProgress: setProgress,
    onJobFinished: (job, outcome) => {
      if (outcome?.sessionId) registerDesignSession({ sessionId: outcome.sessionId, chapterId: job.chapterId });
      setLastTask((previous) => ({ ...previous, [job.jobId]: job.task as Task }));
      // The finished job's record replaces its row in place; the whole list is read again only by the poll.
      queryClient.setQueryData<QueueJob[]>(jobsKey, (listed) => listed?.map((item) => (item.jobId === job.jobId ? job : item)));
    },
    stopRequested: () => stopRef.current,
    requestStop: () => {
      stopRef.current = true;
    },
    now: () => new Date(),
  });

  const active = useMemo(() => jobs.filter(isActiveJob), [jobs]);
  const history = useMemo(() => jobs.filter((job) => !isActiveJob(job)), [jobs]);
  const stuck = useMemo(() => !running && jobs.some((job) => job.status === 'running'), [running, jobs]);
  const selectedWithSource = useMemo(() => {
    const chosen = new Set(selected);
    return workspace.chapters.filter((chapter) => chosen.has(chapter.id) && hasSource(chapter));
  }, [selected, workspace.chapters]);
  const previewable = useMemo(() => previewableChapters(selected, jobs, batchPaths), [selected, jobs, batchPaths]);

  const add = async () => {
    if (running || enqueueStatus) return;
    const ok = await addToQueue(studioApi, host(), selected, setEnqueueStatus);
    if (ok) {
      setSummary(null);
      await refetchJobs();
    }
  };

  const run = async (task: Task) => {
    if (running) return;
    stopRef.current = false;
    setRunning(true);
    setSummary(null);
    try {
      const result = await runBatch(studioApi, host(), task, selected);
      if (result) setSummary(result);
    } catch (error) {
      console.error('Batch run failed:', error);
      say('Batch run failed. Check Models setup and try again.', 'error');
    } finally {
      setRunning(false);
      setRowProgress({});
      if (stopRef.current) {
        await recoverAfterStop(studioApi, projectId).catch(() => 0);
        setProgress({ done: 0, total: 0, currentTitle: null });
      }
      await refreshProposals();
      // The other screens that count the chapters' proposals (the editor's next step, Review) read them again.
      dispatchChapterProposalsChanged(projectPath);
      await refetchJobs();
      void queryClient.invalidateQueries({ queryKey: ['reviewIssues', projectId] });
    }
  };

  const stopOrReset = async () => {
    if (running) {
      await stopRunning(studioApi, host());
      return;
    }
    await resetStuck(studioApi, host(), jobs.filter((job) => job.status === 'running').length);
    setProgress({ done: 0, total: 0, currentTitle: null });
    await refetchJobs();
  };

  const cancel = async () => {
    if (running) {
      say('Stop the batch first, then cancel queued jobs.', 'warning');
      return;
    }
    let queued = jobs.filter((job) => job.status === 'queued').length;
    if (queued === 0 && stuck) {
      await recoverAfterStop(studioApi, projectId).catch(() => 0);
      queued = (await listJobs(studioApi, projectId)).filter((job) => job.status === 'queued').length;
    }
    if (queued === 0) {
      say('No queued jobs to cancel.', 'info');
      return;
    }
    if (!(await dialog.confirm(cancelPrompt(queued), 'Cancel queue'))) return;
    await cancelQueue(studioApi, { projectId, say });
    await refetchJobs();
  };

  const clear = async () => {
    if (running) {
      say('Pause the batch first, then clear queue history.', 'warning');
      return;
    }
    if (history.length === 0) {
      say('No finished or cancelled jobs to remove from history.', 'info');
      return;
    }
    if (!(await dialog.confirm(clearPrompt(history.length), 'Clear queue history'))) return;
    closeReview();
    const chapterIds = [...new Set(history.map((job) => job.chapterId))];
    const paths = chapterIds.map((id) => batchPaths.get(id)).filter((path): path is string => Boolean(path));
    let dismissed = 0;
    if (paths.length > 0) {
      try {
        dismissed = (await dismissChapterProposals(studioApi, projectPath, { chapterIds, source: 'Batch', storageRefs: paths })).dismissed;
      } catch (error) {
        say(`Could not clear batch review proposals: ${error instanceof Error ? error.message : String(error)}. Queue history was not removed.`, 'error');
        return;
      }
    }
    await clearHistory(studioApi, { projectId, say }, dismissed);
    setSummary(null);
    await refetchJobs();
  };

  const retry = async (job: QueueJob) => {
    if (running || enqueueStatus || reviewBusy) return;
    setRunning(true);
    stopRef.current = false;
    try {
      await retryJob(studioApi, host(), job, lastTask[job.jobId] ?? (job.task as Task));
    } finally {
      setRunning(false);
      await refetchJobs();
      void queryClient.invalidateQueries({ queryKey: ['reviewIssues', projectId] });
    }
  };

  // Review dialog controller.
  const closeReview = () => {
    setReview(null);
    setCompare(null);
    setReviewLoading(false);
  };

  const openAt = async (queue: string[], index: number, mode: 'chapter' | 'batch', list: readonly PendingProposal[] = proposals) => {
    const chapterId = queue[index];
    const chapter = chaptersRef.current.find((item) => item.id === chapterId);
    const path = chapterId ? batchProposalPaths(list).get(chapterId) : undefined;
    const proposal = path ? findActiveProposal(list, path) : chapterId ? latestProposalOf(list, chapterId) : null;
    if (!chapter || !proposal) {
      say('No chapter proposal found for this chapter.', 'warning');
      closeReview();
      return;
    }
    setReview({ mode, queue, index });
    setReviewLoading(true);
    setCompare(null);
    const [loadedChapter] = (await loadBodies(projectPath, chaptersRef.current, [chapter.id])).filter((item) => item.id === chapter.id);
    setReviewSource((loadedChapter ?? chapter).original ?? '');
    const loaded = await loadChapterProposalCompare(
      studioApi,
      { projectPath, settings, languageFrom, languageTo, localePairId, chapter: loadedChapter ?? chapter },
      path ?? refOfProposal(proposal),
      proposal,
    ).catch(() => null);
    setReviewLoading(false);
    if (!loaded) {
      say('Could not load Review proposal for this chapter.', 'error');
      if (queue.length <= 1) closeReview();
      return;
    }
    setCompare(loaded);
  };

  const reviewChapter = (chapterId: string) => {
    if (!batchPaths.has(chapterId)) {
      say('No batch proposal for this chapter. Run batch Translate or Revise first.', 'warning');
      return;
    }
    void openAt([chapterId], 0, 'chapter');
  };

  const reviewAll = () => {
    if (previewable.length === 0) {
      say('No batch proposals to preview. Run batch Translate or Revise on queued chapters first.', 'warning');
      return;
    }
    void openAt(previewable, 0, 'batch');
  };

  const afterDecision = async (chapterId: string) => {
    const fresh = await refreshProposals();
    if (!review || review.mode !== 'batch') {
      closeReview();
      return;
    }
    const remaining = review.queue.filter((id) => id !== chapterId && batchProposalPaths(fresh).has(id));
    if (remaining.length === 0) {
      closeReview();
      return;
    }
    await openAt(remaining, Math.min(review.index, remaining.length - 1), 'batch', fresh);
  };

  const apply = async () => {
    if (!compare) return;
    const blocked = acceptBlockedBy(compare);
    if (blocked) {
      say(blocked, 'error');
      return;
    }
    const chapter = chaptersRef.current.find((item) => item.id === compare.chapterId);
    const proposal = findActiveProposal(proposals, compare.relativePath) ?? latestProposalOf(proposals, compare.chapterId);
    if (!chapter || !proposal) return;
    setReviewBusy(true);
    try {
      const accepted: Chapter = { ...chapter, translated: compare.revised };
      const next = withChapter(chaptersRef.current, accepted);
      // The chapter is on disk before the proposal is marked accepted.
      await persistChapter(studioApi, projectPath, next, accepted, workspace.currentProject['chaptersStorageMigratedAt']);
      chaptersRef.current = next;
      onChapterChange(accepted);
      await confirmChapterAccept(studioApi, projectId, projectPath, proposal);
      say(`Applied proposal to “${chapter.title || chapter.id}”.`, 'success');
      await afterDecision(chapter.id);
    } catch (error) {
      say(error instanceof Error && error.message ? error.message : 'Could not apply this proposal.', 'error');
    } finally {
      setReviewBusy(false);
    }
  };

  const dismiss = async () => {
    if (!compare) return;
    const proposal = findActiveProposal(proposals, compare.relativePath) ?? latestProposalOf(proposals, compare.chapterId);
    if (!proposal) return;
    setReviewBusy(true);
    try {
      await dismissProposal(studioApi, projectPath, proposal);
      say(`Dismissed batch proposal for “${compare.chapterTitle}”.`, 'info');
      await afterDecision(compare.chapterId);
    } catch (error) {
      console.error('Failed to dismiss chapter proposal:', error);
      say('Could not dismiss this proposal.', 'error');
    } finally {
      setReviewBusy(false);
    }
  };

  const heading = batchHeading(selected.length, active, history.length);
  // Until the probe answers a run is refused with the loading text; only a known block is shown and disables the runs.
  const providerBlock = providerReadiness ? providerRunBlock(workspace.settings, providerReadiness) : null;
  const canTranslate = active.length > 0 || selectedWithSource.length > 0;
  const canRevise = active.length > 0 || workspace.chapters.some((chapter) => hasReviseDraft(chapter));
  const pct = progress.total > 0 ? Math.round((progress.done / progress.total) * 100) : 0;
  const card = summary ? summaryCard(summary) : null;
  // The full page renders only the rows in view of the list's own scroll box; the compact panel its first rows.
  const { containerRef: jobsBoxRef, window: jobsView, onScroll: onJobsScroll } = useVirtualRows(fullPage ? jobs.length : 0, JOB_ROW_PX);
  const rows = fullPage ? jobs.slice(jobsView.start, jobsView.end) : jobs.slice(0, COMPACT_ROWS);
  const firstRow = fullPage ? jobsView.start : 0;
  const rowSpacers = fullPage ? { paddingBlockStart: jobsView.offsetPx, paddingBlockEnd: jobsView.totalPx - jobsView.offsetPx - rows.length * JOB_ROW_PX } : undefined;
  const titles = useMemo(() => new Map(workspace.chapters.map((chapter) => [chapter.id, chapter.title] as const)), [workspace.chapters]);
  // The rows get one stable set of actions, so a row re-renders only when its own job or flags change.
  const latestActions = useRef({ reviewChapter, onOpenChapter, retry, stopOrReset });
  latestActions.current = { reviewChapter, onOpenChapter, retry, stopOrReset };
  const rowActions = useMemo<RowActions>(
    () => ({
      review: (chapterId) => latestActions.current.reviewChapter(chapterId),
      openChapter: (chapterId) => latestActions.current.onOpenChapter(chapterId),
      retry: (job) => void latestActions.current.retry(job),
      reset: () => void latestActions.current.stopOrReset(),
      toggleDrill: (jobId) => setDrillJobId((id) => (id === jobId ? null : jobId)),
      toggleTrace: (jobId) => setTraceJobId((id) => (id === jobId ? null : jobId)),
    }),
    [],
  );

  return (
    <div className={fullPage ? 'project-batch' : 'project-batch project-batch--compact'} data-testid="batch-pane">
      {fullPage ? (
        <ChapterListRail
          chapters={workspace.chapters}
          currentChapterId={null}
          onSelectChapter={(id) => setSelected((list) => (list.includes(id) ? list.filter((item) => item !== id) : [...list, id]))}
          selectionMode="batch"
          selectedIds={selected}
          onSelectionChange={setSelected}
        />
      ) : null}
      <section className="batch-main" aria-label="Batch">
        <header className="batch-head">
          <h1 className="t-heading">Batch</h1>
          <p className="t-label" data-testid="batch-heading">{heading}</p>
        </header>
        <div className="batch-actions" data-testid="batch-actions">
          {providerBlock ? <ProviderErrorNotice message={providerBlock} onOpenProviders={onOpenProviderSettings} /> : null}
          {enqueueStatus ? <p className="notice notice--info" role="status">{enqueueStatus}</p> : null}
          {stuck ? (
            <p className="notice notice--warning" role="status">
              One or more chapters are stuck in a running state. Reset them to queued to retry, or cancel the queue.
            </p>
          ) : null}
          <div className="batch-action-row">
            <Button
              loading={enqueueStatus !== ''}
              disabled={selected.length === 0 || selectedWithSource.length === 0}
              title={selected.length === 0 ? 'Select chapters in the sidebar first.' : selectedWithSource.length === 0 ? 'Selected chapters have no source text to queue.' : undefined}
              onClick={() => void add()}
            >
              {enqueueStatus ? 'Adding…' : 'Add to queue'}
            </Button>
            <Button variant="primary" disabled={running || reviewBusy || providerBlock !== null || !canTranslate} title={!canTranslate ? 'Select chapters with source text, or add chapters to the queue first.' : undefined} onClick={() => void run('translate')}>
              Translate
            </Button>
            <Button disabled={running || reviewBusy || providerBlock !== null || !canRevise} title={!canRevise ? 'Select chapters with a saved translation or batch proposal, or add chapters to the queue first.' : undefined} onClick={() => void run('revise')}>
              Revise
            </Button>
            <Button disabled={reviewBusy || running || previewable.length === 0} onClick={reviewAll}>
              {previewable.length > 1 ? `Review proposal (${previewable.length})` : 'Review proposal'}
            </Button>
            <Button disabled={running || reviewBusy} title="Refresh job list from SQLite" onClick={() => void refetchJobs()}>Refresh job list</Button>
            <Button
              disabled={!running && !stuck}
              title={running ? 'Stop the batch and abort in-flight provider calls' : 'Reset stuck running jobs'}
              onClick={() => void stopOrReset()}
            >
              {running ? 'Stop batch' : 'Reset stuck'}
            </Button>
            <Button disabled={(running && !stuck) || (active.filter((job) => job.status === 'queued').length === 0 && !stuck)} onClick={() => void cancel()}>Cancel queue</Button>
            <Button disabled={running || history.length === 0} onClick={() => void clear()}>Clear queue history</Button>
          </div>
        </div>
        <div className="batch-policy" data-testid="batch-policy">
          <p className="t-body-sm text-secondary" data-testid="batch-counts">
            {`${selected.length} selected · ${active.length} active · ${jobs.length} total`}
            {running && progress.total > 0 ? ` · ${progress.done}/${progress.total} processed (${pct}%)` : ''}
            {running && progress.currentTitle ? ` · Running ${progress.currentTitle}` : ''}
          </p>
          {running ? <progress max={100} value={pct} aria-label="Batch progress" /> : null}
          {card ? (
            <div className={`notice notice--${card.tone}`} data-notification-channel="batch.job" data-testid="batch-summary">
              <p className="t-label">{card.title}</p>
              <p>{card.text}</p>
              {card.detail ? <p className="t-body-sm">{card.detail}</p> : null}
            </div>
          ) : null}
        </div>
        {message ? (
          <p className={`notice notice--${message.tone === 'error' ? 'error' : message.tone}`} role="status" data-testid="batch-message">{message.text}</p>
        ) : null}
        {jobs.length === 0 ? (
          <div className="batch-empty">
            <p className="t-label">No batch jobs yet</p>
            <p className="t-body-sm text-secondary">Select chapters, add to queue, then run Translate or Revise. Outputs stay in chapter proposals until you apply from Review proposal.</p>
          </div>
        ) : (
          <div ref={jobsBoxRef} className="batch-jobs-scroll" onScroll={onJobsScroll} data-testid="batch-jobs-scroll">
            <ol className="batch-jobs" aria-label="Batch jobs" start={firstRow + 1} style={rowSpacers}>
              {rows.map((job) => (
                <JobRow
                  key={job.jobId}
                  job={job}
                  title={titles.get(job.chapterId) || job.chapterId}
                  hasBatchProposal={batchPaths.has(job.chapterId)}
                  reviewLoading={reviewLoading && compare?.chapterId === job.chapterId}
                  running={running}
                  reviewBusy={reviewBusy}
                  drillOpen={drillJobId === job.jobId}
                  traceOpen={traceJobId === job.jobId}
                  projectId={projectId}
                  localePairId={localePairId}
                  sessionHint={traceJobId === job.jobId ? sessionOfBatchProposal(proposals, job.chapterId) : null}
                  progressText={job.status === 'running' ? (rowProgress[job.chapterId] ?? null) : null}
                  actions={rowActions}
                />
              ))}
            </ol>
          </div>
        )}
        <div className="batch-stop-policy">
          {stopsOnBlock(settings) ? (
            <p className="notice notice--info" data-notification-channel="batch.job">
              Batch stops on the first chapter that fails (invalid output or transport error). Harness warnings on saved proposals do not stop the queue. Change this in project workflow settings.
            </p>
          ) : (
            <p className="notice notice--warning" data-notification-channel="batch.job">
              Stop on blocking checks is off: a chapter that fails is recorded as failed and the batch goes on with the next one. Change this in project workflow settings.
            </p>
          )}
        </div>
      </section>
      {review ? (
        <BatchReviewDialog
          mode={review.mode}
          compare={compare}
          source={reviewSource}
          sourceLabel="Original"
          targetLabel={languageTo || 'Translation'}
          loading={reviewLoading}
          busy={reviewBusy}
          index={review.index}
          total={review.queue.length}
          onPrevious={() => void openAt(review.queue, Math.max(0, review.index - 1), review.mode)}
          onNext={() => void openAt(review.queue, Math.min(review.queue.length - 1, review.index + 1), review.mode)}
          onApply={() => void apply()}
          onDismiss={() => void dismiss()}
          onOpenInEditor={() => {
            if (compare) onOpenChapter(compare.chapterId);
            closeReview();
          }}
          onClose={closeReview}
        />
      ) : null}
    </div>
  );
}

function statusTone(status: string): string {
  if (status === 'failed' || status === 'blocked') return 'warning';
  if (status === 'completed' || status === 'completed_with_warnings') return 'success';
  if (status === 'running') return 'info';
  return 'outline';
}

/** The workspace's chapters with the bodies this screen already loaded kept. */
function mergeLoaded(chapters: readonly Chapter[], loaded: readonly Chapter[]): Chapter[] {
  const byId = new Map(loaded.map((chapter) => [chapter.id, chapter]));
  return chapters.map((chapter) => {
    const known = byId.get(chapter.id);
    if (!known) return chapter;
    return {
      ...chapter,
      original: chapter.original || known.original,
      translated: chapter.translated || known.translated,
    };
  });
}

/** The design session that made the chapter's newest batch proposal, when it names one. */
function sessionOfBatchProposal(proposals: readonly PendingProposal[], chapterId: string): string | null {
  const newest = latestProposalOf(
    proposals.filter((proposal) => proposal.proposalSource === 'Batch'),
    chapterId,
  );
  return typeof newest?.['designSessionId'] === 'string' ? newest['designSessionId'] : null;
}

/** The design trace of one job's chapter, loaded when the row opens it. */
function JobTrace({ projectId, chapterId, localePairId, sessionHint }: { projectId: string; chapterId: string; localePairId: string; sessionHint: string | null }) {
  const { designTrace, designTraceLoading, supervisorParentRun, refreshDesignTrace } = useDesignTrace(studioApi, chapterId, projectId, sessionHint);
  return (
    <div className="batch-job-trace" aria-label="Design trace">
      <DesignTracePanel
        designTrace={designTrace}
        loading={designTraceLoading}
        localePairId={localePairId}
        chapterId={chapterId}
        supervisorParentRun={supervisorParentRun}
        onRefresh={() => void refreshDesignTrace()}
      />
    </div>
  );
}

interface RowActions {
  review(chapterId: string): void;
  openChapter(chapterId: string): void;
  retry(job: QueueJob): void;
  reset(): void;
  toggleDrill(jobId: string): void;
  toggleTrace(jobId: string): void;
}

interface JobRowProps {
  job: QueueJob;
  title: string;
  hasBatchProposal: boolean;
  reviewLoading: boolean;
  running: boolean;
  reviewBusy: boolean;
  drillOpen: boolean;
  traceOpen: boolean;
  projectId: string;
  localePairId: string;
  sessionHint: string | null;
  /** Where a running job's chapter stands. */
  progressText: string | null;
  actions: RowActions;
}

/** One job of the queue list; memoised on its own record and flags. */
const JobRow = memo(function JobRow({ job, title, hasBatchProposal, reviewLoading, running, reviewBusy, drillOpen, traceOpen, projectId, localePairId, sessionHint, progressText: stage, actions }: JobRowProps) {
  const isStuck = !running && job.status === 'running';
  const plan = drillOpen ? runPlanRows(job) : [];
  return (
    <li className="batch-job" data-testid="batch-job" data-status={String(job.status)}>
      <span className="batch-job-title">{title}</span>
      <span className={`badge badge--${statusTone(String(job.status))}`} data-testid="batch-job-status">{String(job.status).replace(/_/g, ' ')}</span>
      {stage ? <span className="t-body-sm text-secondary" data-testid="batch-job-progress">{stage}</span> : null}
      {hasBatchProposal ? (
        <Button size="sm" disabled={reviewLoading} onClick={() => actions.review(job.chapterId)}>Review proposal</Button>
      ) : null}
      <Button size="sm" onClick={() => actions.openChapter(job.chapterId)}>Editor</Button>
      {job.harnessProfileId ? (
        <Button size="sm" title="Show Run plan drill-down" onClick={() => actions.toggleDrill(job.jobId)}>{String(job.harnessProfileId)}</Button>
      ) : null}
      <Button size="sm" title="Show design trace" aria-expanded={traceOpen} onClick={() => actions.toggleTrace(job.jobId)}>Trace</Button>
      {job.status === 'blocked' ? <span className="t-body-sm">Harness blocked</span> : job.status === 'completed_with_warnings' ? <span className="t-body-sm">Harness warnings</span> : null}
      {job.status === 'failed' || job.status === 'blocked' ? (
        <Button size="sm" disabled={running || reviewBusy} onClick={() => actions.retry(job)}>Retry</Button>
      ) : null}
      {isStuck ? (
        <>
          <Button size="sm" onClick={actions.reset}>Reset</Button>
          <p className="t-body-sm text-secondary">{stuckRowText(job.updatedAt, Date.now())}</p>
        </>
      ) : null}
      {drillOpen ? (
        <dl className="batch-run-plan">
          {plan.length === 0 ? <p>No RunPlan profile axes recorded on this job.</p> : null}
          {plan.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
          <Button size="sm" onClick={() => actions.openChapter(job.chapterId)}>Open in Editor</Button>
        </dl>
      ) : null}
      {traceOpen ? <JobTrace projectId={projectId} chapterId={job.chapterId} localePairId={localePairId} sessionHint={sessionHint} /> : null}
    </li>
  );
});
