// The page's one notification model: the records screens report with
// (`AppNotification`), the items of the toast list that is also the
// notification feed (`ToastRecord`) and the banners, over one tone scale and
// one clock. Records only; building and ordering them is in notifications.ts
// and feed.ts, and every lifetime is in durations.ts.

/** How serious a notification is; a toast's tone is the same scale. */
export type Tone = 'error' | 'warning' | 'info' | 'success';

export type Severity = Tone;

export interface NotificationAction {
  kind: string;
  [key: string]: unknown;
}

export interface AppNotification {
  id: string;
  channel: string;
  severity: Severity;
  summary: string;
  detail?: string;
  codes?: string[];
  runId?: string;
  projectId?: string;
  chapterId?: string;
  /** 0 keeps the notification until it is dismissed. */
  ttlMs: number;
  dedupeKey?: string;
  action?: NotificationAction;
  createdAtMs: number;
}

export interface NotificationInput {
  id?: string;
  channel: string;
  severity: Severity;
  summary: string;
  detail?: string | null;
  codes?: readonly string[] | null;
  runId?: string;
  projectId?: string;
  chapterId?: string;
  ttlMs?: number;
  dedupeKey?: string;
  action?: NotificationAction;
  createdAtMs?: number;
}

export type ToastTone = Tone;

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
  /** Toasts that share it replace one another (the steps of one run); the feed keeps the newest. */
  replaceKey?: string;
  /**
   * Toasts that share it (the notices of one chapter's runs) show one at a time on screen: a standing notice of
   * work still running, else the newest. The others stay in the feed.
   */
  stackKey?: string;
  dismissible?: boolean;
  /** Absent: the tone's default; an error toast without one stays until dismissed. */
  durationMs?: number;
}

export interface ToastRecord extends Omit<ToastInput, 'tone'> {
  id: string;
  createdAt: number;
  tone: ToastTone;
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

/** The time and the ids of the notification model; injectable for tests. */
export interface NotificationClock {
  nowMs(): number;
  /** A random UUID, the id of a notification that names none. */
  newId(): string;
  /** Six random base-36 characters, the tail of a toast's id. */
  randomSuffix(): string;
}

export const systemClock: NotificationClock = {
  nowMs: () => Date.now(),
  newId: () => crypto.randomUUID(),
  randomSuffix: () => Math.random().toString(36).slice(2, 8).padEnd(6, '0'),
};
