// The keychain operations of the provider panels. A typed key goes once to
// the credential store and only the returned reference is kept; the key is
// never logged, stored or shown. `withTimeout` bounds the slow calls.

import { errorMessageOf } from '../shell/envelope';
import { isJsonObject } from '../shell/jsonObject';
import { KEY_SLOTS, attachSecretRef, configuredFlagName, detachSecretRef, normalizeSecretRef, secretRefOf, slotOfService } from './keySlots';
import type { ProviderSettings } from './providerSettings';

export function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export interface KeychainApi {
  saveProviderSecret(args: { providerId: string; secret: string }): Promise<unknown>;
  providerSecretConfigured(args: { secretRef: string }): Promise<unknown>;
  deleteProviderSecret(args: { secretRef: string }): Promise<unknown>;
  clearAllProviderSecrets(args: { extraSecretRefs: string[] }): Promise<unknown>;
}

export const KEYCHAIN_MESSAGES = {
  noReference: 'No keychain reference saved. Paste your API key and click Save to Keychain.',
  unreadable: 'Keychain credential is missing or unreadable. Paste your API key and click Save to Keychain again.',
  unverifiable: 'Could not verify the OS keychain. Try Save to Keychain again.',
  noRefReturned: 'Keychain save did not return a secret reference.',
} as const;

export const unreadableWithDetail = (detail: string) =>
  `Credential could not be read (${detail}). Click Remove Keychain, paste your key, then Save to Keychain again.`;

/** Stores the typed key and attaches the returned reference. Fails with the store's text. */
export async function saveKeyToKeychain(api: KeychainApi, settings: ProviderSettings, service: string, typedKey: string): Promise<ProviderSettings> {
  const slot = slotOfService(service);
  const reply = await api.saveProviderSecret({ providerId: slot.keychainProviderId, secret: typedKey.trim() });
  const record = isJsonObject(reply) ? reply : {};
  const ref = normalizeSecretRef(record['secretRef'] ?? record['secret_ref']);
  if (!ref) throw new Error(KEYCHAIN_MESSAGES.noRefReturned);
  return attachSecretRef(settings, slot, ref);
}

export interface KeychainCheck {
  settings: ProviderSettings;
  ready: boolean;
  message?: string;
}

export async function verifyKeychainKey(api: KeychainApi, settings: ProviderSettings, service: string): Promise<KeychainCheck> {
  const slot = slotOfService(service);
  const ref = secretRefOf(settings, slot);
  if (!ref) return { settings: detachSecretRef(settings, slot), ready: false, message: KEYCHAIN_MESSAGES.noReference };
  let reply: unknown;
  try {
    reply = await api.providerSecretConfigured({ secretRef: ref });
  } catch {
    return { settings, ready: false, message: KEYCHAIN_MESSAGES.unverifiable };
  }
  const record = isJsonObject(reply) ? reply : {};
  if (record['configured'] !== true) {
    const detail = typeof record['detail'] === 'string' && record['detail'].trim() !== '' ? record['detail'] : undefined;
    return { settings: detachSecretRef(settings, slot), ready: false, message: detail ? unreadableWithDetail(detail) : KEYCHAIN_MESSAGES.unreadable };
  }
  return { settings: { ...settings, [configuredFlagName(slot)]: true }, ready: true };
}

export interface RemoveOutcome {
  message: string;
  tone: 'success' | 'info' | 'error';
}

/** Deletes the slot's credential after the caller detached it locally. */
export async function deleteKeychainKey(api: KeychainApi, ref: string): Promise<RemoveOutcome> {
  try {
    await api.deleteProviderSecret({ secretRef: ref });
    return { message: 'Removed keychain credential for this provider.', tone: 'success' };
  } catch (error) {
    const text = errorMessageOf(error);
    if (/not found|no such/i.test(text)) return { message: 'Keychain credential was already absent. Local state cleared.', tone: 'info' };
    return { message: `Removed from local settings. Keychain delete warning: ${text}`, tone: 'error' };
  }
}

/** Detaches every slot of the given settings and clears their credentials; returns the detached settings. */
export async function removeAllProviderKeys(
  api: KeychainApi,
  settings: ProviderSettings,
  save: (settings: ProviderSettings) => void,
): Promise<ProviderSettings> {
  const refs: string[] = [];
  let next = settings;
  for (const slot of KEY_SLOTS) {
    const ref = secretRefOf(next, slot);
    if (ref) refs.push(ref);
    next = detachSecretRef(next, slot);
  }
  save(next);
  await api.clearAllProviderSecrets({ extraSecretRefs: refs });
  return next;
}
