import { describe, expect, it } from 'vitest';
import { probeKey, probeProviderReadiness, type ReadinessApi } from './useProviderReadiness';

function api(server: () => Promise<unknown>, quotas: () => Promise<unknown>) {
  const calls: [string, unknown][] = [];
  const client: ReadinessApi = {
    aiCheckServer: async (args) => (calls.push(['server', args]), server()),
    probeProviderQuotas: async (args) => (calls.push(['quotas', args]), quotas()),
  };
  return { client, calls };
}

describe('the provider readiness probe', () => {
  it('checks the local server and the quotas of a hybrid profile, the server error kept in the snapshot only, never sending a typed key', async () => {
    const { client, calls } = api(
      () => Promise.reject(new Error('connection refused')),
      async () => ({ ok: false, detail: 'Gemini probe failed.' }),
    );
    const settings = { providerProfileId: 'hybrid:v1', localServerHost: '127.0.0.1', localServerPort: 8081, openaiSecretConfigured: true, apiKey: 'sk-typed' };
    const outcome = await probeProviderReadiness(client, settings);
    expect(outcome.probeError).toBe('Gemini probe failed.');
    expect(calls[0]).toEqual(['server', { host: '127.0.0.1', port: 8081 }]);
    expect(JSON.stringify(calls[1])).not.toContain('sk-typed');
    expect(outcome.snapshot.localServer).toMatchObject({ checked: true, reachable: false, error: 'connection refused' });
    expect(outcome.snapshot.openaiReady).toBe(true);
  });

  it('probes only the cloud for an API profile with a key, and nothing without one', async () => {
    const withKey = api(async () => ({ success: true }), async () => ({ ok: true, detail: 'Provider APIs probed.', providers: [{ id: 'openai', reachable: true, outputTokenLimit: 16384 }] }));
    const probed = await probeProviderReadiness(withKey.client, { providerProfileId: 'openai:v1', openaiSecretConfigured: true });
    expect(withKey.calls.map(([name]) => name)).toEqual(['quotas']);
    expect(probed.snapshot.quota.providers).toHaveLength(1);
    expect(probed.probeError).toBeNull();
    const without = api(async () => ({ success: true }), async () => ({ ok: true }));
    await probeProviderReadiness(without.client, { providerProfileId: 'openai:v1' });
    expect(without.calls).toEqual([]);
  });

  it('keys a probe by what it depends on', () => {
    const base = { providerProfileId: 'local:v1', localServerPort: 8080 };
    expect(probeKey(base)).toBe(probeKey({ ...base, models: [] }));
    expect(probeKey(base)).not.toBe(probeKey({ ...base, localServerPort: 8081 }));
  });
});
