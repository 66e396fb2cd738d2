import type { ReactNode } from 'react';
import type { Tone } from '../notifications/model';

/** A status paragraph in a tone (or the accent of a call to act), with optional actions. Its text renders as text, never markup. */
export function InlineNotice({
  tone = 'info',
  actions,
  testId,
  children,
}: {
  tone?: Tone | 'accent';
  actions?: ReactNode;
  testId?: string;
  children: ReactNode;
}) {
  return (
    <div className={`notice notice--${tone}`} role={tone === 'error' || tone === 'warning' ? 'alert' : 'status'} data-testid={testId}>
      <p>{children}</p>
      {actions ? <div className="notice-actions">{actions}</div> : null}
    </div>
  );
}
