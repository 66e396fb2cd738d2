// Whether a profile of the catalog is set up, how the catalog list labels it,
// and whether settings name a configured provider at all.

import type { ProviderProfile } from './catalog';
import { slotById, isSlotConfigured, KEY_SLOTS } from './keySlots';
import { resolveProviderChoice, type ProviderSettings } from './providerSettings';
import { modelsOf } from './localModels';

export function isProfileReady(profile: ProviderProfile, settings: ProviderSettings): boolean {
  const [openai, gemini] = KEY_SLOTS;
  switch (profile.id) {
    case 'openai:v1':
      return isSlotConfigured(settings, openai!);
    case 'gemini:v1':
      return isSlotConfigured(settings, gemini!);
    case 'local:v1':
      return modelsOf(settings).length > 0 || Boolean(settings.activeLocalModelId);
    case 'hybrid:v1':
      return isSlotConfigured(settings, openai!) || isSlotConfigured(settings, gemini!);
    default: {
      const slot = slotById(profile.secretSlot);
      return slot ? isSlotConfigured(settings, slot) : true;
    }
  }
}

export const PROFILE_GRID_SUMMARIES: Readonly<Record<string, string>> = {
  'openai:v1': 'Cloud GPT models. Add your API key in the sidebar, then choose a model.',
  'gemini:v1': 'Google Gemini models. Add your API key in the sidebar, then choose a model.',
  'local:v1': 'Run models on this computer through llama.cpp or a compatible local server.',
  'hybrid:v1': 'Use local models first and fall back to cloud when the local server is unavailable.',
};

/** Whether the settings name a usable provider: never for the fake one. */
export function providerConfigured(settings: ProviderSettings): boolean {
  if (settings.useFakeProvider === true) return false;
  if (KEY_SLOTS.some((slot) => isSlotConfigured(settings, slot))) return true;
  const adapter = resolveProviderChoice(settings).productionAdapterId;
  if (['local', 'hybrid', 'openai', 'gemini'].includes(adapter)) return true;
  return modelsOf(settings).length > 0 || Boolean(settings.activeLocalModelId);
}
