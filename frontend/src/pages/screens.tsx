// Which component shows each screen of the route table. Screens that later
// work builds are listed as pending and say so on the page.

import type { JSX } from 'react';
import type { ScreenId } from '../app/routeTable';
import { HomePage } from './HomePage';
import { ScreenPending } from './ScreenPending';

type Screen = () => JSX.Element;

const BUILT_SCREENS: Partial<Record<ScreenId, Screen>> = {
  home: HomePage,
};

export function screenFor(screen: ScreenId, title: string): Screen {
  const built = BUILT_SCREENS[screen];
  if (built) return built;
  return function PendingScreen() {
    return <ScreenPending title={title} />;
  };
}
