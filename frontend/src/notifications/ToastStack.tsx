// The toast stack: the toasts on screen (feed.ts picks them), newest first
// in document order. In the page frame's strip they stand side by side below
// the page; elsewhere the sheet stacks them upwards from the bottom right. A
// toast with a duration leaves the stack when it runs out, after a short
// exit, but stays in the feed until it is dismissed, cleared or pushed past
// the feed's limit.

import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import type { ToastRecord } from './model';
import { ToastView } from './ToastView';
import { useToastDock } from './toastDock';

/** How long the exit lasts before an expired toast leaves the stack. */
export const TOAST_EXIT_MS = 250;

export function ToastStack({ toasts, onExpire, onDismiss }: { toasts: readonly ToastRecord[]; onExpire(id: string): void; onDismiss(id: string): void }) {
  const [exiting, setExiting] = useState<ReadonlySet<string>>(new Set());
  const dock = useToastDock();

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
  const stack = (
    // A named section is a landmark region, so the toasts are not page content outside every landmark.
    <section className={dock ? 'notification-toast-stack notification-toast-stack--docked' : 'notification-toast-stack'} aria-label="Notifications">
      {toasts.map((toast) => (
        <ToastView key={toast.id} toast={toast} exiting={exiting.has(toast.id)} onDismiss={onDismiss} />
      ))}
    </section>
  );
  return dock ? createPortal(stack, dock) : stack;
}
