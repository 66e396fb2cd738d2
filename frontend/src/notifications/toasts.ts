// The toast list, which is also the notification feed: newest first, at most
// FEED_LIMIT items, one item per dedupe key. Pure functions over immutable
// arrays; the provider keeps the current list in React state.

export type ToastTone = 'info' | 'success' | 'warning' | 'error';

export interface ToastAction {
  label: string;
  kind?: string;
  [key: string]: unknown;
}

export interface ToastInput {
  tone?: ToastTone;
  channel?: string;
  title?: string;
  message?: string;
  detail?: string;
  codes?: readonly string[];
  runId?: string;
  progress?: number;
  actions?: readonly ToastAction[];
  action?: ToastAction;
  dedupeKey?: string;
  dismissible?: boolean;
  /** Absent: the tone's default; an error toast without one stays until dismissed. */
  durationMs?: number;
}

export interface ToastRecord extends Omit<ToastInput, 'tone'> {
  id: string;
  createdAt: number;
  tone: ToastTone;
}

export const FEED_LIMIT = 50;

export const TONE_DEFAULT_DURATION_MS: Readonly<Record<ToastTone, number | undefined>> = {
  success: 4000,
  info: 5000,
  warning: 8000,
  error: undefined,
};

export interface ToastClock {
  nowMs(): number;
  /** Six random base-36 characters. */
  randomSuffix(): string;
}

export const systemToastClock: ToastClock = {
  nowMs: () => Date.now(),
  randomSuffix: () => Math.random().toString(36).slice(2, 8).padEnd(6, '0'),
};

export function makeToast(input: ToastInput, clock: ToastClock = systemToastClock): ToastRecord {
  const now = clock.nowMs();
  const tone = input.tone ?? 'info';
  const record: ToastRecord = { ...input, id: `toast-${now}-${clock.randomSuffix()}`, createdAt: now, tone };
  const duration = input.durationMs ?? TONE_DEFAULT_DURATION_MS[tone];
  if (duration === undefined) delete record.durationMs;
  else record.durationMs = duration;
  return record;
}

/** The list after pushing `toast`: older items with its dedupe key removed, the toast first, cut to FEED_LIMIT. */
export function pushToastInto(list: readonly ToastRecord[], toast: ToastRecord): ToastRecord[] {
  const kept = toast.dedupeKey === undefined ? list : list.filter((item) => item.dedupeKey !== toast.dedupeKey);
  return [toast, ...kept].slice(0, FEED_LIMIT);
}

export function removeToast(list: readonly ToastRecord[], id: string): ToastRecord[] {
  return list.filter((item) => item.id !== id);
}

export function removeByDedupeKey(list: readonly ToastRecord[], key: string): ToastRecord[] {
  return list.filter((item) => item.dedupeKey !== key);
}

export interface BannerInput {
  tone?: ToastTone;
  channel?: string;
  title?: string;
  summary?: string;
  message?: string;
  detail?: string;
  codes?: readonly string[];
  runId?: string;
  progress?: number;
  dismissible?: boolean;
  actions?: readonly ToastAction[];
}

export interface BannerRecord {
  id: string;
  tone: ToastTone;
  channel?: string;
  title?: string;
  summary: string;
  detail?: string;
  codes?: readonly string[];
  runId?: string;
  progress?: number;
  dismissible: boolean;
  actions?: readonly ToastAction[];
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
