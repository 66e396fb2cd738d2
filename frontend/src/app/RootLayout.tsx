import { Outlet } from '@tanstack/react-router';
import { Suspense } from 'react';
import { useStudioStopped } from '../shell/studioLifetime';
import { StudioStoppedView } from './StudioStoppedView';
import { usePrivacyNoticePrompt } from './usePrivacyNoticePrompt';

/** The root route's view: the privacy prompt, then the matched screen; once the studio is quit, only that it stopped. */
export function RootLayout() {
  usePrivacyNoticePrompt();
  const stopped = useStudioStopped();
  if (stopped) return <StudioStoppedView />;
  return (
    <Suspense fallback={null}>
      <Outlet />
    </Suspense>
  );
}
