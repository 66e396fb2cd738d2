// The page-wide notification sink: lets code outside the view tree (query
// callbacks, event handlers) push a toast. The mounted NotificationProvider
// registers itself here; with none mounted, a push is dropped.

import type { ToastInput } from './model';

export type NotificationSink = (input: ToastInput) => string;

let currentSink: NotificationSink | null = null;

/** Registers the sink; returns the function that unregisters it (only if it is still the current one). */
export function registerNotificationSink(sink: NotificationSink): () => void {
  currentSink = sink;
  return () => {
    if (currentSink === sink) currentSink = null;
  };
}

/** Pushes a toast through the registered sink; the toast's id, or null when no provider is mounted. */
export function pushPageToast(input: ToastInput): string | null {
  return currentSink ? currentSink(input) : null;
}
