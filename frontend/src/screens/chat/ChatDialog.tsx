// The frame of the chat's own dialogs (the promote review and the production
// compare): an overlay that closes the dialog when it is idle, and a titled,
// modal content box that Escape closes when idle.

import type { ReactNode } from 'react';

export function ChatDialog({
  title,
  titleId,
  className,
  testId,
  idle,
  onClose,
  children,
}: {
  title: string;
  titleId: string;
  className: string;
  testId: string;
  idle: boolean;
  onClose(): void;
  children: ReactNode;
}) {
  return (
    <>
      <div className="app-dialog-overlay" onClick={idle ? onClose : undefined} />
      <div
        className={`app-dialog-content ${className}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-testid={testId}
        onKeyDown={(event) => {
          if (event.key === 'Escape' && idle) onClose();
        }}
      >
        <h2 id={titleId} className="app-dialog-title">{title}</h2>
        {children}
      </div>
    </>
  );
}
