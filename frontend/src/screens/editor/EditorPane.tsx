// The chapter editor: the chapter list, the source and the translation of
// the chosen chapter (edits are autosaved with the workspace), the prompt
// preview, Translate and Revise produced under the supervisor with their
// progress and cancel, the pending proposal compared by paragraph, sentence
// and word, to accept, dismiss or send back for a revision, design notes
// pinned on the translation, and the right rail. Every text is plain text.

import { useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from 'react';
import { loadBodies, needsBody, sortChapters, type Chapter } from '../../chapters/chapterModel';
import { knownPairFromLanguages, languageLabel } from '../../catalogs/localePairs';
import { diffTexts, summarizeDiff } from '../../compare/diff';
import { RevisionComparePane } from '../../compare/RevisionComparePane';
import { ContextUsedCard } from '../../compare/ContextUsedCard';
import { buildContextUsedSummary, type ContextUsedAction } from '../../compare/contextUsed';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { addGoldSample, compareNoteAnchor, goldSampleLabel, MAX_OPEN_DESIGN_ANCHORS, relocateAnchor, selectionToAnchor, type AnchorSelection } from '../../designNotes/anchors';
import {
  addAnchorNoteCommand,
  endSessionOnKeep,
  ensureEditorDesignSession,
  markAnchorsProposed,
  openAnchorIds,
  retryCommand,
  trackRevisedSession,
  useDesignAnchors,
  type DesignAnchor,
} from '../../designNotes/designAnchorClient';
import { publishNotifications } from '../../notifications/toastMapping';
import { progressText, type ChapterProductionProgress } from '../../notifications/productionProgress';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import { registerDesignSession } from '../../pageState/sessionRegistries';
import { canRetryWithStyleExamples, styleRetryRequest, type StyleRetryRequest } from '../../production/harnessOutcome';
import { translatePreflight } from '../../production/segmentPlan';
import { capturePriorSummaries, priorChapterMemory, type SummaryRecord } from '../../production/summaryMemory';
import { wantsPassBeforeTranslate, worldPassBeforeTranslate } from '../../production/worldPasses';
import { confirmedErrorText, exceptionText, failureNotification, outcomeNotifications, unchangedRevisionMessage } from '../../production/productionOutcome';
import { SOURCE_DRIFT_MESSAGE } from '../../production/harnessMessageTables';
import { acceptChapterProposal, dismissProposal, findActiveProposal, listActiveChapterProposals, waitForProposal } from '../../proposals/chapterProposalActions';
import { acceptBlockedBy, compareNotices, compareRevisionBrief, loadChapterProposalCompare, taskOfProposal, type ChapterProposalCompare } from '../../proposals/chapterProposalCompare';
import { effectiveSuggestedText, latestProposalOf, pendingTextOf, proposalIdOfRef, refOfProposal, type PendingProposal } from '../../proposals/chapterProposals';
import { BACKEND_EVENTS, useBackendEvent } from '../../shell/backendEvents';
import { onChapterProposalsChanged } from '../../shell/pageEvents';
import { studioApi } from '../../shell/studioApi';
import { isContextConsultRevise } from '../chat/chatReferences';
import type { StyleBible } from '../../bibles/bibleTemplates';
import type { WorkbenchMode } from '../../pageState/appPreferences';
import { upsertEntry, type WorldBible } from '../../world/worldEntries';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { persistChapter, withChapter } from '../project/workspaceSave';
import {
  findUnfinishedProduction,
  rerunDesignSession,
  resumeChapterProduction,
  runChapterProduction,
  type ProductionOutcome,
  type UnfinishedProduction,
} from '../../production/chapterProduction';
import { DesignNotePopover, type NoteChoice } from './DesignNotePopover';
import { EditorRightRail } from './EditorRightRail';
import { chapterHarnessIssues, issueTransitionNotice, type RailIssue } from './glossaryEdits';
import { compilePromptPreview, type PromptPreviewState } from './promptPreview';
import { firstBlocker } from '../../production/readiness';
import { PromptPreviewDialog } from './PromptPreviewDialog';

const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : 'Request failed.';
const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

const sameProposal = (first: string | undefined, second: string): boolean => {
  if (!first) return false;
  try {
    return proposalIdOfRef(first) === proposalIdOfRef(second);
  } catch {
    return first === second;
  }
};

export const NO_REVISE_DRAFT = 'Add a saved translation or accept a pending chapter proposal before revising.';


export const JUMP_FAILED = 'Could not jump to that excerpt — target text may have changed. Re-pin from the rail.';
export interface EditorPaneProps {
  workspace: ProjectWorkspace;
  chapterId: string | null;
  onSelectChapter(chapterId: string): void;
  onChapterChange(chapter: Chapter): void;
  /** Bodies read for catalog rows; not an edit. */
  onBodiesLoaded(chapters: Chapter[]): void;
  onWorldBibleChange?(worldBible: WorldBible): void;
  onStyleBibleChange?(styleBible: StyleBible): void;
  onSummariesChange?(summaries: SummaryRecord[]): void;
  /** The `chapterProposal` of the address: a link to one pending proposal. */
  chapterProposal?: string | null;
  /** Opens the chapter without the proposal in the address. */
  onLeaveChapterProposal?(chapterId: string): void;
  workbenchMode?: WorkbenchMode;
  /** The "Context used" actions the page offers, and where they lead. */
  contextActions?: readonly ContextUsedAction[];
  onContextAction?(action: ContextUsedAction, runId?: string): void;
  /** Opens the Review Center. */
  onOpenReview?(): void;
  /** The page's toolbar and command palette reach the editor through this. */
  ref?: Ref<EditorHandle>;
  /** Each change (other than 0) opens the rail's glossary. */
  glossaryFocus?: number;
  /** Each change (other than 0) opens the rail's chapter checks. */
  checksFocus?: number;
  /** Told when a run starts, makes progress and ends (null), so the page can show it while the user works elsewhere. */
  onRunningJobChange?(job: RunningJob | null): void;
  /** The page's operational refresh token: the rail's review issues load again when it changes. */
  reviewRefreshToken?: number;
  /** The page's operational refresh, run after the editor changed review issues or handed over a compare. */
  onOperationalRefresh?(): void;
}

/** The editor's running translate or revise as the page shows it. */
export interface RunningJob {
  chapterId: string;
  chapterTitle: string;
  task: 'translate' | 'revise';
  progressText: string | null;
  /** Present once the run id is known and progress arrives. */
  cancel?: () => void;
}

/** What the page may ask of the editor: the same as its buttons, on the open chapter. */
export interface EditorHandle {
  previewPrompt(): void;
  translateChapter(): void;
  reviseTranslation(): void;
}

type Task = 'translate' | 'revise';
interface Job {
  chapterId: string;
  task: Task;
  runId?: string;
}
/** A finished run as the chapter's "Context used" and style-example retry read it. */
interface LastRun {
  task: Task;
  outcome: ProductionOutcome & { memoryStatusMessages?: string[]; capturedPriorChapterIds?: string[] };
  pendingWorldProposalCount: number;
}

export function EditorPane({
  workspace,
  chapterId,
  onSelectChapter,
  onChapterChange,
  onBodiesLoaded,
  onWorldBibleChange,
  onStyleBibleChange,
  chapterProposal,
  onLeaveChapterProposal,
  onSummariesChange,
  workbenchMode,
  contextActions = [],
  onContextAction,
  onOpenReview,
  ref,
  glossaryFocus,
  checksFocus,
  onRunningJobChange,
  reviewRefreshToken = 0,
  onOperationalRefresh,
}: EditorPaneProps) {
  const dialog = useAppDialog();
  const projectId = workspace.currentProject.id;
  const projectPath = workspace.projectPath;
  const chapters = sortChapters(workspace.chapters);
  const chapter = chapters.find((item) => item.id === chapterId) ?? chapters[0] ?? null;
  const chapterNumber = chapter ? chapters.indexOf(chapter) + 1 : 0;
  const languageFrom = languageLabel(String(workspace.currentProject.language_from ?? 'English'));
  const languageTo = languageLabel(String(workspace.currentProject.language_to ?? 'Burmese'));
  const localePairId = knownPairFromLanguages(languageFrom, languageTo);
  const [proposals, setProposals] = useState<PendingProposal[]>([]);
  const [job, setJob] = useState<Job | null>(null);
  const [progress, setProgress] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ tone: 'error' | 'success' | 'info'; text: string } | null>(null);
  const [preview, setPreview] = useState<PromptPreviewState | null>(null);
  const [previewBusy, setPreviewBusy] = useState(false);
  const [compare, setCompare] = useState<ChapterProposalCompare | null>(null);
  const [acceptBusy, setAcceptBusy] = useState(false);
  const [selection, setSelection] = useState<AnchorSelection | null>(null);
  const [popoverOpen, setPopoverOpen] = useState(false);
  const [noteBusy, setNoteBusy] = useState(false);
  const [noteError, setNoteError] = useState<string | null>(null);
  // Design feedback on the compare: the note for the next revise pass and the compare's note form.
  const [feedbackNote, setFeedbackNote] = useState('');
  const [compareExcerpt, setCompareExcerpt] = useState('');
  const [compareInstruction, setCompareInstruction] = useState('');
  const [compareNoteBusy, setCompareNoteBusy] = useState(false);
  const [compareNoteError, setCompareNoteError] = useState<string | null>(null);
  // Preview-only compares (the Assistant's context revises) the user closed or minimized, by proposal reference.
  const [hiddenPreviews, setHiddenPreviews] = useState<Record<string, 'closed' | 'minimized'>>({});
  // Feedback given when a proposal was kept: the aim of the chapter's next revise.
  const [nextReviseAims, setNextReviseAims] = useState<Record<string, string>>({});
  const [reviewIssues, setReviewIssues] = useState<RailIssue[]>([]);
  const [issuesBusy, setIssuesBusy] = useState(false);
  // The last run of each chapter that carried its checks: the ground of "Retry with style examples".
  const [lastRuns, setLastRuns] = useState<Record<string, LastRun>>({});
  const translationRef = useRef<HTMLTextAreaElement>(null);
  // The chapter's run the studio left unfinished, offered to be resumed.
  const [unfinished, setUnfinished] = useState<UnfinishedProduction | null>(null);
  const running = job !== null;
  const translating = job !== null && job.chapterId === chapter?.id;
  const notes = useDesignAnchors(studioApi, projectId, chapter?.id ?? null);

  const refreshProposals = useCallback(async () => {
    const list = await listActiveChapterProposals(studioApi, projectPath);
    setProposals(list);
    return list;
  }, [projectPath]);

  const refreshIssues = useCallback(async () => {
    try {
      const reply = record(await studioApi.listReviewIssues({ projectId }));
      setReviewIssues(Array.isArray(reply.issues) ? (reply.issues as RailIssue[]) : []);
    } catch (error) {
      console.warn('Review issues refresh failed:', error);
    }
  }, [projectId]);

  useEffect(() => {
    void refreshProposals();
    void refreshIssues();
    return onChapterProposalsChanged(projectPath, () => void refreshProposals());
  }, [projectPath, refreshProposals, refreshIssues]);
  // Another screen changed the project's issues: the rail follows.
  useEffect(() => {
    if (reviewRefreshToken > 0) void refreshIssues();
  }, [reviewRefreshToken, refreshIssues]);

  useBackendEvent<ChapterProductionProgress>(BACKEND_EVENTS.chapterProductionProgress, (payload) => {
    if (!job || payload?.projectId !== projectId || payload.chapterId !== job.chapterId) return;
    setProgress(progressText(payload));
    if (payload.runId && job.runId !== payload.runId) setJob({ ...job, runId: payload.runId });
  });

  // A proposal link: its chapter opens; a link to a proposal no longer pending returns to the plain address.
  useEffect(() => {
    const link = chapterProposal?.trim();
    if (!link) return;
    let live = true;
    void waitForProposal(studioApi, projectPath, link).then((list) => {
      if (!live) return;
      setProposals(list);
      const linked = findActiveProposal(list, link);
      if (!linked) {
        onLeaveChapterProposal?.(chapter?.id ?? chapterId ?? '');
        return;
      }
      // Following a link (the rail's "Revise preview" chip) reopens a preview that was closed or minimized.
      const ref = refOfProposal(linked);
      setHiddenPreviews((hidden) => (ref in hidden ? Object.fromEntries(Object.entries(hidden).filter(([key]) => key !== ref)) : hidden));
      if (linked.chapterId && linked.chapterId !== chapter?.id) onSelectChapter(linked.chapterId);
    });
    return () => {
      live = false;
    };
  }, [chapterProposal, projectPath]);

  const proposal = chapter ? latestProposalOf(proposals, chapter.id) : null;
  const proposalRef = proposal ? refOfProposal(proposal) : null;
  // A catalog row carries no text: its body is read before it can be shown, edited or produced.
  const loadingBody = chapter !== null && needsBody(chapter, workspace.chaptersHydration);
  useEffect(() => {
    if (!chapter || !loadingBody) return;
    let live = true;
    void loadBodies(projectPath, workspace.chapters, [chapter.id]).then((loaded) => {
      if (live) onBodiesLoaded(loaded);
    });
    return () => {
      live = false;
    };
  }, [chapter?.id, loadingBody]);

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

  // A new chapter clears the note selection and the compare feedback (the note form keeps its fields).
  useEffect(() => {
    setSelection(null);
    setPopoverOpen(false);
    setNoteError(null);
    setFeedbackNote('');
    setCompareNoteBusy(false);
    setCompareNoteError(null);
  }, [chapter?.id]);

  const settings = useMemo(() => withGlobalProviderKeys(workspace.settings) as Record<string, unknown>, [workspace.settings]);

  // The pending proposal of the chapter, prepared by the back end against the chapter as it stands.
  useEffect(() => {
    if (!chapter || !proposal || !proposalRef || loadingBody) {
      setCompare(null);
      return;
    }
    let live = true;
    const fallback: ChapterProposalCompare = {
      relativePath: proposalRef,
      chapterId: chapter.id,
      chapterTitle: chapter.title,
      draft: chapter.translated,
      revised: effectiveSuggestedText(proposal),
      rationale: '',
      blockingReason: null,
      unchanged: chapter.translated.trim() === effectiveSuggestedText(proposal),
      harnessBlocked: proposal.harnessBlocked === true,
      ...(proposal.qualityState ? { qualityState: proposal.qualityState } : {}),
      task: taskOfProposal(proposal),
      sectionScope: proposal.sectionScope ?? null,
      harnessIssues: [],
    };
    setCompare((current) => (current?.relativePath === proposalRef && current.revised === fallback.revised ? current : fallback));
    void loadChapterProposalCompare(
      studioApi,
      { projectPath, settings, languageFrom, languageTo, localePairId, chapter },
      proposalRef,
      proposal,
    ).then((loaded) => {
      if (live) setCompare(loaded && loaded.revised.trim() ? loaded : fallback);
    });
    return () => {
      live = false;
    };
    // A session run again stores its proposal under the same id: the new text is a new compare.
  }, [proposalRef, proposal?.updatedAt, proposal ? effectiveSuggestedText(proposal) : '', chapter?.id, chapter?.translated, chapter?.original, loadingBody]);

  const ask = (message: string, title: string) => dialog.confirm(message, title);

  /** Keeps the chapter's finished run, with the World proposals still waiting after it. */
  const rememberRun = async (id: string, task: Task, outcome: LastRun['outcome']) => {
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

  /** Reports an outcome: the egress approval first, then the outcome notifications. */
  const report = async (outcome: ProductionOutcome & { memoryStatusMessages?: string[] }, task: Task) => {
    const shown = outcome.ok ? outcome : { ...outcome, error: await confirmedErrorText(studioApi, outcome.error ?? '', ask) };
    publishNotifications(outcomeNotifications(shown, context(task)));
    if (!outcome.ok) setNotice({ tone: 'error', text: shown.error || (task === 'translate' ? 'Translation failed.' : 'Revision failed.') });
    else if (outcome.compare) onOperationalRefresh?.();
  };

  const reportException = async (error: unknown, task: Task) => {
    console.error(task === 'translate' ? 'Translation error:' : 'Revision error:', error);
    const message = await confirmedErrorText(studioApi, exceptionText(errorText(error)), ask);
    publishNotifications([failureNotification(message, context(task))]);
    setNotice({ tone: 'error', text: message.trim() || 'Production failed.' });
  };

  const translate = async (gswRemediation?: StyleRetryRequest) => {
    if (!chapter || running) return;
    setJob({ chapterId: chapter.id, task: 'translate' });
    setNotice(null);
    setProgress(null);
    try {
      const pending = await refreshProposals();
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
      if (memory.capturedPriorChapterIds.length > 0) onSummariesChange?.(memory.summaries);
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
        if (pass.appliedEntries.length > 0 && onWorldBibleChange) {
          onWorldBibleChange(pass.appliedEntries.reduce((bible, entry) => upsertEntry(bible, entry), (workspace.worldBible ?? { entries: [] }) as WorldBible));
        }
        if (pass.acceptedCount > 0) memoryStatusMessages.push(`Auto-accepted ${pass.acceptedCount} world extraction proposal(s) before translate.`);
        else if (pass.skippedBlockedCount > 0) memoryStatusMessages.push(`${pass.skippedBlockedCount} world extraction proposal(s) were blocked and left in World → Proposals.`);
        else if (pass.skippedReviewCount > 0) memoryStatusMessages.push(`${pass.skippedReviewCount} world extraction proposal(s) need human review in World → Proposals.`);
      }
      const produced = await runChapterProduction(studioApi, {
        projectId,
        projectPath,
        chapterId: chapter.id,
        chapterNumber,
        sourceText: chapter.original,
        currentTranslation: chapter.translated,
        task: 'translate',
        languageFrom,
        languageTo,
        settings,
        proposalSource: 'Editor',
        ...(gswRemediation ? { gswRemediation } : {}),
      });
      const outcome = { ...produced, memoryStatusMessages, capturedPriorChapterIds: memory.capturedPriorChapterIds };
      if (outcome.sessionId) registerDesignSession({ sessionId: outcome.sessionId, chapterId: chapter.id });
      await rememberRun(chapter.id, 'translate', outcome);
      await report(outcome, 'translate');
      await refreshProposals();
      void refreshIssues();
    } catch (error) {
      await reportException(error, 'translate');
    } finally {
      setJob(null);
      setProgress(null);
    }
  };

  const revise = async (options: { reviseDraft?: string; brief?: string; drift?: boolean; gswRemediation?: StyleRetryRequest } = {}) => {
    if (!chapter || running) return;
    setNotice(null);
    const fresh = await refreshProposals();
    const pending = latestProposalOf(fresh, chapter.id);
    const draft = options.reviseDraft ?? (chapter.translated.trim() || (pending ? effectiveSuggestedText(pending) : ''));
    if (!draft.trim()) {
      setNotice({ tone: 'error', text: NO_REVISE_DRAFT });
      return;
    }
    const anchorIds = options.brief ? [] : openAnchorIds(notes.anchors);
    const aim = options.brief ?? nextReviseAims[chapter.id];
    setJob({ chapterId: chapter.id, task: 'revise' });
    setProgress(null);
    try {
      // A compare revision of the proposal a session under the chapter's notes left waiting retries that session.
      const session = options.brief ? await ensureEditorDesignSession(studioApi, { chapterId: chapter.id }) : null;
      if (session) {
        await rerunSession(chapter.id, session.sessionId, retryCommand(draft), session.anchorIds, options.drift ? { sourceDrift: true } : undefined);
        return;
      }
      const outcome = await runChapterProduction(studioApi, {
        projectId,
        projectPath,
        chapterId: chapter.id,
        chapterNumber,
        sourceText: chapter.original,
        currentTranslation: chapter.translated,
        task: 'revise',
        languageFrom,
        languageTo,
        settings,
        proposalSource: 'Editor',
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
      setJob(null);
      setProgress(null);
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
    const after = await refreshProposals();
    if (outcome.ok && unchanged) setNotice({ tone: 'info', text: unchanged });
    if (outcome.ok && anchorIds.length > 0) {
      const newest = latestProposalOf(after, id);
      if (options.track && outcome.sessionId) {
        trackRevisedSession({ sessionId: outcome.sessionId, chapterId: id, anchorIds: [...anchorIds], ...(newest ? { baselineProposalId: newest.id } : {}) });
      }
      if (newest) await markAnchorsProposed(studioApi, anchorIds, newest.id).catch((error: unknown) => console.warn('Design notes not marked proposed:', error));
      const open = (await notes.refresh()).filter((anchor) => anchor.status === 'open').length;
      setNotice({ tone: 'success', text: `Design revise finished with ${open} open note${open === 1 ? '' : 's'} — review the proposal in compare.` });
    }
    void refreshIssues();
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

  const resume = async () => {
    if (!chapter || running || !unfinished || unfinished.chapterId !== chapter.id) return;
    const run = unfinished;
    setUnfinished(null);
    setJob({ chapterId: chapter.id, task: run.task, runId: run.sessionId });
    setNotice(null);
    setProgress(null);
    try {
      const outcome = await resumeChapterProduction(studioApi, run, { languageFrom, languageTo, currentTranslation: chapter.translated });
      if (outcome.sessionId) registerDesignSession({ sessionId: outcome.sessionId, chapterId: chapter.id });
      await rememberRun(chapter.id, run.task, outcome);
      await report(outcome, run.task);
      await refreshProposals();
      void refreshIssues();
    } catch (error) {
      await reportException(error, run.task);
    } finally {
      setJob(null);
      setProgress(null);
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
      setNotice({ tone: 'info', text: 'Translation cancellation requested.' });
    } catch (error) {
      setNotice({ tone: 'error', text: `Could not cancel translation: ${errorText(error)}` });
    }
  };

  const reportJob = useRef(onRunningJobChange);
  reportJob.current = onRunningJobChange;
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
      progressText: progress,
      ...(job.runId && progress ? { cancel: () => void cancel() } : {}),
    });
  }, [job, progress]);
  useEffect(() => () => reportJob.current?.(null), []);

  const showPreview = async () => {
    if (!chapter) return;
    setPreviewBusy(true);
    try {
      const summaries = Array.isArray(workspace.summaries) ? (workspace.summaries as unknown as SummaryRecord[]) : [];
      const prior = priorChapterMemory(chapters, chapter.id, summaries);
      const reply = await compilePromptPreview(studioApi, {
        projectPath,
        projectId,
        chapterId: chapter.id,
        chapterNumber,
        sourceText: chapter.original,
        languageFrom,
        languageTo,
        settings,
        recentChapters: prior,
        draftText: chapter.translated,
      });
      if (reply.ok) setPreview(reply.preview);
      else setNotice({ tone: 'error', text: reply.error });
    } finally {
      setPreviewBusy(false);
    }
  };

  const accept = async () => {
    if (!chapter || !compare) return;
    const blocked = acceptBlockedBy(compare);
    if (blocked) {
      setNotice({ tone: 'error', text: blocked });
      return;
    }
    setAcceptBusy(true);
    const accepted: Chapter = { ...chapter, translated: compare.revised };
    try {
      await acceptChapterProposal(studioApi, {
        projectId,
        projectPath,
        chapterId: chapter.id,
        proposal: proposal ?? { id: proposalIdOfRef(compare.relativePath), relativePath: compare.relativePath },
        writeChapter: async () => {
          const next = withChapter(workspace.chapters, accepted);
          await persistChapter(studioApi, projectPath, next, accepted, workspace.currentProject['chaptersStorageMigratedAt']);
          onChapterChange(accepted);
        },
      });
      setFeedbackNote('');
      setNotice({ tone: 'success', text: 'Accepted revised translation.' });
      void refreshIssues();
    } catch (error) {
      setNotice({ tone: 'error', text: `Could not accept this proposal: ${errorText(error)}` });
    } finally {
      setAcceptBusy(false);
    }
    await refreshProposals();
  };

  const dismiss = async () => {
    if (!proposal || !chapter) return;
    const note = feedbackNote.trim();
    try {
      await dismissProposal(studioApi, projectPath, proposal);
      await endSessionOnKeep(studioApi, chapter.id, proposal.id);
      // The feedback steers the chapter's next revise pass.
      if (note) setNextReviseAims((aims) => ({ ...aims, [chapter.id]: note }));
      setFeedbackNote('');
      setNotice({ tone: 'info', text: 'Kept draft translation.' });
    } catch (error) {
      console.error('Failed to dismiss chapter proposal:', error);
      setNotice({ tone: 'error', text: note ? 'Could not record compare feedback.' : 'Could not dismiss this proposal.' });
    }
    await refreshProposals();
  };

  const addCompareNote = async () => {
    if (!compare) return;
    const located = compareNoteAnchor(compare.draft, compare.revised, compareExcerpt, compareInstruction);
    if (!located.ok) {
      setCompareNoteError(located.error);
      return;
    }
    setCompareNoteBusy(true);
    setCompareNoteError(null);
    let added: DesignAnchor;
    try {
      added = await notes.createAnchor({ ...located.anchor, intent: 'tone_anchor', instruction: located.instruction });
      setCompareExcerpt('');
      setCompareInstruction('');
      setNotice({ tone: 'success', text: 'Added design note from compare.' });
    } catch (error) {
      setCompareNoteError(error instanceof Error && error.message ? error.message : 'Could not add design note.');
      return;
    } finally {
      setCompareNoteBusy(false);
    }
    // The session that produced this proposal under the chapter's notes revises it again with the new one.
    if (!chapter || running) return;
    const id = chapter.id;
    setJob({ chapterId: id, task: 'revise' });
    setProgress(null);
    try {
      const session = await ensureEditorDesignSession(studioApi, { chapterId: id });
      if (session) await rerunSession(id, session.sessionId, addAnchorNoteCommand({ anchorId: added.id, note: added.instruction }), [added.id]);
    } catch (error) {
      await reportException(error, 'revise');
    } finally {
      setJob(null);
      setProgress(null);
    }
  };

  /** Hides the preview; the address no longer names it, so the rail's chip can open it again. */
  const hidePreview = (how: 'closed' | 'minimized') => {
    if (!compare || !chapter) return;
    setHiddenPreviews((hidden) => ({ ...hidden, [compare.relativePath]: how }));
    setNotice({ tone: 'info', text: how === 'closed' ? 'Closed revise preview.' : 'Minimized revise preview — use the sidebar chip to reopen.' });
    if (chapterProposal?.trim()) onLeaveChapterProposal?.(chapter.id);
  };

  const requestRevision = () => {
    if (!compare) return;
    const result = diffTexts(compare.draft, compare.revised);
    void revise({
      reviseDraft: compare.revised,
      brief: compareRevisionBrief(result.stats.identical, summarizeDiff(result.stats)),
      drift: compare.blockingReason === SOURCE_DRIFT_MESSAGE,
    });
  };

  // Design notes on the translation.
  const notesEnabled = chapter !== null && chapter.translated.trim() !== '' && !translating;
  const captureSelection = () => {
    const field = translationRef.current;
    if (!field || !notesEnabled || popoverOpen) return;
    setSelection(selectionToAnchor(field.value, field.selectionStart, field.selectionEnd));
  };

  const saveNote = async (choice: NoteChoice) => {
    if (!selection) return;
    setNoteBusy(true);
    setNoteError(null);
    try {
      if (choice.saveDesignAnchor) await notes.createAnchor({ ...selection, intent: choice.intent, instruction: choice.instruction });
      if (choice.saveToStyleBibleGoldSamples && onStyleBibleChange) {
        onStyleBibleChange(addGoldSample(workspace.styleBible, { label: goldSampleLabel(choice), text: selection.excerpt }));
      }
      setNotice({
        tone: 'success',
        text: !choice.saveDesignAnchor
          ? 'Added gold sample to Style Bible.'
          : choice.saveToStyleBibleGoldSamples
            ? 'Saved design note and added gold sample to Style Bible.'
            : 'Saved design note on selected target text.',
      });
      setPopoverOpen(false);
      setSelection(null);
    } catch (error) {
      setNoteError(errorText(error) || 'Could not save design note.');
    } finally {
      setNoteBusy(false);
    }
  };

  const jumpToAnchor = (anchor: DesignAnchor) => {
    const field = translationRef.current;
    if (!field) return;
    const found = relocateAnchor(field.value, anchor);
    if (!found) {
      setNotice({ tone: 'error', text: JUMP_FAILED });
      return;
    }
    field.focus();
    field.setSelectionRange(found.start, found.end);
  };

  const transitionIssues = async (lifecycle: 'accepted' | 'ignored') => {
    if (!chapter) return;
    const chosen = chapterHarnessIssues(reviewIssues, chapter.id);
    if (chosen.length === 0) return;
    let overrideNote: string | undefined;
    if (lifecycle === 'accepted' && chosen.some((issue) => issue.severity === 'blocked')) {
      const answer = await dialog.prompt('Add a short note explaining why you accept these flagged issues.', 'Accept issues', { placeholder: 'Override note…' });
      if (!answer || !answer.trim()) return;
      overrideNote = answer.trim();
    }
    setIssuesBusy(true);
    try {
      const reply = record(
        await studioApi.bulkTransitionReviewIssues({ projectId, lifecycle, issueIds: chosen.map((issue) => issue.id), ...(overrideNote ? { overrideNote } : {}) }),
      );
      const result = record(reply.result);
      const skipped = Number(result.skippedCount) || 0;
      const updated = typeof result.updatedCount === 'number' ? result.updatedCount : chosen.length - skipped;
      setNotice({ tone: skipped > 0 ? 'info' : 'success', text: issueTransitionNotice(lifecycle, updated, skipped) });
      onOperationalRefresh?.();
    } catch {
      setNotice({ tone: 'error', text: lifecycle === 'accepted' ? 'Could not accept harness issues for this chapter.' : 'Could not ignore harness issues for this chapter.' });
    } finally {
      setIssuesBusy(false);
      await refreshIssues();
    }
  };

  const guard = chapter && chapter.original.trim() ? translatePreflight(chapter.original, workspace.settings as never) : null;
  const openNotes = notes.openAnchors.length;
  // The Assistant's context revise is only previewed here: it is decided in the Assistant's review.
  const previewOnly = compare !== null && (compare.reviseOrigin === 'context_consult' ? compare.task === 'revise' : proposal !== null && isContextConsultRevise(proposal));
  const showCompare = compare !== null && compare.revised.trim() !== '' && !translating && !(previewOnly && hiddenPreviews[compare.relativePath]);
  // The page's requests wait until the open chapter's body is loaded, then act like the buttons.
  const [requested, setRequested] = useState<keyof EditorHandle | null>(null);
  useImperativeHandle(
    ref,
    () => ({
      previewPrompt: () => setRequested('previewPrompt'),
      translateChapter: () => setRequested('translateChapter'),
      reviseTranslation: () => setRequested('reviseTranslation'),
    }),
    [],
  );
  useEffect(() => {
    if (!requested || !chapter || loadingBody) return;
    setRequested(null);
    if (requested === 'previewPrompt') {
      if (!translating) void showPreview();
    } else if (requested === 'translateChapter') {
      // A blocked preflight already shows its message beside the editor.
      if (running || guard?.translateBlocked) return;
      if (chapter.original.trim() === '') setNotice({ tone: 'error', text: firstBlocker({ missingSource: true })!.message });
      else void translate();
    } else if (String(workspace.settings['revisionMode'] ?? 'manual') === 'manual') {
      void revise();
    }
  }, [requested, chapter?.id, loadingBody]);

  const revisedLabel = compare?.task === 'revise' ? 'Accept into canon' : 'Accept translation';
  // "Context used" speaks of the run that left the proposal on screen, not of an older or another surface's one.
  const contextUsed = lastRun && compare && sameProposal(lastRun.outcome.proposalRelativePath, compare.relativePath)
    ? buildContextUsedSummary({
        result: lastRun.outcome,
        task: lastRun.task,
        settings: workspace.settings as Record<string, unknown>,
        styleBible: workspace.styleBible,
        languageFrom,
        languageTo,
        chapterNumber,
        pendingWorldProposalCount: lastRun.pendingWorldProposalCount,
        ...(workbenchMode ? { workbenchMode } : {}),
      })
    : null;

  return (
    <div className="editor-pane" data-testid="editor-pane">
      {chapter ? (
        <section className="editor-main" aria-label="Chapter">
          <header className="editor-head">
            <h1 className="t-heading">{chapter.title || 'Untitled chapter'}</h1>
            <div className="notice-actions">
              <Button loading={previewBusy} disabled={translating || loadingBody} onClick={() => void showPreview()}>Preview</Button>
              <Button
                variant="primary"
                loading={translating && job?.task === 'translate'}
                disabled={running || loadingBody || chapter.original.trim() === '' || guard?.translateBlocked === true}
                title={guard?.translateBlocked ? guard.blockMessage : undefined}
                onClick={() => void translate()}
              >
                {translating && job?.task === 'translate' ? 'Translating…' : 'Translate'}
              </Button>
              {String(workspace.settings['revisionMode'] ?? 'manual') === 'manual' ? (
                <Button disabled={running || loadingBody} onClick={() => void revise()}>
                  {translating && job?.task === 'revise' ? 'Working…' : openNotes > 0 ? `Revise ${openNotes}` : 'Revise'}
                </Button>
              ) : null}
              {translating && job?.runId ? <Button variant="ghost" onClick={() => void cancel()}>Cancel</Button> : null}
            </div>
          </header>
          {unfinished && unfinished.chapterId === chapter.id && !running ? (
            <div className="notice notice--info" role="status" data-testid="unfinished-run">
              <p>
                {unfinished.task === 'translate' ? 'The last translation of this chapter' : 'The last revision of this chapter'} stopped before it
                finished. Resume it to go on from where it stopped; what the model already answered is kept.
              </p>
              <div className="notice-actions">
                <Button variant="primary" onClick={() => void resume()}>
                  {unfinished.task === 'translate' ? 'Resume translation' : 'Resume revision'}
                </Button>
              </div>
            </div>
          ) : null}
          {progress ? <p className="t-body-sm text-secondary" role="status" data-testid="editor-progress">{progress}</p> : null}
          {notice ? <p className={`notice notice--${notice.tone}`} role="status" data-testid="editor-notice">{notice.text}</p> : null}
          {showCompare && compare ? (
            <div data-testid="proposal-card">
              <p className="t-body-sm text-secondary">
                {['Proposal pending', 'Canon unchanged', ...(proposal?.proposalSource ? [`From ${proposal.proposalSource === 'Assistant' ? 'Literary Assistant' : proposal.proposalSource}`] : [])].join(' · ')}
              </p>
              <p className="visually-hidden" data-testid="proposal-text">{compare.revised}</p>
              <RevisionComparePane
                eyebrow="Revision"
                title="Compare draft → revised"
                draft={compare.draft}
                revised={compare.revised}
                sectionScope={compare.sectionScope ?? null}
                acceptLabel={revisedLabel}
                rejectLabel="Keep current & dismiss"
                acceptDisabled={previewOnly || acceptBlockedBy(compare) !== null}
                acceptBusy={acceptBusy}
                onAccept={() => void accept()}
                onReject={() => void dismiss()}
                onRequestRevision={requestRevision}
                {...(styleRetry ? { onRetryWithStyleExamples: () => void retryWithStyleExamples(), retryWithStyleExamplesDisabled: running } : {})}
                requestRevisionDisabled={running}
                rationale={compare.rationale}
                blockingNotice={previewOnly ? null : compare.blockingReason}
                notices={compareNotices(compare)}
                showDismissNote={!previewOnly}
                dismissNote={feedbackNote}
                onDismissNoteChange={setFeedbackNote}
                showDesignNoteForm={!previewOnly}
                designNoteExcerpt={compareExcerpt}
                onDesignNoteExcerptChange={setCompareExcerpt}
                designNoteInstruction={compareInstruction}
                onDesignNoteInstructionChange={setCompareInstruction}
                onAddDesignNote={() => void addCompareNote()}
                designNoteBusy={compareNoteBusy}
                designNoteError={compareNoteError}
                onDiffSelectionCapture={setCompareExcerpt}
                previewOnly={previewOnly}
                onClose={() => hidePreview('closed')}
                onMinimize={() => hidePreview('minimized')}
              />
              {contextUsed ? (
                <ContextUsedCard summary={contextUsed} offeredActions={onContextAction ? contextActions : []} onAction={(action, runId) => onContextAction?.(action, runId)} />
              ) : null}
            </div>
          ) : null}
          <div className="editor-columns">
            <label className="field">
              <span className="field-label">Original</span>
              <textarea
                rows={16}
                value={chapter.original}
                placeholder="Enter original text to translate…"
                disabled={loadingBody || translating}
                onChange={(event) => onChapterChange({ ...chapter, original: event.target.value })}
              />
              {guard?.translateBlocked ? <span className="notice notice--error">{guard.blockMessage}</span> : guard?.warningMessage ? <span className="notice notice--warning">{guard.warningMessage}</span> : null}
            </label>
            <div className="field editor-translation">
              <span className="field-label">{languageTo || 'Translation'}</span>
              <textarea
                ref={translationRef}
                rows={16}
                value={chapter.translated}
                placeholder="Translation will appear here..."
                aria-label="Translation"
                disabled={loadingBody || translating}
                data-testid="translation-text"
                onMouseUp={captureSelection}
                onKeyUp={captureSelection}
                onChange={(event) => {
                  setSelection(null);
                  onChapterChange({ ...chapter, translated: event.target.value });
                }}
              />
              {selection && notesEnabled && !popoverOpen ? (
                <Button
                  size="sm"
                  className="add-note-button"
                  aria-label="Add design note on selected target text"
                  title="Add design note"
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => setPopoverOpen(true)}
                >
                  Add note
                </Button>
              ) : null}
              {selection && popoverOpen ? (
                <DesignNotePopover
                  excerpt={selection.excerpt}
                  targetLang={languageTo}
                  openAnchorCount={openNotes}
                  maxOpenAnchors={MAX_OPEN_DESIGN_ANCHORS}
                  busy={noteBusy}
                  error={noteError}
                  onCancel={() => {
                    setPopoverOpen(false);
                    setSelection(null);
                  }}
                  onSave={(choice) => void saveNote(choice)}
                />
              ) : null}
            </div>
          </div>
        </section>
      ) : (
        <section className="editor-main" aria-label="Chapter">
          <h1 className="t-heading">No chapter selected</h1>
          <p className="t-body-sm text-secondary">Select a chapter from the list, paste source text, add a chapter with New, or import from the Dashboard.</p>
        </section>
      )}
      <EditorRightRail
        worldBible={(workspace.worldBible ?? { entries: [] }) as WorldBible}
        onWorldBibleChange={(next) => onWorldBibleChange?.(next)}
        chapterId={chapter?.id ?? null}
        localePairId={localePairId}
        reviewIssues={reviewIssues}
        schemaErrors={[]}
        integrityFindings={[]}
        onAcceptIssues={() => void transitionIssues('accepted')}
        onIgnoreIssues={() => void transitionIssues('ignored')}
        issuesBusy={issuesBusy}
        {...(onOpenReview ? { onOpenReview } : {})}
        {...(glossaryFocus !== undefined ? { glossaryFocus } : {})}
        {...(checksFocus !== undefined ? { checksFocus } : {})}
        anchors={notes.anchors}
        anchorsLoading={notes.loading}
        anchorsError={notes.error}
        targetText={chapter?.translated ?? ''}
        onDismissAnchor={(id) =>
          void notes
            .dismissAnchor(id)
            .then(() => setNotice({ tone: 'info', text: 'Dismissed design note.' }))
            .catch((error: unknown) => setNotice({ tone: 'error', text: errorText(error) }))
        }
        onJumpToAnchor={jumpToAnchor}
      />
      {preview ? (
        <PromptPreviewDialog preview={preview} onTabChange={(activeTab) => setPreview({ ...preview, activeTab })} onClose={() => setPreview(null)} />
      ) : null}
    </div>
  );
}
