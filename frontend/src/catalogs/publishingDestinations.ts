// The publishing destinations: the built-in list (the data file the back end
// serves `list_publishing_destinations` from) and the choice of the
// destination a project publishes to.

import destinationRows from '../../../src/publication/data/publish_destinations.json';

export interface PublishDestination {
  id: string;
  label: string;
  description: string;
  capabilities: string[];
}

export const BUILTIN_PUBLISH_DESTINATIONS: readonly PublishDestination[] = destinationRows as PublishDestination[];

export const ADMIN_DESTINATION_ID = 'tal-mosk-admin';

/** The default destination when it is enabled, else the first enabled one, else none. */
export function pickPublishingDestination(
  destinations: readonly PublishDestination[],
  enabledDestinationIds: readonly string[],
  defaultDestinationId: string,
): { destinationId: string; label: string; capabilities: string[] } | undefined {
  const enabled = destinations.filter((d) => enabledDestinationIds.includes(d.id));
  const chosen = enabled.find((d) => d.id === defaultDestinationId) ?? enabled[0];
  return chosen ? { destinationId: chosen.id, label: chosen.label, capabilities: [...chosen.capabilities] } : undefined;
}
