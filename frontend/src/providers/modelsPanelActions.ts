// What the models panel's buttons do, as plain async functions over the
// command client: connect to the local server, load the cloud model list,
// save and remove a key. Each answers the new settings and the message the
// panel shows; none of them throws.

import { errorMessageOf, errorTextOr } from '../shell/envelope';
import { isJsonObject } from '../shell/jsonObject';
import { deleteKeychainKey, saveKeyToKeychain, verifyKeychainKey, withTimeout, type KeychainApi } from './keychain';
import { detachSecretRef, isSlotConfigured, pendingKeyOf, secretRefOf, setPendingKey, slotOfService } from './keySlots';
import { FALLBACK_LOCAL_MODEL, appendNewModels, chooseLocalModel, currentLocalModel, modelsOf, serverModelEntries } from './localModels';
import { resolveProviderChoice, selectModel, type ProviderSettings } from './providerSettings';

export type MessageTone = 'info' | 'success' | 'error';
export interface PanelMessage {
  text: string;
  tone: MessageTone;
}

export const MODEL_LIST_TIMEOUT_MS = 45000;
export const MODEL_LIST_TIMEOUT_MESSAGE =
  'Model list timed out. Check your network and API key. If translation or another AI task is still running, wait for it to finish (the app runs one backend AI job at a time) or restart the app.';

export interface PanelApi extends KeychainApi {
  aiCheckServer(args: { host: unknown; port: unknown }): Promise<unknown>;
  aiGetAvailableModels(args: { settings: unknown }): Promise<unknown>;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const grouped = (n: number) => n.toLocaleString();

export interface ConnectOutcome {
  settings: ProviderSettings;
  status: 'running' | 'error';
  message: PanelMessage;
}

export async function connectLocalServer(api: PanelApi, settings: ProviderSettings, now: string): Promise<ConnectOutcome> {
  const failed = (text: string): ConnectOutcome => ({
    settings: { ...settings, localServerContextWindowTokens: null },
    status: 'error',
    message: { text: text || 'Connection failed.', tone: 'error' },
  });
  let reply: unknown;
  try {
    reply = await api.aiCheckServer({ host: settings.localServerHost || 'localhost', port: settings.localServerPort ?? 8080 });
  } catch (error) {
    return failed(errorMessageOf(error).trim());
  }
  const record = isJsonObject(reply) ? reply : {};
  if (record['success'] !== true) return failed(typeof record['error'] === 'string' ? record['error'].trim() : '');
  const listed = serverModelEntries(Array.isArray(record['models']) ? record['models'] : [], now);
  const tokens = record['contextWindowTokens'];
  const window = typeof tokens === 'number' && tokens > 0 ? tokens : undefined;
  const windowText = window ? ` Context window: ${grouped(window)} tokens.` : '';
  if (listed.length === 0) {
    return {
      settings: { ...settings, localServerContextWindowTokens: window ?? null },
      status: 'running',
      message: { text: `Connected to llama.cpp-compatible server, but no models were listed.${windowText}`, tone: 'info' },
    };
  }
  const models = appendNewModels(modelsOf(settings), listed);
  const current = currentLocalModel(settings);
  const chosen = current && models.some((m) => m.id === current) ? current : models[0]?.id ?? FALLBACK_LOCAL_MODEL;
  const next = chooseLocalModel({ ...settings, models, localServerContextWindowTokens: window ?? null }, chosen);
  return {
    settings: next,
    status: 'running',
    message: { text: `Connected to llama.cpp-compatible server. Found ${plural(listed.length, 'model')}.${windowText}`, tone: 'success' },
  };
}

export interface LoadModelsOutcome {
  settings: ProviderSettings;
  models: string[];
  message: PanelMessage;
}

const KEY_PROBLEM = /not configured|could not be read|keychain/i;

export async function loadCloudModels(
  api: PanelApi,
  settings: ProviderSettings,
  service: string,
  timeoutMs: number = MODEL_LIST_TIMEOUT_MS,
): Promise<LoadModelsOutcome> {
  const slot = slotOfService(service);
  const typed = pendingKeyOf(settings, slot).trim();
  let current = settings;
  if (!typed) {
    const check = await verifyKeychainKey(api, settings, service);
    current = check.settings;
    if (!check.ready) return { settings: current, models: [], message: { text: check.message ?? 'API key is not ready.', tone: 'error' } };
  }
  const request = typed ? setPendingKey(current, slot, typed) : { ...current, apiService: slot.apiService };
  let reply: unknown;
  try {
    reply = await withTimeout(api.aiGetAvailableModels({ settings: request }), timeoutMs, MODEL_LIST_TIMEOUT_MESSAGE);
  } catch (error) {
    const text = errorTextOr(error, 'Could not load API models.');
    return { settings: await recheckAfterKeyProblem(api, current, service, text), models: [], message: { text, tone: 'error' } };
  }
  const record = isJsonObject(reply) ? reply : {};
  if (record['success'] === false || record['ok'] === false || !Array.isArray(record['models'])) {
    const text = typeof record['error'] === 'string' && record['error'].trim() ? record['error'].trim() : 'Could not load API models.';
    return { settings: await recheckAfterKeyProblem(api, current, service, text), models: [], message: { text, tone: 'error' } };
  }
  const ids = (record['models'] as unknown[])
    .map((m) => (isJsonObject(m) && typeof m['id'] === 'string' ? m['id'].trim() : ''))
    .filter((id) => id !== '')
    .sort((a, b) => a.localeCompare(b));
  const model = resolveProviderChoice(current).modelId;
  const next = ids.length > 0 && !ids.includes(model) ? selectModel(current, ids[0]!) : current;
  return {
    settings: next,
    models: ids,
    message: ids.length > 0 ? { text: `Loaded ${plural(ids.length, 'model')}.`, tone: 'success' } : { text: 'No compatible models found.', tone: 'info' },
  };
}

/** After an error that points at the key, check the keychain again (assuming it was configured). */
async function recheckAfterKeyProblem(api: PanelApi, settings: ProviderSettings, service: string, text: string): Promise<ProviderSettings> {
  const slot = slotOfService(service);
  if (!KEY_PROBLEM.test(text) || !secretRefOf(settings, slot)) return settings;
  const check = await verifyKeychainKey(api, { ...settings, [`${slot.id}SecretConfigured`]: true }, service);
  return check.settings;
}

export async function saveTypedKey(api: PanelApi, settings: ProviderSettings, service: string, variant: 'tool' | 'settings'): Promise<{ settings: ProviderSettings; message: PanelMessage }> {
  const slot = slotOfService(service);
  const typed = pendingKeyOf(settings, slot).trim();
  if (!typed) return { settings, message: { text: 'Enter an API key before saving to the keychain.', tone: 'error' } };
  try {
    const next = await saveKeyToKeychain(api, settings, service, typed);
    const text =
      variant === 'settings'
        ? 'API key saved on this computer. It is not written to project files.'
        : 'API key saved to OS keychain. It will not be written to settings.json.';
    return { settings: next, message: { text, tone: 'success' } };
  } catch (error) {
    return { settings, message: { text: errorTextOr(error, 'Could not save API key to the OS keychain.'), tone: 'error' } };
  }
}

export const removeKeyQuestion = (displayName: string) =>
  `Remove the ${displayName} API key keychain credential? You will need to paste the key again before this provider can run.`;

/** Detaches the slot at once and deletes its credential; the caller has asked the user. */
export async function removeSlotKey(api: PanelApi, settings: ProviderSettings, service: string): Promise<{ settings: ProviderSettings; message: PanelMessage }> {
  const slot = slotOfService(service);
  const ref = secretRefOf(settings, slot);
  const detached = detachSecretRef(settings, slot);
  if (!ref) return { settings: detached, message: { text: 'Keychain credential was already absent. Local state cleared.', tone: 'info' } };
  const outcome = await deleteKeychainKey(api, ref);
  return { settings: detached, message: { text: outcome.message, tone: outcome.tone } };
}

export const isKeyConfigured = (settings: ProviderSettings, service: string) => isSlotConfigured(settings, slotOfService(service));
