// The editor's translate and revise runs of the open chapter: starting them
// under the supervisor (memory capture and the World pass first when the
// project asks for them), their progress from the back end's events (stage
// and segment), cancel, resume of a run the studio left unfinished, a run's
// outcome reported as notices, the last run of each chapter (for "Context
// used" and the style-example retry) and a run the checks rejected, kept
// with its text and reason so the writer can decide what to do next.

import { useEffect, useRef, useState } from 'react';
import type { Chapter } from '../../chapters/chapterModel';
import { useAppDialog } from '../../dialogs/DialogProvider';
import {
  ensureEditorDesignSession,
  markAnchorsProposed,
  openAnchorIds,
  retryCommand,
  trackRevisedSession,
  type DesignAnchor,
} from '../../designNotes/designAnchorClient';
import { nextRunStage, type ChapterProductionProgress, type RunStage } from '../../notifications/productionProgress';
import { publishNotifications } from '../../notifications/toastMapping';
import { registerDesignSession } from '../../pageState/sessionRegistries';
import {
  findUnfinishedProduction,
  rerunDesignSession,
  resumeChapterProduction,
  runChapterProduction,
  type ProductionInput,
  type ProductionOutcome,
  type UnfinishedProduction,
} from '../../production/chapterProduction';
import { canRetryWithStyleExamples, styleRetryRequest, type StyleRetryRequest } from '../../production/harnessOutcome';
import { confirmedErrorText, exceptionText, failureNotification, outcomeNotifications, unchangedRevisionMessage } from '../../production/productionOutcome';
import { capturePriorSummaries, type SummaryRecord } from '../../production/summaryMemory';
import { wantsPassBeforeTranslate, worldPassBeforeTranslate } from '../../production/worldPasses';
import { effectiveSuggestedText, latestProposalOf, pendingTextOf, type PendingProposal } from '../../proposals/chapterProposals';
import { BACKEND_EVENTS, useBackendEvent } from '../../shell/backendEvents';
import { dispatchChapterProposalsChanged } from '../../shell/pageEvents';
import { errorTextOr } from '../../shell/envelope';
import { isJsonObject } from '../../shell/jsonObject';
import { studioApi } from '../../shell/studioApi';
import { upsertEntry, type WorldBible } from '../../world/worldEntries';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';

export type Task = 'translate' | 'revise';
export type Notice = { tone: 'error' | 'success' | 'info'; text: string };

export const NO_REVISE_DRAFT = 'Add a saved translation or accept a pending chapter proposal before revising.';

/** The editor's running translate or revise as the page shows it. */
export interface RunningJob {
  chapterId: string;
  chapterTitle: string;
  task: Task;
  progressText: string | null;
  /** Present once the run id is known and progress arrives. */
  cancel?: () => void;
}

interface Job {
  chapterId: string;
  task: Task;
  runId?: string;
}

/** Where the running job stands, from its latest progress event; the segment is kept between events that omit it. */
export type RunProgress = RunStage;

/** A finished run as the chapter's "Context used" and style-example retry read it. */
export interface LastRun {
  task: Task;
  outcome: ProductionOutcome & { memoryStatusMessages?: string[]; capturedPriorChapterIds?: string[] };
  pendingWorldProposalCount: number;
}

/** A run whose output the checks rejected: nothing was saved, but the writer sees what came back and why. */
export interface RejectedRun {
  task: Task;
  text: string;
  reason: string;
}

export interface EditorRunsInput {
  workspace: ProjectWorkspace;
  chapter: Chapter | null;
  chapters: Chapter[];
  chapterNumber: number;
  settings: Record<string, unknown>;
  languageFrom: string;
  languageTo: string;
  anchors: readonly DesignAnchor[];
  refreshAnchors(): Promise<DesignAnchor[]>;
  refreshProposals(): Promise<PendingProposal[]>;
  refreshIssues(): Promise<void>;
  say(notice: Notice | null): void;
  onSummariesChange?: ((summaries: SummaryRecord[]) => void) | undefined;
  onWorldBibleChange?: ((worldBible: WorldBible) => void) | undefined;
  onOperationalRefresh?: (() => void) | undefined;
  onRunningJobChange?: ((job: RunningJob | null) => void) | undefined;
}

const record = (value: unknown): Record<string, unknown> => (isJsonObject(value) ? value : {});

export function useEditorRuns(input: EditorRunsInput) {
  const { workspace, chapter, chapters, chapterNumber, settings, languageFrom, languageTo, say } = input;
  const dialog = useAppDialog();
  const projectId = workspace.currentProject.id;
  const projectPath = workspace.projectPath;
  const [job, setJob] = useState<Job | null>(null);
  const [progress, setProgress] = useState<RunProgress | null>(null);
  const [lastRuns, setLastRuns] = useState<Record<string, LastRun>>({});
  const [rejected, setRejected] = useState<Record<string, RejectedRun>>({});
  // Feedback given when a proposal was kept: the aim of the chapter's next revise.
  const [nextReviseAims, setNextReviseAims] = useState<Record<string, string>>({});
  // The chapter's run the studio left unfinished, offered to be resumed.
  const [unfinished, setUnfinished] = useState<UnfinishedProduction | null>(null);
  const running = job !== null;

  useBackendEvent<ChapterProductionProgress>(BACKEND_EVENTS.chapterProductionProgress, (payload) => {
    if (!job || payload?.projectId !== projectId || payload.chapterId !== job.chapterId) return;
    setProgress((previous) => nextRunStage(previous, payload, Date.now()));
    if (payload.runId && job.runId !== payload.runId) setJob({ ...job, runId: payload.runId });
  });

  // A chapter whose last run the studio left unfinished offers to resume it (never while a run of this page goes on).
  useEffect(() => {
    setUnfinished(null);
    if (!chapter || running) return;
    let live = true;
    void findUnfinishedProduction(studioApi, projectId, chapter.id).then((found) => {
      if (live) setUnfinished(found);
    });
    return () => {
      live = false;
    };
  }, [chapter?.id, projectId, running]);

  const start = (id: string, task: Task, runId?: string) => {
    setJob({ chapterId: id, task, ...(runId ? { runId } : {}) });
    setProgress(null);
    setRejected((all) => (id in all ? Object.fromEntries(Object.entries(all).filter(([key]) => key !== id)) : all));
  };
  const finish = () => {
    setJob(null);
    setProgress(null);
  };

  /** Keeps the chapter's finished run, with the World proposals still waiting after it. */
  const rememberRun = async (id: string, task: Task, outcome: LastRun['outcome']) => {
    if (!outcome.ok && outcome.translation?.trim()) {
      setRejected((all) => ({ ...all, [id]: { task, text: outcome.translation!, reason: outcome.error?.trim() || 'The translation checks rejected this output.' } }));
    }
    if (outcome.debug === undefined) return;
    let pendingWorldProposalCount = 0;
    if (outcome.ok) {
      try {
        pendingWorldProposalCount = Number(record(await studioApi.countWorldExtractionProposals({ projectId, status: 'pending' })).count) || 0;
      } catch (error) {
        console.warn('World proposal count failed:', error);
      }
    }
    setLastRuns((runs) => ({ ...runs, [id]: { task, outcome, pendingWorldProposalCount } }));
  };
  const context = (task: Task) => ({ projectId, chapterId: chapter?.id ?? '', chapterTitle: chapter?.title || 'Untitled chapter', task });
  const ask = (message: string, title: string) => dialog.confirm(message, title);

  /** Reports an outcome: the egress approval first, then the outcome notifications. */
  const report = async (outcome: ProductionOutcome & { memoryStatusMessages?: string[] }, task: Task) => {
    const shown = outcome.ok ? outcome : { ...outcome, error: await confirmedErrorText(studioApi, outcome.error ?? '', ask) };
    publishNotifications(outcomeNotifications(shown, context(task)));
    if (!outcome.ok) say({ tone: 'error', text: shown.error || (task === 'translate' ? 'Translation failed.' : 'Revision failed.') });
    else if (outcome.compare) onOperationalRefresh();
    // Every screen that counts the chapter's proposals (the next step, the rail, Review) reads them again.
    if (outcome.ok && outcome.proposalRelativePath) dispatchChapterProposalsChanged(projectPath);
  };
  const onOperationalRefresh = () => input.onOperationalRefresh?.();

  const reportException = async (error: unknown, task: Task) => {
    console.error(task === 'translate' ? 'Translation error:' : 'Revision error:', error);
    const message = await confirmedErrorText(studioApi, exceptionText(errorTextOr(error)), ask);
    publishNotifications([failureNotification(message, context(task))]);
    say({ tone: 'error', text: message.trim() || 'Production failed.' });
  };

  /** One production of the chapter as the editor starts it; `extra` carries what the task adds. */
  const produce = (target: Chapter, task: Task, extra: Partial<ProductionInput>) =>
    runChapterProduction(studioApi, {
      projectId,
      projectPath,
      chapterId: target.id,
      chapterNumber,
      sourceText: target.original,
      currentTranslation: target.translated,
      task,
      languageFrom,
      languageTo,
      settings,
      proposalSource: 'Editor',
      ...extra,
    });

  const translate = async (gswRemediation?: StyleRetryRequest) => {
    if (!chapter || running) return;
    start(chapter.id, 'translate');
    say(null);
    try {
      const pending = await input.refreshProposals();
      const memoryStatusMessages: string[] = [];
      const summaries = Array.isArray(workspace.summaries) ? (workspace.summaries as unknown as SummaryRecord[]) : [];
      const memory = await capturePriorSummaries(studioApi, {
        chapterIds: [chapter.id],
        chapters,
        summaries,
        settings,
        projectPath,
        languageFrom,
        languageTo,
        pendingTextOf: pendingTextOf(pending),
      });
      memoryStatusMessages.push(...memory.statusMessages);
      if (memory.capturedPriorChapterIds.length > 0) input.onSummariesChange?.(memory.summaries);
      if (wantsPassBeforeTranslate(settings)) {
        const pass = await worldPassBeforeTranslate(
          studioApi,
          { projectId, projectPath, settings, worldLocale: languageTo },
          [{ id: chapter.id, title: chapter.title, original: chapter.original, translated: chapter.translated }],
        );
        if (!pass.ok) {
          await report({ ok: false, sessionId: null, error: pass.reason || 'World extraction before translate failed.', memoryStatusMessages }, 'translate');
          return;
        }
        if (pass.appliedEntries.length > 0 && input.onWorldBibleChange) {
          input.onWorldBibleChange(pass.appliedEntries.reduce((bible, entry) => upsertEntry(bible, entry), (workspace.worldBible ?? { entries: [] }) as WorldBible));
        }
        if (pass.acceptedCount > 0) memoryStatusMessages.push(`Auto-accepted ${pass.acceptedCount} world extraction proposal(s) before translate.`);
        else if (pass.skippedBlockedCount > 0) memoryStatusMessages.push(`${pass.skippedBlockedCount} world extraction proposal(s) were blocked and left in World → Proposals.`);
        else if (pass.skippedReviewCount > 0) memoryStatusMessages.push(`${pass.skippedReviewCount} world extraction proposal(s) need human review in World → Proposals.`);
      }
      const produced = await produce(chapter, 'translate', gswRemediation ? { gswRemediation } : {});
      const outcome = { ...produced, memoryStatusMessages, capturedPriorChapterIds: memory.capturedPriorChapterIds };
      if (outcome.sessionId) registerDesignSession({ sessionId: outcome.sessionId, chapterId: chapter.id });
      await rememberRun(chapter.id, 'translate', outcome);
      await report(outcome, 'translate');
      await input.refreshProposals();
      void input.refreshIssues();
    } catch (error) {
      await reportException(error, 'translate');
    } finally {
      finish();
    }
  };

  const revise = async (options: { reviseDraft?: string; brief?: string; drift?: boolean; gswRemediation?: StyleRetryRequest } = {}) => {
    if (!chapter || running) return;
    say(null);
    const fresh = await input.refreshProposals();
    const pending = latestProposalOf(fresh, chapter.id);
    const draft = options.reviseDraft ?? (chapter.translated.trim() || (pending ? effectiveSuggestedText(pending) : ''));
    if (!draft.trim()) {
      say({ tone: 'error', text: NO_REVISE_DRAFT });
      return;
    }
    const anchorIds = options.brief ? [] : openAnchorIds(input.anchors);
    const aim = options.brief ?? nextReviseAims[chapter.id];
    start(chapter.id, 'revise');
    try {
      // A compare revision of the proposal a session under the chapter's notes left waiting retries that session.
      const session = options.brief ? await ensureEditorDesignSession(studioApi, { chapterId: chapter.id }) : null;
      if (session) {
        await rerunSession(chapter.id, session.sessionId, retryCommand(draft), session.anchorIds, options.drift ? { sourceDrift: true } : undefined);
        return;
      }
      const outcome = await produce(chapter, 'revise', {
        reviseDraft: draft,
        anchorIds,
        ...(pending ? { baselineProposalId: pending.id } : {}),
        ...(aim ? { goalAim: aim } : {}),
        ...(options.drift ? { readiness: { sourceDrift: true } } : {}),
        ...(options.gswRemediation ? { gswRemediation: options.gswRemediation } : {}),
      });
      if (outcome.sessionId) registerDesignSession({ sessionId: outcome.sessionId, chapterId: chapter.id, anchorIds });
      if (outcome.ok && !options.brief && nextReviseAims[chapter.id]) {
        const ranFor = chapter.id;
        setNextReviseAims((aims) => Object.fromEntries(Object.entries(aims).filter(([id]) => id !== ranFor)));
      }
      await settleRevise(chapter.id, outcome, anchorIds, { track: true });
    } catch (error) {
      await reportException(error, 'revise');
    } finally {
      finish();
    }
  };

  /**
   * A finished revise: its outcome reported, the notes it ran under marked proposed against the new proposal, and,
   * for a new session (`track`), the session remembered for the chapter while it waits at the compare.
   */
  const settleRevise = async (id: string, outcome: ProductionOutcome, anchorIds: readonly string[], options: { track: boolean }) => {
    await rememberRun(id, 'revise', outcome);
    const unchanged = unchangedRevisionMessage(outcome);
    await report(outcome, 'revise');
    const after = await input.refreshProposals();
    if (outcome.ok && unchanged) say({ tone: 'info', text: unchanged });
    if (outcome.ok && anchorIds.length > 0) {
      const newest = latestProposalOf(after, id);
      if (options.track && outcome.sessionId) {
        trackRevisedSession({ sessionId: outcome.sessionId, chapterId: id, anchorIds: [...anchorIds], ...(newest ? { baselineProposalId: newest.id } : {}) });
      }
      if (newest) await markAnchorsProposed(studioApi, anchorIds, newest.id).catch((error: unknown) => console.warn('Design notes not marked proposed:', error));
      const open = (await input.refreshAnchors()).filter((anchor) => anchor.status === 'open').length;
      say({ tone: 'success', text: `Design revise finished with ${open} open note${open === 1 ? '' : 's'} — review the proposal in compare.` });
    }
    void input.refreshIssues();
  };

  /** Runs the chapter's waiting design session again (a retry, a note added at the compare) as the chapter's revise job. */
  const rerunSession = async (
    id: string,
    sessionId: string,
    command: Parameters<typeof rerunDesignSession>[1]['command'],
    anchorIds: readonly string[],
    readiness?: Record<string, boolean>,
  ) => {
    const outcome = await rerunDesignSession(studioApi, {
      projectId,
      chapterId: id,
      sessionId,
      command,
      languageFrom,
      languageTo,
      ...(readiness ? { readiness } : {}),
    });
    await settleRevise(id, outcome, anchorIds, { track: false });
  };

  /** Runs `work` as the chapter's revise job (a note added at the compare revises the waiting session again). */
  const runAsRevise = async (work: (chapterId: string) => Promise<void>) => {
    if (!chapter || running) return;
    const id = chapter.id;
    start(id, 'revise');
    try {
      await work(id);
    } catch (error) {
      await reportException(error, 'revise');
    } finally {
      finish();
    }
  };

  const resume = async () => {
    if (!chapter || running || !unfinished || unfinished.chapterId !== chapter.id) return;
    const run = unfinished;
    setUnfinished(null);
    start(chapter.id, run.task, run.sessionId);
    say(null);
    try {
      const outcome = await resumeChapterProduction(studioApi, run, { languageFrom, languageTo, currentTranslation: chapter.translated });
      if (outcome.sessionId) registerDesignSession({ sessionId: outcome.sessionId, chapterId: chapter.id });
      await rememberRun(chapter.id, run.task, outcome);
      await report(outcome, run.task);
      await input.refreshProposals();
      void input.refreshIssues();
    } catch (error) {
      await reportException(error, run.task);
    } finally {
      finish();
    }
  };

  const lastRun = chapter ? lastRuns[chapter.id] : undefined;
  const styleRetry = lastRun && canRetryWithStyleExamples(lastRun.outcome) ? lastRun : null;
  const retryWithStyleExamples = async () => {
    if (!styleRetry) return;
    const picked = (styleRetry.outcome.debug as { gswPickedIds?: unknown } | undefined)?.gswPickedIds;
    const request = styleRetryRequest(styleRetry.outcome.debug, Array.isArray(picked) ? (picked as string[]) : undefined);
    if (!request) return;
    if (!(await dialog.confirm('Re-run production with targeted gold sample excerpts for the failed style/register checks?', 'Retry with style examples'))) return;
    if (styleRetry.task === 'translate') await translate(request);
    else await revise({ gswRemediation: request });
  };

  const cancel = async () => {
    if (!job?.runId) return;
    try {
      await studioApi.abortNativeChapterProduction({ runId: job.runId });
      say({ tone: 'info', text: 'Translation cancellation requested.' });
    } catch (error) {
      say({ tone: 'error', text: `Could not cancel translation: ${errorTextOr(error)}` });
    }
  };

  const reportJob = useRef(input.onRunningJobChange);
  reportJob.current = input.onRunningJobChange;
  useEffect(() => {
    if (!job) {
      reportJob.current?.(null);
      return;
    }
    const title = chapters.find((item) => item.id === job.chapterId)?.title || 'Untitled chapter';
    reportJob.current?.({
      chapterId: job.chapterId,
      chapterTitle: title,
      task: job.task,
      progressText: progress?.text ?? null,
      ...(job.runId && progress ? { cancel: () => void cancel() } : {}),
    });
  }, [job, progress]);
  useEffect(() => () => reportJob.current?.(null), []);

  const forgetRejected = (id: string) => setRejected((all) => Object.fromEntries(Object.entries(all).filter(([key]) => key !== id)));

  return {
    job,
    running,
    translating: job !== null && job.chapterId === chapter?.id,
    progress,
    unfinished,
    lastRun,
    styleRetry,
    rejected: chapter ? (rejected[chapter.id] ?? null) : null,
    forgetRejected,
    setNextReviseAims,
    translate,
    revise,
    rerunSession,
    runAsRevise,
    resume,
    retryWithStyleExamples,
    cancel,
  };
}
