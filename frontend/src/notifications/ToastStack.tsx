// The toast stack: the items of the feed that have not expired, newest
// first in document order (the sheet stacks them upwards from the bottom
// right). A toast with a duration leaves the stack when it runs out, after a
// short exit, but stays in the feed until it is dismissed, cleared or pushed
// past the feed's limit.

import { useEffect, useState } from 'react';
import type { ToastRecord } from './model';
import { ToastView } from './ToastView';

/** How long the exit lasts before an expired toast leaves the stack. */
export const TOAST_EXIT_MS = 250;

export function ToastStack({ toasts, onExpire, onDismiss }: { toasts: readonly ToastRecord[]; onExpire(id: string): void; onDismiss(id: string): void }) {
  const [exiting, setExiting] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    const now = Date.now();
    for (const toast of toasts) {
      if (!toast.durationMs || toast.durationMs <= 0) continue;
      const left = Math.max(0, toast.createdAt + toast.durationMs - now);
      timers.push(setTimeout(() => setExiting((set) => new Set(set).add(toast.id)), left));
      timers.push(setTimeout(() => onExpire(toast.id), left + TOAST_EXIT_MS));
    }
    return () => timers.forEach(clearTimeout);
  }, [toasts, onExpire]);

  if (toasts.length === 0) return null;
  return (
    <div className="notification-toast-stack" aria-label="Notifications">
      {toasts.map((toast) => (
        <ToastView key={toast.id} toast={toast} exiting={exiting.has(toast.id)} onDismiss={onDismiss} />
      ))}
    </div>
  );
}
