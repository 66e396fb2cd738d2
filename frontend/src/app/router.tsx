// The router built from the route table: code-based routes, redirects in
// beforeLoad (so a redirected route never renders), validated search
// parameters on every project route, and loaders that start a screen's
// queries in the page's one query cache. The router's type is registered,
// so links and hooks are checked against it.

import type { QueryClient } from '@tanstack/react-query';
import { createRootRouteWithContext, createRoute, createRouter, redirect, type AnyRoute } from '@tanstack/react-router';
import { ProjectFrame } from '../screens/project/ProjectFrame';
import { validateProjectSearch } from './projectSearch';
import { createQueryClient } from './queryClient';
import { RootLayout } from './RootLayout';
import { RouteErrorView } from './RouteErrorView';
import type { RouterContext } from './routerContext';
import { screenFor } from './screens';
import {
  PROJECT_CHILD_ROUTES,
  PROJECT_PATH,
  SHORT_PROJECT_PATH,
  TOP_LEVEL_ROUTES,
  projectChildTarget,
  type ScreenId,
} from './routeTable';

function screenRoute(parent: () => AnyRoute, path: string, screen: ScreenId, title: string) {
  const { component, load } = screenFor(screen, title);
  return {
    getParentRoute: parent,
    path,
    component,
    ...(load ? { loader: ({ context }: { context: RouterContext }) => load(context) } : {}),
  };
}

function buildRouteTree() {
  const rootRoute = createRootRouteWithContext<RouterContext>()({ component: RootLayout, errorComponent: RouteErrorView });

  const topLevel: AnyRoute[] = TOP_LEVEL_ROUTES.map((entry) =>
    'redirectTo' in entry
      ? createRoute({
          getParentRoute: () => rootRoute,
          path: entry.path,
          beforeLoad: () => {
            throw redirect({ to: entry.redirectTo });
          },
        })
      : createRoute(screenRoute(() => rootRoute, entry.path, entry.screen, entry.title)),
  );

  const projectRoute = createRoute({ getParentRoute: () => rootRoute, path: PROJECT_PATH, component: ProjectFrame });
  const projectChildren: AnyRoute[] = PROJECT_CHILD_ROUTES.map((entry) =>
    'redirectTo' in entry
      ? createRoute({
          getParentRoute: () => projectRoute,
          path: entry.path,
          validateSearch: entry.validateSearch,
          beforeLoad: ({ params, search }) => {
            throw redirect({ to: projectChildTarget(entry.redirectTo), params, search });
          },
        })
      : // The project page renders every pane itself: a child only matches and validates its search.
        createRoute({ getParentRoute: () => projectRoute, path: entry.path, validateSearch: entry.validateSearch, component: () => null }),
  );

  const shortProjectRoute = createRoute({
    getParentRoute: () => rootRoute,
    path: SHORT_PROJECT_PATH,
    validateSearch: validateProjectSearch,
    beforeLoad: ({ params, search }) => {
      throw redirect({ to: projectChildTarget('/chapters'), params, search: { ...search, rail: 'chapters' } });
    },
  });

  return rootRoute.addChildren([...topLevel, projectRoute.addChildren(projectChildren), shortProjectRoute]);
}

export interface AppRouterOptions {
  history?: Parameters<typeof createRouter>[0]['history'];
  /** The cache the page's components read; loaders fill the same one. */
  queryClient?: QueryClient;
}

export function createAppRouter({ queryClient = createQueryClient(), ...options }: AppRouterOptions = {}) {
  return createRouter({ routeTree: buildRouteTree(), context: { queryClient }, defaultPreload: false, ...options });
}

export type AppRouter = ReturnType<typeof createAppRouter>;

declare module '@tanstack/react-router' {
  interface Register {
    router: AppRouter;
  }
}
