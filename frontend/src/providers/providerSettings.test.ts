import { describe, expect, it } from 'vitest';
import { registerProviderProfile } from './catalog';
import { KEY_SLOTS, attachSecretRef, detachSecretRef, pendingKeyOf, secretRefOf, setPendingKey, slotOfService } from './keySlots';
import {
  contextWindowOf,
  defaultProjectSettings,
  normalizeLoadedSettings,
  normalizeSettingsForSave,
  resolveProviderChoice,
  selectCloudService,
  selectProfile,
  settingsModeOf,
  type ProviderSettings,
} from './providerSettings';

const openai = KEY_SLOTS[0]!;

describe('resolving a provider choice', () => {
  it.each<[string, ProviderSettings, object]>([
    ['drifted legacy members win and ignore the stored model', { providerProfileId: 'openai:v1', aiProvider: 'local', modelId: 'gpt-x', activeLocalModelId: 'qwen' }, { providerProfileId: 'local:v1', modelId: 'qwen', resolutionSource: 'legacy' }],
    ['drift without a local model falls back to llama', { providerProfileId: 'openai:v1', aiProvider: 'local', modelId: 'gpt-x' }, { providerProfileId: 'local:v1', modelId: 'llama' }],
    ['hybrid stays hybrid', { providerProfileId: 'hybrid:v1', aiProvider: 'local' }, { providerProfileId: 'hybrid:v1', resolutionSource: 'settings' }],
    ['no profile, Gemini service', { apiService: 'gemini' }, { providerProfileId: 'gemini:v1', modelId: 'gemini-2.5-flash', resolutionSource: 'legacy' }],
    ['the fake provider', { useFakeProvider: true }, { providerProfileId: 'fake:v1', modelId: 'fake-model', productionAdapterId: 'fake' }],
    ['an unknown profile runs on the OpenAI adapters', { providerProfileId: 'mystery:v9' }, { providerProfileId: 'mystery:v9', modelId: 'gpt-4o-mini', productionAdapterId: 'openai' }],
  ])('%s', (_name, settings, expected) => {
    expect(resolveProviderChoice(settings)).toMatchObject(expected);
  });

  it('takes queue overrides only with both a profile and a model', () => {
    const settings = { providerProfileId: 'openai:v1' };
    expect(resolveProviderChoice(settings, { queueOverrides: { providerProfileId: 'gemini:v1' } })).toMatchObject({ providerProfileId: 'openai:v1', resolutionSource: 'settings' });
    expect(resolveProviderChoice(settings, { queueOverrides: { providerProfileId: 'gemini:v1', modelId: 'gemini-pro' } })).toMatchObject({ providerProfileId: 'gemini:v1', modelId: 'gemini-pro', resolutionSource: 'queue_override' });
  });

  it('refuses to register a profile without its adapters', () => {
    expect(() => registerProviderProfile({ id: 'x:v1', probeAdapterId: 'x' })).toThrow('Provider profile x:v1 missing productionAdapterId');
    expect(() => registerProviderProfile({ id: 'x:v1', productionAdapterId: 'x' })).toThrow('Provider profile x:v1 missing probeAdapterId');
  });
});

describe('normalising and editing settings', () => {
  it('loading a local profile copies the model into activeLocalModelId and removes legacy members', () => {
    const loaded = normalizeLoadedSettings({ providerProfileId: 'local:v1', modelId: 'mistral', activeApiModel: 'gpt-4o', apiService: 'openai' });
    expect(loaded).toMatchObject({ providerProfileId: 'local:v1', modelId: 'mistral', activeLocalModelId: 'mistral' });
    expect(loaded).not.toHaveProperty('activeApiModel');
    expect(loaded).not.toHaveProperty('apiService');
  });

  it('saving keeps a stored profile without the drift check', () => {
    expect(normalizeSettingsForSave({ providerProfileId: 'openai:v1', aiProvider: 'local' }).providerProfileId).toBe('openai:v1');
    expect(normalizeSettingsForSave({ aiProvider: 'hybrid' }).providerProfileId).toBe('hybrid:v1');
  });

  it.each([
    ['gemini-2.5-pro', 'openai', 'gpt-4o-mini'],
    ['gemini-2.5-pro', 'gemini', 'gemini-2.5-pro'],
    ['gpt-4.1', 'gemini', 'gemini-2.5-flash'],
  ])('switching a hybrid model %s to %s gives %s', (model, service, expected) => {
    const next = selectCloudService({ providerProfileId: 'hybrid:v1', modelId: model }, service);
    expect(next.providerProfileId).toBe('hybrid:v1');
    expect(next.modelId).toBe(expected);
  });

  it('switching service outside hybrid moves to that service profile and its default model', () => {
    expect(selectCloudService({ providerProfileId: 'openai:v1', modelId: 'gpt-4.1' }, 'gemini')).toMatchObject({ providerProfileId: 'gemini:v1', modelId: 'gemini-2.5-flash' });
    expect(selectProfile({ providerProfileId: 'openai:v1', modelId: 'gpt-4.1' }, 'local:v1')).toMatchObject({ modelId: 'llama', activeLocalModelId: 'llama' });
    expect(selectProfile({}, 'gemini:v1', 'gemini-pro').modelId).toBe('gemini-pro');
  });

  it('the defaults are hybrid with the custom-style template and no keys', () => {
    const defaults = defaultProjectSettings();
    expect(defaults).toMatchObject({ providerProfileId: 'hybrid:v1', modelId: 'gpt-4o-mini', style: 'custom', localServerPort: 8080, openaiSecretRef: null });
    expect(String(defaults['customStyle'])).toMatch(/^Project:\n<Novel title \/ arc name>\n\nGenre \/ Reader Experience:/);
    expect(defaults).not.toHaveProperty('aiProvider');
    expect(settingsModeOf(defaults)).toBe('hybrid');
  });
});

describe('key slots', () => {
  it.each([
    [' keychain:openai:default ', 'openai:default'],
    ['   ', undefined],
    [42, undefined],
  ])('reads the reference %j as %j', (stored, expected) => {
    expect(secretRefOf({ openaiSecretRef: stored as string }, openai)).toBe(expected);
  });

  it('keeps a typed key in memory until a reference replaces it', () => {
    let settings = setPendingKey({}, openai, ' sk-1 ');
    expect(pendingKeyOf(settings, openai)).toBe('sk-1');
    settings = setPendingKey(settings, openai, '  ');
    expect(pendingKeyOf(settings, openai)).toBe('sk-1');
    settings = attachSecretRef(settings, openai, 'openai:default');
    expect(settings).toMatchObject({ openaiSecretRef: 'openai:default', openaiSecretConfigured: true });
    expect(settings).not.toHaveProperty('apiKey');
    expect(detachSecretRef(settings, openai)).toMatchObject({ openaiSecretRef: null, openaiSecretConfigured: false });
    expect(() => slotOfService('azure')).toThrow('Unknown cloud apiService: azure');
  });
});

describe('context window', () => {
  it.each<[ProviderSettings, number | undefined]>([
    [{ providerProfileId: 'local:v1', localServerContextWindowTokens: 4096.7 }, 4096],
    [{ providerProfileId: 'hybrid:v1', localServerContextWindowTokens: -1 }, undefined],
    [{ providerProfileId: 'gemini:v1' }, 1000000],
    [{ providerProfileId: 'openai:v1', localServerContextWindowTokens: 100 }, 128000],
  ])('%j has the window %s', (settings, expected) => {
    expect(contextWindowOf(settings)).toBe(expected);
  });
});
