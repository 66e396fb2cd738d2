// What a production run's trace means to a reader: each graph node placed in
// its trace slot (Plan, Read context, … Human gate), the child runs grouped
// under the supervisor run that dispatched them, a performance block (total,
// provider and other time, counters, cache hits, slowest nodes), and a corpus
// draft record built from a design session's trace. Pure: the state comes in
// as the back end stored it, every field read defensively.

import { isJsonObject } from '../shell/jsonObject';

export const TRACE_SLOTS = {
  plan: 'Plan',
  read: 'Read context',
  compile: 'Compile',
  pre_harness: 'Pre-call harness',
  generate: 'Generate',
  post_harness: 'Post-call harness',
  route: 'Route',
  persist: 'Persist',
  interrupt: 'Human gate',
} as const;

export type TraceSlot = keyof typeof TRACE_SLOTS;

const SLOT_NODES: Readonly<Record<Exclude<TraceSlot, 'pre_harness'>, readonly string[]>> = {
  plan: ['resolve_goal', 'plan_scope'],
  read: ['retrieve_context', 'await_retrieve_provider', 'retrieve_gold_exemplars', 'load_world_bible', 'load_style_bible'],
  compile: ['compile_design', 'compile_memories', 'compile_production'],
  generate: ['reason_on_draft', 'act', 'await_production_provider'],
  post_harness: ['harness_review', 'check', 'self_critique'],
  route: ['build_feedback', 'route_after_harness'],
  persist: ['persist_proposal', 'write_trace_milestone'],
  interrupt: ['interrupt_compare', 'interrupt_context_needed', 'interrupt_source_drift'],
};

/** Node id → its trace slot; a node not listed has none (no node runs before the provider call's harness). */
export const NODE_TRACE_SLOT: Readonly<Record<string, TraceSlot>> = Object.fromEntries(
  Object.entries(SLOT_NODES).flatMap(([slot, nodes]) => nodes.map((node) => [node, slot as TraceSlot])),
);

/** Nodes whose time is time spent waiting for a provider. */
export const PROVIDER_TRACE_NODES: ReadonlySet<string> = new Set([
  'act',
  'act_segment',
  'await_production_provider',
  'await_retrieve_provider',
  'await_consult_provider',
  'process_provider_output',
  'agent_tool_round',
]);

export const RUN_TRACE_PERFORMANCE_SCHEMA = 'tal-mosk.run-trace-performance.v1';

export interface NodeTiming {
  nodeId: string;
  durationMs: number;
  status: string;
  round?: number;
}

export interface RunTracePerformance {
  schema: typeof RUN_TRACE_PERFORMANCE_SCHEMA;
  totalDurationMs: number;
  providerMs: number;
  nonProviderMs: number;
  checkpointWrites: number;
  graphStatePersists: number;
  workerPayloadBytes: number;
  workerResponseBytes: number;
  egressScanMs: number | null;
  cacheHits: { cachedInputTokens: number; inputTokens: number; cacheHitRatio: number | null };
  nodeCount: number;
  slowestNodes: NodeTiming[];
}

export interface TraceMilestone {
  nodeId: string;
  traceSlot?: TraceSlot;
  traceSlotLabel?: string;
  status: string;
  at: string;
  detail?: string;
  nodeRunId?: string;
}

export interface ChildTraceLink {
  childRunId: string;
  childGraphKind: string;
  label: string;
  at: string;
  nodeId: string;
  traceSlot?: TraceSlot;
  traceSlotLabel?: string;
}

export interface SupervisorTraceGroup {
  parentRunId: string;
  childGraphKind: string;
  childRunId?: string;
  children: ChildTraceLink[];
}

export interface QualitySignal {
  source: string;
  severity: string;
  code?: string;
  message: string;
}

export interface DesignTraceView {
  sessionId: string;
  threadId: string;
  projectId: string;
  status: string;
  entrySurface: string;
  runId: string;
  otelTraceId: string;
  nodeId: string;
  nodeMilestones: TraceMilestone[];
  qualitySignals: QualitySignal[];
  gswPickedIds: string[];
  iteration: number;
  proposalIds: string[];
  productionLoopRunOptions?: Record<string, unknown>;
  productionLoopSummary?: string;
  stackedRetrieveTrace?: Record<string, unknown>;
  supervisorTraceGroup?: SupervisorTraceGroup;
  performance: Record<string, unknown> | RunTracePerformance;
}

const record = (value: unknown): Record<string, unknown> => (isJsonObject(value) ? value : {});
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const strings = (value: unknown): string[] => list(value).filter((item): item is string => typeof item === 'string');

/** A counter: a finite number ≥ 0, rounded down; anything else 0. */
const counter = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0);
/** A timing: a finite number ≥ 0, else absent. */
const timing = (value: unknown): number | undefined => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined);
/** A milestone time: Unix milliseconds as decimal text (a number is taken too), else absent. */
function milestoneTime(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value !== 'string' || !/^\s*-?\d+(\.\d+)?\s*$/.test(value)) return undefined;
  return Number(value);
}

export function slotOf(nodeId: string): { traceSlot?: TraceSlot; traceSlotLabel?: string } {
  const slot = NODE_TRACE_SLOT[nodeId];
  return slot ? { traceSlot: slot, traceSlotLabel: TRACE_SLOTS[slot] } : {};
}

/** Node timings from milestones grouped by node and round, in the order of each group's first milestone. */
export function nodeTimings(milestones: readonly unknown[]): NodeTiming[] {
  const groups = new Map<string, { nodeId: string; round?: number; start?: number; end?: number; status?: string }>();
  for (const raw of milestones) {
    const milestone = record(raw);
    const nodeId = text(milestone['nodeId']);
    const round = typeof milestone['round'] === 'number' ? milestone['round'] : undefined;
    const key = `${nodeId}\u0000${round ?? 0}`;
    let group = groups.get(key);
    if (!group) {
      group = { nodeId, ...(round !== undefined ? { round } : {}) };
      groups.set(key, group);
    }
    const at = milestoneTime(milestone['at']);
    if (at === undefined) continue;
    const status = text(milestone['status']);
    if (status === 'started') group.start = at;
    else if (status === 'completed' || status === 'ok') {
      group.end = at;
      group.status = status;
    } else if (status === 'failed') {
      group.end = at;
      group.status = 'failed';
    }
  }
  const timings: NodeTiming[] = [];
  for (const group of groups.values()) {
    if (group.start === undefined || group.end === undefined || group.end < group.start) continue;
    timings.push({ nodeId: group.nodeId, durationMs: group.end - group.start, status: group.status ?? '', ...(group.round !== undefined ? { round: group.round } : {}) });
  }
  return timings;
}

export function computeRunTracePerformance(input: {
  milestones: readonly unknown[];
  counters?: unknown;
  runtimeTimings?: unknown;
  providerMetadata?: unknown;
  metadata?: unknown;
}): RunTracePerformance {
  const timings = nodeTimings(input.milestones);
  const runtime = record(input.runtimeTimings);
  const providerHttpMs = timing(runtime['providerHttpMs']);
  const sum = (items: NodeTiming[]) => items.reduce((total, item) => total + item.durationMs, 0);
  const providerNodes = timings.filter((item) => PROVIDER_TRACE_NODES.has(item.nodeId));
  const otherNodes = timings.filter((item) => !PROVIDER_TRACE_NODES.has(item.nodeId));
  const providerMs = providerHttpMs ?? sum(providerNodes);
  let nonProviderMs = sum(otherNodes);
  if (providerHttpMs !== undefined) {
    for (const key of ['workerCompileMs', 'workerFinalizeMs', 'nativeHydrateMs', 'nativeEnvelopeMs']) nonProviderMs += timing(runtime[key]) ?? 0;
  }

  const metadata = record(input.metadata);
  const times = input.milestones.map((item) => milestoneTime(record(item)['at'])).filter((at): at is number => at !== undefined);
  const span = times.length >= 2 ? Math.max(...times) - Math.min(...times) : 0;
  const durationMs = typeof metadata['durationMs'] === 'number' && Number.isFinite(metadata['durationMs']) ? metadata['durationMs'] : 0;
  const totalDurationMs = durationMs > 0 ? durationMs : span > 0 ? span : providerMs + nonProviderMs;

  const provider = record(input.providerMetadata);
  const promptTokens = counter(provider['promptTokens']);
  const inputTokens = promptTokens !== 0 ? promptTokens : counter(metadata['inputTokens']);
  const cachedInputTokens = counter(provider['cachedInputTokens']);

  const counters = record(input.counters);
  return {
    schema: RUN_TRACE_PERFORMANCE_SCHEMA,
    totalDurationMs,
    providerMs,
    nonProviderMs,
    checkpointWrites: counter(counters['checkpointWrites']),
    graphStatePersists: counter(counters['graphStatePersists']),
    workerPayloadBytes: counter(counters['workerPayloadBytes']),
    workerResponseBytes: counter(counters['workerResponseBytes']),
    egressScanMs: counters['egressScanMs'] === undefined || counters['egressScanMs'] === null ? null : counter(counters['egressScanMs']),
    cacheHits: { cachedInputTokens, inputTokens, cacheHitRatio: inputTokens === 0 ? null : cachedInputTokens / inputTokens },
    nodeCount: timings.length,
    slowestNodes: [...timings].sort((a, b) => b.durationMs - a.durationMs).slice(0, 3),
  };
}

/** The stored performance block of a run trace, when it is one. */
export function readRunTracePerformance(value: unknown): Record<string, unknown> | undefined {
  const performance = record(value)['performance'];
  return isJsonObject(performance) && performance['schema'] === RUN_TRACE_PERFORMANCE_SCHEMA ? performance : undefined;
}

function milestonesOf(trace: Record<string, unknown>): TraceMilestone[] {
  return list(trace['nodeMilestones']).map((raw) => {
    const milestone = record(raw);
    const nodeId = text(milestone['nodeId']);
    const detail = text(milestone['detail']);
    const nodeRunId = text(milestone['nodeRunId']);
    return {
      nodeId,
      ...slotOf(nodeId),
      status: text(milestone['status']),
      at: text(milestone['at']) || (typeof milestone['at'] === 'number' ? String(milestone['at']) : ''),
      ...(detail ? { detail } : {}),
      ...(nodeRunId ? { nodeRunId } : {}),
    };
  });
}

export function buildSupervisorTraceGroup(input: {
  supervisorTrace: unknown;
  childRunId?: string;
  childTraceLinks?: readonly unknown[];
  nodeMilestones: readonly TraceMilestone[];
}): SupervisorTraceGroup | undefined {
  const link = record(input.supervisorTrace);
  const parentRunId = text(link['parentRunId']).trim();
  if (!parentRunId) return undefined;
  const childGraphKind = text(link['childGraphKind']);
  const stored: ChildTraceLink[] = (input.childTraceLinks ?? []).map((raw) => {
    const child = record(raw);
    const nodeId = text(child['nodeId']);
    return {
      childRunId: text(child['childRunId']),
      childGraphKind: text(child['childGraphKind']),
      label: text(child['label']) || nodeId,
      at: text(child['at']),
      nodeId,
      ...slotOf(nodeId),
    };
  });
  const present = new Set(stored.map((child) => `${child.childRunId}\u0000${child.nodeId}`));
  const fromMilestones = input.nodeMilestones
    .filter((milestone) => (milestone.nodeRunId ?? '').trim() !== '')
    .map((milestone) => ({
      childRunId: milestone.nodeRunId as string,
      childGraphKind,
      label: milestone.nodeId,
      at: milestone.at,
      nodeId: milestone.nodeId,
      ...slotOf(milestone.nodeId),
    }))
    .filter((child) => !present.has(`${child.childRunId}\u0000${child.nodeId}`));
  const children = [...stored, ...fromMilestones].sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
  const childRunId = (input.childRunId ?? '').trim();
  return { parentRunId, childGraphKind, ...(childRunId ? { childRunId } : {}), children };
}

function loopSummary(options: Record<string, unknown>): string {
  const repropose = record(options['repropose']);
  const pre = String(options['preRetrieve'] ?? '');
  return repropose['enabled'] === true
    ? `pre=${pre} · repropose=${String(repropose['maxPasses'] ?? '')}/${String(repropose['postFeedbackRetrieve'] ?? '')}`
    : `pre=${pre} · repropose=off`;
}

export function buildDesignTraceView(stateValue: unknown): DesignTraceView {
  const state = record(stateValue);
  const trace = record(state['trace']);
  const nodeMilestones = milestonesOf(trace);
  const runId = text(trace['runId']);
  const runOptions = isJsonObject(state['productionLoopRunOptions']) ? state['productionLoopRunOptions'] : undefined;
  const loop = record(state['productionLoop']);
  const stacked = isJsonObject(loop['stackedRetrieveTrace']) ? loop['stackedRetrieveTrace'] : isJsonObject(state['stackedRetrieveTrace']) ? state['stackedRetrieveTrace'] : undefined;
  const group = buildSupervisorTraceGroup({ supervisorTrace: trace['supervisorTrace'], childRunId: runId, childTraceLinks: list(trace['childTraceLinks']), nodeMilestones });
  const debug = record(record(state['act'])['debug']);
  const stored = isJsonObject(trace['performance']) ? trace['performance'] : undefined;
  return {
    sessionId: text(state['sessionId']),
    threadId: text(state['threadId']),
    projectId: text(state['projectId']),
    status: text(state['status']),
    entrySurface: text(state['entrySurface']),
    runId,
    otelTraceId: text(trace['otelTraceId']),
    nodeId: nodeMilestones.length > 0 ? nodeMilestones[nodeMilestones.length - 1]!.nodeId : 'resolve_goal',
    nodeMilestones,
    qualitySignals: list(state['qualitySignals']).map((raw) => {
      const signal = record(raw);
      const code = text(signal['code']);
      return { source: text(signal['source']), severity: text(signal['severity']), ...(code ? { code } : {}), message: text(signal['message']) };
    }),
    gswPickedIds: strings(state['gswPickedIds']),
    iteration: counter(state['iteration']),
    proposalIds: strings(state['proposalIds']),
    ...(runOptions ? { productionLoopRunOptions: runOptions, productionLoopSummary: loopSummary(runOptions) } : {}),
    ...(stacked ? { stackedRetrieveTrace: stacked } : {}),
    ...(group ? { supervisorTraceGroup: group } : {}),
    performance:
      stored ??
      computeRunTracePerformance({
        milestones: nodeMilestones.map((milestone) => ({ nodeId: milestone.nodeId, status: milestone.status, at: milestone.at })),
        counters: trace['performanceCounters'],
        runtimeTimings: debug['runtimeTimings'],
        providerMetadata: debug['providerMetadata'],
      }),
  };
}

export const DEFAULT_CORPUS_NOTE = 'Manual review required — fill input from R5 bundle via promote-design-trace-corpus-draft.cjs.';

export function buildDesignTraceCorpusDraft(
  view: DesignTraceView,
  options: { chapterId?: string; humanVerdict?: string; localePairId?: string; note?: string } = {},
): Record<string, unknown> {
  const verdict = options.humanVerdict || (view.status === 'completed' ? 'accept' : view.status === 'cancelled' ? 'reject' : 'edit');
  return {
    schemaVersion: 1,
    id: `design-trace-${view.sessionId.replace(/[^A-Za-z0-9_-]+/g, '-').slice(0, 32)}`,
    layer: 'revision_output',
    description: `Design session trace corpus draft (${view.entrySurface}, iteration ${view.iteration})`,
    humanVerdict: verdict,
    promotionStatus: 'draft',
    sourceDesignSessionId: view.sessionId,
    sourceRunId: view.runId || null,
    localePairId: options.localePairId || null,
    note: options.note || DEFAULT_CORPUS_NOTE,
    designTrace: {
      threadId: view.threadId,
      entrySurface: view.entrySurface,
      status: view.status,
      otelTraceId: view.otelTraceId || null,
      nodeMilestones: view.nodeMilestones,
      gswPickedIds: view.gswPickedIds,
      qualitySignalCount: view.qualitySignals.length,
      compareFeedbackCount: view.qualitySignals.filter((signal) => signal.source === 'compare').length,
    },
    input: {
      _placeholder: true,
      _fillFrom: 'design trace + optional R5 run bundle',
      chapterId: options.chapterId?.trim() || view.proposalIds[0] || 'design-session',
      designSessionId: view.sessionId,
      qualitySignals: view.qualitySignals,
    },
  };
}
