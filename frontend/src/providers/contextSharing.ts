// What leaves the computer, as the provider pages disclose it for the
// current mode, the configured cloud keys and the local server's reachability.

import { KEY_SLOTS, isSlotConfigured, secretRefOf } from './keySlots';
import { settingsModeOf, type ProviderSettings } from './providerSettings';
import type { ProviderMode } from './catalog';

export const DISCLOSURES = {
  always: [
    'Translate, revise, batch jobs, and the Literary Assistant may send chapter text, style notes, world notes, glossary entries, and memory summaries to the provider you choose.',
    'API keys are stored in the OS keychain on this computer — not in project folders or app preference files.',
    'Studio connects to your provider from this desktop app. Keys are not written to project files or included in backups.',
  ],
  cloud: 'Cloud providers (OpenAI, Gemini, or hybrid when a cloud key is saved) receive book content over the internet. Use local-only if everything must stay on this machine.',
  local: 'Local server mode sends prompts to the configured host on your network. Studio does not add extra encryption to that connection.',
  noCloudKey: 'No cloud API key is saved yet — cloud sharing applies once you add a cloud key.',
} as const;

export interface SharingContext {
  mode: ProviderMode;
  openaiKey: boolean;
  geminiKey: boolean;
  /** Undefined while the server was not checked. */
  localReachable?: boolean;
}

export function sharingContextOf(settings: ProviderSettings, localReachable?: boolean, mode?: ProviderMode): SharingContext {
  const [openai, gemini] = KEY_SLOTS;
  const keyed = (slot: NonNullable<typeof openai>) => isSlotConfigured(settings, slot) || Boolean(secretRefOf(settings, slot));
  const context: SharingContext = { mode: mode ?? settingsModeOf(settings), openaiKey: keyed(openai!), geminiKey: keyed(gemini!) };
  if (localReachable !== undefined) context.localReachable = localReachable;
  return context;
}

export function contextSharingDisclosures(context: SharingContext): string[] {
  const cloudKey = context.openaiKey || context.geminiKey;
  const cloud = context.mode === 'api' || (context.mode === 'hybrid' && cloudKey);
  const local = context.mode === 'local' || (context.mode === 'hybrid' && context.localReachable !== false);
  const lines: string[] = [...DISCLOSURES.always];
  if (cloud) lines.push(DISCLOSURES.cloud);
  if (local) lines.push(DISCLOSURES.local);
  if (!cloud && context.mode !== 'local') lines.push(DISCLOSURES.noCloudKey);
  return lines;
}
