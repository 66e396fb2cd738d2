// The page's model of provider settings (a project's settings.json and the
// global provider settings) and the pure rules that resolve them into one
// profile and model, normalise them for loading and saving, and edit them.
// Every rule is total: unknown profiles fall back to the OpenAI adapters.

import { CUSTOM_STYLE_TEMPLATE } from '../bibles/customStyleTemplate';
import { BUILTIN_PROVIDER_PROFILES, FAKE_MODEL_ID, FAKE_PROFILE_ID, findProviderProfile, profileDefaultModel, type ProviderMode, type ProviderProfile } from './catalog';
import { KEY_SLOTS, slotById } from './keySlots';

export interface LocalModelEntry {
  id: string;
  name: string;
  path: string;
  size: string;
  params: string;
  addedAt: string;
}

/** A settings object: the members below and whatever else the project keeps. */
export interface ProviderSettings {
  providerProfileId?: string | null;
  modelId?: string | null;
  useFakeProvider?: boolean;
  aiProvider?: string;
  apiService?: string;
  activeApiModel?: string | null;
  activeGeminiModel?: string | null;
  activeLocalModelId?: string | null;
  models?: LocalModelEntry[];
  localServerHost?: string;
  localServerPort?: number;
  localServerContextWindowTokens?: number | null;
  openaiSecretRef?: string | null;
  geminiSecretRef?: string | null;
  openaiSecretConfigured?: boolean;
  geminiSecretConfigured?: boolean;
  apiKey?: string;
  geminiApiKey?: string;
  compactProductionCompile?: string | boolean;
  [member: string]: unknown;
}

export interface QueueOverrides {
  providerProfileId?: string | null;
  modelId?: string | null;
}

export interface ResolvedProviderChoice {
  providerProfileId: string;
  modelId: string;
  descriptor: ProviderProfile | undefined;
  behaviorBundle: { id: string; kind: 'provider' };
  productionAdapterId: string;
  probeAdapterId: string;
  resolutionSource: 'queue_override' | 'legacy' | 'settings';
}

const LEGACY_MEMBERS = ['aiProvider', 'apiService', 'activeApiModel', 'activeGeminiModel'] as const;

/** The trimmed text of a member, or undefined when it is not a non-blank string. */
export function textOf(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

export function legacyProfileOf(settings: ProviderSettings): string {
  if (settings.useFakeProvider === true) return FAKE_PROFILE_ID;
  if (settings.aiProvider === 'local') return 'local:v1';
  if (settings.aiProvider === 'hybrid') return 'hybrid:v1';
  return (settings.apiService ?? 'openai') === 'gemini' ? 'gemini:v1' : 'openai:v1';
}

export function checkStoredProfile(settings: ProviderSettings): { profile: string; drifted: boolean } {
  const stored = textOf(settings.providerProfileId);
  const legacy = legacyProfileOf(settings);
  if (!stored) return { profile: legacy, drifted: false };
  if (stored === 'hybrid:v1') return { profile: stored, drifted: false };
  if (legacy === stored || settings.aiProvider === undefined) return { profile: stored, drifted: false };
  return { profile: legacy, drifted: true };
}

export function inferApiService(settings: ProviderSettings): string {
  const service = textOf(settings.apiService);
  if (service) return service;
  if (textOf(settings.activeGeminiModel) && !textOf(settings.activeApiModel)) return 'gemini';
  if (textOf(settings.modelId)?.startsWith('gemini')) return 'gemini';
  return 'openai';
}

function geminiModel(settings: ProviderSettings): string {
  return textOf(settings.activeGeminiModel) ?? textOf(settings.activeApiModel) ?? profileDefaultModel('gemini:v1');
}

function openaiModel(settings: ProviderSettings): string {
  return textOf(settings.activeApiModel) ?? profileDefaultModel('openai:v1');
}

export function resolveModel(profile: string, settings: ProviderSettings, override?: string | null): string {
  const given = textOf(override) ?? textOf(settings.modelId);
  if (given) return given;
  switch (profile) {
    case FAKE_PROFILE_ID:
      return FAKE_MODEL_ID;
    case 'local:v1':
      return textOf(settings.activeLocalModelId) ?? 'llama';
    case 'gemini:v1':
      return geminiModel(settings);
    case 'openai:v1':
      return openaiModel(settings);
    case 'hybrid:v1':
      return inferApiService(settings) === 'gemini' ? geminiModel(settings) : openaiModel(settings);
    default:
      return textOf(settings.activeApiModel) ?? profileDefaultModel('openai:v1');
  }
}

export function resolveProfile(
  settings: ProviderSettings,
  overrides?: QueueOverrides,
): { profile: string; source: ResolvedProviderChoice['resolutionSource']; drifted: boolean } {
  const overrideProfile = textOf(overrides?.providerProfileId);
  if (overrideProfile && textOf(overrides?.modelId)) return { profile: overrideProfile, source: 'queue_override', drifted: false };
  if (settings.useFakeProvider === true) return { profile: overrideProfile ?? FAKE_PROFILE_ID, source: 'legacy', drifted: false };
  const { profile, drifted } = checkStoredProfile(settings);
  const stored = textOf(settings.providerProfileId);
  return { profile, source: drifted || !stored ? 'legacy' : 'settings', drifted };
}

const withoutModel = (settings: ProviderSettings): ProviderSettings => ({ ...settings, modelId: null });

export function resolveProviderChoice(
  settings: ProviderSettings,
  options: { queueOverrides?: QueueOverrides } = {},
): ResolvedProviderChoice {
  const overrides = options.queueOverrides;
  const { profile, source, drifted } = resolveProfile(settings, overrides);
  const modelId = resolveModel(profile, drifted ? withoutModel(settings) : settings, overrides?.modelId);
  const descriptor = findProviderProfile(profile);
  const fake = profile === FAKE_PROFILE_ID;
  return {
    providerProfileId: profile,
    modelId,
    descriptor,
    behaviorBundle: { id: profile || 'identity', kind: 'provider' },
    productionAdapterId: fake ? 'fake' : descriptor?.productionAdapterId ?? 'openai',
    probeAdapterId: fake ? 'fake' : descriptor?.probeAdapterId ?? 'openai',
    resolutionSource: source,
  };
}

export function providerModeOf(resolved: ResolvedProviderChoice, settings: ProviderSettings): ProviderMode {
  if (resolved.providerProfileId === 'hybrid:v1') return 'hybrid';
  if (resolved.providerProfileId === 'local:v1') return 'local';
  if (settings.aiProvider === 'hybrid' || settings.aiProvider === 'local') return settings.aiProvider;
  if (resolved.descriptor) return resolved.descriptor.mode;
  if (resolved.productionAdapterId === 'local' || resolved.productionAdapterId === 'hybrid') return resolved.productionAdapterId;
  return 'api';
}

/** The provider mode of settings as they stand. */
export function settingsModeOf(settings: ProviderSettings): ProviderMode {
  return providerModeOf(resolveProviderChoice(settings), settings);
}

export function cloudServiceOf(resolved: ResolvedProviderChoice, settings: ProviderSettings): string {
  if (resolved.productionAdapterId === 'gemini' || resolved.productionAdapterId === 'openai') return resolved.productionAdapterId;
  return inferApiService({ ...settings, modelId: resolved.modelId });
}

export function cloudTargetOf(settings: ProviderSettings) {
  const resolved = resolveProviderChoice(settings);
  const apiService = cloudServiceOf(resolved, settings);
  return {
    apiService,
    secretSlotId: slotById(apiService)?.id ?? 'openai',
    modelId: resolved.modelId,
    providerProfileId: resolved.providerProfileId,
    productionAdapterId: resolved.productionAdapterId,
  };
}

export function runIdentityOf(settings: ProviderSettings) {
  const resolved = resolveProviderChoice(settings);
  const mode = providerModeOf(resolved, settings);
  const providerId =
    mode === 'local' ? 'local' : mode === 'hybrid' ? cloudServiceOf(resolved, settings) : resolved.productionAdapterId;
  return { providerProfileId: resolved.providerProfileId, modelId: resolved.modelId, providerId };
}

function withoutLegacy(settings: ProviderSettings): ProviderSettings {
  const next = { ...settings };
  for (const member of LEGACY_MEMBERS) delete next[member];
  return next;
}

function settle(settings: ProviderSettings, profile: string, model: string): ProviderSettings {
  const next = withoutLegacy(settings);
  next.providerProfileId = profile;
  next.modelId = model;
  if (profile === 'local:v1') next.activeLocalModelId = model;
  return next;
}

export function normalizeLoadedSettings(settings: ProviderSettings): ProviderSettings {
  const { profile, drifted } = checkStoredProfile(settings);
  const model = drifted ? resolveModel(profile, withoutModel(settings)) : textOf(settings.modelId) ?? resolveModel(profile, settings);
  return settle(settings, profile, model);
}

export function normalizeSettingsForSave(settings: ProviderSettings): ProviderSettings {
  const profile = textOf(settings.providerProfileId) ?? legacyProfileOf(settings);
  const model = textOf(settings.modelId) ?? resolveModel(profile, settings);
  return settle(settings, profile, model);
}

export function selectProfile(settings: ProviderSettings, profile: string, model?: string): ProviderSettings {
  const base = withoutLegacy(settings);
  const chosen = textOf(model) ?? resolveModel(profile, withoutModel(settings));
  return normalizeLoadedSettings({ ...base, providerProfileId: profile, modelId: chosen });
}

export function profileForService(service: string): string {
  const api = BUILTIN_PROVIDER_PROFILES.find((p) => p.mode === 'api' && p.apiService === service);
  if (api) return api.id;
  const slot = slotById(service);
  if (slot) {
    const bySlot = BUILTIN_PROVIDER_PROFILES.find((p) => p.secretSlot === slot.id);
    return bySlot ? bySlot.id : `${slot.id}:v1`;
  }
  return 'openai:v1';
}

export function defaultModelForService(service: string): string {
  const profile = profileForService(service);
  return findProviderProfile(profile)?.defaultModelId ?? resolveModel(profile, {});
}

export function selectCloudService(settings: ProviderSettings, service: string): ProviderSettings {
  const resolved = resolveProviderChoice(settings);
  if (resolved.providerProfileId === 'hybrid:v1') {
    const belongs = inferApiService({ modelId: resolved.modelId }) === service;
    const model = belongs ? resolved.modelId : defaultModelForService(service);
    return normalizeLoadedSettings({ ...withoutLegacy(settings), modelId: model });
  }
  return selectProfile(settings, profileForService(service));
}

export function selectModel(settings: ProviderSettings, model: string): ProviderSettings {
  return normalizeLoadedSettings({ ...withoutLegacy(settings), modelId: model });
}

const positiveWhole = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : undefined;

export function localContextWindowOf(settings: ProviderSettings): number | undefined {
  const tokens = positiveWhole(settings.localServerContextWindowTokens);
  return tokens !== undefined && tokens > 0 ? tokens : undefined;
}

export function contextWindowOf(settings: ProviderSettings | null | undefined, overrides?: QueueOverrides): number | undefined {
  if (!settings) return undefined;
  const resolved = resolveProviderChoice(settings, overrides ? { queueOverrides: overrides } : {});
  if (resolved.providerProfileId === 'local:v1' || resolved.providerProfileId === 'hybrid:v1') return localContextWindowOf(settings);
  return positiveWhole(resolved.descriptor?.contextWindowTokens);
}

/** The defaults of a new project, also the base of the global provider settings. */
export function defaultProjectSettings(): ProviderSettings {
  return normalizeLoadedSettings({
    style: 'custom',
    customStyle: CUSTOM_STYLE_TEMPLATE,
    providerProfileId: 'hybrid:v1',
    modelId: 'gpt-4o-mini',
    aiProvider: 'hybrid',
    localServerHost: 'localhost',
    localServerPort: 8080,
    models: [],
    activeLocalModelId: null,
    activeApiModel: 'gpt-4o-mini',
    revisionMode: 'manual',
    reviseAgentRetrieve: true,
    batchDesignPolish: 'off',
    batchDesignPolishGoal: '',
    batchStopOnBlock: true,
    batchMemoryMode: 'balanced',
    extractBeforeTranslate: false,
    worldAutomationMode: 'manual',
    worldAutoFillLowRisk: true,
    worldAutoConfirmLowRisk: false,
    worldHighRiskReviewRequired: true,
    captureSummaryBeforeTranslate: true,
    openaiSecretRef: null,
    geminiSecretRef: null,
    openaiSecretConfigured: false,
    geminiSecretConfigured: false,
  });
}

/** Whether any cloud key of the settings is configured (flag set). */
export function anyKeyConfigured(settings: ProviderSettings): boolean {
  return KEY_SLOTS.some((slot) => settings[`${slot.id}SecretConfigured`] === true);
}
