// The first page: the studio's status, reached through real commands, and
// the events the back end sends while it is open.

import type { QueryClient } from '@tanstack/react-query';
import { PageFrame } from '../../components/PageFrame';
import { backendWorkerStatusQuery } from '../../queries/backendWorker';
import { projectLibraryQuery } from '../../queries/projectLibrary';
import { BACKEND_EVENTS } from '../../shell/backendEvents';
import { EventLogCard } from './EventLogCard';
import { ProjectLibraryCard } from './ProjectLibraryCard';
import { WorkerStatusCard } from './WorkerStatusCard';

const HOME_EVENTS: readonly string[] = Object.values(BACKEND_EVENTS);

export function HomeScreen() {
  return (
    <PageFrame title="Tal Mosk Studio">
      <header>
        <h1 className="t-title">Tal Mosk Studio</h1>
        <p className="app-home-lead">Translate and write novels with AI models.</p>
      </header>
      <div className="app-home-grid">
        <WorkerStatusCard />
        <ProjectLibraryCard />
      </div>
      <EventLogCard events={HOME_EVENTS} />
    </PageFrame>
  );
}

/** Starts the home screen's queries as its route loads; the cards show their progress and errors. */
export function loadHomeScreen({ queryClient }: { queryClient: QueryClient }): void {
  void queryClient.prefetchQuery(backendWorkerStatusQuery());
  void queryClient.prefetchQuery(projectLibraryQuery());
}
