import { useId, type ReactElement, type ReactNode } from 'react';
import { cloneElement } from 'react';

/** A labelled field: label (visually hidden when asked), the control, an optional hint that describes it. */
export function FieldFrame({ label, hint, size = 'md', hideLabel, children }: { label: ReactNode; hint?: ReactNode; size?: 'md' | 'sm'; hideLabel?: boolean; children: ReactElement<Record<string, unknown>> }) {
  const id = useId();
  const className = ['field', size === 'sm' ? 'field--sm' : null, hideLabel ? 'field--no-label' : null].filter(Boolean).join(' ');
  const control = cloneElement(children, { id: (children.props['id'] as string | undefined) ?? id, 'aria-describedby': hint ? `${id}-hint` : undefined });
  return (
    <div className={className}>
      <label htmlFor={(children.props['id'] as string | undefined) ?? id} className={hideLabel ? 'field-label visually-hidden' : 'field-label'}>{label}</label>
      {control}
      {hint ? <span className="field-hint" id={`${id}-hint`}>{hint}</span> : null}
    </div>
  );
}
