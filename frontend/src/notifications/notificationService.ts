// The page-wide notification service: the mounted NotificationProvider
// registers its operations here so code outside the view tree (query
// callbacks, event handlers, the `notify` facade) can reach the toasts,
// the feed and the banners. With none mounted the service is absent.

import type { BannerInput, ToastInput, ToastRecord } from './model';

export interface NotificationService {
  pushToast(input: ToastInput): string;
  dismissToast(id: string): void;
  dismissFeedByDedupeKey(key: string): void;
  clearFeed(): void;
  /** Takes the matching toasts off the screen; the feed keeps them. */
  retireToasts(match: (toast: ToastRecord) => boolean): void;
  showBanner(id: string, input: BannerInput): void;
  dismissBanner(id: string): void;
  clearBanners(): void;
}

let current: NotificationService | null = null;

/** Registers the service; returns the function that unregisters it (only if it is still the current one). */
export function registerNotificationService(service: NotificationService): () => void {
  current = service;
  return () => {
    if (current === service) current = null;
  };
}

export function notificationService(): NotificationService | null {
  return current;
}
