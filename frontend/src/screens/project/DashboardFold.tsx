// A dashboard card that folds: its title and a one-line hint always show,
// its body on demand, so the dashboard's summary fits one screen.

import type { ReactNode } from 'react';

export function DashboardFold({ title, hint, open, testId, children }: { title: string; hint: string; open: boolean; testId: string; children: ReactNode }) {
  return (
    <details className="module-disclosure card" open={open} data-testid={testId}>
      <summary className="module-disclosure__summary">
        <span className="module-disclosure__head">
          <span className="module-disclosure__title t-heading">{title}</span>
          <span className="module-disclosure__chevron" aria-hidden="true" />
        </span>
        <span className="module-disclosure__hint t-caption">{hint}</span>
      </summary>
      <div className="module-disclosure__body">{children}</div>
    </details>
  );
}
