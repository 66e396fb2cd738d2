// The page's three catalog loaders over the command client, and the hooks
// screens read them with: the list (the kept result, or empty), `loading`
// until a result exists, and the last error. A failure empties the list and
// sets the error; it never throws into a screen.

import { useEffect, useState } from 'react';
import { studioApi } from '../shell/studioApi';
import { BUILTIN_PROVIDER_PROFILES, type ProviderProfile } from '../providers/catalog';
import { createCatalogLoader, type CatalogLoader } from './catalogLoader';
import { BUILTIN_LOCALE_PAIRS, type LocalePairEntry } from './localePairs';
import { BUILTIN_PUBLISH_DESTINATIONS, type PublishDestination } from './publishingDestinations';

export const localePairCatalog = createCatalogLoader<LocalePairEntry>({
  name: 'Locale pair',
  member: 'entries',
  noun: 'entries',
  builtin: BUILTIN_LOCALE_PAIRS,
  fetch: () => studioApi.listLocalePairCatalog(),
});

export const providerProfileCatalog = createCatalogLoader<ProviderProfile>({
  name: 'Provider',
  member: 'profiles',
  noun: 'profiles',
  builtin: BUILTIN_PROVIDER_PROFILES,
  fetch: () => studioApi.listProviderProfiles(),
});

export const publishingDestinationCatalog = createCatalogLoader<PublishDestination>({
  name: 'Publishing',
  member: 'destinations',
  noun: 'destinations',
  builtin: BUILTIN_PUBLISH_DESTINATIONS,
  fetch: () => studioApi.listPublishingDestinations(),
});

export interface CatalogState<T> {
  items: readonly T[];
  loading: boolean;
  error: string | null;
}

export function useCatalog<T>(loader: CatalogLoader<T>): CatalogState<T> {
  const [state, setState] = useState<CatalogState<T>>(() => {
    const kept = loader.current();
    return { items: kept ?? [], loading: kept === undefined, error: null };
  });
  useEffect(() => {
    let live = true;
    loader.load().then(
      (items) => live && setState({ items, loading: false, error: null }),
      () => live && setState({ items: [], loading: false, error: loader.lastError() }),
    );
    return () => {
      live = false;
    };
  }, [loader]);
  return state;
}

export const useLocalePairs = () => useCatalog(localePairCatalog);
export const useProviderProfiles = () => useCatalog(providerProfileCatalog);
export const usePublishingDestinations = () => useCatalog(publishingDestinationCatalog);
