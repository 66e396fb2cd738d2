// Runs before each test file. Test files share their worker's module graph
// (see vite.config.ts), so what one file changes outside its own module is put
// back here before the next file runs: the rendered DOM and the timers after
// each test, the page's own stores after each file.
import { afterAll, afterEach, vi } from 'vitest';
import { resetPrivacyNoticePromptForTests } from './src/app/usePrivacyNoticePrompt';
import { resetStoredBodiesForTests } from './src/chapters/storedBodies';
import { useStoragesForTests } from './src/pageState/browserStorage';
import { resetSessionRegistriesForTests } from './src/pageState/sessionRegistries';
import { resetViewMemoryForTests } from './src/pageState/viewMemory';
import { resetWorkspaceCacheForTests } from './src/pageState/workspaceCache';
import { resetStudioLifetimeForTests } from './src/shell/studioLifetime';

if (typeof document !== 'undefined') {
  const { cleanup, screen, within } = await import('@testing-library/react');
  // Every file gets a fresh document, but the library's `screen` stays bound
  // to the body of the document it was first loaded with.
  Object.assign(screen, within(document.body));
  afterEach(cleanup);
}

afterEach(() => {
  vi.useRealTimers();
});

afterAll(() => {
  useStoragesForTests(null, undefined);
  resetViewMemoryForTests();
  resetSessionRegistriesForTests();
  resetWorkspaceCacheForTests();
  resetStoredBodiesForTests();
  resetStudioLifetimeForTests();
  resetPrivacyNoticePromptForTests();
});
