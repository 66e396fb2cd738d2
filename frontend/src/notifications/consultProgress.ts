// The progress line of an Assistant consult turn ("Consult — round 2,
// waiting for model.") and the notification a consult progress event
// becomes. Pure.

import { systemClock, type AppNotification } from './model';
import { makeNotification, type Clock } from './notifications';

export interface ConsultProgress {
  runId?: string;
  projectId?: string;
  threadId?: string;
  status?: string;
  phase?: string;
  step?: string;
  nodeId?: string;
  providerRound?: number;
  toolRound?: number;
  detail?: string;
  notification?: Partial<AppNotification> & { channel?: string; summary?: string };
}

export const CONSULT_NODE_LABELS: Readonly<Record<string, string>> = {
  resolve_goal: 'Understanding request',
  plan_turn: 'Planning turn',
  compile_turn: 'Compiling consult',
  prompt_harness: 'Checking prompt',
  compile_preflight: 'Running preflight reads',
  await_consult_provider: 'Waiting for model',
  process_provider_output: 'Processing response',
  agent_tool_round: 'Reading project',
  structured_output_pass: 'Formatting output',
  await_structured_output_retry: 'Retrying structured output',
  response_harness: 'Reviewing response',
  proposal_capture: 'Capturing proposal',
  write_trace_milestone: 'Writing trace',
  complete: 'Completing turn',
};

const TERMINAL_LINES: Readonly<Record<string, string>> = {
  cancelled: 'Consult turn cancelled.',
  failed: 'Consult turn failed.',
  completed: 'Consult turn completed.',
};

function nodeLabel(nodeId: string | undefined): string {
  if (!nodeId) return 'Running consult pipeline';
  return CONSULT_NODE_LABELS[nodeId] ?? 'Running consult step';
}

function phasePart(event: ConsultProgress): string {
  switch (event.phase) {
    case 'provider_wait':
      return event.step === 'provider_retry' ? 'retrying after transient error' : 'waiting for model';
    case 'provider_retry':
      return 'retrying after transient error';
    case 'structured_output_retry':
      return 'retrying structured output';
    case 'structured_output':
      return 'formatting output';
    case 'harness_review':
      return 'reviewing response';
    case 'proposal_capture':
      return 'capturing proposal';
    case 'tool_round':
      return typeof event.toolRound === 'number' ? `reading project (tool round ${event.toolRound})` : 'reading project';
    default:
      return nodeLabel(event.nodeId);
  }
}

export function consultProgressLine(event: ConsultProgress): string {
  const terminal = event.status ? TERMINAL_LINES[event.status] : undefined;
  if (terminal) return terminal;
  const parts: string[] = [];
  if (typeof event.providerRound === 'number' && event.providerRound > 0) parts.push(`round ${event.providerRound}`);
  parts.push(phasePart(event));
  if (event.detail?.trim()) parts.push(event.detail.trim());
  return `Consult — ${parts.join(', ')}.`;
}

export function consultProgressNotification(event: ConsultProgress, clock: Clock = systemClock): AppNotification {
  const own = event.notification;
  if (own?.channel && own.summary) return { ...(own as AppNotification), createdAtMs: own.createdAtMs ?? clock.nowMs() };
  const severity = event.status === 'failed' || event.status === 'cancelled' ? 'error' : event.status === 'completed' ? 'success' : 'info';
  const round = typeof event.providerRound === 'number' ? String(event.providerRound) : '';
  return makeNotification(
    {
      channel: 'consult.progress',
      severity,
      summary: consultProgressLine(event),
      ...(event.runId ? { runId: event.runId } : {}),
      ...(event.projectId ? { projectId: event.projectId } : {}),
      dedupeKey: `native-consult:${event.runId ?? ''}:${event.phase || event.step || ''}:${event.nodeId ?? ''}:${round}:${event.status ?? ''}`,
      ttlMs: 0,
    },
    clock,
  );
}
