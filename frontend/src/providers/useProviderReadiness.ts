// The provider readiness probe every provider screen uses: checks the local
// server for local and hybrid adapters, probes the cloud quotas when a cloud
// key is configured, and builds the readiness snapshot from both. It runs on
// mount, whenever what it probes changes, and on `refresh`.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { loadGlobalProviderSettings, withGlobalProviderKeys } from '../pageState/globalProviderSettings';
import { errorMessageOf } from '../shell/envelope';
import { isJsonObject } from '../shell/jsonObject';
import { studioApi } from '../shell/studioApi';
import { anyKeyConfigured, resolveProviderChoice, type ProviderSettings } from './providerSettings';
import { providerConfigured } from './profileReadiness';
import type { ProbedProvider, QuotaProbe } from './quotaSignals';
import { buildReadinessSnapshot, type ProviderReadinessSnapshot } from './readiness';

export interface ReadinessApi {
  aiCheckServer(args: { host: unknown; port: unknown }): Promise<unknown>;
  probeProviderQuotas(args: { settings: unknown }): Promise<unknown>;
}

export interface ProbeOutcome {
  snapshot: ProviderReadinessSnapshot;
  /** The cloud probe's failure; the local server's lives in the snapshot's `localServer`. */
  probeError: string | null;
}

const SERVER_UNREACHABLE = 'Could not reach local server.';
const PROBE_FAILED = 'Could not probe provider API.';

/** The settings a probe is sent: never a typed key. */
function probeSettings(settings: ProviderSettings): ProviderSettings {
  const { apiKey: _a, geminiApiKey: _g, ...rest } = settings;
  return rest;
}

export async function probeProviderReadiness(api: ReadinessApi, settings: ProviderSettings): Promise<ProbeOutcome> {
  const adapter = resolveProviderChoice(settings).productionAdapterId;
  let serverReply: unknown;
  const errors: string[] = [];
  if (adapter === 'local' || adapter === 'hybrid') {
    try {
      serverReply = await api.aiCheckServer({ host: settings.localServerHost ?? 'localhost', port: settings.localServerPort ?? 8080 });
    } catch (error) {
      serverReply = { success: false, error: errorMessageOf(error) || SERVER_UNREACHABLE };
    }
  }
  let probe: QuotaProbe | undefined;
  if (adapter !== 'local' && anyKeyConfigured(settings)) {
    try {
      const reply = await api.probeProviderQuotas({ settings: probeSettings(settings) });
      const record = isJsonObject(reply) ? reply : {};
      if (record['ok'] === true) {
        probe = { ok: true, detail: typeof record['detail'] === 'string' ? record['detail'] : '', providers: Array.isArray(record['providers']) ? (record['providers'] as ProbedProvider[]) : [] };
      } else {
        const detail = typeof record['detail'] === 'string' && record['detail'] ? record['detail'] : undefined;
        const error = typeof record['error'] === 'string' && record['error'] ? record['error'] : undefined;
        errors.push(detail ?? error ?? PROBE_FAILED);
      }
    } catch (error) {
      errors.push(errorMessageOf(error) || PROBE_FAILED);
    }
  }
  return { snapshot: buildReadinessSnapshot(settings, [], probe, serverReply), probeError: errors.length > 0 ? errors.join(' ') : null };
}

/** What a probe depends on; a change runs it again. */
export function probeKey(settings: ProviderSettings): string {
  const resolved = resolveProviderChoice(settings);
  return [
    resolved.productionAdapterId,
    resolved.providerProfileId,
    settings.localServerHost,
    settings.localServerPort,
    settings.useFakeProvider,
    settings.openaiSecretConfigured,
    settings.geminiSecretConfigured,
    settings.openaiSecretRef,
    settings.geminiSecretRef,
    settings.apiService,
  ].map((part) => String(part ?? '')).join('\u0000');
}

export interface ProviderReadinessProbe {
  snapshot: ProviderReadinessSnapshot | null;
  probing: boolean;
  configured: boolean;
  probeError: string | null;
  refresh(): void;
  effectiveSettings: ProviderSettings;
}

export function useProviderReadiness(
  settings: ProviderSettings,
  { mergeGlobalKeys = false, enabled = true, api = studioApi as ReadinessApi } = {},
): ProviderReadinessProbe {
  const effectiveSettings = useMemo(() => (mergeGlobalKeys ? withGlobalProviderKeys(settings, loadGlobalProviderSettings()) : settings), [settings, mergeGlobalKeys]);
  const key = probeKey(effectiveSettings);
  const [snapshot, setSnapshot] = useState<ProviderReadinessSnapshot | null>(null);
  const [probeError, setProbeError] = useState<string | null>(null);
  const [probing, setProbing] = useState(false);
  const [round, setRound] = useState(0);
  const latest = useRef(effectiveSettings);
  latest.current = effectiveSettings;

  useEffect(() => {
    if (!enabled) {
      setSnapshot(null);
      setProbeError(null);
      return;
    }
    let live = true;
    setProbing(true);
    void probeProviderReadiness(api, latest.current).then((outcome) => {
      if (!live) return;
      setSnapshot(outcome.snapshot);
      setProbeError(outcome.probeError);
      setProbing(false);
    });
    return () => {
      live = false;
    };
  }, [key, enabled, round, api]);

  const refresh = useCallback(() => setRound((value) => value + 1), []);
  return { snapshot, probing, configured: providerConfigured(effectiveSettings), probeError, refresh, effectiveSettings };
}
