// Quota signals: quota, billing and rate-limit trouble seen in recent run
// traces or reported by the cloud probe, and the run statistics the
// readiness snapshot carries.

import { isJsonObject } from '../shell/jsonObject';

export interface QuotaSignal {
  providerId: string;
  kind: 'billing' | 'rate_limit' | 'quota' | 'unknown';
  message: string;
  observedAt: string;
  source: 'run_trace' | 'api';
}

export interface ProbedProvider {
  id: string;
  reachable?: boolean;
  detail?: string;
  outputTokenLimit?: number;
  inputTokenLimit?: number;
}

export interface QuotaProbe {
  ok: boolean;
  detail?: string;
  providers: ProbedProvider[];
  error?: string;
}

export interface RunTraceLike {
  providerId?: string;
  modelId?: string;
  status?: string;
  createdAt?: string;
  updatedAt?: string;
  metadata?: Record<string, unknown>;
}

export interface ModelSummary {
  providerId: string;
  modelId: string;
  runs: number;
  averageDurationMs: number;
  failed: number;
}

export interface QuotaBlock {
  signals: QuotaSignal[];
  apiReported: boolean;
  summary: string | null;
  providers: ProbedProvider[];
}

export const MAX_RUN_QUOTA_SIGNALS = 8;
const MESSAGE_LIMIT = 200;
const QUOTA_PATTERN = /quota|billing|rate.?limit|insufficient|429|resource_exhausted/i;

export const matchesQuotaPattern = (text: string) => QUOTA_PATTERN.test(text);

export function quotaKind(text: string): QuotaSignal['kind'] {
  const lower = text.toLowerCase();
  if (lower.includes('billing') || lower.includes('insufficient')) return 'billing';
  if (lower.includes('rate') || lower.includes('429')) return 'rate_limit';
  if (lower.includes('quota')) return 'quota';
  return 'unknown';
}

/** A run trace's error text: its metadata `error` as text or as an object's `message`. */
export function runErrorText(trace: RunTraceLike): string {
  const error = trace.metadata?.['error'];
  if (typeof error === 'string') return error;
  if (isJsonObject(error) && typeof error['message'] === 'string') return error['message'];
  return '';
}

export function runDurationMs(trace: RunTraceLike): number {
  const given = trace.metadata?.['durationMs'];
  if (typeof given === 'number') return given;
  const start = Date.parse(trace.createdAt ?? '');
  const end = Date.parse(trace.updatedAt ?? '');
  if (Number.isFinite(start) && Number.isFinite(end) && end - start >= 0) return end - start;
  return 0;
}

export function summarizeRunsByModel(traces: readonly RunTraceLike[]): ModelSummary[] {
  const groups = new Map<string, { summary: ModelSummary; total: number; samples: number }>();
  for (const trace of traces) {
    const providerId = trace.providerId ?? '';
    const modelId = trace.modelId ?? '';
    const key = `${providerId}\u0000${modelId}`;
    let group = groups.get(key);
    if (!group) {
      group = { summary: { providerId, modelId, runs: 0, averageDurationMs: 0, failed: 0 }, total: 0, samples: 0 };
      groups.set(key, group);
    }
    group.summary.runs += 1;
    const duration = runDurationMs(trace);
    if (duration > 0) {
      group.total += duration;
      group.samples += 1;
    }
    if (trace.status === 'failed' || trace.status === 'blocked') group.summary.failed += 1;
  }
  return [...groups.values()].map(({ summary, total, samples }) => ({
    ...summary,
    averageDurationMs: samples > 0 ? Math.round(total / samples) : 0,
  }));
}

export function quotaSignalsFromRuns(traces: readonly RunTraceLike[]): QuotaSignal[] {
  const signals: QuotaSignal[] = [];
  for (const trace of traces) {
    const text = runErrorText(trace);
    if (!matchesQuotaPattern(text)) continue;
    signals.push({
      providerId: trace.providerId ?? 'none',
      kind: quotaKind(text),
      message: text.slice(0, MESSAGE_LIMIT),
      observedAt: trace.updatedAt ?? trace.createdAt ?? '',
      source: 'run_trace',
    });
    if (signals.length === MAX_RUN_QUOTA_SIGNALS) break;
  }
  return signals;
}

export function isSuppressedByProbe(signal: QuotaSignal, probed: readonly ProbedProvider[]): boolean {
  if (signal.source !== 'run_trace') return false;
  const message = signal.message.toLowerCase();
  return probed.some(
    (provider) =>
      provider.reachable === true &&
      (provider.id === signal.providerId || (signal.providerId === 'none' && message.includes(provider.id.toLowerCase()))),
  );
}

export function quotaSignalFromProbe(provider: ProbedProvider, observedAt: string): QuotaSignal | undefined {
  const detail = provider.detail ?? '';
  const unreachable = provider.reachable === false;
  const lower = detail.toLowerCase();
  if (!unreachable && lower.includes('models api reachable') && lower.includes('quota not exposed')) return undefined;
  if (!unreachable && !matchesQuotaPattern(detail)) return undefined;
  return { providerId: provider.id, kind: quotaKind(detail), message: detail, observedAt, source: 'api' };
}

export function quotaSignals(traces: readonly RunTraceLike[], probe?: QuotaProbe, now: () => Date = () => new Date()): QuotaBlock {
  const providers = probe?.providers ?? [];
  const fromRuns = quotaSignalsFromRuns(traces).filter((signal) => !isSuppressedByProbe(signal, providers));
  const fromProbe: QuotaSignal[] = [];
  if (probe?.ok && providers.length > 0) {
    const observedAt = now().toISOString();
    for (const provider of [...providers].reverse()) {
      const signal = quotaSignalFromProbe(provider, observedAt);
      if (signal) fromProbe.push(signal);
    }
  }
  const n = fromRuns.length;
  return {
    signals: [...fromProbe, ...fromRuns],
    apiReported: probe?.ok === true,
    summary: n === 0 ? null : `${n} quota-related ${n === 1 ? 'signal' : 'signals'} from recent runs`,
    providers,
  };
}
