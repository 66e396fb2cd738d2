// The global provider settings: the defaults of new projects and the
// fallback keys of every project, kept under the local key
// "tal-mosk-global-provider-settings". Only keychain references are stored:
// typed keys and the configured flags are removed before every write.

import { isJsonObject } from '../shell/jsonObject';
import { KEY_SLOTS, configuredFlagName, secretRefOf } from '../providers/keySlots';
import {
  defaultProjectSettings,
  localContextWindowOf,
  normalizeLoadedSettings,
  normalizeSettingsForSave,
  type ProviderSettings,
} from '../providers/providerSettings';
import { loadAppPreferences } from './appPreferences';
import { readLocal, writeLocal } from './browserStorage';

export const GLOBAL_PROVIDER_SETTINGS_KEY = 'tal-mosk-global-provider-settings';

const NEVER_STORED = ['apiKey', 'geminiApiKey', 'openaiSecretConfigured', 'geminiSecretConfigured'] as const;

export function loadGlobalProviderSettings(): ProviderSettings {
  const text = readLocal(GLOBAL_PROVIDER_SETTINGS_KEY);
  if (text !== null) {
    try {
      const stored: unknown = JSON.parse(text);
      if (isJsonObject(stored)) return normalizeLoadedSettings({ ...defaultProjectSettings(), ...stored });
    } catch {
      // Unreadable settings give the defaults.
    }
  }
  return normalizeLoadedSettings(defaultProjectSettings());
}

/** The stored form: normalised for saving, without typed keys or configured flags. */
export function storedGlobalProviderSettings(settings: ProviderSettings): ProviderSettings {
  const record = normalizeSettingsForSave(settings);
  for (const member of NEVER_STORED) delete record[member];
  return record;
}

export function saveGlobalProviderSettings(settings: ProviderSettings): void {
  writeLocal(GLOBAL_PROVIDER_SETTINGS_KEY, JSON.stringify(storedGlobalProviderSettings(settings)));
}

const COPIED_WHEN_PRESENT = ['compactProductionCompile', 'openaiSecretRef', 'geminiSecretRef', 'providerProfileId', 'modelId'] as const;

/** The settings of a new project: workflow defaults from the preferences, provider choices from the global settings. */
export function newProjectSettingsFromDefaults(
  settings: ProviderSettings,
  global: ProviderSettings = loadGlobalProviderSettings(),
): ProviderSettings {
  const prefs = loadAppPreferences();
  const next: ProviderSettings = {
    ...settings,
    revisionMode: prefs.defaultRevisionMode,
    reviseAgentRetrieve: prefs.defaultReviseAgentRetrieve !== false,
    batchStopOnBlock: prefs.defaultBatchStopOnBlock,
    extractBeforeTranslate: prefs.defaultExtractBeforeTranslate,
    captureSummaryBeforeTranslate: prefs.defaultCaptureSummaryBeforeTranslate,
    localServerHost: global.localServerHost,
    localServerPort: global.localServerPort,
    localServerContextWindowTokens: global.localServerContextWindowTokens,
  };
  for (const member of COPIED_WHEN_PRESENT) {
    const value = global[member];
    if (value !== undefined && value !== null && value !== '') (next as Record<string, unknown>)[member] = value;
  }
  if (Array.isArray(global.models) && global.models.length > 0) next.models = global.models;
  return normalizeLoadedSettings(next);
}

/** The settings a project calls providers with: its own references, else the global ones. */
export function withGlobalProviderKeys(
  settings: ProviderSettings,
  global: ProviderSettings = loadGlobalProviderSettings(),
): ProviderSettings {
  const next: ProviderSettings = { ...settings };
  for (const slot of KEY_SLOTS) {
    const flag = configuredFlagName(slot);
    const own = secretRefOf(settings, slot);
    const fallback = secretRefOf(global, slot);
    if (own) {
      next[slot.settingsRefField] = own;
      next[flag] = settings[flag] === true;
    } else if (fallback) {
      next[slot.settingsRefField] = fallback;
      next[flag] = global[flag] === true;
    } else {
      next[slot.settingsRefField] = null;
      next[flag] = false;
    }
  }
  next.localServerContextWindowTokens = localContextWindowOf(settings) ?? global.localServerContextWindowTokens ?? null;
  return normalizeLoadedSettings(next);
}

export function usesGlobalProviderKeys(project: ProviderSettings, global: ProviderSettings): boolean {
  return KEY_SLOTS.some((slot) => !secretRefOf(project, slot) && Boolean(secretRefOf(global, slot)));
}

export interface SecretConfiguredApi {
  providerSecretConfigured(args: { secretRef: string }): Promise<unknown>;
}

/** Asks the credential store about each reference; a missing reference or a failed call reads as not configured. */
export async function refreshSecretConfiguredFlags(settings: ProviderSettings, api: SecretConfiguredApi): Promise<ProviderSettings> {
  const next: ProviderSettings = { ...settings };
  for (const slot of KEY_SLOTS) {
    const ref = secretRefOf(settings, slot);
    let configured = false;
    if (ref) {
      try {
        const reply = await api.providerSecretConfigured({ secretRef: ref });
        configured = isJsonObject(reply) && reply['configured'] === true;
      } catch {
        configured = false;
      }
    }
    next[configuredFlagName(slot)] = configured;
  }
  return next;
}
