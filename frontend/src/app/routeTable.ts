// The page's routes as data, in the order they are registered. A route
// either shows a screen or redirects before it loads. Each project child
// names the validation of its own search parameters.

import { validateProjectSearch, type ProjectSearchParams } from './projectSearch';

export type ScreenId =
  | 'home' | 'providerSettings' | 'appSettings'
  | 'dashboard' | 'chapters' | 'glossary' | 'styleBible' | 'memory' | 'projectSettings' | 'world'
  | 'review' | 'batch' | 'publishing' | 'projectHome' | 'books' | 'chat';

export type TopLevelRoute =
  | { path: string; screen: ScreenId; title: string }
  | { path: string; redirectTo: string };

export const TOP_LEVEL_ROUTES: readonly TopLevelRoute[] = [
  { path: '/', redirectTo: '/home' },
  { path: '/home', screen: 'home', title: 'Tal Mosk Studio' },
  { path: '/projects', redirectTo: '/home' },
  { path: '/settings/providers', screen: 'providerSettings', title: 'Provider settings' },
  { path: '/settings/app', screen: 'appSettings', title: 'App settings' },
  { path: '/dev/design-system', redirectTo: '/home' },
];

export const PROJECT_PATH = '/projects/$projectId';
export const SHORT_PROJECT_PATH = '/p/$projectId';

/** Reads a route's raw search parameters; throws for a value outside its set. */
export type SearchValidator = (raw: Record<string, unknown>) => ProjectSearchParams;

/** Children of the project route; `redirectTo` is relative to the project and keeps the search parameters. */
export type ProjectChildRoute =
  | { path: string; screen: ScreenId; title: string; validateSearch: SearchValidator }
  | { path: string; redirectTo: string; validateSearch: SearchValidator };

export const PROJECT_CHILD_ROUTES: readonly ProjectChildRoute[] = [
  { path: '/', screen: 'dashboard', title: 'Dashboard', validateSearch: validateProjectSearch },
  { path: '/chapters', screen: 'chapters', title: 'Chapters', validateSearch: validateProjectSearch },
  { path: '/glossary', screen: 'glossary', title: 'Glossary', validateSearch: validateProjectSearch },
  { path: '/style-bible', screen: 'styleBible', title: 'Style Bible', validateSearch: validateProjectSearch },
  { path: '/memory', screen: 'memory', title: 'Memory', validateSearch: validateProjectSearch },
  { path: '/runs', redirectTo: '/', validateSearch: validateProjectSearch },
  { path: '/settings', screen: 'projectSettings', title: 'Project settings', validateSearch: validateProjectSearch },
  { path: '/world', screen: 'world', title: 'World Bible', validateSearch: validateProjectSearch },
  { path: '/decisions', redirectTo: '/memory', validateSearch: validateProjectSearch },
  { path: '/outline', redirectTo: '/chapters', validateSearch: validateProjectSearch },
  { path: '/review', screen: 'review', title: 'Review', validateSearch: validateProjectSearch },
  { path: '/batch', screen: 'batch', title: 'Batch', validateSearch: validateProjectSearch },
  { path: '/publishing', screen: 'publishing', title: 'Publishing', validateSearch: validateProjectSearch },
  { path: '/home', screen: 'projectHome', title: 'Project home', validateSearch: validateProjectSearch },
  { path: '/books', screen: 'books', title: 'Books', validateSearch: validateProjectSearch },
  { path: '/chat', screen: 'chat', title: 'Literary Assistant', validateSearch: validateProjectSearch },
  // Any other child address shows the dashboard (the page reads the section from the path), not the router's not-found text.
  { path: '$', screen: 'dashboard', title: 'Dashboard', validateSearch: validateProjectSearch },
];

/** The address a project child redirect lands on. */
export function projectChildTarget(redirectTo: string): string {
  return redirectTo === '/' ? PROJECT_PATH : `${PROJECT_PATH}${redirectTo}`;
}
