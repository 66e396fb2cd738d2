// The first page: the studio's status, reached through real commands, and
// the events the back end sends while it is open.

import type { QueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { PageFrame } from '../../components/PageFrame';
import { backendWorkerStatusQuery } from '../../queries/backendWorker';
import { projectLibraryQuery } from '../../queries/projectLibrary';
import { BACKEND_EVENTS } from '../../shell/backendEvents';
import { EventLogCard } from './EventLogCard';
import { ProjectLibraryCard } from './ProjectLibraryCard';
import { WorkerStatusCard } from './WorkerStatusCard';
import { loadAppPreferences } from '../../pageState/appPreferences';
import { FullModeSuggestion } from '../../workbench/FullModeSuggestion';
import { WorkbenchModePrompt } from '../../workbench/WorkbenchModePrompt';
import { shouldSuggestFullMode } from '../../workbench/modes';

const HOME_EVENTS: readonly string[] = Object.values(BACKEND_EVENTS);

export function HomeScreen() {
  // Read once per visit: the prompt and the suggestion follow the preferences as the page found them.
  const [prefs] = useState(loadAppPreferences);
  const [showPrompt, setShowPrompt] = useState(!prefs.workbenchModePromptDismissed);
  const [showSuggestion, setShowSuggestion] = useState(() => shouldSuggestFullMode(prefs));
  return (
    <PageFrame title="Tal Mosk Studio">
      <header>
        <h1 className="t-title">Tal Mosk Studio</h1>
        <p className="app-home-lead">Translate and write novels with AI models.</p>
      </header>
      {showPrompt ? <WorkbenchModePrompt onDone={() => setShowPrompt(false)} /> : null}
      {showSuggestion ? <FullModeSuggestion storedMode={prefs.workbenchMode} onDone={() => setShowSuggestion(false)} /> : null}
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
