import type { ReactNode } from 'react';

/** A labelled field: label (visually hidden when asked), the control, an optional hint. */
export function FieldFrame({ label, hint, size = 'md', hideLabel, children }: { label: ReactNode; hint?: ReactNode; size?: 'md' | 'sm'; hideLabel?: boolean; children: ReactNode }) {
  const className = ['field', size === 'sm' ? 'field--sm' : null, hideLabel ? 'field--no-label' : null].filter(Boolean).join(' ');
  return (
    <label className={className}>
      <span className={hideLabel ? 'field-label visually-hidden' : 'field-label'}>{label}</span>
      {children}
      {hint ? <span className="field-hint">{hint}</span> : null}
    </label>
  );
}
