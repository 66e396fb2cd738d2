// The router built from the route table: code-based routes, redirects in
// beforeLoad (so a redirected route never renders) and validated search
// parameters on every project route.

import { createRootRoute, createRoute, createRouter, redirect, type AnyRoute } from '@tanstack/react-router';
import { screenFor } from '../pages/screens';
import { ProjectFrame } from '../pages/ProjectFrame';
import { RouteErrorView } from '../pages/RouteErrorView';
import { validateProjectSearch } from './projectSearch';
import { RootLayout } from './RootLayout';
import {
  PROJECT_CHILD_ROUTES,
  PROJECT_PATH,
  SHORT_PROJECT_PATH,
  TOP_LEVEL_ROUTES,
  projectChildTarget,
} from './routeTable';

function buildRouteTree() {
  const rootRoute = createRootRoute({ component: RootLayout, errorComponent: RouteErrorView });

  const topLevel: AnyRoute[] = TOP_LEVEL_ROUTES.map((entry) =>
    'redirectTo' in entry
      ? createRoute({
          getParentRoute: () => rootRoute,
          path: entry.path,
          beforeLoad: () => {
            throw redirect({ to: entry.redirectTo });
          },
        })
      : createRoute({ getParentRoute: () => rootRoute, path: entry.path, component: screenFor(entry.screen, entry.title) }),
  );

  const projectRoute = createRoute({ getParentRoute: () => rootRoute, path: PROJECT_PATH, component: ProjectFrame });
  const projectChildren: AnyRoute[] = PROJECT_CHILD_ROUTES.map((entry) =>
    'redirectTo' in entry
      ? createRoute({
          getParentRoute: () => projectRoute,
          path: entry.path,
          validateSearch: validateProjectSearch,
          beforeLoad: ({ params, search }) => {
            throw redirect({ to: projectChildTarget(entry.redirectTo), params, search });
          },
        })
      : createRoute({
          getParentRoute: () => projectRoute,
          path: entry.path,
          validateSearch: validateProjectSearch,
          component: screenFor(entry.screen, entry.title),
        }),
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

export function createAppRouter(options: { history?: Parameters<typeof createRouter>[0]['history'] } = {}) {
  return createRouter({ routeTree: buildRouteTree(), defaultPreload: false, ...options });
}
