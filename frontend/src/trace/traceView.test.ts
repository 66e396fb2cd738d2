import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerDesignSession, resetSessionRegistriesForTests } from '../pageState/sessionRegistries';
import { traceHeader, tracePanelModel } from './tracePanel';
import {
  buildDesignTraceCorpusDraft,
  buildDesignTraceView,
  buildSupervisorTraceGroup,
  computeRunTracePerformance,
  NODE_TRACE_SLOT,
  readRunTracePerformance,
  RUN_TRACE_PERFORMANCE_SCHEMA,
} from './traceView';
import { loadDesignTrace, type TraceApi } from './useDesignTrace';

const m = (nodeId: string, status: string, at: string, extra: Record<string, unknown> = {}) => ({ nodeId, status, at, ...extra });

describe('computeRunTracePerformance', () => {
  it('splits provider and other time from node timings, the total from the span', () => {
    const perf = computeRunTracePerformance({
      milestones: [m('act', 'started', '1000'), m('act', 'completed', '1600'), m('persist_proposal', 'started', '1600'), m('persist_proposal', 'ok', '1700')],
    });
    expect(perf).toMatchObject({ providerMs: 600, nonProviderMs: 100, totalDurationMs: 700, nodeCount: 2 });
    expect(perf.slowestNodes.map((node) => node.nodeId)).toEqual(['act', 'persist_proposal']);
  });

  it.each([
    ['providerHttpMs wins over node timings; worker compile adds to other time', { providerHttpMs: 450, workerCompileMs: 30 }, 450, 130],
    ['a bad runtime timing is absent', { providerHttpMs: -1, workerCompileMs: 30 }, 600, 100],
  ])('%s', (_name, runtimeTimings, providerMs, nonProviderMs) => {
    const perf = computeRunTracePerformance({
      milestones: [m('act', 'started', '1000'), m('act', 'completed', '1600'), m('persist_proposal', 'started', '1600'), m('persist_proposal', 'completed', '1700')],
      runtimeTimings,
    });
    expect([perf.providerMs, perf.nonProviderMs]).toEqual([providerMs, nonProviderMs]);
  });

  it('gives no timing to a node that never ended, and reads counters and cache hits defensively', () => {
    const perf = computeRunTracePerformance({
      milestones: [m('harness_review', 'started', '10'), m('act', 'started', 'soon'), m('act', 'failed', '40')],
      counters: { checkpointWrites: 2.7, graphStatePersists: -3, workerPayloadBytes: 'x', egressScanMs: 5 },
      providerMetadata: { promptTokens: 0, cachedInputTokens: 20 },
      metadata: { inputTokens: 80, durationMs: 0 },
    });
    expect(perf.nodeCount).toBe(0);
    expect(perf).toMatchObject({ checkpointWrites: 2, graphStatePersists: 0, workerPayloadBytes: 0, egressScanMs: 5, totalDurationMs: 30 });
    expect(perf.cacheHits).toEqual({ cachedInputTokens: 20, inputTokens: 80, cacheHitRatio: 0.25 });
    expect(computeRunTracePerformance({ milestones: [], metadata: { durationMs: 900 } })).toMatchObject({ totalDurationMs: 900, egressScanMs: null, cacheHits: { cacheHitRatio: null } });
  });

  it('times each round of a node apart', () => {
    const perf = computeRunTracePerformance({
      milestones: [m('act', 'started', '0', { round: 1 }), m('act', 'started', '100', { round: 2 }), m('act', 'completed', '150', { round: 2 }), m('act', 'completed', '300', { round: 1 })],
    });
    expect(perf.slowestNodes).toEqual([
      { nodeId: 'act', durationMs: 300, status: 'completed', round: 1 },
      { nodeId: 'act', durationMs: 50, status: 'completed', round: 2 },
    ]);
  });
});

describe('readRunTracePerformance', () => {
  it.each([
    [{ performance: { schema: RUN_TRACE_PERFORMANCE_SCHEMA, totalDurationMs: 1 } }, true],
    [{ performance: { schema: 'other.v2', totalDurationMs: 1 } }, false],
    [{ performance: [{ schema: RUN_TRACE_PERFORMANCE_SCHEMA }] }, false],
    [null, false],
  ])('%j → %s', (value, found) => {
    expect(readRunTracePerformance(value) !== undefined).toBe(found);
  });
});

describe('buildSupervisorTraceGroup', () => {
  it('adds milestone child links that are not stored, sorted by time; none without a parent run', () => {
    const nodeMilestones = [
      { nodeId: 'act', status: 'started', at: '0300', nodeRunId: 'child-b' },
      { nodeId: 'resolve_goal', status: 'started', at: '0100', nodeRunId: 'child-a' },
    ];
    const group = buildSupervisorTraceGroup({
      supervisorTrace: { parentRunId: '  parent-1 ', childGraphKind: 'production' },
      childRunId: ' run-9 ',
      childTraceLinks: [{ childRunId: 'child-a', childGraphKind: 'production', label: 'resolve', at: '0100', nodeId: 'resolve_goal' }, { childRunId: 'child-c', nodeId: 'x', at: '0200' }],
      nodeMilestones,
    });
    expect(group).toMatchObject({ parentRunId: 'parent-1', childRunId: 'run-9' });
    expect(group?.children.map((child) => [child.childRunId, child.traceSlotLabel ?? null])).toEqual([
      ['child-a', 'Plan'],
      ['child-c', null],
      ['child-b', 'Generate'],
    ]);
    expect(buildSupervisorTraceGroup({ supervisorTrace: { parentRunId: '  ' }, nodeMilestones })).toBeUndefined();
  });
});

const state = (over: Record<string, unknown> = {}) => ({
  sessionId: 'a/b c',
  threadId: 't1',
  projectId: 'p1',
  status: 'completed',
  entrySurface: 'batch',
  iteration: 2,
  qualitySignals: [
    { source: 'harness', severity: 'warning', code: 'H_X', message: 'check' },
    { source: 'compare', severity: 'warning', message: 'user note' },
  ],
  gswPickedIds: ['g1', 'g2'],
  proposalIds: ['prop-1'],
  productionLoopRunOptions: { preRetrieve: 'host', repropose: { enabled: true, maxPasses: 2, postFeedbackRetrieve: 'agent' } },
  act: { debug: { runtimeTimings: { providerHttpMs: 400 }, providerMetadata: { promptTokens: 100, cachedInputTokens: 50 } } },
  trace: {
    runId: 'run-1',
    otelTraceId: 'otel-1',
    nodeMilestones: [m('plan_scope', 'started', '1000'), m('plan_scope', 'completed', '1100', { detail: 'scope ok' }), m('act', 'started', '1100'), m('act', 'completed', '1500')],
    performanceCounters: { checkpointWrites: 3 },
    supervisorTrace: { parentRunId: 'sup-1', childGraphKind: 'production' },
  },
  ...over,
});

describe('buildDesignTraceView', () => {
  it('places milestones in slots, summarises the loop options and computes performance from the act debug', () => {
    const view = buildDesignTraceView(state());
    expect(view.nodeId).toBe('act');
    expect(view.nodeMilestones[1]).toEqual({ nodeId: 'plan_scope', traceSlot: 'plan', traceSlotLabel: 'Plan', status: 'completed', at: '1100', detail: 'scope ok' });
    expect(view.productionLoopSummary).toBe('pre=host · repropose=2/agent');
    expect(view.performance).toMatchObject({ providerMs: 400, nonProviderMs: 100, totalDurationMs: 500, checkpointWrites: 3, cacheHits: { cacheHitRatio: 0.5 } });
    expect(view.supervisorTraceGroup).toMatchObject({ parentRunId: 'sup-1', childRunId: 'run-1' });
  });

  it('keeps a stored performance block, starts at resolve_goal without milestones, and falls back to the old stacked trace', () => {
    const stored = { schema: RUN_TRACE_PERFORMANCE_SCHEMA, totalDurationMs: 5 };
    const view = buildDesignTraceView(
      state({ trace: { nodeMilestones: [], performance: stored }, productionLoopRunOptions: { preRetrieve: 'none' }, stackedRetrieveTrace: { stackedRetrieveChars: 10 } }),
    );
    expect(view.nodeId).toBe('resolve_goal');
    expect(view.performance).toBe(stored);
    expect(view.productionLoopSummary).toBe('pre=none · repropose=off');
    expect(view.stackedRetrieveTrace).toEqual({ stackedRetrieveChars: 10 });
    expect(view.supervisorTraceGroup).toBeUndefined();
  });

  it('maps no node to the pre-call harness slot', () => {
    expect(Object.values(NODE_TRACE_SLOT)).not.toContain('pre_harness');
    expect(NODE_TRACE_SLOT['interrupt_source_drift']).toBe('interrupt');
  });
});

describe('buildDesignTraceCorpusDraft', () => {
  it('derives the id, the verdict and the input from the view', () => {
    const draft = buildDesignTraceCorpusDraft(buildDesignTraceView(state()));
    expect(draft).toMatchObject({ id: 'design-trace-a-b-c', humanVerdict: 'accept', sourceRunId: 'run-1', localePairId: null, description: 'Design session trace corpus draft (batch, iteration 2)' });
    expect(draft['designTrace']).toMatchObject({ qualitySignalCount: 2, compareFeedbackCount: 1, otelTraceId: 'otel-1' });
    expect(draft['input']).toMatchObject({ chapterId: 'prop-1', designSessionId: 'a/b c', _placeholder: true });
    const cancelled = buildDesignTraceCorpusDraft(buildDesignTraceView(state({ status: 'cancelled', proposalIds: [] })), { localePairId: 'en-mm-literary' });
    expect(cancelled).toMatchObject({ humanVerdict: 'reject', localePairId: 'en-mm-literary', input: { chapterId: 'design-session' } });
    expect(buildDesignTraceCorpusDraft(buildDesignTraceView(state({ status: 'running' })), { chapterId: ' ch-3 ' })).toMatchObject({ humanVerdict: 'edit', input: { chapterId: 'ch-3' } });
  });
});

describe('tracePanelModel', () => {
  it('lists only the last 12 milestones, the last 6 signals and the stacked retrieve line', () => {
    const milestones = Array.from({ length: 20 }, (_, i) => m(i % 2 ? 'act' : 'harness_review', i === 19 ? 'failed' : 'started', String(1000 + i)));
    const signals = Array.from({ length: 9 }, (_, i) => ({ source: 'harness', severity: 'warning', message: `s${i}` }));
    const view = buildDesignTraceView(
      state({
        qualitySignals: signals,
        trace: { nodeMilestones: milestones },
        productionLoop: { stackedRetrieveTrace: { stackedRetrieveChars: 1200, agentRetrieveRemainingChars: 300, agentRetrieveSkipped: true, agentRetrieveSkipReason: 'budget_exhausted' } },
      }),
    );
    const model = tracePanelModel(view, null);
    expect(model.timeline).toHaveLength(12);
    expect(model.timeline[11]).toMatchObject({ title: 'Generate · act', status: 'failed' });
    expect(model.timeline[0]!.status).toBe('running');
    expect(model.signals.map(([, message]) => message)).toEqual(['s3', 's4', 's5', 's6', 's7', 's8']);
    expect(model.keyValues).toContainEqual(['Stacked retrieve', '1200 chars used · 300 remaining · agent skipped (budget_exhausted)']);
    expect(model.agentSkipped).toBe('Agent retrieve skipped — host blocks covered the repropose pass (stacked char budget exhausted).');
    expect(model.supervisor).toBeNull();
    expect(traceHeader(view)).toBe('a/b c… · batch · iteration 2 · pre=host · repropose=2/agent');
  });
});

describe('loadDesignTrace', () => {
  afterEach(() => resetSessionRegistriesForTests());
  const api = (runs: unknown) =>
    ({
      getDesignSession: vi.fn(async () => ({ success: true, result: { state: state() } })),
      listSupervisorRuns: vi.fn(async () => runs),
    }) as unknown as TraceApi & { getDesignSession: ReturnType<typeof vi.fn>; listSupervisorRuns: ReturnType<typeof vi.fn> };

  it('reads the chapter session from the index (else the hint) and the supervisor parent run', async () => {
    const client = api({ success: true, runs: [{ parentRunId: 'other' }, { parentRunId: 'sup-1', status: 'completed', intent: 'translate' }] });
    registerDesignSession({ sessionId: 'sess-7', chapterId: 'c1' });
    const loaded = await loadDesignTrace(client, 'c1', 'p1', 'hint');
    expect(client.getDesignSession).toHaveBeenCalledWith({ sessionId: 'sess-7' });
    expect(client.listSupervisorRuns).toHaveBeenCalledWith({ projectId: 'p1', limit: 40 });
    expect(loaded.supervisorParentRun).toEqual({ parentRunId: 'sup-1', status: 'completed', intent: 'translate' });
    await loadDesignTrace(client, 'c2', 'p1', 'hint');
    expect(client.getDesignSession).toHaveBeenLastCalledWith({ sessionId: 'hint' });
  });

  it('gives none without a chapter or session, and no parent run when the list fails', async () => {
    const failing = api(null);
    failing.listSupervisorRuns.mockRejectedValue(new Error('down'));
    expect(await loadDesignTrace(failing, null, 'p1')).toEqual({ designTrace: null, supervisorParentRun: null });
    expect(await loadDesignTrace(failing, 'c9', 'p1')).toEqual({ designTrace: null, supervisorParentRun: null });
    const loaded = await loadDesignTrace(failing, 'c9', 'p1', 's');
    expect(loaded.designTrace?.sessionId).toBe('a/b c');
    expect(loaded.supervisorParentRun).toBeNull();
  });
});
