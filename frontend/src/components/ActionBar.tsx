import type { ReactNode } from 'react';

/** A row between a start group and a wrapping end group; nothing when both are empty. */
export function ActionBar({ start, end, sticky, variant = 'panel' }: { start?: ReactNode; end?: ReactNode; sticky?: boolean; variant?: 'panel' | 'inline' }) {
  if (!start && !end) return null;
  const className = ['module-action-bar', variant === 'inline' ? 'module-action-bar--inline' : null, sticky ? 'module-action-bar--sticky' : null].filter(Boolean).join(' ');
  return (
    <div className={className}>
      <div className="module-action-bar__start">{start}</div>
      <div className="module-action-bar__end">{end}</div>
    </div>
  );
}
