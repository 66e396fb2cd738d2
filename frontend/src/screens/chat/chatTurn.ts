// One consult turn of the Literary Assistant: the supervisor hand-off, the
// streamed send, the observed outcome and the stored messages read back.
// The stream's run id is not known when the turn starts: the first progress
// report or chunk of this thread names it, and from then on only that run's
// chunks are taken.

import { setThreadSupervisor } from '../../pageState/sessionRegistries';
import type { StudioApi } from '../../shell/studioApi';
import { captureHasAny, captureSummary, emptyCapture, stripProposalJson, type ProposalCapture } from './chatProposals';
import type { ConsultTurnHints } from './chatRouting';
import { record, errorText } from './chatValues';

export type ChatApi = Pick<
  StudioApi,
  'dispatchSupervisorHandoff' | 'chatSendMessageStream' | 'observeSupervisorHandoff' | 'listChatMessages' | 'chatAbortMessage'
>;

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant' | string;
  content: string;
  runId?: string;
  createdAt?: string | number;
  /** The reply of a turn the user stopped: only part of an answer. */
  stopped?: boolean;
  [key: string]: unknown;
}

export interface TurnInput {
  projectId: string;
  projectPath: string;
  threadId: string;
  content: string;
  settings: Record<string, unknown>;
  contextChapterIds?: string[];
  displayContent?: string;
  attachment?: Record<string, unknown> | null;
  consultTemplateId?: string | null;
  consultTurnHints?: ConsultTurnHints;
  attachRunId?: string | null;
}

export interface TurnOutcome {
  messages: ChatMessage[];
  aborted: boolean;
  blocked: boolean;
  ok: boolean;
  error: string | null;
  runId: string | null;
  threadTitle?: string;
  /** The send command's `result`, for the reply text, capture and side rail. */
  result: Record<string, unknown>;
  /** Whether the thread's messages were read back. */
  listed: boolean;
}

export const STOPPED_NOTICE = 'Chat response stopped — partial reply saved to this thread.';

/** A reply the writer stopped: marked on the page, or stored as partial (so the mark outlives a reload and a restart). */
export const isStoppedReply = (message: ChatMessage): boolean => message.stopped === true || record(message.harness).partial === true;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** What a turn that ended without an answer left for a retry: the chapters it carried with its question. */
export interface NoAnswerRetry {
  contextChapterIds: string[];
}

/** The stored record of a turn that ended without an answer (its content says why), or null for any other message. */
export function noAnswerOf(message: ChatMessage): NoAnswerRetry | null {
  const harness = record(message.harness);
  if (harness.outcome !== 'no_answer') return null;
  const ids = record(harness.retry).contextChapterIds;
  return { contextChapterIds: Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string' && id !== '') : [] };
}

/** The question a no-answer record answers: the nearest user message before it. */
export function questionBefore(messages: readonly ChatMessage[], messageId: string): ChatMessage | null {
  const at = messages.findIndex((message) => message.id === messageId);
  for (let index = at - 1; index >= 0; index -= 1) if (messages[index]?.role === 'user') return messages[index] ?? null;
  return null;
}

/** Why a dispatch was refused (its error text), or null when it went through. */
export function dispatchRefusal(reply: Record<string, unknown>): string | null {
  if (reply.ok !== false && reply.success !== false) return null;
  return text(reply.error) || 'The supervisor refused this turn.';
}

export async function runConsultTurn(api: ChatApi, input: TurnInput): Promise<TurnOutcome> {
  const { projectId, threadId } = input;
  const chapterIds = input.contextChapterIds ?? [];
  const scope = {
    projectId,
    threadId,
    ...(chapterIds.length > 0 ? { contextChapterIds: chapterIds } : {}),
    ...(input.consultTemplateId ? { consultTemplateId: input.consultTemplateId } : {}),
  };
  const dispatch = record(
    await api.dispatchSupervisorHandoff({
      input: { entryPoint: 'chatSendMessageStream', readiness: { missingProvider: false, budgetImpossible: false }, scope },
    }),
  );
  const refusal = dispatchRefusal(dispatch);
  if (refusal) throw new Error(refusal);
  const parentRunId = text(dispatch.parentRunId);
  if (parentRunId) setThreadSupervisor(threadId, parentRunId);
  let reply: Record<string, unknown>;
  try {
    reply = record(
      await api.chatSendMessageStream({
        projectPath: input.projectPath,
        projectId,
        projectType: 'translation',
        threadId,
        content: input.content,
        ...(input.displayContent ? { displayContent: input.displayContent } : {}),
        settings: input.settings,
        ...(input.attachment ? { attachment: { ...input.attachment } } : {}),
        contextChapterIds: chapterIds,
        ...(input.consultTemplateId ? { consultTemplateId: input.consultTemplateId } : {}),
        ...(input.attachRunId ? { attachRunId: input.attachRunId } : {}),
        ...(parentRunId ? { supervisorParentRunId: parentRunId } : {}),
        consultTurnHints: { ...(chapterIds.length > 0 ? { chapterIds } : {}), ...(input.consultTurnHints ?? {}) },
      }),
    );
  } catch (error) {
    if (parentRunId) await observe(api, parentRunId, 'failed', null);
    throw new Error(errorText(error));
  }
  const result = record(reply.result);
  const aborted = result.aborted === true;
  const blocked = result.blocked === true;
  const ok = result.ok !== false;
  const runId = text(result.runId) || null;
  if (parentRunId) await observe(api, parentRunId, ok ? 'completed' : 'failed', runId);
  if (!('result' in reply)) throw new Error('Chat request failed. Check provider settings and try again.');
  // A stopped or blocked turn ends like a finished one: the back end may have stored its partial reply.
  if (!ok && !aborted && !blocked) throw new Error(text(result.error) || 'Supervisor blocked consult handoff.');
  const listed = await api
    .listChatMessages({ threadId, projectId })
    .then((value) => ({ ok: true, messages: record(value).messages }))
    .catch(() => ({ ok: false, messages: [] }));
  const title = text(record(reply.thread).title);
  return {
    result,
    listed: listed.ok,
    messages: Array.isArray(listed.messages) ? (listed.messages as ChatMessage[]) : [],
    aborted,
    blocked,
    ok,
    error: ok || aborted ? null : text(result.error) || null,
    runId,
    ...(title ? { threadTitle: title } : {}),
  };
}

async function observe(api: ChatApi, parentRunId: string, status: string, childRunId: string | null) {
  await api
    .observeSupervisorHandoff({ input: { parentRunId, status, ...(childRunId ? { childRunId } : {}) } })
    .catch(() => undefined);
}

/** Follows one turn's stream: the first run id seen for the turn is kept. */
export class TurnStream {
  runId: string | null = null;
  text = '';
  reasoning = '';
  private pendingStop: ((runId: string) => void) | null = null;

  /** A consult progress report of this turn names its run. */
  onProgress(payload: Record<string, unknown>): void {
    if (!this.runId && typeof payload.runId === 'string' && payload.runId) this.learn(payload.runId);
  }

  /**
   * Stops the turn through `abort`: at once when its run is known, else as
   * soon as a report names it, so a Stop pressed before the first report is
   * not lost.
   */
  stop(abort: (runId: string) => void): void {
    if (this.runId) abort(this.runId);
    else this.pendingStop = abort;
  }

  private learn(runId: string): void {
    this.runId = runId;
    const abort = this.pendingStop;
    this.pendingStop = null;
    abort?.(runId);
  }

  /** Answers true when the chunk added text to this turn's reply or reasoning. */
  onChunk(payload: Record<string, unknown>): boolean {
    const runId = typeof payload.runId === 'string' ? payload.runId : '';
    if (!runId) return false;
    if (!this.runId) this.learn(runId);
    if (runId !== this.runId) return false;
    if (typeof payload.delta !== 'string' || payload.delta === '') return false;
    if (payload.channel === 'reasoning') this.reasoning += payload.delta;
    else this.text += payload.delta;
    return true;
  }
}

/** The reply text a finished turn shows, in the order the result offers it. */
export function replyText(result: Record<string, unknown>, streamed: string, capture: ProposalCapture, messages: readonly ChatMessage[], listed: boolean): string {
  const offered = 'displayText' in result ? text(result.displayText) : text(result.assistantText);
  let shown = offered.trim();
  if (!shown) shown = stripProposalJson(streamed).trim();
  if (!shown && captureHasAny(capture)) shown = captureSummary(capture);
  if (!shown && listed) shown = [...messages].reverse().find((message) => message.role === 'assistant' && !noAnswerOf(message))?.content.trim() ?? '';
  return shown;
}

export function captureOfResult(result: Record<string, unknown>): ProposalCapture {
  const raw = record(result.proposalCapture);
  return Object.keys(raw).length > 0 ? { ...emptyCapture(), ...(raw as Partial<ProposalCapture>) } : emptyCapture();
}

/**
 * The messages shown after a turn: a reply the back end did not store (a
 * blocked or stopped turn, or a failed read-back) joins the list as an unsaved
 * bubble, unless the list already holds its run or its text.
 */
export function reconcileReply(input: {
  messages: readonly ChatMessage[];
  shown: string;
  runId: string | null;
  capture: ProposalCapture;
  blocked: boolean;
  aborted: boolean;
  listed: boolean;
  now?: number;
}): { messages: ChatMessage[]; present: boolean } {
  const present = input.messages.some(
    (message) => (input.runId !== null && message.runId === input.runId) || (input.shown !== '' && message.content.trim() === input.shown),
  );
  // A stopped reply is marked as such: a partial answer must not read like a finished one.
  const isThisReply = (message: ChatMessage) =>
    message.role === 'assistant' && ((input.runId !== null && message.runId === input.runId) || (input.shown !== '' && message.content.trim() === input.shown));
  const messages = input.aborted ? input.messages.map((message) => (isThisReply(message) ? { ...message, stopped: true } : message)) : [...input.messages];
  if (input.shown && !present && (input.blocked || input.aborted || !input.listed)) {
    messages.push({
      id: `assistant-display-${input.runId ?? input.now ?? Date.now()}`,
      role: 'assistant',
      content: input.shown,
      ...(input.runId ? { runId: input.runId } : {}),
      harness: { proposalCapture: input.capture },
      createdAt: new Date(input.now ?? Date.now()).toISOString(),
      ...(input.aborted ? { stopped: true } : {}),
    });
  }
  return { messages, present };
}

/**
 * A fresh read of a thread's messages with every message that reads the same
 * as one already held replaced by the held object (and the held list itself
 * when nothing changed): the list's bubbles are memoised by object, so after a
 * turn in a long thread only the new and changed messages render again.
 */
export function reuseUnchangedMessages(previous: readonly ChatMessage[], next: readonly ChatMessage[]): ChatMessage[] {
  if (previous.length === 0) return [...next];
  const held = new Map(previous.map((message) => [message.id, message]));
  let same = previous.length === next.length;
  const merged = next.map((message, index) => {
    const old = held.get(message.id);
    const kept = old !== undefined && JSON.stringify(old) === JSON.stringify(message) ? old : message;
    if (kept !== previous[index]) same = false;
    return kept;
  });
  return same ? (previous as ChatMessage[]) : merged;
}

/** What the footer says about a stopped turn. */
export function stoppedSummary(present: boolean, streamed: string): string {
  if (present) return STOPPED_NOTICE;
  return streamed.trim() ? 'Chat response stopped — partial reply shown below.' : 'Chat response stopped.';
}

/** The retrieval notice of a turn's context manifest, or null. */
export function retrievalNotice(manifest: Record<string, unknown>): { tone: 'success' | 'info'; text: string } | null {
  const auto = Array.isArray(manifest.retrievalAutoAttached) ? manifest.retrievalAutoAttached.map(String) : [];
  if (auto.length > 0) return { tone: 'success', text: `Retrieval attached chapters for this turn: ${auto.join(', ')}` };
  const resolution = record(manifest.attachResolution);
  const titles = Array.isArray(resolution.resolvedTitles) ? resolution.resolvedTitles.map(String) : [];
  if (Number(resolution.commandCount ?? 0) !== 0 && titles.length > 0) return { tone: 'success', text: `Auto-attached: ${titles.join(', ')}` };
  const tools = Array.isArray(manifest.retrievalToolsUsed) ? manifest.retrievalToolsUsed : [];
  if (tools.includes('search_project_corpus')) {
    const query = text(manifest.retrievalQuery).trim();
    const quoted = query ? ` (“${query.length > 72 ? `${query.slice(0, 72)}…` : query}”)` : '';
    return { tone: 'info', text: `Project search found matching excerpts${quoted}. Attach chapters for full text.` };
  }
  return null;
}

export const CAPTURED_NOTICE = 'Proposal JSON captured — use Save proposal below the message (chat text stays consult-only).';
