// The toast list, which is also the notification feed: newest first, at most
// FEED_LIMIT items, one item per dedupe key; and the banner list. Pure
// functions over immutable arrays of the records in model.ts; the provider
// keeps the current lists in React state.

import { toastDurationMs } from './durations';
import { systemClock, type BannerInput, type BannerRecord, type NotificationClock, type ToastInput, type ToastRecord } from './model';

export const FEED_LIMIT = 50;

/** The part of the page's clock that building a toast uses. */
export type ToastClock = Pick<NotificationClock, 'nowMs' | 'randomSuffix'>;

export function makeToast(input: ToastInput, clock: ToastClock = systemClock): ToastRecord {
  const now = clock.nowMs();
  const tone = input.tone ?? 'info';
  const record: ToastRecord = { ...input, id: `toast-${now}-${clock.randomSuffix()}`, createdAt: now, tone };
  const duration = toastDurationMs(tone, input.durationMs);
  if (duration === undefined) delete record.durationMs;
  else record.durationMs = duration;
  return record;
}

/** The list after pushing `toast`: older items with its dedupe key or its replace key removed, the toast first, cut to FEED_LIMIT. */
export function pushToastInto(list: readonly ToastRecord[], toast: ToastRecord): ToastRecord[] {
  const replaced = (item: ToastRecord) =>
    (toast.dedupeKey !== undefined && item.dedupeKey === toast.dedupeKey) || (toast.replaceKey !== undefined && item.replaceKey === toast.replaceKey);
  const kept = list.filter((item) => !replaced(item));
  return [toast, ...kept].slice(0, FEED_LIMIT);
}

export function removeToast(list: readonly ToastRecord[], id: string): ToastRecord[] {
  return list.filter((item) => item.id !== id);
}

export function removeByDedupeKey(list: readonly ToastRecord[], key: string): ToastRecord[] {
  return list.filter((item) => item.dedupeKey !== key);
}

/** The banner list after showing one: a banner with the same id is replaced, and the new one goes last. */
export function showBannerIn(list: readonly BannerRecord[], id: string, input: BannerInput): BannerRecord[] {
  const { message, summary, tone, dismissible, ...rest } = input;
  const banner: BannerRecord = {
    ...rest,
    id,
    tone: tone ?? 'info',
    summary: summary ?? message ?? '',
    dismissible: dismissible ?? true,
  };
  return [...list.filter((item) => item.id !== id), banner];
}
