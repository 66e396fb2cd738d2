// The local model list of provider settings: entries imported from a
// connected server, added by hand, and removed; and which one is current.

import { resolveProviderChoice, selectModel, type LocalModelEntry, type ProviderSettings } from './providerSettings';

export const FALLBACK_LOCAL_MODEL = 'llama';

export function serverModelEntries(models: readonly unknown[], now: string): LocalModelEntry[] {
  const entries: LocalModelEntry[] = [];
  for (const model of models) {
    const id = typeof model === 'object' && model !== null ? (model as Record<string, unknown>)['id'] : undefined;
    if (typeof id === 'string' && id.trim() !== '') entries.push({ id, name: id, path: '', size: 'Server', params: 'Remote', addedAt: now });
  }
  return entries;
}

/** The list with the entries whose id is new appended. */
export function appendNewModels(current: readonly LocalModelEntry[], incoming: readonly LocalModelEntry[]): LocalModelEntry[] {
  const known = new Set(current.map((entry) => entry.id));
  return [...current, ...incoming.filter((entry) => !known.has(entry.id))];
}

/** A hand-added model: named by the last path segment; the path kept only for a .gguf file that differs from the name. */
export function manualModelEntry(nameOrPath: string, note: string, now: string): LocalModelEntry {
  const text = nameOrPath.trim();
  const name = text.split(/[/\\]/).pop() ?? text;
  const path = /\.gguf$/i.test(text) && text !== name ? text : '';
  return { id: name, name, path, size: 'Manual', params: note.trim() || 'Remote', addedAt: now };
}

export function withModelEntry(list: readonly LocalModelEntry[], entry: LocalModelEntry): LocalModelEntry[] {
  return [...list.filter((item) => item.id !== entry.id), entry];
}

/** The current local model: the resolved model under the local profile, else activeLocalModelId. */
export function currentLocalModel(settings: ProviderSettings): string | undefined {
  const resolved = resolveProviderChoice(settings);
  if (resolved.providerProfileId === 'local:v1') return resolved.modelId;
  return typeof settings.activeLocalModelId === 'string' ? settings.activeLocalModelId : undefined;
}

export function chooseLocalModel(settings: ProviderSettings, id: string): ProviderSettings {
  if (resolveProviderChoice(settings).providerProfileId === 'local:v1') return selectModel(settings, id);
  return { ...settings, activeLocalModelId: id };
}

export function modelsOf(settings: ProviderSettings): LocalModelEntry[] {
  return Array.isArray(settings.models) ? settings.models : [];
}

export function removeLocalModel(settings: ProviderSettings, id: string): ProviderSettings {
  const remaining = modelsOf(settings).filter((entry) => entry.id !== id);
  const next = { ...settings, models: remaining };
  if (currentLocalModel(settings) !== id) return next;
  return chooseLocalModel(next, remaining[0]?.id ?? FALLBACK_LOCAL_MODEL);
}
