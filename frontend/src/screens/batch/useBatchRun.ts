// The project's one batch run: the selection, the job list, the running
// flag, progress, the last summary and the messages, with the actions that
// change them. The project page owns it (BatchRunProvider), so the full
// Batch screen and the compact panel show the same run, leaving the Batch
// section neither stops a batch nor loses its progress, and a second batch
// cannot start while one runs.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { hasTranslation, loadBodies, readingPosition, type Chapter } from '../../chapters/chapterModel';
import { knownPairFromLanguages, languageLabel } from '../../catalogs/localePairs';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { nextRunStage, type ChapterProductionProgress, type RunStage } from '../../notifications/productionProgress';
import { publishNotifications } from '../../notifications/toastMapping';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import { registerDesignSession } from '../../pageState/sessionRegistries';
import { runChapterProduction, type ProductionOutcome } from '../../production/chapterProduction';
import { outcomeNotifications } from '../../production/productionOutcome';
import { capturePriorSummaries, type SummaryRecord } from '../../production/summaryMemory';
import { wantsPassBeforeTranslate, worldPassBeforeTranslate, worldPassNotice } from '../../production/worldPasses';
import { dismissChapterProposals, listActiveChapterProposals } from '../../proposals/chapterProposalActions';
import { effectiveSuggestedText, latestProposalOf, pendingTextOf, type PendingProposal } from '../../proposals/chapterProposals';
import { providerRunBlock, withServerContextWindow, type ProviderReadinessSnapshot } from '../../providers/readiness';
import { BACKEND_EVENTS, useBackendEvent } from '../../shell/backendEvents';
import { dispatchChapterProposalsChanged, onChapterProposalsChanged } from '../../shell/pageEvents';
import { studioApi } from '../../shell/studioApi';
import { upsertEntry, type WorldBible } from '../../world/worldEntries';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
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
  type Progress,
  type RunnerHost,
  type RunSummary,
  type Task,
} from './batchRunner';
import { batchProposalPaths } from './batchPanels';
import { chapterPositions, hasSource, isActiveJob, reuseUnchangedJobs, selectionNote, sortJobsAt, type QueueJob } from './queueJobs';

export type Tone = 'info' | 'success' | 'warning' | 'error';

/** What the project page hands the batch run. */
export interface BatchRunProps {
  projectId: string;
  workspace: ProjectWorkspace;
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

export interface BatchRun {
  props: BatchRunProps;
  settings: Record<string, unknown>;
  languageFrom: string;
  languageTo: string;
  localePairId: string;
  /** The working copy of the chapters, with the bodies the batch loaded. */
  chaptersRef: { current: Chapter[] };
  selected: string[];
  setSelected(update: string[] | ((previous: string[]) => string[])): void;
  jobs: QueueJob[];
  /** The list's rows: the active jobs, then the history, each in chapter order. */
  listed: QueueJob[];
  active: QueueJob[];
  history: QueueJob[];
  /** A job is "running" while no batch runs here. */
  stuck: boolean;
  selectedWithSource: Chapter[];
  /** What a translate batch would leave alone in the selection ("4 already translated · 1 waiting for review"). */
  selectionNote: ReturnType<typeof selectionNote>;
  translateAgain: boolean;
  setTranslateAgain(value: boolean): void;
  /** Whether Revise has something to run: active jobs, or selected chapters with a revise draft. */
  canRevise: boolean;
  running: boolean;
  enqueueStatus: string;
  progress: Progress;
  summary: RunSummary | null;
  message: { tone: Tone; text: string } | null;
  /** Where each running chapter stands: its stage, the seconds a model is waited for, its segment. */
  rowProgress: Record<string, RunStage>;
  proposals: PendingProposal[];
  batchPaths: Map<string, string>;
  hasReviseDraft(chapter: { id: string; translated?: string; hasTranslated?: boolean }): boolean;
  say(text: string, tone?: Tone): void;
  refreshProposals(): Promise<PendingProposal[]>;
  refetchJobs(): Promise<void>;
  /** Pauses the running batch's job poll while a review dialog is open; returns the release. */
  holdPoll(): () => void;
  /**
   * A batch screen opened: the job list and the proposals load from the first
   * one on, and jobs a closed window left "running" go back to queued (never
   * while this page runs a batch).
   */
  panelOpened(): void;
  add(): Promise<void>;
  run(task: Task): Promise<void>;
  stopOrReset(): Promise<void>;
  cancel(): Promise<void>;
  /** `beforeRemove` runs once the user confirmed (the screen closes its review there). */
  clear(beforeRemove?: () => void): Promise<void>;
  retry(job: QueueJob): Promise<void>;
}

const POLL_MS = 2000;
const IDLE: Progress = { done: 0, total: 0, currentTitle: null };

export function useBatchRun(props: BatchRunProps): BatchRun {
  const { projectId, workspace, onBodiesLoaded, onWorldBibleChange, onSummariesChange, publishInferred, providerReadiness } = props;
  const dialog = useAppDialog();
  const queryClient = useQueryClient();
  const projectPath = workspace.projectPath;
  // The window the local server reports wins over a saved one: it is the window each job plans its segments by.
  const settings = useMemo(
    () => withServerContextWindow(withGlobalProviderKeys(workspace.settings), providerReadiness) as Record<string, unknown>,
    [workspace.settings, providerReadiness],
  );
  const languageFrom = languageLabel(String(workspace.currentProject.language_from ?? 'English'));
  const languageTo = languageLabel(String(workspace.currentProject.language_to ?? 'Burmese'));
  const localePairId = knownPairFromLanguages(languageFrom, languageTo);

  const [selected, setSelected] = useState<string[]>([]);
  // Chapters with an accepted translation are translated again only when the writer ticks this.
  const [translateAgain, setTranslateAgainState] = useState(false);
  const translateAgainRef = useRef(false);
  const setTranslateAgain = useCallback((value: boolean) => {
    translateAgainRef.current = value;
    setTranslateAgainState(value);
  }, []);
  const [running, setRunningState] = useState(false);
  // The guard against a second run: both screens may press Translate before either re-renders.
  const runningRef = useRef(false);
  const setRunning = (value: boolean) => {
    runningRef.current = value;
    setRunningState(value);
  };
  const [enqueueStatus, setEnqueueStatus] = useState('');
  const [progress, setProgress] = useState<Progress>(IDLE);
  const [summary, setSummary] = useState<RunSummary | null>(null);
  const [message, setMessage] = useState<{ tone: Tone; text: string } | null>(null);
  const [proposals, setProposals] = useState<PendingProposal[]>([]);
  const [lastTask, setLastTask] = useState<Record<string, Task>>({});
  const [rowProgress, setRowProgress] = useState<Record<string, RunStage>>({});
  const [pollHolds, setPollHolds] = useState(0);
  // Nothing is read until a batch screen first shows: a project opened in another section pays nothing for it.
  const [shown, setShown] = useState(false);
  const holdPoll = useCallback(() => {
    setPollHolds((n) => n + 1);
    return () => setPollHolds((n) => n - 1);
  }, []);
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
    enabled: shown,
    refetchInterval: running && pollHolds === 0 ? POLL_MS : false,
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
    if (!runningRef.current || payload?.projectId !== projectId || !payload.chapterId) return;
    const chapterId = payload.chapterId;
    setRowProgress((rows) => ({ ...rows, [chapterId]: nextRunStage(rows[chapterId] ?? null, payload, Date.now()) }));
  });

  const refreshProposals = useCallback(async () => {
    const list = await listActiveChapterProposals(studioApi, projectPath).catch(() => null);
    if (list) setProposals(list);
    return list ?? [];
  }, [projectPath]);

  useEffect(() => {
    if (!shown) return undefined;
    void refreshProposals();
    return onChapterProposalsChanged(projectPath, () => void refreshProposals());
  }, [shown, projectPath, refreshProposals]);

  // The hub's publisher changes with every notice, so the recovery reads it through a ref.
  const sayRef = useRef(say);
  sayRef.current = say;
  const recovering = useRef(false);
  const panelOpened = useCallback(() => {
    setShown(true);
    if (runningRef.current || recovering.current) return;
    recovering.current = true;
    void recoverOnOpen(studioApi, { projectId, say: (text, tone) => sayRef.current(text, tone) })
      .then((recovered) => {
        if (recovered > 0) void queryClient.invalidateQueries({ queryKey: ['queueJobs', projectId] });
      })
      .finally(() => {
        recovering.current = false;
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
    pendingProposals: refreshProposals,
    translateAgain: () => translateAgainRef.current,
    providerBlock: () => providerRunBlock(workspace.settings, providerReadiness),
    readinessOf: () => ({}),
    produce: async (job) => {
      const chapter = job.chapter as Chapter;
      const pending = latestProposalOf(await refreshProposals(), chapter.id);
      const outcome: ProductionOutcome = await runChapterProduction(studioApi, {
        projectId,
        projectPath,
        chapterId: chapter.id,
        chapterNumber: readingPosition(chaptersRef.current, chapter.id),
        sourceText: chapter.original ?? '',
        currentTranslation: chapter.translated ?? '',
        task: job.task,
        languageFrom,
        languageTo,
        settings: { ...settings, ...(job.replay ? { queueProfileReplay: job.replay } : {}) },
        proposalSource: 'Batch',
        readiness: job.readiness as Record<string, boolean>,
        ...(job.task === 'revise' ? { reviseDraft: (chapter.translated ?? '').trim() || (pending ? effectiveSuggestedText(pending) : '') } : {}),
        ...(job.task === 'revise' && pending ? { baselineProposalId: pending.id } : {}),
        ...(job.gswRemediation ? { gswRemediation: job.gswRemediation } : {}),
      });
      publishNotifications(outcomeNotifications(outcome, { projectId, chapterId: chapter.id, chapterTitle: chapter.title || 'Untitled chapter', task: job.task }));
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
    onJobStarted: (job) => {
      queryClient.setQueryData<QueueJob[]>(jobsKey, (listed) => listed?.map((item) => (item.jobId === job.jobId ? job : item)));
    },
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
  const listed = useMemo(() => [...active, ...history], [active, history]);
  const stuck = useMemo(() => !running && jobs.some((job) => job.status === 'running'), [running, jobs]);
  const selectedWithSource = useMemo(() => {
    const chosen = new Set(selected);
    return workspace.chapters.filter((chapter) => chosen.has(chapter.id) && hasSource(chapter));
  }, [selected, workspace.chapters]);
  const selectedNote = useMemo(() => selectionNote(selectedWithSource, proposals), [selectedWithSource, proposals]);
  // Revise runs the queue or the selection; with neither there is nothing to revise (as with Add and Translate).
  const canRevise = useMemo(() => {
    const chosen = new Set(selected);
    return active.length > 0 || workspace.chapters.some((chapter) => chosen.has(chapter.id) && hasReviseDraft(chapter));
  }, [active, selected, workspace.chapters, hasReviseDraft]);

  const add = async () => {
    if (runningRef.current || enqueueStatus) return;
    const ok = await addToQueue(studioApi, host(), selected, setEnqueueStatus);
    if (ok) {
      setSummary(null);
      await refetchJobs();
    }
  };

  const run = async (task: Task) => {
    if (runningRef.current) return;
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
        setProgress(IDLE);
      }
      await refreshProposals();
      // The other screens that count the chapters' proposals (the editor's next step, Review) read them again.
      dispatchChapterProposalsChanged(projectPath);
      await refetchJobs();
      void queryClient.invalidateQueries({ queryKey: ['reviewIssues', projectId] });
    }
  };

  const stopOrReset = async () => {
    if (runningRef.current) {
      await stopRunning(studioApi, host());
      return;
    }
    await resetStuck(studioApi, host(), jobs.filter((job) => job.status === 'running').length);
    setProgress(IDLE);
    await refetchJobs();
  };

  const cancel = async () => {
    if (runningRef.current) {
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

  const clear = async (beforeRemove?: () => void) => {
    if (runningRef.current) {
      say('Pause the batch first, then clear queue history.', 'warning');
      return;
    }
    if (history.length === 0) {
      say('No finished or cancelled jobs to remove from history.', 'info');
      return;
    }
    if (!(await dialog.confirm(clearPrompt(history.length), 'Clear queue history'))) return;
    beforeRemove?.();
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
    if (runningRef.current || enqueueStatus) return;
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

  return {
    props,
    settings,
    languageFrom,
    languageTo,
    localePairId,
    chaptersRef,
    selected,
    setSelected,
    jobs,
    listed,
    active,
    history,
    stuck,
    selectedWithSource,
    selectionNote: selectedNote,
    translateAgain,
    setTranslateAgain,
    canRevise,
    running,
    enqueueStatus,
    progress,
    summary,
    message,
    rowProgress,
    proposals,
    batchPaths,
    hasReviseDraft,
    say,
    refreshProposals,
    refetchJobs,
    holdPoll,
    panelOpened,
    add,
    run,
    stopOrReset,
    cancel,
    clear,
    retry,
  };
}

/** The workspace's chapters with the bodies the batch already loaded kept. */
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
