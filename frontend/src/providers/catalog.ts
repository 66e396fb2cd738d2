// The provider profile catalog the page falls back on, and the profile
// registry screens look profiles up in. The rows come from the data file the
// back end serves `list_provider_profiles` from, so they are written once.

import profileRows from '../../../src/provider/client/data/provider_profiles.json';

export type ProviderMode = 'api' | 'local' | 'hybrid';

export interface ProviderProfile {
  id: string;
  label: string;
  description: string;
  mode: ProviderMode;
  productionAdapterId: string;
  probeAdapterId: string;
  apiService?: string;
  secretSlot?: string;
  setupHint: string;
  defaultModelId?: string;
  contextWindowTokens: number;
  supportsNativeToolCalling: boolean;
  requiresLocalServer?: boolean;
}

export const BUILTIN_PROVIDER_PROFILES: readonly ProviderProfile[] = profileRows as ProviderProfile[];

export const FAKE_PROFILE_ID = 'fake:v1';
export const FAKE_MODEL_ID = 'fake-model';
export const FALLBACK_MODEL_ID = 'gpt-4o-mini';

const registry = new Map<string, ProviderProfile>();

/** Adds a profile to the registry; both adapter ids are required. */
export function registerProviderProfile(profile: Partial<ProviderProfile> & { id: string }): void {
  if (!profile.productionAdapterId) throw new Error(`Provider profile ${profile.id} missing productionAdapterId`);
  if (!profile.probeAdapterId) throw new Error(`Provider profile ${profile.id} missing probeAdapterId`);
  registry.set(profile.id, profile as ProviderProfile);
}

function seedRegistry(): void {
  if (registry.size > 0) return;
  for (const profile of BUILTIN_PROVIDER_PROFILES) registerProviderProfile(profile);
}

/** The registered profile, else the built-in row, else nothing. */
export function findProviderProfile(id: string | null | undefined): ProviderProfile | undefined {
  if (!id) return undefined;
  seedRegistry();
  return registry.get(id) ?? BUILTIN_PROVIDER_PROFILES.find((profile) => profile.id === id);
}

/** A profile's default model: its own, else that of "openai:v1", else "gpt-4o-mini". */
export function profileDefaultModel(id: string): string {
  return findProviderProfile(id)?.defaultModelId ?? findProviderProfile('openai:v1')?.defaultModelId ?? FALLBACK_MODEL_ID;
}
