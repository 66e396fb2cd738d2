// What one notification looks like on the page: the properties a surface
// receives (filled from the channel table where the caller gives none),
// which surface a channel shows on, and the rules of the translation-check
// card. Pure; the components are in NotificationSurfaces.tsx.

import { classifyProviderErrorAny } from '../providers/providerErrors';
import { CHANNEL_LABELS, CHANNEL_TOAST_POLICY, HARNESS_CHANNELS } from './channels';
import type { AppNotification, BannerInput, Tone } from './model';
import { harnessIssueSummary, harnessIssuesOf, notificationActions } from './toastMapping';

export interface SurfaceIssue {
  id?: string;
  code: string;
  /** "blocked", "warning" or "info"; anything else reads as "warning". */
  severity: string;
  message: string;
  nextAction?: string;
}

/** What a surface receives: a banner's input, with the progress mark as a flag, check issues and a class name. */
export interface SurfaceProps extends Omit<BannerInput, 'progress'> {
  issues?: readonly SurfaceIssue[];
  progress?: boolean;
  className?: string;
}

/** Surface properties with the channel's defaults filled in: tone (else "info"), progress, dismissibility, summary. */
export interface ResolvedSurface extends SurfaceProps {
  tone: Tone;
  summary: string;
  progress: boolean;
  dismissible: boolean;
}

export function resolveSurface(props: SurfaceProps): ResolvedSurface {
  const policy = props.channel ? CHANNEL_TOAST_POLICY[props.channel] : undefined;
  return {
    ...props,
    tone: props.tone ?? policy?.tone ?? 'info',
    summary: props.summary ?? props.message ?? '',
    progress: props.progress ?? policy?.progress ?? false,
    dismissible: props.dismissible ?? policy?.dismissible ?? true,
  };
}

/** The surface properties of a notification. */
export function surfacePropsOf(n: AppNotification): SurfaceProps {
  const policy = CHANNEL_TOAST_POLICY[n.channel];
  const props: SurfaceProps = {
    tone: n.severity,
    channel: n.channel,
    summary: n.summary,
    progress: (policy?.progress ?? false) && n.severity === 'info',
    actions: notificationActions(n),
  };
  if (n.detail) props.detail = n.detail;
  if (n.codes) props.codes = n.codes;
  if (n.runId) props.runId = n.runId;
  if (HARNESS_CHANNELS.has(n.channel)) props.issues = harnessIssuesOf(n);
  return props;
}

export type SurfaceKind = 'provider-error' | 'check-card' | 'toast' | 'banner' | 'chip' | 'inline';

export function surfaceKindOf(channel: string): SurfaceKind {
  if (channel === 'provider.error') return 'provider-error';
  if (HARNESS_CHANNELS.has(channel)) return 'check-card';
  const surface = CHANNEL_TOAST_POLICY[channel]?.surface;
  return surface === 'toast' || surface === 'banner' || surface === 'chip' ? surface : 'inline';
}

/** The channels a notification item renders: those the channel table keeps out of the toasts. */
export const NOTIFICATION_ITEM_CHANNELS: ReadonlySet<string> = new Set(['batch.job', 'chat.error', 'chat.harness']);

export const channelLabelOf = (channel: string | undefined): string | undefined => (channel ? CHANNEL_LABELS[channel] : undefined);

/** A severity the card knows; anything else reads as "warning". */
export const issueSeverityOf = (severity: string): 'blocked' | 'warning' | 'info' =>
  severity === 'blocked' || severity === 'info' ? severity : 'warning';

export const CHECK_CARD_FALLBACK_SUMMARY = 'Translation checks reported findings.';
export const CHECK_CARD_DEFAULT_VISIBLE = 8;

export interface CheckCardView {
  channel: string;
  tone: Tone;
  title: string | undefined;
  summary: string;
  dismissible: boolean;
}

/** The tone, title, summary and dismissibility of a translation-check card. */
export function checkCardView(props: SurfaceProps): CheckCardView {
  const channel = props.channel ?? 'harness.warning';
  const issues = props.issues ?? [];
  const severities = issues.map((issue) => issueSeverityOf(issue.severity));
  const tone: Tone = props.tone ?? (channel === 'harness.blocked' || severities.includes('blocked') ? 'error' : 'warning');
  const counted = severities.map((severity, index) => ({ id: String(index), code: '', message: '', severity: severity === 'blocked' ? ('blocked' as const) : ('warning' as const) }));
  const summary = props.summary ?? props.message ?? (issues.length > 0 ? harnessIssueSummary(counted) : CHECK_CARD_FALLBACK_SUMMARY);
  return {
    channel,
    tone,
    title: props.title ?? CHANNEL_LABELS[channel],
    summary,
    dismissible: props.dismissible ?? (channel === 'harness.warning' || channel === 'chat.harness'),
  };
}

export const PROVIDER_ERROR_TITLE = 'Provider error';

/** The provider error notice's summary and detail: the recognised error's, else the raw message (and its given detail). */
export function providerErrorView(message: string, detail?: string): { summary: string; detail?: string } {
  const parsed = classifyProviderErrorAny(message);
  if (!parsed) return detail && detail !== message ? { summary: message, detail } : { summary: message };
  return parsed.detail && parsed.detail !== parsed.summary ? { summary: parsed.summary, detail: parsed.detail } : { summary: parsed.summary };
}
