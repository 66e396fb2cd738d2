import { Outlet } from '@tanstack/react-router';
import { Suspense } from 'react';
import { usePrivacyNoticePrompt } from './usePrivacyNoticePrompt';

/** The root route's view: the privacy prompt, then the matched screen. */
export function RootLayout() {
  usePrivacyNoticePrompt();
  return (
    <Suspense fallback={null}>
      <Outlet />
    </Suspense>
  );
}
