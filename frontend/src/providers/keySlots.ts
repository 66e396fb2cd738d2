// The two cloud key slots and the operations on a slot's members of a
// settings object. A slot's key lives in the credential store; settings hold
// only its reference, a configured flag (in memory) and, until it is saved, a
// typed key that is never stored.

import type { ProviderSettings } from './providerSettings';

export type SlotId = 'openai' | 'gemini';

export interface KeySlot {
  id: SlotId;
  runtimeSecretKey: SlotId;
  settingsRefField: 'openaiSecretRef' | 'geminiSecretRef';
  legacyPlaintextField: 'apiKey' | 'geminiApiKey';
  keychainProviderId: SlotId;
  displayName: string;
  apiService: SlotId;
  apiKeyPlaceholder: string;
}

export const KEY_SLOTS: readonly KeySlot[] = [
  {
    id: 'openai',
    runtimeSecretKey: 'openai',
    settingsRefField: 'openaiSecretRef',
    legacyPlaintextField: 'apiKey',
    keychainProviderId: 'openai',
    displayName: 'OpenAI',
    apiService: 'openai',
    apiKeyPlaceholder: 'sk-…',
  },
  {
    id: 'gemini',
    runtimeSecretKey: 'gemini',
    settingsRefField: 'geminiSecretRef',
    legacyPlaintextField: 'geminiApiKey',
    keychainProviderId: 'gemini',
    displayName: 'Gemini',
    apiService: 'gemini',
    apiKeyPlaceholder: 'AIza…',
  },
];

export const DEFAULT_KEY_PLACEHOLDER = 'Paste API key';

export function slotById(id: string | null | undefined): KeySlot | undefined {
  return KEY_SLOTS.find((slot) => slot.id === id);
}

/** The slot of a cloud service; unknown services fail. */
export function slotOfService(service: string): KeySlot {
  const slot = KEY_SLOTS.find((candidate) => candidate.apiService === service);
  if (!slot) throw new Error(`Unknown cloud apiService: ${service}`);
  return slot;
}

/** A stored reference as the store knows it: trimmed, without a leading "keychain:"; blank or not text is none. */
export function normalizeSecretRef(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  let ref = value.trim();
  if (ref.startsWith('keychain:')) ref = ref.slice('keychain:'.length).trim();
  return ref === '' ? undefined : ref;
}

export function secretRefOf(settings: ProviderSettings, slot: KeySlot): string | undefined {
  return normalizeSecretRef(settings[slot.settingsRefField]);
}

export function hasSecretRef(settings: ProviderSettings, slot: KeySlot): boolean {
  return secretRefOf(settings, slot) !== undefined;
}

export function configuredFlagName(slot: KeySlot): 'openaiSecretConfigured' | 'geminiSecretConfigured' {
  return `${slot.id}SecretConfigured` as 'openaiSecretConfigured' | 'geminiSecretConfigured';
}

export function isSlotConfigured(settings: ProviderSettings, slot: KeySlot): boolean {
  return settings[configuredFlagName(slot)] === true;
}

export function pendingKeyOf(settings: ProviderSettings, slot: KeySlot): string {
  const text = settings[slot.legacyPlaintextField];
  return typeof text === 'string' ? text : '';
}

/** Keeps a typed key in memory under the slot; blank typing keeps what was pending. */
export function setPendingKey(settings: ProviderSettings, slot: KeySlot, typed: string): ProviderSettings {
  const trimmed = typed.trim();
  return {
    ...settings,
    apiService: slot.apiService,
    [slot.legacyPlaintextField]: trimmed === '' ? pendingKeyOf(settings, slot) : trimmed,
  };
}

export function attachSecretRef(settings: ProviderSettings, slot: KeySlot, ref: string): ProviderSettings {
  const next: ProviderSettings = { ...settings, [slot.settingsRefField]: ref, [configuredFlagName(slot)]: true };
  delete next[slot.legacyPlaintextField];
  return next;
}

export function detachSecretRef(settings: ProviderSettings, slot: KeySlot): ProviderSettings {
  const next: ProviderSettings = { ...settings, [slot.settingsRefField]: null, [configuredFlagName(slot)]: false };
  delete next[slot.legacyPlaintextField];
  return next;
}

export const keyFieldLabel = (slot: KeySlot) => `${slot.displayName} API key`;
export const modelFieldLabel = (slot: KeySlot) => `${slot.displayName} model`;
