import type { ReactNode } from 'react';

/** A module page's heading block: optional overline, title, description and actions. */
export function ModulePageHeader({ title, description, eyebrow, actions }: { title: ReactNode; description?: ReactNode; eyebrow?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="module-page-header">
      <div className="module-page-header__copy">
        {eyebrow ? <p className="t-overline">{eyebrow}</p> : null}
        <h1 className="t-title">{title}</h1>
        {description ? <p className="t-body-sm text-secondary" data-testid="module-page-description">{description}</p> : null}
      </div>
      {actions ? <div className="module-page-header__actions">{actions}</div> : null}
    </header>
  );
}
