// The progress notification of one chapter production event: its sentence
// ("Translate — segment 2 of 5."), its dedupe key (later events of the same
// step replace earlier ones) and its severity. Pure.

import { systemClock, type AppNotification } from './model';
import { makeNotification, type Clock } from './notifications';

export interface ChapterProductionProgress {
  runId?: string;
  projectId?: string;
  chapterId?: string;
  task?: string;
  status?: string;
  phase?: string;
  step?: string;
  nodeId?: string;
  segmentIndex?: number;
  segmentTotal?: number;
  reproposePass?: number;
  detail?: string;
  notification?: Partial<AppNotification> & { channel?: string; summary?: string };
}

export const PRODUCTION_NODE_LABELS: Readonly<Record<string, string>> = {
  resolve_goal: 'Planning scope',
  plan_scope: 'Planning chapter scope',
  retrieve_context: 'Retrieving context',
  await_retrieve_provider: 'Running retrieval',
  retrieve_gold_exemplars: 'Selecting gold samples',
  build_feedback: 'Applying feedback',
  compile_design: 'Compiling design',
  load_world_bible: 'Loading world bible',
  load_style_bible: 'Loading style bible',
  compile_memories: 'Compiling memory',
  compile_production: 'Compiling prompt',
  plan_segments: 'Planning segments',
  act_segment: 'Translating segment',
  merge_segments: 'Merging segments',
  act: 'Calling model',
  await_production_provider: 'Waiting for model',
  harness_review: 'Reviewing output',
  route_after_harness: 'Routing harness result',
  persist_proposal: 'Saving proposal',
  write_trace_milestone: 'Writing trace',
  interrupt_compare: 'Ready for compare',
};

export const isTerminalStatus = (status: string | undefined): boolean =>
  status === 'completed' || status === 'failed' || status === 'cancelled';

function phasePart(event: ChapterProductionProgress): string {
  switch (event.phase) {
    case 'provider_wait':
      return event.step === 'provider_retry' ? 'retrying after transient error' : 'waiting for model';
    case 'provider_retry':
      return 'retrying after transient error';
    case 'provider_finalize':
      return event.step === 'proposal_persist' ? 'saving proposal' : 'finishing model response';
    case 'harness_review':
      return 'reviewing output';
    case 'proposal_persist':
      return 'saving proposal';
    case 'compare_interrupt':
      return 'ready for compare';
    case 'segment': {
      const { segmentIndex: index, segmentTotal: total } = event;
      return typeof index === 'number' && typeof total === 'number' && total > 1 ? `segment ${index + 1} of ${total}` : 'segment';
    }
    case 'repropose':
      return 'applying harness feedback';
    default:
      return PRODUCTION_NODE_LABELS[event.nodeId ?? ''] ?? 'Running pipeline step';
  }
}

export function progressText(event: ChapterProductionProgress): string {
  const task = event.task === 'revise' ? 'Revise' : 'Translate';
  if (event.status === 'cancelled') return `${task} cancelled before the proposal was saved.`;
  if (event.status === 'failed') return `${task} failed.`;
  if (event.status === 'completed') {
    return event.step === 'proposal_persist' || event.phase === 'proposal_persist' ? `${task} completed — proposal saved.` : `${task} completed.`;
  }
  const parts = [
    ...((event.reproposePass ?? 0) > 0 ? [`retry ${event.reproposePass}`] : []),
    phasePart(event),
    ...(shownDetail(event.detail) ? [shownDetail(event.detail)] : []),
  ];
  return `${task} — ${parts.join(', ')}.`;
}

/** A bare internal name (a checkpoint such as "authority_bible_loads") is not for the writer: it is left out. */
const INTERNAL_NAME = /^[a-z0-9]+(?:_[a-z0-9]+)+$/;
const shownDetail = (detail: string | undefined): string => {
  const trimmed = detail?.trim() ?? '';
  return INTERNAL_NAME.test(trimmed) ? '' : trimmed;
};

/** Where a running chapter production stands: its stage, whether a request to the model is out, and, once known, the segment of how many. */
export interface ProgressStage {
  stage: string;
  segment: { current: number; total: number } | null;
  waiting: boolean;
}

const isWait = (event: ChapterProductionProgress): boolean =>
  event.step === 'provider_wait' || event.phase === 'provider_wait' || event.step === 'provider_retry' || event.phase === 'provider_retry';

export function progressStage(event: ChapterProductionProgress): ProgressStage {
  const { segmentIndex: index, segmentTotal: total } = event;
  const segment = typeof index === 'number' && typeof total === 'number' && total > 1 ? { current: Math.min(index + 1, total), total } : null;
  const retrying = event.step === 'provider_retry' || event.phase === 'provider_retry';
  // A request that is out reads as the wait it is, whatever the node it belongs to.
  const part = retrying
    ? 'retrying after transient error'
    : isWait(event)
      ? 'waiting for model'
      : event.phase === 'segment'
        ? PRODUCTION_NODE_LABELS['act_segment']!
        : phasePart(event);
  const stage = `${part.charAt(0).toUpperCase()}${part.slice(1)}`;
  return { stage: (event.reproposePass ?? 0) > 0 ? `${stage} (retry ${event.reproposePass})` : stage, segment, waiting: isWait(event) };
}

/** A running job's stage as a screen keeps it: the sentence of its latest event, and since when the model has been waited for. */
export interface RunStage extends ProgressStage {
  text: string;
  /** When the current wait for the model began (the page's clock), or null while no request is out. */
  waitingSinceMs: number | null;
}

/**
 * The stage after an event: the segment is kept between events that omit it,
 * and a wait that goes on (the same segment, still waiting) keeps its start,
 * so the seconds shown count the whole wait.
 */
export function nextRunStage(previous: RunStage | null, event: ChapterProductionProgress, nowMs: number): RunStage {
  const stage = progressStage(event);
  const segment = stage.segment ?? previous?.segment ?? null;
  const sameWait = stage.waiting && previous?.waiting === true && previous.segment?.current === segment?.current;
  return {
    ...stage,
    segment,
    text: progressText(event),
    waitingSinceMs: stage.waiting ? (sameWait ? (previous?.waitingSinceMs ?? nowMs) : nowMs) : null,
  };
}

export function progressDedupeKey(event: ChapterProductionProgress): string {
  const segment = typeof event.segmentIndex === 'number' ? String(event.segmentIndex) : '';
  return `native-chapter:${event.runId ?? ''}:${event.phase || event.step || ''}:${event.nodeId ?? ''}:${segment}:${event.status ?? ''}`;
}

export function progressNotification(event: ChapterProductionProgress, clock: Clock = systemClock): AppNotification {
  const own = event.notification;
  if (own?.channel && own.summary) {
    const hidden = event.detail?.trim() && !shownDetail(event.detail) ? `, ${event.detail.trim()}` : '';
    const summary = hidden ? own.summary.replace(hidden, '') : own.summary;
    return { ...(own as AppNotification), summary, createdAtMs: own.createdAtMs ?? clock.nowMs() };
  }
  const severity = event.status === 'failed' || event.status === 'cancelled' ? 'error' : event.status === 'completed' ? 'success' : 'info';
  return makeNotification(
    {
      channel: 'production.progress',
      severity,
      summary: progressText(event),
      ...(event.runId ? { runId: event.runId } : {}),
      ...(event.projectId ? { projectId: event.projectId } : {}),
      ...(event.chapterId ? { chapterId: event.chapterId } : {}),
      dedupeKey: progressDedupeKey(event),
      ttlMs: 0,
    },
    clock,
  );
}
