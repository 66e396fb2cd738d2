// The page's routes as data, in the order they are registered. A route
// either shows a screen or redirects before it loads.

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

/** Children of the project route; `redirectTo` is relative to the project and keeps the search parameters. */
export type ProjectChildRoute =
  | { path: string; screen: ScreenId; title: string }
  | { path: string; redirectTo: string };

export const PROJECT_CHILD_ROUTES: readonly ProjectChildRoute[] = [
  { path: '/', screen: 'dashboard', title: 'Dashboard' },
  { path: '/chapters', screen: 'chapters', title: 'Chapters' },
  { path: '/glossary', screen: 'glossary', title: 'Glossary' },
  { path: '/style-bible', screen: 'styleBible', title: 'Style Bible' },
  { path: '/memory', screen: 'memory', title: 'Memory' },
  { path: '/runs', redirectTo: '/' },
  { path: '/settings', screen: 'projectSettings', title: 'Project settings' },
  { path: '/world', screen: 'world', title: 'World Bible' },
  { path: '/decisions', redirectTo: '/memory' },
  { path: '/outline', redirectTo: '/chapters' },
  { path: '/review', screen: 'review', title: 'Review' },
  { path: '/batch', screen: 'batch', title: 'Batch' },
  { path: '/publishing', screen: 'publishing', title: 'Publishing' },
  { path: '/home', screen: 'projectHome', title: 'Project home' },
  { path: '/books', screen: 'books', title: 'Books' },
  { path: '/chat', screen: 'chat', title: 'Literary Assistant' },
];

/** The address a project child redirect lands on. */
export function projectChildTarget(redirectTo: string): string {
  return redirectTo === '/' ? PROJECT_PATH : `${PROJECT_PATH}${redirectTo}`;
}
