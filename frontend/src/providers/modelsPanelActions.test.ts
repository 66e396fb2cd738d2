import { afterEach, describe, expect, it, vi } from 'vitest';
import { contextSharingDisclosures, DISCLOSURES } from './contextSharing';
import { KEYCHAIN_MESSAGES, removeAllProviderKeys, unreadableWithDetail, verifyKeychainKey } from './keychain';
import { manualModelEntry, removeLocalModel } from './localModels';
import { MODEL_LIST_TIMEOUT_MESSAGE, connectLocalServer, loadCloudModels, removeSlotKey, saveTypedKey, type PanelApi } from './modelsPanelActions';
import { providerConfigured } from './profileReadiness';

function fakeApi(overrides: Partial<PanelApi> = {}): PanelApi & { calls: [string, unknown][] } {
  const calls: [string, unknown][] = [];
  const record = (name: string, reply: (args: never) => unknown) => async (args: never) => {
    calls.push([name, args]);
    return reply(args);
  };
  const wrapped = Object.fromEntries(
    Object.entries(overrides).map(([name, fn]) => [name, async (args: never) => (calls.push([name, args]), (fn as (a: never) => unknown)(args))]),
  );
  return {
    calls,
    aiCheckServer: record('aiCheckServer', () => ({ success: true, models: [] })),
    aiGetAvailableModels: record('aiGetAvailableModels', () => ({ success: true, models: [] })),
    saveProviderSecret: record('saveProviderSecret', () => ({ secretRef: 'keychain:openai:default' })),
    providerSecretConfigured: record('providerSecretConfigured', () => ({ success: true, configured: true })),
    deleteProviderSecret: record('deleteProviderSecret', () => ({ success: true })),
    clearAllProviderSecrets: record('clearAllProviderSecrets', () => ({ success: true })),
    ...wrapped,
  };
}

const NOW = '2026-01-01T00:00:00.000Z';

afterEach(() => {
  vi.useRealTimers();
});

describe('connecting the local server', () => {
  it('adds only new models, takes the window and reports the count', async () => {
    const api = fakeApi({ aiCheckServer: async () => ({ success: true, models: [{ id: 'qwen' }, { id: 'llama-3' }], contextWindowTokens: 32768 }) });
    const settings = { providerProfileId: 'local:v1', models: [{ id: 'qwen', name: 'qwen', path: '/m/qwen.gguf', size: 'Manual', params: '7B', addedAt: 'x' }] };
    const outcome = await connectLocalServer(api, settings, NOW);
    expect(outcome.settings.models?.map((m) => [m.id, m.size])).toEqual([['qwen', 'Manual'], ['llama-3', 'Server']]);
    expect(outcome.settings.localServerContextWindowTokens).toBe(32768);
    expect(outcome.settings.modelId).toBe('qwen');
    expect(outcome.message).toEqual({ text: 'Connected to llama.cpp-compatible server. Found 2 models. Context window: 32,768 tokens.', tone: 'success' });
  });

  it.each([
    [{ success: true, models: [{ id: 'one' }] }, 'Connected to llama.cpp-compatible server. Found 1 model.', 'success'],
    [{ success: true, models: [] }, 'Connected to llama.cpp-compatible server, but no models were listed.', 'info'],
    [{ success: false, error: 'connection refused' }, 'connection refused', 'error'],
    [{ success: false }, 'Connection failed.', 'error'],
  ])('reply %j says %s', async (reply, text, tone) => {
    const outcome = await connectLocalServer(fakeApi({ aiCheckServer: async () => reply }), { localServerContextWindowTokens: 4096 }, NOW);
    expect(outcome.message).toEqual({ text, tone });
    if (tone === 'error') expect(outcome.settings.localServerContextWindowTokens).toBeNull();
  });

  it('shows a command that is not built yet as its own error', async () => {
    const outcome = await connectLocalServer(fakeApi({ aiCheckServer: () => Promise.reject('ai_check_server is not available yet.') }), {}, NOW);
    expect(outcome).toMatchObject({ status: 'error', message: { text: 'ai_check_server is not available yet.', tone: 'error' } });
  });
});

describe('loading cloud models', () => {
  it('ends with the time-out message and an empty list after 45 seconds', async () => {
    vi.useFakeTimers();
    const api = fakeApi({ aiGetAvailableModels: () => new Promise(() => undefined) });
    const pending = loadCloudModels(api, { providerProfileId: 'openai:v1', apiKey: 'sk-typed' }, 'openai');
    await vi.advanceTimersByTimeAsync(44_999);
    let settled = false;
    void pending.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const outcome = await pending;
    expect(outcome.models).toEqual([]);
    expect(outcome.message).toEqual({ text: MODEL_LIST_TIMEOUT_MESSAGE, tone: 'error' });
  });

  it('sends the typed key with the service, sorts the ids and picks the first when the current one is missing', async () => {
    const api = fakeApi({ aiGetAvailableModels: async () => ({ success: true, models: [{ id: 'gpt-b' }, { id: ' ' }, { id: 'gpt-a' }] }) });
    const outcome = await loadCloudModels(api, { providerProfileId: 'openai:v1', modelId: 'gpt-z', apiKey: 'sk-typed' }, 'openai');
    expect(api.calls).toEqual([['aiGetAvailableModels', { settings: expect.objectContaining({ apiKey: 'sk-typed', apiService: 'openai' }) }]]);
    expect(outcome.models).toEqual(['gpt-a', 'gpt-b']);
    expect(outcome.settings.modelId).toBe('gpt-a');
    expect(outcome.message).toEqual({ text: 'Loaded 2 models.', tone: 'success' });
  });

  it('detaches a configured key the keychain cannot read and shows the credential message', async () => {
    const api = fakeApi({ providerSecretConfigured: async () => ({ success: true, configured: false, detail: 'locked' }) });
    const outcome = await loadCloudModels(api, { providerProfileId: 'gemini:v1', geminiSecretRef: 'gemini:default', geminiSecretConfigured: true }, 'gemini');
    expect(outcome.settings).toMatchObject({ geminiSecretRef: null, geminiSecretConfigured: false });
    expect(outcome.message).toEqual({ text: unreadableWithDetail('locked'), tone: 'error' });
    expect(api.calls.map(([name]) => name)).toEqual(['providerSecretConfigured']);
  });

  it('checks the keychain again after an error that points at the key', async () => {
    let checks = 0;
    const api = fakeApi({
      providerSecretConfigured: async () => (++checks === 1 ? { configured: true } : { configured: false }),
      aiGetAvailableModels: () => Promise.reject(new Error('OpenAI API key is in keychain settings but could not be loaded.')),
    });
    const outcome = await loadCloudModels(api, { providerProfileId: 'openai:v1', openaiSecretRef: 'openai:default', openaiSecretConfigured: true }, 'openai');
    expect(checks).toBe(2);
    expect(outcome.settings.openaiSecretRef).toBeNull();
  });
});

describe('keys', () => {
  it('saves a typed key and keeps only the reference', async () => {
    const api = fakeApi();
    const outcome = await saveTypedKey(api, { apiKey: ' sk-secret ' }, 'openai', 'settings');
    expect(api.calls).toEqual([['saveProviderSecret', { providerId: 'openai', secret: 'sk-secret' }]]);
    expect(outcome.settings).toMatchObject({ openaiSecretRef: 'openai:default', openaiSecretConfigured: true });
    expect(JSON.stringify(outcome.settings)).not.toContain('sk-secret');
    expect(outcome.message.text).toBe('API key saved on this computer. It is not written to project files.');
    expect((await saveTypedKey(api, {}, 'openai', 'tool')).message.text).toBe('Enter an API key before saving to the keychain.');
    const noRef = await saveTypedKey(fakeApi({ saveProviderSecret: async () => ({}) }), { apiKey: 'k' }, 'openai', 'tool');
    expect(noRef.message).toEqual({ text: KEYCHAIN_MESSAGES.noRefReturned, tone: 'error' });
  });

  it.each([
    [() => Promise.resolve({ success: true }), 'Removed keychain credential for this provider.', 'success'],
    [() => Promise.reject(new Error('Failed to delete provider secret: No such secret item')), 'Keychain credential was already absent. Local state cleared.', 'info'],
    [() => Promise.reject(new Error('keyring locked')), 'Removed from local settings. Keychain delete warning: keyring locked', 'error'],
  ])('removing a key ends in its message (%#)', async (remove, text, tone) => {
    const outcome = await removeSlotKey(fakeApi({ deleteProviderSecret: remove }), { openaiSecretRef: 'openai:default', openaiSecretConfigured: true }, 'openai');
    expect(outcome.settings).toMatchObject({ openaiSecretRef: null, openaiSecretConfigured: false });
    expect(outcome.message).toEqual({ text, tone });
  });

  it('verifies a reference, and keeps it when the keychain cannot be asked', async () => {
    expect((await verifyKeychainKey(fakeApi(), {}, 'openai')).message).toBe(KEYCHAIN_MESSAGES.noReference);
    const failing = await verifyKeychainKey(fakeApi({ providerSecretConfigured: () => Promise.reject(new Error('dbus')) }), { openaiSecretRef: 'openai:default' }, 'openai');
    expect(failing).toMatchObject({ ready: false, message: KEYCHAIN_MESSAGES.unverifiable, settings: { openaiSecretRef: 'openai:default' } });
  });

  it('removes every key: detaches, saves, then clears with the collected references', async () => {
    const api = fakeApi();
    const saved: unknown[] = [];
    await removeAllProviderKeys(api, { openaiSecretRef: 'openai:default', geminiSecretRef: 'gemini:default' }, (s) => saved.push(s));
    expect(saved).toEqual([expect.objectContaining({ openaiSecretRef: null, geminiSecretRef: null })]);
    expect(api.calls).toEqual([['clearAllProviderSecrets', { extraSecretRefs: ['openai:default', 'gemini:default'] }]]);
  });
});

describe('local models and disclosures', () => {
  it.each([
    ['C:\\Models\\Qwen2-7B.Q4.GGUF', 'Qwen2-7B.Q4.GGUF', 'C:\\Models\\Qwen2-7B.Q4.GGUF'],
    ['qwen2', 'qwen2', ''],
    ['/srv/models/mistral.gguf', 'mistral.gguf', '/srv/models/mistral.gguf'],
  ])('a model added as %s is named %s with path %j', (text, name, path) => {
    expect(manualModelEntry(text, '', NOW)).toMatchObject({ id: name, name, path, size: 'Manual', params: 'Remote' });
  });

  it('removing the current local model makes the first remaining one current', () => {
    const models = ['a', 'b'].map((id) => manualModelEntry(id, '7B', NOW));
    expect(removeLocalModel({ providerProfileId: 'local:v1', modelId: 'a', models }, 'a')).toMatchObject({ modelId: 'b', activeLocalModelId: 'b' });
    expect(removeLocalModel({ providerProfileId: 'hybrid:v1', activeLocalModelId: 'a', models: [models[0]!] }, 'a').activeLocalModelId).toBe('llama');
  });

  it('lists the fixed lines plus the no-cloud-key line for a keyless hybrid with an unreachable server', () => {
    expect(contextSharingDisclosures({ mode: 'hybrid', openaiKey: false, geminiKey: false, localReachable: false })).toEqual([...DISCLOSURES.always, DISCLOSURES.noCloudKey]);
    expect(contextSharingDisclosures({ mode: 'api', openaiKey: true, geminiKey: false })).toEqual([...DISCLOSURES.always, DISCLOSURES.cloud]);
    expect(contextSharingDisclosures({ mode: 'local', openaiKey: true, geminiKey: false })).toEqual([...DISCLOSURES.always, DISCLOSURES.local]);
  });

  it('never counts the fake provider as configured', () => {
    expect(providerConfigured({ useFakeProvider: true, openaiSecretConfigured: true })).toBe(false);
    expect(providerConfigured({ providerProfileId: 'local:v1' })).toBe(true);
  });
});
