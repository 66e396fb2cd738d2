// The provider readiness snapshot: whether each cloud service and the local
// server can be used, built from the settings' configured flags, the local
// server check, the cloud probe and recent run traces; and the rules that say
// whether a project may start provider work and what to tell the user when
// it may not. Nothing here fails: failed checks are recorded in the snapshot.

import { isEnvelopeOk } from '../shell/envelope';
import { isJsonObject } from '../shell/jsonObject';
import { loadGlobalProviderSettings, withGlobalProviderKeys } from '../pageState/globalProviderSettings';
import { KEY_SLOTS, isSlotConfigured, secretRefOf } from './keySlots';
import {
  cloudServiceOf,
  localContextWindowOf,
  providerModeOf,
  resolveProviderChoice,
  textOf,
  type ProviderSettings,
} from './providerSettings';
import {
  isSuppressedByProbe,
  matchesQuotaPattern,
  quotaSignals,
  runDurationMs,
  runErrorText,
  summarizeRunsByModel,
  type ModelSummary,
  type ProbedProvider,
  type QuotaBlock,
  type QuotaProbe,
  type RunTraceLike,
} from './quotaSignals';

export const LOCAL_OUTPUT_TOKEN_CAP = 8192;

export interface LocalServerState {
  checked: true;
  host: string;
  port: number;
  reachable: boolean;
  modelCount: number;
  contextWindowTokens?: number;
  runtimeMaxOutputTokensCap?: number;
  error?: string;
}

export interface ProviderReadinessSnapshot {
  providerReady: boolean;
  openaiReady: boolean;
  geminiReady: boolean;
  localReady: boolean;
  localServer?: LocalServerState;
  averageLatencyMs: number | null;
  lastRunStatus: string | null;
  lastError: string | null;
  modelSummaries: ModelSummary[];
  quota: QuotaBlock;
}

export type PartialReadiness = Partial<Pick<ProviderReadinessSnapshot, 'providerReady' | 'openaiReady' | 'geminiReady' | 'localReady' | 'localServer'>>;

/** The reply of `ai_check_server` as the snapshot reads it. */
export type ServerReply = unknown;

export function isLocalServerOk(snapshot: ProviderReadinessSnapshot): boolean {
  if (snapshot.localReady) return true;
  if (!snapshot.localServer?.checked) return true;
  return snapshot.localServer.reachable;
}

export function isProviderReady(settings: ProviderSettings, snapshot: ProviderReadinessSnapshot, global?: ProviderSettings): boolean {
  const effective = withGlobalProviderKeys(settings, global ?? loadGlobalProviderSettings());
  if (effective.useFakeProvider === true) return true;
  const resolved = resolveProviderChoice(effective);
  const mode = providerModeOf(resolved, effective);
  const cloudReady = cloudServiceOf(resolved, effective) === 'gemini' ? snapshot.geminiReady : snapshot.openaiReady;
  if (mode === 'local') return isLocalServerOk(snapshot);
  if (mode === 'api') return cloudReady;
  return cloudReady || isLocalServerOk(snapshot);
}

export const NOT_READY_MESSAGES = {
  local: 'Local translation server is not reachable. Check host and port in project settings, or switch to API mode.',
  hybridGeminiHint:
    'This project uses the Hybrid profile. Switch to Google Gemini under Project settings → Provider profile, or configure a local server or Gemini API key for Hybrid fallback.',
  hybrid: 'Hybrid mode needs a reachable local server or a configured cloud API key (OpenAI or Gemini).',
  gemini: 'Gemini is not configured. Add an API key under Global providers or project settings before translate or revise.',
  openai: 'OpenAI API is not configured. Add an API key under Global providers or project settings before translate or revise.',
} as const;

export function providerNotReadyMessage(
  settings: ProviderSettings,
  snapshot: ProviderReadinessSnapshot,
  global: ProviderSettings = loadGlobalProviderSettings(),
): string | undefined {
  if (isProviderReady(settings, snapshot, global)) return undefined;
  const effective = withGlobalProviderKeys(settings, global);
  const resolved = resolveProviderChoice(effective);
  const mode = providerModeOf(resolved, effective);
  if (mode === 'local') return snapshot.localServer?.checked ? NOT_READY_MESSAGES.local : undefined;
  if (mode === 'hybrid') {
    const globalResolved = resolveProviderChoice(global);
    const gemini = KEY_SLOTS[1]!;
    const globalGemini =
      providerModeOf(globalResolved, global) === 'api' &&
      cloudServiceOf(globalResolved, global) === 'gemini' &&
      (isSlotConfigured(global, gemini) || Boolean(secretRefOf(global, gemini)));
    return globalGemini ? NOT_READY_MESSAGES.hybridGeminiHint : NOT_READY_MESSAGES.hybrid;
  }
  return cloudServiceOf(resolved, effective) === 'gemini' ? NOT_READY_MESSAGES.gemini : NOT_READY_MESSAGES.openai;
}

export const PROVIDER_LOADING = 'Provider readiness is still loading. Wait a moment and try again.';
export const PROVIDER_NOT_READY = 'Provider not ready.';

/**
 * Why provider work may not start now, or null when it may: the probe has not
 * answered yet, or the provider of the settings is not ready (its message,
 * else "Provider not ready."). The one check before every production run.
 */
export function providerRunBlock(
  settings: ProviderSettings,
  snapshot: ProviderReadinessSnapshot | null | undefined,
  global: ProviderSettings = loadGlobalProviderSettings(),
): string | null {
  if (!snapshot) return PROVIDER_LOADING;
  if (isProviderReady(settings, snapshot, global)) return null;
  return providerNotReadyMessage(settings, snapshot, global) ?? PROVIDER_NOT_READY;
}

/** Whether a text is one of the not-ready messages above (not a failed request). */
export function isProviderNotReadyText(text: string): boolean {
  return text === PROVIDER_NOT_READY || (Object.values(NOT_READY_MESSAGES) as string[]).includes(text);
}

export function localOutputTokenCap(settings: ProviderSettings): number | undefined {
  const profile = resolveProviderChoice(settings).providerProfileId;
  if (profile !== 'local:v1' && profile !== 'hybrid:v1') return undefined;
  const window = localContextWindowOf(settings);
  return window === undefined ? undefined : Math.min(LOCAL_OUTPUT_TOKEN_CAP, window);
}

export function contextWindowOfServerReply(reply: ServerReply): number | undefined {
  if (!isEnvelopeOk(reply) || !isJsonObject(reply)) return undefined;
  const tokens = reply['contextWindowTokens'];
  return typeof tokens === 'number' && tokens > 0 ? tokens : undefined;
}

/** The settings with the window the local server reported, when it differs from the one saved (none yet: unchanged). */
export function withServerContextWindow(settings: ProviderSettings, snapshot: ProviderReadinessSnapshot | null): ProviderSettings {
  const window = snapshot?.localServer?.contextWindowTokens;
  if (typeof window !== 'number' || window <= 0 || window === settings.localServerContextWindowTokens) return settings;
  return { ...settings, localServerContextWindowTokens: window };
}

function emptyQuota(): QuotaBlock {
  return { signals: [], apiReported: false, summary: null, providers: [] };
}

export function summarizeReadiness(
  partial: PartialReadiness,
  traces: readonly RunTraceLike[] = [],
  probe?: QuotaProbe,
): ProviderReadinessSnapshot {
  const openaiReady = partial.openaiReady === true;
  const geminiReady = partial.geminiReady === true;
  const durations = traces.map(runDurationMs).filter((d) => d > 0);
  const newest = traces[0];
  let lastError: string | null = newest ? runErrorText(newest).trim() || null : null;
  if (lastError && newest && matchesQuotaPattern(lastError)) {
    const signal = { providerId: newest.providerId ?? 'none', kind: 'unknown' as const, message: lastError, observedAt: '', source: 'run_trace' as const };
    if (isSuppressedByProbe(signal, probe?.providers ?? [])) lastError = null;
  }
  const snapshot: ProviderReadinessSnapshot = {
    providerReady: partial.providerReady ?? (openaiReady || geminiReady),
    openaiReady,
    geminiReady,
    localReady: partial.localReady === true || partial.localServer?.reachable === true || traces.some((t) => t.providerId === 'local'),
    averageLatencyMs: durations.length > 0 ? Math.round(durations.reduce((a, b) => a + b, 0) / durations.length) : null,
    lastRunStatus: newest?.status ?? null,
    lastError,
    modelSummaries: summarizeRunsByModel(traces),
    quota: quotaSignals(traces, probe),
  };
  if (partial.localServer) snapshot.localServer = partial.localServer;
  return snapshot;
}

export function buildReadinessSnapshot(
  settings: ProviderSettings,
  traces: readonly RunTraceLike[] = [],
  probe?: QuotaProbe,
  serverReply?: ServerReply,
): ProviderReadinessSnapshot {
  const openaiReady = settings.openaiSecretConfigured === true;
  const geminiReady = settings.geminiSecretConfigured === true;
  const partial: PartialReadiness = {
    openaiReady,
    geminiReady,
    providerReady: settings.useFakeProvider === true || openaiReady || geminiReady,
  };
  if (serverReply !== undefined) {
    const reply = isJsonObject(serverReply) ? serverReply : {};
    const models = Array.isArray(reply['models']) ? reply['models'] : [];
    const server: LocalServerState = {
      checked: true,
      host: textOf(settings.localServerHost) ?? 'localhost',
      port: typeof settings.localServerPort === 'number' ? settings.localServerPort : 8080,
      reachable: isEnvelopeOk(serverReply),
      modelCount: models.length,
    };
    const window = contextWindowOfServerReply(serverReply) ?? localContextWindowOf(settings);
    if (window !== undefined) server.contextWindowTokens = window;
    const cap = localOutputTokenCap(settings);
    if (cap !== undefined) server.runtimeMaxOutputTokensCap = cap;
    if (typeof reply['error'] === 'string') server.error = reply['error'];
    partial.localServer = server;
  }
  return summarizeReadiness(partial, traces, probe);
}

export function mergeReadiness(a: ProviderReadinessSnapshot, b?: ProviderReadinessSnapshot): ProviderReadinessSnapshot {
  if (!b) return a;
  const merged: ProviderReadinessSnapshot = {
    providerReady: a.providerReady || b.providerReady,
    openaiReady: a.openaiReady || b.openaiReady,
    geminiReady: a.geminiReady || b.geminiReady,
    localReady: a.localReady || b.localReady,
    quota: b.quota ?? a.quota ?? emptyQuota(),
    averageLatencyMs: a.averageLatencyMs ?? b.averageLatencyMs,
    lastRunStatus: a.lastRunStatus ?? b.lastRunStatus,
    lastError: a.lastError ?? b.lastError,
    modelSummaries: a.modelSummaries.length > 0 ? a.modelSummaries : b.modelSummaries,
  };
  const server = b.localServer?.checked ? b.localServer : a.localServer ?? b.localServer;
  if (server) merged.localServer = server;
  return merged;
}

export function readinessWithGlobalKeys(
  settings: ProviderSettings,
  partial: PartialReadiness,
  traces: readonly RunTraceLike[] = [],
  probe?: QuotaProbe,
  global?: ProviderSettings,
): ProviderReadinessSnapshot {
  const fromKeys = buildReadinessSnapshot(withGlobalProviderKeys(settings, global ?? loadGlobalProviderSettings()));
  return summarizeReadiness(
    {
      ...partial,
      providerReady: (partial.providerReady ?? false) || fromKeys.providerReady,
      openaiReady: (partial.openaiReady ?? false) || fromKeys.openaiReady,
      geminiReady: (partial.geminiReady ?? false) || fromKeys.geminiReady,
    },
    traces,
    probe,
  );
}

const grouped = (n: number) => n.toLocaleString();

export function providerLineText(configured: boolean, probed?: ProbedProvider): string {
  if (!configured) return 'Not configured';
  if (probed?.reachable === false) return 'Unreachable';
  const out = probed?.outputTokenLimit ?? 0;
  const input = probed?.inputTokenLimit ?? 0;
  if (out > 0 && input > 0) return `Ready · ${grouped(out)} out / ${grouped(input)} in tokens`;
  if (out > 0) return `Ready · ${grouped(out)} output tokens`;
  return 'Ready';
}

export function probedProvider(snapshot: ProviderReadinessSnapshot, id: string): ProbedProvider | undefined {
  return snapshot.quota.providers.find((provider) => provider.id === id);
}
