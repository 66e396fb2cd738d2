// The `notify` facade: toasts, the feed and banners from anywhere once the
// NotificationProvider is mounted. Before that every call fails, so a
// notification is never silently lost during start-up.

import type { BannerInput, ToastInput, ToastTone } from './model';
import { notificationService, type NotificationService } from './notificationService';

export const NOT_MOUNTED = 'NotificationProvider is not mounted — wrap the app with NotificationProvider.';

function service(): NotificationService {
  const current = notificationService();
  if (!current) throw new Error(NOT_MOUNTED);
  return current;
}

type ToastOptions = Omit<ToastInput, 'tone' | 'message'>;

const toned = (tone: ToastTone) => (message: string, options: ToastOptions = {}) => service().pushToast({ ...options, tone, message });

export const notify = {
  toast: (input: ToastInput | string) => service().pushToast(typeof input === 'string' ? { message: input } : input),
  success: toned('success'),
  info: toned('info'),
  warning: toned('warning'),
  error: toned('error'),
  dismissToast: (id: string) => service().dismissToast(id),
  dismissFeedByDedupeKey: (key: string) => service().dismissFeedByDedupeKey(key),
  clearFeed: () => service().clearFeed(),
  banner: {
    show: (id: string, input: BannerInput) => service().showBanner(id, input),
    dismiss: (id: string) => service().dismissBanner(id),
    clear: () => service().clearBanners(),
  },
};
