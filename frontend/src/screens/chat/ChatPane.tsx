// The Literary Assistant pane: the project's threads, the conversation, a
// streamed reply the user can stop, the composer with its chapter and skill
// menus, the routing of a message (module helper, production request or
// consult turn), captured proposals and the side rail. Every text renders
// as plain text.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { NotificationItem } from '../../notifications/NotificationSurfaces';
import type { Severity } from '../../notifications/model';
import { NOTIFICATION_ITEM_CHANNELS } from '../../notifications/surfaces';
import { writeChatDraft } from '../../pageState/sessionChoices';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import type { Tier1Kind, ProposalPreview } from '../../proposals/tier1Proposals';
import type { ProviderSettings } from '../../providers/providerSettings';
import { BACKEND_EVENTS, useBackendEvent } from '../../shell/backendEvents';
import { studioApi } from '../../shell/studioApi';
import type { WorldBible } from '../../world/worldEntries';
import { PENDING_ROUTINES, isCancellation, runActionSkill, runModuleHelper, type ChatRoutines, type HelperHost } from './chatActions';
import {
  ANSWERING_LINE,
  chapterAttachment,
  consultProgressLine,
  displayContent,
  isTerminalConsultStatus,
  parseUserMessage,
  type FileCatalogEntry,
} from './chatComposer';
import { stripProposalJson, type ProposalCapture } from './chatProposals';
import { MAX_CONTEXT_CHAPTERS, turnContextChapters, type ChapterRef, type HelperResult } from './chatReferences';
import {
  CONTEXT_REVISE_TEMPLATE,
  directRequest,
  moduleHelperOf,
  productionChapters,
  routeTurn,
  slashToken,
  turnSkill,
  withoutSlashTokens,
  type SkillEntry,
} from './chatRouting';
import { ChatDrawer, ChatRail } from './ChatRail';
import type { TurnDiagnostics } from './chatRail';
import {
  CAPTURED_NOTICE,
  TurnStream,
  captureOfResult,
  noAnswerOf,
  questionBefore,
  reconcileReply,
  reuseUnchangedMessages,
  replyText,
  retrievalNotice,
  runConsultTurn,
  stoppedSummary,
  type ChatMessage,
} from './chatTurn';
import { Composer, type ComposerChip } from './Composer';
import { confirmDispatchError } from './dispatchConfirmation';
import { MessageList, type ProposalHandlers, type ProposalOpeners } from './MessageList';
import { StreamView, StreamingBubble } from './StreamingBubble';
import { useChatProduction, type ChatProductionHost } from './useChatProduction';
import { useChatWorldReview } from './useChatWorldReview';
import { useProposalReview } from './useProposalReview';
import { useThreadDraft } from './useThreadDraft';
import { useProjectNotifications } from '../project/useProjectNotificationHub';
import { chatErrorNotice, chatInfoNotice, footerNotices, turnNotices } from './chatNotices';
import { useDesignTrace } from '../../trace/useDesignTrace';
import { record, errorText } from './chatValues';

export interface ChatThread {
  id: string;
  title: string;
  [key: string]: unknown;
}

/** What the pane reads of the open project and may change in it. */
export interface ChatWorkspace {
  chapters: readonly ChapterRef[];
  summaries: readonly unknown[];
  worldBible: { entries?: readonly unknown[] } | null;
  styleBible: Record<string, unknown> | null;
  /** The chapter open in the editor, put first among the chapters an action runs on. */
  workspaceChapterId: string | null;
}


const PROJECT_TYPE = 'translation';
const COMPOSER_HINT = '@ attach chapters · / commands';

export interface ChatPaneProps {
  projectId: string;
  projectPath: string;
  settings: ProviderSettings;
  workspace: ChatWorkspace;
  /** Drops the summaries of the given chapters from the project's memory. */
  onDeleteSummaries(chapterIds: string[]): void;
  /** A promoted Style Bible field, so the page's copy follows the file. */
  onStyleBibleField(field: string, value: unknown): void;
  /** The thread the route names, if any; the pane keeps its own choice afterwards. */
  initialThreadId?: string;
  /** Told of every thread change, so the route can remember it. */
  onThreadChange(threadId: string): void;
  routines?: ChatRoutines;
  /** The open project for the chat's production runs; without it they answer "not available yet". */
  production?: ChatProductionHost;
  /** The route's deep links, given only while the chat section is shown. */
  deepLink?: { issueId?: string | undefined; attachRunId?: string | undefined };
  /** The project's review issues, for the review-issue deep link. */
  reviewIssues?: readonly Record<string, unknown>[];
  /** Opens the Batch module (after chapters were queued). */
  onOpenBatch?(): void;
  /** The modules a reply's captured proposals lead to. */
  proposalOpeners?: ProposalOpeners;
  /** Drops the consumed run link from the route, keeping the thread. */
  onConsumeAttachRunId?(threadId: string): void;
}

export function ChatPane({
  projectId,
  projectPath,
  settings,
  workspace,
  onDeleteSummaries,
  onStyleBibleField,
  initialThreadId,
  onThreadChange: report,
  routines: givenRoutines = PENDING_ROUTINES,
  production: productionHost,
  deepLink,
  reviewIssues = [],
  onConsumeAttachRunId,
  onOpenBatch,
  proposalOpeners,
}: ChatPaneProps) {
  const dialog = useAppDialog();
  const [threadId, setThreadId] = useState<string | undefined>(initialThreadId);
  const threadRef = useRef(threadId);
  threadRef.current = threadId;
  const onThreadChange = useCallback(
    (id: string) => {
      setThreadId(id);
      report(id);
    },
    [report],
  );
  const [threads, setThreads] = useState<ChatThread[]>([]);
  const [threadsLoaded, setThreadsLoaded] = useState(false);
  const runOfThread = useRef(new Map<string, string>());
  const handledLinks = useRef(new Set<string>());
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [draft, setDraft, carryDraftTo] = useThreadDraft(projectId, threadId);
  const [view] = useState(() => new StreamView());
  const [progress, setProgress] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [attachedIds, setAttachedIds] = useState<string[]>([]);
  const [activeSkill, setActiveSkill] = useState<{ entry: SkillEntry; fromText: boolean } | null>(null);
  const [skills, setSkills] = useState<SkillEntry[]>([]);
  const [skillsLoading, setSkillsLoading] = useState(true);
  const [diagnostics, setDiagnostics] = useState<TurnDiagnostics>({});
  const stream = useRef<TurnStream | null>(null);
  const frame = useRef<number | null>(null);
  const list = useRef<HTMLOListElement>(null);
  const stick = useRef(true);
  const activeThread = threads.find((thread) => thread.id === threadId) ?? null;
  const chapters = workspace.chapters;

  // Notices go to the project's hub: errors show in the footer, the rest as toasts.
  const hub = useProjectNotifications();
  const hubRef = useRef(hub);
  hubRef.current = hub;
  const notice = useCallback(
    (text: string, tone: Severity = 'info') => hubRef.current?.publish(chatInfoNotice(text, tone, { projectId, threadId: threadRef.current })),
    [projectId],
  );
  const fail = useCallback((text: string) => hubRef.current?.publish(chatErrorNotice(text, { projectId, threadId: threadRef.current })), [projectId]);
  /** Takes back the chat notices of the active thread (of every thread when none is active). */
  const clearNotices = useCallback(() => hubRef.current?.clearChatNotifications(threadRef.current), []);
  // The thread that is left takes its notices along.
  useEffect(() => () => hubRef.current?.clearChatNotifications(threadId), [threadId]);
  const footer = useMemo(() => footerNotices(hub?.notifications ?? [], threadId), [hub?.notifications, threadId]);

  const reloadThread = useCallback(
    (id: string) => {
      void studioApi
        .listChatMessages({ threadId: id, projectId })
        .then((reply) => {
          const listed = record(reply).messages;
          if (threadRef.current === id && Array.isArray(listed)) setMessages((current) => reuseUnchangedMessages(current, listed as ChatMessage[]));
        })
        .catch(() => undefined);
    },
    [projectId],
  );
  const production = useChatProduction({ projectId, projectPath, host: productionHost, setNotice: notice, setError: fail, onThreadRecorded: reloadThread });
  const worldReview = useChatWorldReview({
    projectId,
    projectPath,
    host: productionHost,
    setNotice: notice,
    setError: fail,
    onReviewOpen: production.closeCompare,
  });
  const routines: ChatRoutines = productionHost
    ? { ...givenRoutines, startProductionRun: production.start, extractWorldForChapters: worldReview.run }
    : givenRoutines;

  const loadThreads = useCallback(async () => {
    try {
      const reply = record(await studioApi.listChatThreads({ projectId }));
      const listed = Array.isArray(reply.threads) ? (reply.threads as ChatThread[]) : [];
      setThreads(listed);
      setThreadsLoaded(true);
      if (!threadRef.current && listed[0]) onThreadChange(listed[0].id);
    } catch (error) {
      fail(errorText(error));
    }
  }, [projectId, onThreadChange, fail]);

  useEffect(() => {
    void loadThreads();
  }, [loadThreads]);

  useEffect(() => {
    setSkillsLoading(true);
    void studioApi
      .chatListSkillCatalog({ projectType: PROJECT_TYPE, limit: 120 })
      .then((reply) => setSkills(Array.isArray(record(reply).entries) ? (record(reply).entries as SkillEntry[]) : []))
      .catch(() => setSkills([]))
      .finally(() => setSkillsLoading(false));
  }, []);

  // Attached chapters that left the project are dropped.
  useEffect(() => {
    setAttachedIds((ids) => {
      const kept = ids.filter((id) => chapters.some((chapter) => chapter.id === id));
      return kept.length === ids.length ? ids : kept;
    });
  }, [chapters]);

  useEffect(() => {
    setMessages([]);
    view.set({ text: null, reasoning: '' });
    setDiagnostics({});
    stick.current = true;
    if (!threadId) return;
    let live = true;
    void studioApi
      .listChatMessages({ threadId, projectId })
      .then((reply) => {
        const listed = record(reply).messages;
        if (live) setMessages(Array.isArray(listed) ? (listed as ChatMessage[]) : []);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [projectId, threadId, view]);

  // A skill typed as "/slug" becomes the chip; a chip picked from the menu stays.
  useEffect(() => {
    const token = slashToken(draft);
    const entry = token ? skills.find((skill) => skill.kind === 'consult' && skill.slug === token) : undefined;
    setActiveSkill((current) => {
      if (entry) return current?.entry.slug === entry.slug ? current : { entry, fromText: true };
      return current?.fromText ? null : current;
    });
  }, [draft, skills]);

  // The list follows new messages while its bottom is in view (the streaming bubble scrolls it while a reply streams).
  useEffect(() => {
    const element = list.current;
    if (!element || !stick.current) return;
    const id = requestAnimationFrame(() => element.scrollTo({ top: element.scrollHeight, behavior: 'smooth' }));
    return () => cancelAnimationFrame(id);
  }, [messages]);

  useBackendEvent<Record<string, unknown>>(BACKEND_EVENTS.consultProgress, (payload) => {
    const report = record(payload);
    if (report.projectId !== projectId || (report.threadId && report.threadId !== threadRef.current)) return;
    stream.current?.onProgress(report);
    setProgress(isTerminalConsultStatus(report.status) ? null : consultProgressLine(report));
  });
  useBackendEvent<Record<string, unknown>>(BACKEND_EVENTS.chatStreamChunk, (payload) => {
    const current = stream.current;
    const chunk = record(payload);
    if (!current?.onChunk(chunk)) return;
    if (chunk.channel !== 'reasoning') setProgress(ANSWERING_LINE);
    // Deltas are folded into one render per frame.
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      if (stream.current !== current) return;
      view.set({ text: stripProposalJson(current.text), reasoning: current.reasoning });
    });
  });

  const ensureThreadId = async (): Promise<string | null> => {
    if (threadId) return threadId;
    const reply = record(await studioApi.createChatThread({ projectId, projectType: PROJECT_TYPE }).catch(() => ({})));
    const id = String(record(reply.thread).id ?? '');
    if (!id) return null;
    // The text of the thread-less composer now belongs to the thread made for it.
    carryDraftTo(id, '');
    onThreadChange(id);
    void loadThreads();
    return id;
  };

  /** Another thread is a new conversation: chips attached for the one left are not sent with it. */
  const openThread = (id: string) => {
    setAttachedIds([]);
    onThreadChange(id);
  };

  const newThread = async () => {
    if (busy) return;
    const draftBefore = draft;
    try {
      const reply = record(await studioApi.createChatThread({ projectId, projectType: PROJECT_TYPE }));
      const thread = record(reply.thread) as ChatThread;
      if (thread.id) {
        setThreads((current) => [thread, ...current.filter((item) => item.id !== thread.id)]);
        // What was typed while the thread was being created is meant for it.
        carryDraftTo(thread.id, draftBefore);
        openThread(thread.id);
      }
    } catch {
      // A failed create leaves the view as it is.
    }
  };

  const rename = async () => {
    if (!activeThread) return;
    const title = await dialog.prompt('Rename this thread.', 'Rename thread', { defaultValue: activeThread.title, label: 'Thread title' });
    if (!title?.trim()) return;
    await studioApi.renameChatThread({ threadId: activeThread.id, title: title.trim() }).catch(() => undefined);
    await loadThreads();
  };

  const archive = async (thread: ChatThread) => {
    if (busy) return;
    const title = thread.title.trim();
    const question = `Archive ${title ? `"${title}"` : 'this chat thread'}? It will leave the active chat rail, but project notes already saved in the thread remain archived.`;
    if (!(await dialog.confirm(question, 'Archive chat thread'))) return;
    try {
      await studioApi.archiveChatThread({ threadId: thread.id });
    } catch {
      return;
    }
    const rest = threads.filter((item) => item.id !== thread.id);
    setThreads(rest);
    if (thread.id === threadId) {
      if (rest[0]) openThread(rest[0].id);
      else setThreadId(undefined);
    }
  };

  // Deep links: a review issue or a production run opens its own thread with a prepared message.
  useEffect(() => {
    if (!threadsLoaded || !deepLink) return;
    const openThread = async (title: string, pinnedChapterId: string | null): Promise<string | null> => {
      const found = threads.find((thread) => thread.title === title);
      if (found) return found.id;
      const reply = record(
        await studioApi
          .createChatThread({ projectId, projectType: PROJECT_TYPE, title, ...(pinnedChapterId ? { pinnedChapterId } : {}) })
          .catch(() => ({})),
      );
      const thread = record(reply.thread) as ChatThread;
      if (!thread.id) return null;
      setThreads((current) => [thread, ...current.filter((item) => item.id !== thread.id)]);
      return thread.id;
    };
    const prepare = (id: string, lines: readonly string[], chapterId: string | null) => {
      const text = lines.filter((line) => line.trim() !== '').join('\n');
      writeChatDraft(projectId, id, text);
      onThreadChange(id);
      setDraft(text);
      if (chapterId && chapters.some((chapter) => chapter.id === chapterId)) setAttachedIds([chapterId]);
    };
    const { issueId, attachRunId } = deepLink;
    if (issueId && !handledLinks.current.has(`issue:${issueId}`)) {
      const issue = reviewIssues.find((item) => item.id === issueId);
      if (!issue) return;
      handledLinks.current.add(`issue:${issueId}`);
      const code = String(issue.code ?? '');
      const chapterId = typeof issue.chapterId === 'string' ? issue.chapterId : null;
      void (async () => {
        const listed = await studioApi.chatListConsultTemplates({ projectType: PROJECT_TYPE }).catch(() => []);
        const templates = (Array.isArray(listed) ? listed : Array.isArray(record(listed).templates) ? (record(listed).templates as unknown[]) : []).map(record);
        const template =
          templates.find((item) => code.startsWith(`${String(item.category ?? '')}.`)) ?? templates.find((item) => item.category === 'literary') ?? templates[0];
        const id = await openThread(`Review: ${code}`, chapterId);
        if (!id) return;
        const skill = skills.find((entry) => entry.kind === 'consult' && entry.consultTemplateId === template?.id);
        if (skill) setActiveSkill({ entry: skill, fromText: false });
        const next = String(issue.nextAction ?? '').trim();
        prepare(id, [String(template?.prompt ?? ''), `Review issue: ${code}`, String(issue.message ?? ''), next ? `Suggested action: ${next}` : ''], chapterId);
      })();
    } else if (attachRunId && !handledLinks.current.has(`run:${attachRunId}`)) {
      handledLinks.current.add(`run:${attachRunId}`);
      const chapterId = workspace.workspaceChapterId;
      const chapter = chapters.find((item) => item.id === chapterId);
      void openThread(`Run ${attachRunId}`, chapterId).then((id) => {
        if (!id) return;
        runOfThread.current.set(id, attachRunId);
        prepare(
          id,
          ['Help me understand this production run.', `Run id: ${attachRunId}`, chapter ? `Chapter: ${chapter.title}` : '', 'What failed or looked wrong? What should I check next?'],
          chapterId,
        );
        onConsumeAttachRunId?.(id);
      });
    }
    // Each link is handled once per value, when the thread list is known.
  }, [deepLink?.issueId, deepLink?.attachRunId, threadsLoaded]);

  const helperHost: HelperHost = {
    api: studioApi,
    projectId,
    chapters,
    summaries: workspace.summaries,
    routines,
    confirm: (message, title) => dialog.confirm(message, title),
    prompt: (message, title, placeholder) => dialog.prompt(message, title, { placeholder }),
    deleteSummariesForChapters: onDeleteSummaries,
    refresh: () => productionHost?.onOperationalRefresh?.(),
  };

  const chipLabels = attachedIds.map((id) => chapters.find((chapter) => chapter.id === id)).filter((chapter): chapter is ChapterRef => !!chapter).map((chapter) => chapter.title || chapter.id);
  const attachment = chapterAttachment(chapters, attachedIds);

  /** Ends a helper or production branch: its result as notice, or as error with the user's message taken back. */
  const finishOperation = async (result: HelperResult, target: string, display: string, localId: string, contextChapterIds: string[]) => {
    if (!result.ok) {
      if (isCancellation(result.message)) notice(result.message);
      else fail(result.message);
      setMessages((current) => current.filter((message) => message.id !== localId));
      return;
    }
    try {
      await studioApi.chatRecordModuleHelperTurn({
        projectPath,
        projectId,
        threadId: target,
        userContent: display,
        assistantContent: result.message,
        contextChapterIds,
      });
      const reply = record(await studioApi.listChatMessages({ threadId: target, projectId }));
      if (threadRef.current === target && Array.isArray(reply.messages)) setMessages((current) => reuseUnchangedMessages(current, reply.messages as ChatMessage[]));
      notice(result.message);
      void loadThreads();
    } catch (error) {
      setMessages((current) => current.filter((message) => message.id !== localId));
      fail(errorText(error));
    }
  };

  const send = async () => {
    if (!projectPath || busy || production.busy) return;
    const text = draft.trim();
    const slash = slashToken(text);
    const typed = slash ? skills.find((skill) => skill.slug === slash && skill.kind === 'consult') : undefined;
    const composerTemplate = typed?.consultTemplateId ?? (activeSkill?.entry.kind === 'consult' ? activeSkill.entry.consultTemplateId ?? null : null) ?? null;
    if (!text && !composerTemplate) return;
    const message = withoutSlashTokens(text);
    if (!message && !composerTemplate) return;
    const routing = routeTurn({ message, template: composerTemplate, history: messages });
    const template = routing.template;
    const turnChapters =
      template === CONTEXT_REVISE_TEMPLATE ? turnContextChapters({ userMessage: message, chapters, contextChapterIds: attachedIds }) : attachedIds;
    const skill = turnSkill({ slash, template, entries: skills });
    const display = displayContent({ skillSlug: skill?.slug ?? null, chipLabels, attachment, message });
    const target = await ensureThreadId();
    if (!target) {
      fail('Could not create a chat thread.');
      return;
    }
    const localId = `local-${Date.now()}`;
    const startWork = (shown: string) => {
      setDraft('');
      setActiveSkill(null);
      writeChatDraft(projectId, target, '');
      setMessages((current) => [...current, { id: localId, role: 'user', content: shown }]);
    };
    // A picked skill chip comes back with the text: a retry (after a held provider dispatch was approved, for one) is
    // then the same turn.
    const pickedSkill = activeSkill;
    const restoreDraft = () => {
      setMessages((current) => current.filter((item) => item.id !== localId));
      if (threadRef.current === target) {
        setDraft(text || message);
        writeChatDraft(projectId, target, text || message);
        if (pickedSkill) setActiveSkill(pickedSkill);
      }
    };

    const helper = moduleHelperOf(message, chapters, attachedIds);
    if (helper) {
      startWork(display);
      setBusy(true);
      clearNotices();
      try {
        const result = await runModuleHelper(helperHost, helper);
        await finishOperation(result, target, display, localId, helper.chapterIds);
        if (result.ok && helper.helperId === 'queue_batch_translate') onOpenBatch?.();
      } finally {
        setBusy(false);
      }
      return;
    }
    if (template === CONTEXT_REVISE_TEMPLATE) {
      if (turnChapters.length === 0) {
        fail('Attach at least one chapter before running /revise.');
        return;
      }
      startWork(display);
      setAttachedIds(turnChapters);
      const result = await routines.startProductionRun({
        task: 'revise',
        chapterIds: turnChapters,
        forceCompare: true,
        compareRevisionBrief: message,
        contextChapterIds: turnChapters,
        contextConsultRevise: true,
        chatThreadId: target,
        chatUserContent: display,
      });
      if (result.ok) {
        const first = chapters.find((chapter) => chapter.id === turnChapters[0]);
        if (result.message) notice(result.message);
        else notice(`Context revise queued for ${turnChapters.length === 1 ? first?.title || 'chapter' : `${turnChapters.length} chapters`} — review in compare when ready.`);
      } else {
        restoreDraft();
        fail(result.message);
      }
      return;
    }
    const direct = directRequest(message, chapters);
    if (direct) {
      if ('error' in direct) {
        fail(direct.error);
        return;
      }
      startWork(display);
      setAttachedIds([direct.chapter.id]);
      const result = await routines.startProductionRun({ task: direct.task, chapterIds: [direct.chapter.id], forceCompare: true });
      if (result.ok) {
        notice(
          `${direct.task === 'translate' ? 'Translation' : 'Revision'} queued for “${direct.chapter.title}” — review in compare when ready.`,
        );
      } else {
        restoreDraft();
        fail(result.message);
      }
      return;
    }

    startWork(display || (slash ? `/${slash}` : `/${skill?.slug ?? activeSkill?.entry.slug ?? 'skill'}`));
    stick.current = true;
    setBusy(true);
    clearNotices();
    setProgress(null);
    const turn = new TurnStream();
    stream.current = turn;
    view.set({ text: '', reasoning: '' });
    try {
      const outcome = await runConsultTurn(studioApi, {
        projectId,
        projectPath,
        threadId: target,
        content: message,
        displayContent: display,
        settings: withGlobalProviderKeys(settings),
        contextChapterIds: turnChapters,
        attachment: attachment ? { ...attachment } : null,
        consultTemplateId: template,
        consultTurnHints: routing.hints,
        attachRunId: runOfThread.current.get(target) ?? deepLink?.attachRunId ?? linkedIssueRun() ?? null,
      });
      const result = outcome.result;
      const retrieval = retrievalNotice(record(result.contextManifest));
      setDiagnostics({
        contextManifest: result.contextManifest,
        toolManifest: result.toolManifest,
        promptHarness: result.promptHarness,
        responseHarness: result.responseHarness,
        skillOutput: result.skillOutput,
        consultTrace: result.consultTrace,
      });
      const summary = typeof result.reasoningSummary === 'string' ? result.reasoningSummary : '';
      if (summary && (!turn.reasoning || summary.length >= turn.reasoning.length)) view.set({ reasoning: summary });
      const capture = captureOfResult(result);
      const shown = replyText(result, turn.text, capture, outcome.messages, outcome.listed);
      const reconciled = reconcileReply({
        messages: outcome.messages,
        shown,
        runId: outcome.runId,
        capture,
        blocked: outcome.blocked,
        aborted: outcome.aborted,
        listed: outcome.listed,
      });
      if (outcome.listed && threadRef.current === target) setMessages((current) => reuseUnchangedMessages(current, reconciled.messages));
      const anyCaptured = capture.style.length + capture.world.length + capture.metadata.length > 0 || !!capture.worldExtract;
      if (retrieval) notice(retrieval.text, retrieval.tone);
      hubRef.current?.publish(
        turnNotices(
          {
            truncated: result.truncated === true,
            blocked: outcome.blocked,
            aborted: outcome.aborted,
            error: outcome.error,
            hasReply: shown !== '',
            stoppedSummary: stoppedSummary(reconciled.present, turn.text),
            promptHarness: result.promptHarness,
            responseHarness: result.responseHarness,
            providerFailure: result.providerFailure,
            recorded: reconciled.messages.some((item) => noAnswerOf(item) !== null && item.runId === outcome.runId),
          },
          { projectId, threadId: target, runId: outcome.runId },
        ),
      );
      if (shown && anyCaptured && !outcome.blocked && !outcome.aborted) notice(CAPTURED_NOTICE);
    } catch (error) {
      // The turn did not reach a result: the text goes back into the composer, and the thread shows what the
      // back end stored (a message it kept before it failed stays, once: a retry of it adds no copy).
      restoreDraft();
      reloadThread(target);
      fail(await confirmDispatchError(errorText(error), studioApi, (message, title) => dialog.confirm(message, title)));
    } finally {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
      stream.current = null;
      view.set({ text: null });
      setProgress(null);
      setBusy(false);
      void loadThreads();
    }
  };

  function linkedIssueRun(): string | null {
    const issue = reviewIssues.find((item) => item.id === deepLink?.issueId);
    return issue && typeof issue.runId === 'string' && issue.runId ? issue.runId : null;
  }

  const stop = () => {
    stream.current?.stop((runId) => {
      void studioApi.chatAbortMessage({ runId }).catch((error: unknown) => fail(errorText(error)));
    });
  };

  const pickMention = (entry: FileCatalogEntry) => {
    if (entry.group !== 'chapter' || !entry.chapterId || entry.disabled) return;
    const id = entry.chapterId;
    setAttachedIds((ids) => {
      if (ids.includes(id)) return ids;
      if (activeSkill?.entry.consultTemplateId === CONTEXT_REVISE_TEMPLATE && ids.length >= MAX_CONTEXT_CHAPTERS) return ids.slice(0, MAX_CONTEXT_CHAPTERS);
      return [...ids, id];
    });
  };

  const runAction = async (entry: SkillEntry) => {
    const target = await ensureThreadId();
    if (!target) {
      fail('Could not create a chat thread.');
      return;
    }
    setBusy(true);
    clearNotices();
    try {
      const ids = productionChapters(attachedIds, workspace.workspaceChapterId);
      const result = await runActionSkill(helperHost, entry.actionTool ?? '', ids);
      if (result.ok) {
        if (result.message) notice(result.message);
        if (result.openBatch) onOpenBatch?.();
      } else if (isCancellation(result.message)) notice(result.message);
      else fail(result.message);
    } finally {
      setBusy(false);
    }
  };

  const pickSkill = (entry: SkillEntry) => {
    if (entry.kind === 'consult') setActiveSkill({ entry, fromText: false });
    else void runAction(entry);
  };

  const review = useProposalReview({
    projectId,
    projectPath,
    threadId: threadId ?? null,
    setNotice: notice,
    setError: fail,
    onPromoted: (kind: Tier1Kind, preview: ProposalPreview | null) => {
      if (kind === 'style' && preview?.field) onStyleBibleField(preview.field, preview.after);
    },
  });

  // Read when a button is pressed: the routines are new on every render, and handlers that changed with them would
  // render every stored bubble again (while a reply streams, on each progress line).
  const routinesNow = useRef(routines);
  routinesNow.current = routines;

  // A retry sends the unanswered question again as it was sent: its words, its skill and the chapters it carried.
  const [retryQueued, setRetryQueued] = useState(false);
  const retryNow = useRef<(messageId: string) => void>(() => undefined);
  retryNow.current = (messageId: string) => {
    const gaveUp = messages.find((item) => item.id === messageId);
    const retry = gaveUp ? noAnswerOf(gaveUp) : null;
    const question = questionBefore(messages, messageId);
    if (!retry || !question) return;
    const { chips, body } = parseUserMessage(question.content);
    const slug = chips.find((chip) => chip.kind === 'skill')?.slug;
    const entry = slug ? skills.find((skill) => skill.kind === 'consult' && skill.slug === slug) : undefined;
    setDraft(body);
    setAttachedIds(retry.contextChapterIds);
    setActiveSkill(entry ? { entry, fromText: false } : null);
    setRetryQueued(true);
  };
  useEffect(() => {
    if (!retryQueued) return;
    setRetryQueued(false);
    void send();
  }, [retryQueued]);
  const idle = !busy && !production.busy;
  const handlers: ProposalHandlers = useMemo(
    () => ({
      operating: review.operating,
      openers: proposalOpeners,
      onRetry: idle ? (messageId: string) => retryNow.current(messageId) : undefined,
      onSave: (messageId, kind, capture) => void review.save(messageId, kind, capture),
      onPreview: (messageId, kind, capture) => void review.saveAndPreview(messageId, kind, capture),
      onQueueWorldExtraction: (capture: ProposalCapture) => {
        const ids = capture.worldExtract?.chapterIds.length ? capture.worldExtract.chapterIds : attachedIds;
        if (ids.length === 0) {
          fail('Attach chapter(s) or include chapterIds in the extraction suggestion block.');
          return;
        }
        void routinesNow.current.extractWorldForChapters(ids).then((result) => (result.ok ? result.message && notice(result.message) : fail(result.message)));
      },
    }),
    // The handlers change only when an operation starts or ends.
    [review.operating, review.save, review.saveAndPreview, attachedIds, notice, fail, proposalOpeners, idle],
  );

  const chips: ComposerChip[] = [
    ...(activeSkill ? [{ key: `skill-${activeSkill.entry.slug}`, label: `/${activeSkill.entry.slug}`, kind: 'skill' as const, onRemove: () => setActiveSkill(null) }] : []),
    ...attachedIds
      .map((id) => chapters.find((chapter) => chapter.id === id))
      .filter((chapter): chapter is ChapterRef => !!chapter)
      .map((chapter) => ({
        key: `chapter-${chapter.id}`,
        label: chapter.title || chapter.id,
        kind: 'chapter' as const,
        onRemove: () => setAttachedIds((ids) => ids.filter((id) => id !== chapter.id)),
      })),
  ];
  const working = busy || production.busy || worldReview.busy;
  const canSend = !working && (draft.trim() !== '' || !!activeSkill || slashToken(draft) !== null);
  const worldBible = workspace.worldBible as WorldBible | null;
  const pickSkillNow = useRef(pickSkill);
  pickSkillNow.current = pickSkill;
  const onSelectSkill = useCallback((entry: SkillEntry) => pickSkillNow.current(entry), []);
  const traceChapterId = production.compareChapterId;
  const { designTrace, designTraceLoading, supervisorParentRun, refreshDesignTrace } = useDesignTrace(studioApi, traceChapterId, projectId);
  const trace = useMemo(
    () => ({ designTrace, loading: designTraceLoading, chapterId: traceChapterId, supervisorParentRun, onRefresh: () => void refreshDesignTrace() }),
    [designTrace, designTraceLoading, traceChapterId, supervisorParentRun, refreshDesignTrace],
  );
  const railProps = useMemo(() => ({ diagnostics, skills, skillsLoading, onSelectSkill, trace }), [diagnostics, skills, skillsLoading, onSelectSkill, trace]);

  return (
    <div className="chat-pane" data-testid="chat-pane">
      <aside className="chat-threads" aria-label="Threads">
        <div className="chat-threads-head">
          <span className="t-label">Chats ({threads.length})</span>
          <Button size="sm" variant="primary" onClick={() => void newThread()}>New</Button>
        </div>
        {threads.length === 0 ? (
          <div className="chat-empty">
            <p className="t-body-sm">No threads yet</p>
            <p className="t-caption text-secondary">Start a chat to capture consult notes for this project.</p>
          </div>
        ) : null}
        <ul>
          {threads.map((thread) => (
            <li key={thread.id} className="chat-thread-row">
              <button
                type="button"
                className="chat-thread"
                aria-current={thread.id === threadId ? 'true' : undefined}
                onClick={() => !busy && thread.id !== threadId && openThread(thread.id)}
              >
                {thread.title}
              </button>
              <button type="button" className="chat-thread-archive" aria-label={`Archive ${thread.title}`} disabled={busy} onClick={() => void archive(thread)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      </aside>
      <section className="chat-conversation" aria-label="Conversation">
        <header className="chat-conversation-head">
          <div>
            <p className="t-eyebrow">Literary Assistant</p>
            <h1 className="t-heading">{activeThread?.title ?? 'New thread'}</h1>
          </div>
          {activeThread ? (
            <span>
              <Button size="xs" variant="ghost" onClick={() => void rename()}>Rename</Button>
              <Button size="xs" variant="ghost" onClick={() => void archive(activeThread)}>Archive</Button>
            </span>
          ) : null}
        </header>
        <ol
          className="chat-messages"
          data-testid="chat-messages"
          ref={list}
          onScroll={(event) => {
            const element = event.currentTarget;
            stick.current = element.scrollHeight - element.scrollTop - element.clientHeight <= 64;
          }}
        >
          {messages.length === 0 && !busy ? (
            <li className="chat-empty">
              <p className="t-body-sm">Literary Assistant</p>
              <p className="t-caption text-secondary">
                Ask about continuity, terminology, or style. Attach chapters with @, or type / for translate, revise, and batch actions.
              </p>
            </li>
          ) : null}
          <MessageList messages={messages} worldBible={worldBible} handlers={handlers} />
          <StreamingBubble view={view} list={list} follow={stick} />
        </ol>
        <ChatDrawer {...railProps} />
        <div className="chat-footer" aria-label="Assistant notices">
          {footer.some((item) => NOTIFICATION_ITEM_CHANNELS.has(item.channel)) ? (
            <div className="chat-footer__notices" data-testid="chat-footer">
              {footer.map((item) => (
                <NotificationItem key={item.dedupeKey ?? item.id} notification={item} />
              ))}
            </div>
          ) : null}
          <Composer
            projectId={projectId}
            projectPath={projectPath}
            projectType={PROJECT_TYPE}
            value={draft}
            onChange={setDraft}
            busy={busy}
            canSend={canSend}
            hint={busy && progress ? progress : production.busy && production.progress ? production.progress : COMPOSER_HINT}
            chips={chips}
            onSend={() => void send()}
            onStop={stop}
            onPickMention={pickMention}
            onPickSkill={pickSkill}
          />
        </div>
      </section>
      <ChatRail {...railProps} />
      {review.overlay}
      {production.dialog}
      {worldReview.dialog}
    </div>
  );
}
