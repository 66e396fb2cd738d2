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

/** How many toasts are on screen at once; the others wait in the feed. */
export const MAX_VISIBLE_TOASTS = 3;

/**
 * The toasts on screen: the feed's items that have not expired, one per stack key (a standing notice of work still
 * running, else the newest), at most MAX_VISIBLE_TOASTS, newest first.
 */
export function visibleToasts(feed: readonly ToastRecord[], expired: ReadonlySet<string>): ToastRecord[] {
  const live = feed.filter((toast) => !expired.has(toast.id));
  const chosen = new Map<string, ToastRecord>();
  for (const toast of live) {
    if (toast.stackKey === undefined) continue;
    const held = chosen.get(toast.stackKey);
    if (!held || (isStanding(toast) && !isStanding(held))) chosen.set(toast.stackKey, toast);
  }
  return live.filter((toast) => toast.stackKey === undefined || chosen.get(toast.stackKey) === toast).slice(0, MAX_VISIBLE_TOASTS);
}

/** A notice the user cannot close while its work goes on (a running translation, a busy worker). */
const isStanding = (toast: ToastRecord): boolean => toast.dismissible === false;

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
