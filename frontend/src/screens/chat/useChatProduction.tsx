// The chat's production runs: a translate or revise request queues its
// chapters, each runs through the shared chapter production one after
// another, and each result waits in a "Translation review" / "Revision
// review" dialog to be accepted, kept as draft or sent back for a revision.
// Closing the dialog cancels what is left of the queue.

import { useEffect, useRef, useState } from 'react';
import type { Chapter } from '../../chapters/chapterModel';
import { loadBodies, needsBody, readingPosition } from '../../chapters/chapterModel';
import { languageLabel } from '../../catalogs/localePairs';
import { ContextUsedCard } from '../../compare/ContextUsedCard';
import { buildContextUsedSummary, type ContextUsedAction } from '../../compare/contextUsed';
import { diffTexts, summarizeDiff } from '../../compare/diff';
import { RevisionComparePane } from '../../compare/RevisionComparePane';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { progressText, type ChapterProductionProgress } from '../../notifications/productionProgress';
import { publishNotifications } from '../../notifications/toastMapping';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import { registerDesignSession } from '../../pageState/sessionRegistries';
import { providerRunBlock, type ProviderReadinessSnapshot } from '../../providers/readiness';
import { runChapterProduction } from '../../production/chapterProduction';
import { confirmedErrorText, exceptionText, failureNotification, outcomeNotifications } from '../../production/productionOutcome';
import { acceptChapterProposal, listActiveChapterProposals } from '../../proposals/chapterProposalActions';
import { compareRevisionBrief } from '../../proposals/chapterProposalCompare';
import { hasActiveProposal, latestProposalOf, proposalIdOfRef, revisionDraftOf } from '../../proposals/chapterProposals';
import { BACKEND_EVENTS, useBackendEvent } from '../../shell/backendEvents';
import { onChapterProposalsChanged } from '../../shell/pageEvents';
import { studioApi } from '../../shell/studioApi';
import type { WorldBible } from '../../world/worldEntries';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { persistChapter, withChapter } from '../project/workspaceSave';
import type { ProductionRequest } from './chatActions';
import {
  ACCEPT_FAILED,
  NO_CHAPTERS,
  NO_COMPARE,
  RUN_FAILED_UNEXPECTEDLY,
  acceptedNotice,
  cancelledNotice,
  chaptersToRun,
  contextReviseKey,
  contextReviseReply,
  finishedNotice,
  skippedNotice,
  type ProductionCompare,
  type ProductionItem,
} from './chatProduction';
import { ChatDialog } from './ChatDialog';
import type { HelperResult } from './chatReferences';
import { errorText } from './chatValues';
import { ScriptText } from '../../components/ScriptText';

/** What the chat's production runs read of the open project and may change in it. */
export interface ChatProductionHost {
  workspace: ProjectWorkspace;
  onChapterChange(chapter: Chapter): void;
  onBodiesLoaded(chapters: Chapter[]): void;
  /** Opens the chapter's proposal in the editor. */
  onOpenInEditor?(chapterId: string, proposalRelativePath: string): void;
  /** A World Bible change the back end has not saved yet. */
  onWorldChange(change: (world: WorldBible) => WorldBible): void;
  /** A World Bible change the back end already saved. */
  onWorldPersisted(change: (world: WorldBible) => WorldBible): void;
  /** Keeps the autosave off world-bible.json while the back end writes it; the answer ends the hold. */
  holdWorldBible(): () => void;
  /** The project's provider readiness; null until the probe answers. */
  providerReadiness: ProviderReadinessSnapshot | null;
  /** World extraction proposals waiting for a decision, shown in a run's "Context used". */
  pendingWorldProposalCount?: number;
  /** A "Context used" gap's link (Style Bible, World, the chapter's Memory); without it the card shows no links. */
  onContextAction?(action: ContextUsedAction, runId: string | undefined, chapterId: string): void;
  /** Opens the chapter's checks in the editor (a run its checks blocked). */
  onOpenDiagnostics?(chapterId: string): void;
  /** Review issues and pending World proposals changed: the page reads them again. */
  onOperationalRefresh?(): void;
}

const CONTEXT_ACTIONS: readonly ContextUsedAction[] = ['open_style', 'open_world', 'open_memory'];

/** What a run the chat starts on the page (production, world extraction) is given. */
export interface ChatRunOptions {
  projectId: string;
  projectPath: string;
  host: ChatProductionHost | undefined;
  setNotice(text: string): void;
  setError(text: string): void;
}

interface Options extends ChatRunOptions {
  /** A thread whose stored messages changed (a context revise was recorded in it). */
  onThreadRecorded(threadId: string): void;
}

type Step = 'next' | 'wait' | 'stop';

export function useChatProduction({ projectId, projectPath, host, setNotice, setError, onThreadRecorded }: Options) {
  const dialog = useAppDialog();
  const hostRef = useRef(host);
  hostRef.current = host;
  const queue = useRef<ProductionItem[]>([]);
  const recorded = useRef(new Set<string>());
  const [busy, setBusy] = useState(false);
  const [accepting, setAccepting] = useState(false);
  const [compare, setCompare] = useState<ProductionCompare | null>(null);
  // Read by the closers another review calls from its own async steps, after renders of their own.
  const compareRef = useRef(compare);
  compareRef.current = compare;
  const [running, setRunning] = useState<string | null>(null);
  const [progress, setProgress] = useState<string | null>(null);

  useBackendEvent<ChapterProductionProgress>(BACKEND_EVENTS.chapterProductionProgress, (payload) => {
    if (!running || payload?.projectId !== projectId || payload.chapterId !== running) return;
    setProgress(progressText(payload));
  });

  const chapterOf = async (id: string): Promise<Chapter | null> => {
    const current = hostRef.current;
    if (!current) return null;
    const { workspace } = current;
    const chapter = workspace.chapters.find((item) => item.id === id) ?? null;
    if (!chapter || !needsBody(chapter, workspace.chaptersHydration)) return chapter;
    const loaded = await loadBodies(workspace.projectPath, workspace.chapters, [id]);
    current.onBodiesLoaded(loaded);
    return loaded.find((item) => item.id === id) ?? chapter;
  };

  const recordContextRevise = async (item: ProductionItem, title: string, harnessBlocked: boolean, guardrailNote?: string) => {
    const threadId = item.chatThreadId ?? '';
    const userContent = item.chatUserContent?.trim() ?? '';
    if (!item.contextConsultRevise || !threadId || !userContent) return;
    const key = contextReviseKey(threadId, userContent);
    if (recorded.current.has(key)) return;
    recorded.current.add(key);
    try {
      await studioApi.chatRecordModuleHelperTurn({
        projectPath,
        projectId,
        threadId,
        userContent,
        assistantContent: contextReviseReply(title, harnessBlocked, guardrailNote),
        contextChapterIds: item.contextChapterIds ?? [item.chapterId],
      });
      onThreadRecorded(threadId);
    } catch (error) {
      recorded.current.delete(key);
      const text = errorText(error);
      setNotice(/requires user and assistant content/.test(text) ? 'Context revise thread recorder requires user and assistant content.' : text || 'Could not record context revise turn.');
    }
  };

  /** Runs one queued chapter; 'wait' leaves its compare open for the user. */
  const runItem = async (item: ProductionItem): Promise<Step> => {
    const current = hostRef.current;
    const chapter = await chapterOf(item.chapterId);
    if (!current || !chapter) return 'next';
    const { workspace } = current;
    const title = chapter.title || 'Untitled chapter';
    setRunning(chapter.id);
    setProgress(null);
    const context = { projectId, chapterId: chapter.id, chapterTitle: title, task: item.task };
    const pending = await listActiveChapterProposals(studioApi, projectPath);
    const baseline = latestProposalOf(pending, chapter.id);
    const outcome = await runChapterProduction(studioApi, {
      projectId,
      projectPath,
      chapterId: chapter.id,
      chapterNumber: readingPosition(workspace.chapters, chapter.id),
      sourceText: chapter.original,
      currentTranslation: chapter.translated,
      task: item.task,
      languageFrom: languageLabel(String(workspace.currentProject.language_from ?? 'English')),
      languageTo: languageLabel(String(workspace.currentProject.language_to ?? 'Burmese')),
      settings: withGlobalProviderKeys(workspace.settings) as Record<string, unknown>,
      entryPoint: 'chatProductionActions',
      entrySurface: 'assistant',
      proposalSource: 'Assistant',
      chatContext: {
        ...(item.compareRevisionBrief ? { compareRevisionBrief: item.compareRevisionBrief } : {}),
        ...(item.contextChapterIds?.length ? { contextChapterIds: item.contextChapterIds } : {}),
        ...(item.contextConsultRevise ? { contextConsultRevise: true } : {}),
        ...(item.chatThreadId ? { chatThreadId: item.chatThreadId } : {}),
      },
      ...(item.task === 'revise'
        ? {
            reviseDraft: item.reviseDraftOverride ?? revisionDraftOf(chapter, pending),
            ...(baseline ? { baselineProposalId: baseline.id } : {}),
            ...(item.compareRevisionBrief ? { goalAim: item.compareRevisionBrief } : {}),
          }
        : {}),
    });
    if (outcome.sessionId) registerDesignSession({ sessionId: outcome.sessionId, chapterId: chapter.id });
    if (!outcome.ok) {
      const shown = { ...outcome, error: await confirmedErrorText(studioApi, outcome.error ?? '', (message, heading) => dialog.confirm(message, heading)) };
      publishNotifications(outcomeNotifications(shown, context));
      setError(shown.error?.trim() || `${item.task} failed.`);
      return 'stop';
    }
    publishNotifications(outcomeNotifications(outcome, context));
    if (!outcome.compare || !outcome.proposalRelativePath) {
      if (item.task === 'revise') {
        setError(outcome.proposalPersistenceError || NO_COMPARE);
        return 'stop';
      }
      const notice = finishedNotice(item.task, title, outcome.harnessBlocked === true, outcome.guardrailNote);
      if (notice) setNotice(notice);
      if (outcome.harnessBlocked === true) current.onOpenDiagnostics?.(chapter.id);
      return 'next';
    }
    const notice = finishedNotice(item.task, title, outcome.harnessBlocked === true, outcome.guardrailNote);
    if (notice) setNotice(notice);
    // A run with a compare waits for its review here; the checks are in the compare too.
    await recordContextRevise(item, title, outcome.harnessBlocked === true, outcome.guardrailNote);
    const contextUsed = buildContextUsedSummary({
      result: outcome,
      task: item.task,
      settings: workspace.settings as Record<string, unknown>,
      styleBible: workspace.styleBible,
      languageFrom: languageLabel(String(workspace.currentProject.language_from ?? 'English')),
      languageTo: languageLabel(String(workspace.currentProject.language_to ?? 'Burmese')),
      chapterNumber: workspace.chapters.findIndex((item) => item.id === chapter.id) + 1,
      pendingWorldProposalCount: current.pendingWorldProposalCount ?? 0,
    });
    setCompare({
      chapterId: chapter.id,
      chapterTitle: title,
      task: item.task,
      draft: outcome.compare.draft,
      revised: outcome.compare.revised,
      proposalRelativePath: outcome.proposalRelativePath,
      blockingReason: null,
      harnessBlocked: outcome.harnessBlocked === true,
      contextUsed,
    });
    return 'wait';
  };

  /** Runs queued chapters until one leaves a compare, the queue ends, or a run fails. */
  const runQueue = async () => {
    setBusy(true);
    try {
      for (let item = queue.current.shift(); item; item = queue.current.shift()) {
        const step = await runItem(item);
        if (step === 'wait') return;
        if (step === 'stop') {
          queue.current = [];
          return;
        }
      }
    } catch (error) {
      const message = exceptionText(errorText(error)).trim() || RUN_FAILED_UNEXPECTEDLY;
      publishNotifications([failureNotification(message, { projectId, chapterId: '', chapterTitle: '', task: 'translate' })]);
      setError(message);
      queue.current = [];
    } finally {
      setBusy(false);
      setRunning(null);
      setProgress(null);
    }
  };

  const start = async (request: ProductionRequest): Promise<HelperResult> => {
    const current = hostRef.current;
    if (!current) return { ok: false, message: 'startProductionRun is not available yet.' };
    if (request.chapterIds.length === 0) return { ok: false, message: NO_CHAPTERS };
    const block = providerRunBlock(current.workspace.settings, current.providerReadiness);
    if (block) return { ok: false, message: block };
    const proposals = request.task === 'revise' ? await listActiveChapterProposals(studioApi, projectPath) : [];
    const chosen = chaptersToRun(request.task, request.chapterIds, current.workspace.chapters, proposals);
    if (!chosen.ok) return { ok: false, message: chosen.error };
    const { chapterIds: _ids, ...options } = request;
    queue.current = chosen.chapterIds.map((chapterId) => ({ ...options, chapterId }));
    setCompare(null);
    void runQueue();
    return { ok: true, message: chosen.notice ?? '' };
  };

  const skip = () => {
    if (!compare) return;
    setCompare(null);
    const remaining = queue.current.length;
    setNotice(skippedNotice(compare.task, compare.chapterTitle, remaining));
    if (remaining > 0) void runQueue();
  };

  const cancel = () => {
    const notice = cancelledNotice(compareRef.current?.chapterTitle ?? null, queue.current.length);
    queue.current = [];
    compareRef.current = null;
    setCompare(null);
    setBusy(false);
    if (notice) setNotice(notice);
  };

  /** Closes an open compare as its Close does (what waits behind it in the queue is cancelled); a running queue is left alone. */
  const closeCompare = () => {
    if (compareRef.current) cancel();
  };

  const accept = async () => {
    const current = hostRef.current;
    if (!compare || !current) return;
    if (compare.blockingReason) {
      setError(compare.blockingReason);
      return;
    }
    setAccepting(true);
    try {
      const chapter = await chapterOf(compare.chapterId);
      if (!chapter) throw new Error(ACCEPT_FAILED);
      const accepted: Chapter = { ...chapter, translated: compare.revised };
      await acceptChapterProposal(studioApi, {
        projectId,
        projectPath,
        chapterId: chapter.id,
        proposal: { id: proposalIdOfRef(compare.proposalRelativePath), relativePath: compare.proposalRelativePath },
        writeChapter: async () => {
          const { workspace } = hostRef.current ?? current;
          const next = withChapter(workspace.chapters, accepted);
          await persistChapter(studioApi, projectPath, next, accepted, workspace.currentProject['chaptersStorageMigratedAt']);
          (hostRef.current ?? current).onChapterChange(accepted);
        },
      });
      setCompare(null);
      setNotice(acceptedNotice(compare.task, compare.chapterTitle));
      if (queue.current.length > 0) void runQueue();
    } catch (error) {
      setError(errorText(error) || ACCEPT_FAILED);
    } finally {
      setAccepting(false);
    }
  };

  const requestRevision = () => {
    if (!compare) return;
    const result = diffTexts(compare.draft, compare.revised);
    const brief = compareRevisionBrief(result.stats.identical, summarizeDiff(result.stats));
    setCompare(null);
    queue.current = [
      { chapterId: compare.chapterId, task: 'revise', forceCompare: true, reviseDraftOverride: compare.revised, compareRevisionBrief: brief },
      ...queue.current,
    ];
    setNotice(brief);
    void runQueue();
  };

  // A compare whose proposal was accepted or dismissed elsewhere closes.
  const openPath = compare?.proposalRelativePath ?? null;
  useEffect(() => {
    if (!openPath) return;
    return onChapterProposalsChanged(projectPath, () => {
      void listActiveChapterProposals(studioApi, projectPath).then((list) => {
        if (!hasActiveProposal(list, openPath)) setCompare((shown) => (shown?.proposalRelativePath === openPath ? null : shown));
      });
    });
  }, [openPath, projectPath]);

  const dialogElement = compare ? (
    <ProductionCompareDialog
      compare={compare}
      busy={busy}
      accepting={accepting}
      onAccept={() => void accept()}
      onKeepDraft={skip}
      onRequestRevision={requestRevision}
      onClose={cancel}
      {...(host?.onOpenInEditor ? { onOpenInEditor: () => host.onOpenInEditor?.(compare.chapterId, compare.proposalRelativePath) } : {})}
      {...(host?.onContextAction ? { onContextAction: (action: ContextUsedAction, runId?: string) => host.onContextAction?.(action, runId, compare.chapterId) } : {})}
    />
  ) : null;

  return { start, busy, progress, dialog: dialogElement, compareChapterId: compare?.chapterId ?? null, closeCompare };
}

function ProductionCompareDialog({
  compare,
  busy,
  accepting,
  onAccept,
  onKeepDraft,
  onRequestRevision,
  onClose,
  onOpenInEditor,
  onContextAction,
}: {
  compare: ProductionCompare;
  busy: boolean;
  accepting: boolean;
  onAccept(): void;
  onKeepDraft(): void;
  onRequestRevision(): void;
  onClose(): void;
  onOpenInEditor?: () => void;
  onContextAction?: (action: ContextUsedAction, runId?: string) => void;
}) {
  const translate = compare.task === 'translate';
  const title = translate ? 'Translation review' : 'Revision review';
  const idle = !busy && !accepting;
  return (
    <ChatDialog title={title} titleId="chat-production-title" className="chat-production-dialog" testId="production-compare" idle={idle} onClose={onClose}>
      <p className="t-caption" data-testid="production-chapter"><ScriptText text={compare.chapterTitle} /></p>
      {compare.harnessBlocked ? <p className="notice notice--warning">Chapter checks reported issues — review warnings before accepting.</p> : null}
      <RevisionComparePane
        eyebrow="Literary Assistant"
        title="Compare draft → revised"
        draft={compare.draft}
        revised={compare.revised}
        chapterText
        acceptLabel={translate ? 'Accept translation' : 'Accept revision'}
        rejectLabel="Keep draft"
        acceptBusy={accepting}
        onAccept={onAccept}
        onReject={onKeepDraft}
        onRequestRevision={onRequestRevision}
        requestRevisionDisabled={!idle}
        blockingNotice={compare.blockingReason}
      />
      {compare.contextUsed ? (
        <ContextUsedCard
          summary={compare.contextUsed}
          offeredActions={onContextAction ? CONTEXT_ACTIONS : []}
          onAction={(action, runId) => onContextAction?.(action, runId)}
        />
      ) : null}
      <div className="chat-promote-foot">
        {onOpenInEditor ? (
          <Button size="xs" variant="ghost" disabled={!idle} onClick={onOpenInEditor}>Open in editor</Button>
        ) : <span />}
        <Button size="sm" disabled={!idle} onClick={onClose}>Close</Button>
      </div>
    </ChatDialog>
  );
}
