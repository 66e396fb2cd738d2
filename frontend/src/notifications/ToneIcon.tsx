// The leading mark of a notification: a spinner while it shows progress,
// otherwise a small drawing by tone. Decorative: the text carries the meaning.

import { Spinner } from '../components/Spinner';
import type { Tone } from './model';

const PATHS: Readonly<Record<Tone, string>> = {
  info: 'M12 8h.01M11 12h1v5h1',
  success: 'M7 12.5l3.2 3.2L17 9',
  warning: 'M12 8v5M12 16.5h.01',
  error: 'M9 9l6 6M15 9l-6 6',
};

export function ToneIcon({ tone, progress }: { tone: Tone; progress?: boolean }) {
  if (progress) return <Spinner size="sm" />;
  return (
    <svg className="notification-leading" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" focusable="false">
      <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="2" />
      <path d={PATHS[tone]} fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

/** Errors and warnings are announced as alerts, the rest as status. */
export const roleOfTone = (tone: Tone) => (tone === 'error' || tone === 'warning' ? 'alert' : 'status');
