// How a notification record becomes a toast, which notifications are fresh
// enough to show, and the primary banner choice. The channel table is in
// channels.ts; the toasts themselves live in the NotificationProvider.

import { classifyProviderErrorAny } from '../providers/providerErrors';
import {
  ATTENTION_LABELS,
  BANNER_CHANNELS,
  CHANNEL_TOAST_POLICY,
  HARNESS_CHANNELS,
  INLINE_ONLY_CHANNELS,
  PRIMARY_BANNER_ID,
  PRIMARY_CANDIDATE_CHANNELS,
  channelAttentionClass,
  type AttentionClass,
} from './channels';
import { toastDurationMs } from './durations';
import type { AppNotification, ToastAction, ToastInput } from './model';
import { notificationService } from './notificationService';
import { compareNotifications } from './notifications';

export interface HarnessIssue {
  id: string;
  code: string;
  severity: 'blocked' | 'warning';
  message: string;
}

/** Operations a project page offers to notification buttons; absent operations give no button. */
export interface NotificationActionHost {
  openProviders?(): void;
  openIntegrity?(): void;
  openDiagnostics?(): void;
  openCompare?(chapterId: string | undefined, proposalRelativePath: string | undefined): void;
  openWorldProposals?(): void;
}

let actionHost: NotificationActionHost | null = null;

export function registerNotificationActionHost(host: NotificationActionHost | null): () => void {
  actionHost = host;
  return () => {
    if (actionHost === host) actionHost = null;
  };
}

export function notificationActions(n: AppNotification): ToastAction[] {
  const host = actionHost;
  const kind = n.action?.kind;
  if (!host || !kind) return [];
  const harness = n.channel === 'harness.blocked' || n.channel === 'harness.warning';
  const button = (label: string, run: (() => void) | undefined): ToastAction[] => (run ? [{ label, kind, onClick: run }] : []);
  switch (kind) {
    case 'open_providers':
      return button('Check provider settings', host.openProviders?.bind(host));
    case 'open_integrity':
      return harness
        ? button('Open diagnostics', host.openDiagnostics?.bind(host))
        : button('Open integrity review', host.openIntegrity?.bind(host));
    case 'open_compare': {
      const open = host.openCompare;
      const proposal = typeof n.action?.['proposalRelativePath'] === 'string' ? (n.action['proposalRelativePath'] as string) : undefined;
      return button('Review compare', open ? () => open.call(host, n.chapterId, proposal) : undefined);
    }
    case 'open_world_proposals':
      return button('World proposals', host.openWorldProposals?.bind(host));
    default:
      return [];
  }
}

export function harnessIssuesOf(n: AppNotification): HarnessIssue[] {
  const blocked = n.channel === 'harness.blocked' || (n.channel === 'chat.harness' && n.severity === 'error');
  return (n.codes ?? []).map((code, index) => ({ id: `${code}-${index}`, code, severity: blocked ? 'blocked' : 'warning', message: code }));
}

/** "<Label> — <n> blocking issue(s)" or "... warning(s)". */
export function harnessIssueSummary(issues: readonly HarnessIssue[]): string {
  const blocked = issues.some((issue) => issue.severity === 'blocked');
  const warnings = issues.filter((issue) => issue.severity === 'warning').length;
  const label = ATTENTION_LABELS[blocked ? 'blocked' : 'needs_review'];
  const count = warnings > 0 ? `${warnings} warning${warnings === 1 ? '' : 's'}` : `${issues.length} blocking issue${issues.length === 1 ? '' : 's'}`;
  return `${label} — ${count}`;
}

const ALREADY_LABELLED = ['blocked —', 'blocked -', 'needs review —', 'needs review -', 'ready —', 'ready -'];

function withAttentionPrefix(summary: string, attention: AttentionClass): string {
  const label = ATTENTION_LABELS[attention];
  if (summary === '') return label;
  const lower = summary.toLowerCase();
  if (lower.startsWith(label.toLowerCase()) || ALREADY_LABELLED.some((prefix) => lower.startsWith(prefix))) return summary;
  return `${label} — ${summary}`;
}

const PREFIXED_CHANNELS = new Set(['provider.error', 'production.error', 'preflight', 'worker.unavailable']);

const TITLES: Readonly<Record<string, string>> = {
  'provider.error': 'Provider error',
  'harness.blocked': 'Translation checks',
  'harness.warning': 'Translation checks',
  'production.error': 'Production failed',
};

export function toastFromNotification(n: AppNotification): ToastInput {
  let channel = n.channel;
  if (channel === 'production.error' && classifyProviderErrorAny(n.summary)) channel = 'provider.error';
  const policy = CHANNEL_TOAST_POLICY[channel];
  const parsed = channel === 'provider.error' || channel === 'chat.error' ? classifyProviderErrorAny(n.detail ?? n.summary) : undefined;
  let message = parsed?.summary ?? n.summary;
  const attention = channelAttentionClass(channel, n.severity);
  const issues = HARNESS_CHANNELS.has(channel) ? harnessIssuesOf(n) : [];
  if (issues.length > 0) message = harnessIssueSummary(issues);
  else if (HARNESS_CHANNELS.has(channel) || PREFIXED_CHANNELS.has(channel)) message = withAttentionPrefix(message, attention);

  const toast: ToastInput = {
    tone: n.severity,
    channel,
    message,
    dedupeKey: n.dedupeKey ?? n.id,
    dismissible: policy?.dismissible ?? true,
    actions: notificationActions(n),
  };
  const title = TITLES[channel];
  if (title) toast.title = title;
  if (channel !== 'chat.error' && channel !== 'provider.error') {
    const detail = n.detail?.trim() || (parsed && parsed.detail !== parsed.summary ? parsed.detail : undefined);
    if (detail) toast.detail = detail;
  }
  if (n.codes) toast.codes = n.codes;
  if (n.runId) toast.runId = n.runId;
  // A progress toast carries an indeterminate progress mark (0).
  if (policy?.progress && n.severity === 'info') toast.progress = 0;
  // 0 keeps the toast until it is dismissed.
  toast.durationMs = n.ttlMs > 0 ? n.ttlMs : policy?.lifetimeMs ?? 0;
  if (policy?.progress && n.runId) runProgressToast(toast, n);
  if (n.chapterId && CHAPTER_RUN_CHANNELS.has(n.channel)) toast.stackKey = chapterRunStackKey(n.projectId, n.chapterId);
  return toast;
}

/** The channels on which a chapter's runs report: their toasts share the chapter's stack key. */
const CHAPTER_RUN_CHANNELS: ReadonlySet<string> = new Set([
  'production.progress',
  'production.result',
  'production.error',
  'provider.error',
  'harness.blocked',
  'harness.warning',
  'memory.status',
]);

/**
 * The stack key of a chapter's run notices: a newer notice about the chapter (the next step of its run, the
 * outcome, the next run) takes the older one's place on screen, and the older stays in the feed.
 */
export const chapterRunStackKey = (projectId: string | undefined, chapterId: string): string => `chapter-run:${projectId ?? ''}:${chapterId}`;

/**
 * Every step of a run has its own key, so each step would add a toast that
 * never leaves (progress lives until dismissed). The steps of one run replace
 * one another instead, can be closed, and the run's last word (completed,
 * failed, cancelled) leaves like any toast of its tone: a success after a few
 * seconds, a failure when the user closes it.
 */
function runProgressToast(toast: ToastInput, n: AppNotification): void {
  toast.replaceKey = `${n.channel}:run:${n.runId}`;
  toast.dismissible = true;
  if (n.severity !== 'info' && !(n.ttlMs > 0)) {
    const duration = toastDurationMs(n.severity);
    if (duration === undefined) delete toast.durationMs;
    else toast.durationMs = duration;
  }
}

export function shouldShowNotification(n: AppNotification, now: number): boolean {
  if (INLINE_ONLY_CHANNELS.has(n.channel)) return false;
  const age = now - n.createdAtMs;
  if (BANNER_CHANNELS.has(n.channel)) return n.summary !== '' && (!n.ttlMs || age <= n.ttlMs);
  const withinLife = n.ttlMs > 0 && age <= n.ttlMs;
  if (n.channel === 'production.result' && n.severity === 'success') return withinLife;
  if (n.channel === 'memory.status') return withinLife;
  return withinLife && n.severity !== 'error';
}

export function dismissPrimaryBanner(): void {
  notificationService()?.dismissBanner(PRIMARY_BANNER_ID);
}

export function showNotification(n: AppNotification, overrides: Partial<ToastInput> = {}): string | null {
  dismissPrimaryBanner();
  return notificationService()?.pushToast({ ...toastFromNotification(n), ...overrides }) ?? null;
}

const keyOf = (n: AppNotification) => n.dedupeKey ?? n.id;

export function publishNotifications(list: readonly AppNotification[], seenKeys: ReadonlySet<string> = new Set(), now = Date.now()): void {
  dismissPrimaryBanner();
  for (const n of list) {
    if (!seenKeys.has(keyOf(n)) && shouldShowNotification(n, now)) showNotification(n);
  }
}

export function pickPrimaryNotification(list: readonly AppNotification[], now = Date.now()): AppNotification | undefined {
  return list
    .filter((n) => PRIMARY_CANDIDATE_CHANNELS.has(n.channel) && n.summary !== '' && shouldShowNotification(n, now))
    .sort(compareNotifications)[0];
}
