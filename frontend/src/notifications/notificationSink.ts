// The page-wide notification sink: lets code outside the view tree push a
// toast through the mounted NotificationProvider; with none mounted, a push
// is dropped.

import type { ToastInput } from './model';
import { notificationService } from './notificationService';

/** Pushes a toast through the mounted provider; the toast's id, or null when none is mounted. */
export function pushPageToast(input: ToastInput): string | null {
  return notificationService()?.pushToast(input) ?? null;
}
