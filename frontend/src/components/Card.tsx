// Shared cards: a card with its padding, variant and density; a titled card
// (heading and optional actions over a stacked body); and the module
// dashboard layout (an optional lead, a main column and an optional sidebar).

import type { ElementType, ReactNode } from 'react';

export interface CardProps {
  as?: ElementType;
  padding?: 'none' | 'sm' | 'md' | 'lg';
  stacked?: boolean;
  variant?: 'default' | 'flat' | 'tint' | 'elevated' | 'interactive';
  compact?: boolean;
  className?: string;
  children: ReactNode;
  [attribute: string]: unknown;
}

export function Card({ as: Element = 'section', padding = 'md', stacked, variant = 'default', compact, className, children, ...rest }: CardProps) {
  const classes = [
    'card',
    padding === 'md' ? null : `card--pad-${padding}`,
    stacked ? 'card--stack' : null,
    variant === 'default' ? null : `card--${variant}`,
    compact ? 'card--compact' : null,
    className,
  ].filter(Boolean).join(' ');
  return <Element className={classes} {...rest}>{children}</Element>;
}

export function TitledCard({ title, actions, children, className }: { title: ReactNode; actions?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <Card stacked className={className}>
      <div className="card-head">
        <h2 className="t-heading">{title}</h2>
        {actions ? <div className="card-head__actions">{actions}</div> : null}
      </div>
      <div className="card-section">{children}</div>
    </Card>
  );
}

export function ModuleDashboardLayout({ lead, main, sidebar }: { lead?: ReactNode; main: ReactNode; sidebar?: ReactNode }) {
  return (
    <div className="module-dash">
      {lead ? <div className="module-dash-lead">{lead}</div> : null}
      <div className={sidebar ? 'module-dash-body' : 'module-dash-body module-dash-body--single'}>
        <div className="module-dash-main">{main}</div>
        {sidebar ? <aside className="module-dash-sidebar">{sidebar}</aside> : null}
      </div>
    </div>
  );
}
