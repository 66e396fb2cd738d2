// The first page: the studio's status, reached through real commands, and
// the events the back end sends while it is open.

import { BACKEND_EVENTS } from '../shell/backendEvents';
import { EventLogCard } from './EventLogCard';
import { PageFrame } from './PageFrame';
import { ProjectLibraryCard } from './ProjectLibraryCard';
import { WorkerStatusCard } from './WorkerStatusCard';

const HOME_EVENTS: readonly string[] = Object.values(BACKEND_EVENTS);

export function HomePage() {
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
