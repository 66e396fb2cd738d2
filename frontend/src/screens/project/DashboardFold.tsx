// A dashboard card that folds: its title and a one-line hint always show,
// its body on demand, so the dashboard's summary fits one screen.

import type { ReactNode } from 'react';

export interface DashboardFoldProps {
  title: string;
  hint: string;
  /** Whether it is open; a change of this value opens or folds it, the writer's own toggles are reported to `onToggle`. */
  open: boolean;
  onToggle?: (open: boolean) => void;
  testId: string;
  children: ReactNode;
}

export function DashboardFold({ title, hint, open, onToggle, testId, children }: DashboardFoldProps) {
  return (
    <details className="module-disclosure card" open={open} onToggle={(event) => onToggle?.(event.currentTarget.open)} data-testid={testId}>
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
