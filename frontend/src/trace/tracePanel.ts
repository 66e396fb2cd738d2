// The texts of the design trace panel, from a trace view: the header line,
// key values, the supervisor block with its last child runs, the last node
// milestones, the last quality signals and the run's time and counters.
// Pure; times are shown in the reader's local time.

import { isJsonObject } from '../shell/jsonObject';
import type { DesignTraceView } from './traceView';
import type { SupervisorParentRun } from './useDesignTrace';

export const TIMELINE_LIMIT = 12;
export const CHILD_LINK_LIMIT = 8;
export const SIGNAL_LIMIT = 6;

const record = (value: unknown): Record<string, unknown> => (isJsonObject(value) ? value : {});
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export function traceHeader(view: DesignTraceView): string {
  return `${view.sessionId.slice(0, 8)}… · ${view.entrySurface} · iteration ${view.iteration}${view.productionLoopSummary ? ` · ${view.productionLoopSummary}` : ''}`;
}

/** A milestone time (Unix ms text, or ISO text) as local date and time; the raw text when it does not parse. */
export function localTime(at: string, withDate: boolean): string {
  const trimmed = at.trim();
  const date = /^\d+$/.test(trimmed) ? new Date(Number(trimmed)) : new Date(trimmed);
  if (trimmed === '' || Number.isNaN(date.getTime())) return at;
  return withDate ? date.toLocaleString() : date.toLocaleTimeString();
}

const titled = (label: string | undefined, name: string) => (label ? `${label} · ${name}` : name);
const milestoneStatus = (status: string) => (status === 'failed' || status === 'completed' ? status : 'running');

function stackedRetrieve(trace: Record<string, unknown> | undefined): string | null {
  if (!trace) return null;
  const used = num(trace['stackedRetrieveChars']);
  const remaining = num(trace['agentRetrieveRemainingChars']);
  if (used === null && remaining === null) return null;
  const skipped = trace['agentRetrieveSkipped'] === true;
  const reason = typeof trace['agentRetrieveSkipReason'] === 'string' && trace['agentRetrieveSkipReason'] ? trace['agentRetrieveSkipReason'] : 'not_needed';
  return `${used ?? 0} chars used · ${remaining ?? 0} remaining${skipped ? ` · agent skipped (${reason})` : ' · agent supplement ran'}`;
}

function agentSkippedNote(trace: Record<string, unknown> | undefined): string | null {
  if (!trace || trace['agentRetrieveSkipped'] !== true) return null;
  const reason = trace['agentRetrieveSkipReason'];
  const tail = reason === 'budget_exhausted' ? ' (stacked char budget exhausted).' : reason === 'host_style_bible_sufficient' ? ' (style bible already attached).' : '.';
  return `Agent retrieve skipped — host blocks covered the repropose pass${tail}`;
}

function performanceRows(value: unknown): [string, string][] {
  const block = record(value);
  const total = num(block['totalDurationMs']);
  if (total === null) return [];
  const rows: [string, string][] = [
    ['Total', `${Math.round(total)} ms`],
    ['Provider', `${Math.round(num(block['providerMs']) ?? 0)} ms`],
    ['Other work', `${Math.round(num(block['nonProviderMs']) ?? 0)} ms`],
    ['Checkpoint writes', String(num(block['checkpointWrites']) ?? 0)],
    ['State persists', String(num(block['graphStatePersists']) ?? 0)],
  ];
  const egress = num(block['egressScanMs']);
  if (egress !== null) rows.push(['Egress scan', `${egress} ms`]);
  const cache = record(block['cacheHits']);
  const ratio = num(cache['cacheHitRatio']);
  if (ratio !== null) rows.push(['Cache hits', `${num(cache['cachedInputTokens']) ?? 0}/${num(cache['inputTokens']) ?? 0} tokens (${Math.round(ratio * 100)}%)`]);
  const slowest = Array.isArray(block['slowestNodes']) ? block['slowestNodes'].map(record) : [];
  if (slowest.length > 0) rows.push(['Slowest nodes', slowest.map((node) => `${String(node['nodeId'] ?? '')} ${Math.round(num(node['durationMs']) ?? 0)} ms`).join(', ')]);
  return rows;
}

export interface TracePanelModel {
  keyValues: [string, string][];
  supervisor: {
    rows: [string, string][];
    status: string | null;
    intent: string;
    children: { title: string; childGraphKind: string; when: string; childRunId: string }[];
  } | null;
  agentSkipped: string | null;
  timeline: { title: string; status: string; when: string; detail: string }[];
  signals: [string, string][];
  performance: [string, string][];
}

export function tracePanelModel(view: DesignTraceView, supervisorRun: SupervisorParentRun | null): TracePanelModel {
  const keyValues: [string, string][] = [];
  if (view.otelTraceId) keyValues.push(['Support trace', view.otelTraceId]);
  if (view.gswPickedIds.length > 0) keyValues.push(['GSW picks', view.gswPickedIds.join(', ')]);
  const stacked = stackedRetrieve(view.stackedRetrieveTrace);
  if (stacked) keyValues.push(['Stacked retrieve', stacked]);

  const group = view.supervisorTraceGroup;
  const supervisor = group
    ? {
        rows: [
          ['Parent run', group.parentRunId],
          ['Child graph', group.childGraphKind],
          ...(group.childRunId ? [['Child run', group.childRunId] as [string, string]] : []),
        ] as [string, string][],
        status: supervisorRun ? supervisorRun.status : null,
        intent: supervisorRun?.intent ?? '',
        children: group.children.slice(-CHILD_LINK_LIMIT).map((child) => ({
          title: titled(child.traceSlotLabel, child.label),
          childGraphKind: child.childGraphKind,
          when: localTime(child.at, true),
          childRunId: child.childRunId,
        })),
      }
    : null;

  return {
    keyValues,
    supervisor,
    agentSkipped: agentSkippedNote(view.stackedRetrieveTrace),
    timeline: view.nodeMilestones.slice(-TIMELINE_LIMIT).map((milestone) => ({
      title: titled(milestone.traceSlotLabel, milestone.nodeId),
      status: milestoneStatus(milestone.status),
      when: localTime(milestone.at, false),
      detail: milestone.detail ?? '',
    })),
    signals: view.qualitySignals.slice(-SIGNAL_LIMIT).map((signal) => [signal.source, signal.message] as [string, string]),
    performance: performanceRows(view.performance),
  };
}
