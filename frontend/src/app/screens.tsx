// Which screen shows each screen id of the route table, and what its route
// starts loading. Screens that later work builds are pending and say so.

import type { JSX } from 'react';
import { AppSettingsScreen } from '../screens/appSettings/AppSettingsScreen';
import { AppHomePage } from '../screens/home/AppHomePage';
import { ProviderSettingsScreen } from '../screens/providerSettings/ProviderSettingsScreen';
import { ScreenPending } from '../screens/pending/ScreenPending';
import type { RouterContext } from './routerContext';
import type { ScreenId } from './routeTable';

export interface ScreenDefinition {
  component: () => JSX.Element;
  /** Runs as the route loads, before the screen renders; starts queries without waiting for them. */
  load?: (context: RouterContext) => void;
}

const BUILT_SCREENS: Partial<Record<ScreenId, ScreenDefinition>> = {
  home: { component: AppHomePage },
  providerSettings: { component: () => <ProviderSettingsScreen /> },
  appSettings: { component: () => <AppSettingsScreen /> },
};

export function screenFor(screen: ScreenId, title: string): ScreenDefinition {
  const built = BUILT_SCREENS[screen];
  if (built) return built;
  return {
    component: function PendingScreen() {
      return <ScreenPending title={title} />;
    },
  };
}
