// One consult turn of the Literary Assistant: the supervisor hand-off, the
// streamed send, the observed outcome and the stored messages read back.
// The stream's run id is not known when the turn starts: the first progress
// report or chunk of this thread names it, and from then on only that run's
// chunks are taken.

import { setThreadSupervisor } from '../../pageState/sessionRegistries';
import type { StudioApi } from '../../shell/studioApi';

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
  [key: string]: unknown;
}

export interface TurnInput {
  projectId: string;
  projectPath: string;
  threadId: string;
  content: string;
  settings: Record<string, unknown>;
  contextChapterIds?: string[];
}

export interface TurnOutcome {
  messages: ChatMessage[];
  aborted: boolean;
  blocked: boolean;
  ok: boolean;
  error: string | null;
  runId: string | null;
  threadTitle?: string;
}

export const STOPPED_NOTICE = 'Chat response stopped — partial reply saved to this thread.';

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : 'Request failed.';

/** Why a dispatch was refused (its error text), or null when it went through. */
export function dispatchRefusal(reply: Record<string, unknown>): string | null {
  if (reply.ok !== false && reply.success !== false) return null;
  return text(reply.error) || 'The supervisor refused this turn.';
}

export async function runConsultTurn(api: ChatApi, input: TurnInput): Promise<TurnOutcome> {
  const { projectId, threadId } = input;
  const dispatch = record(
    await api.dispatchSupervisorHandoff({ input: { entryPoint: 'chatSendMessageStream', scope: { projectId, threadId } } }),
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
        settings: input.settings,
        contextChapterIds: input.contextChapterIds ?? [],
        ...(parentRunId ? { supervisorParentRunId: parentRunId } : {}),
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
  if (parentRunId) await observe(api, parentRunId, ok ? 'completed' : aborted ? 'aborted' : 'failed', runId);
  const listed = record(await api.listChatMessages({ threadId, projectId }));
  const title = text(record(reply.thread).title);
  return {
    messages: Array.isArray(listed.messages) ? (listed.messages as ChatMessage[]) : [],
    aborted,
    blocked,
    ok,
    error: ok || aborted ? null : text(result.error) || 'The assistant could not answer.',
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

  /** A consult progress report of this turn names its run. */
  onProgress(payload: Record<string, unknown>): void {
    if (!this.runId && typeof payload.runId === 'string' && payload.runId) this.runId = payload.runId;
  }

  /** Answers true when the chunk added text to this turn's reply. */
  onChunk(payload: Record<string, unknown>): boolean {
    const runId = typeof payload.runId === 'string' ? payload.runId : '';
    if (!runId) return false;
    if (!this.runId) this.runId = runId;
    if (runId !== this.runId || payload.channel === 'reasoning') return false;
    if (typeof payload.delta !== 'string' || payload.delta === '') return false;
    this.text += payload.delta;
    return true;
  }
}
