// The per-project notification hub: the open project's current
// notifications and the keys the user dismissed. Every operation is a pure
// step from one state to the next; the project page keeps the state and
// forwards what it publishes to the toasts and the feed.

import { classifyProviderErrorAny } from '../providers/providerErrors';
import { systemClock, type AppNotification, type Severity } from './model';
import { makeNotification, mergeNotifications, type Clock } from './notifications';

export interface HubState {
  notifications: readonly AppNotification[];
  dismissed: ReadonlySet<string>;
}

export const EMPTY_HUB: HubState = { notifications: [], dismissed: new Set() };
export const HUB_EXPIRY_INTERVAL_MS = 2000;

export const hubKeyOf = (n: AppNotification): string => n.dedupeKey ?? n.id;

/** Adds notifications of this project (or of none); a published key is no longer dismissed. */
export function hubPublish(state: HubState, incoming: readonly AppNotification[], projectId: string): HubState {
  const relevant = incoming.filter((n) => n.projectId === undefined || n.projectId === projectId);
  if (relevant.length === 0) return state;
  const dismissed = new Set(state.dismissed);
  for (const n of relevant) dismissed.delete(hubKeyOf(n));
  return { notifications: mergeNotifications(state.notifications, relevant), dismissed };
}

/** Drops notifications whose positive lifetime has passed. */
export function hubExpire(state: HubState, now: number): HubState {
  const kept = state.notifications.filter((n) => !(n.ttlMs > 0 && now - n.createdAtMs > n.ttlMs));
  return kept.length === state.notifications.length ? state : { ...state, notifications: kept };
}

export function hubDismiss(state: HubState, key?: string): HubState {
  if (key === undefined) return EMPTY_HUB;
  const dismissed = new Set(state.dismissed);
  dismissed.add(key);
  return { notifications: state.notifications.filter((n) => hubKeyOf(n) !== key), dismissed };
}

export function hubClearChat(state: HubState, threadId?: string): HubState {
  const notifications = state.notifications.filter(
    (n) => !(n.channel.startsWith('chat.') && (threadId === undefined || (n.dedupeKey ?? '').includes(`thread:${threadId}`))),
  );
  return { ...state, notifications };
}

export const hubClearEphemeral = (state: HubState): HubState => ({ ...state, notifications: state.notifications.filter((n) => !(n.ttlMs > 0)) });

export const hubDismissProviderErrors = (state: HubState): HubState => ({
  ...state,
  notifications: state.notifications.filter((n) => n.channel !== 'provider.error'),
});

/** The notifications whose key the user has not dismissed. */
export const hubVisible = (state: HubState): AppNotification[] => state.notifications.filter((n) => !state.dismissed.has(hubKeyOf(n)));

const containsAny = (text: string, words: readonly string[]) => words.some((word) => text.includes(word));

const ERROR_WORDS = ['failed', 'failure', 'error', 'could not', 'cannot', 'unable to', 'restore failed'];
const WARNING_WORDS = ['blocked until', 'needs recovery', 'paused', 'degraded', 'warning', 'stopped'];
const SUCCESS_WORDS = [
  'restored', 'saved', 'accepted', 'applied', 'finished', 'completed', 're-ran', 'ready for', 'captured', 'kept draft',
  'extraction finished', 'proposal accepted',
];

/** A notification inferred from a plain status message, or null for a blank one. */
export function inferNotification(message: string, projectId: string | null, chapterId?: string, clock: Clock = systemClock): AppNotification | null {
  const text = message.trim();
  if (!text) return null;
  const lower = text.toLowerCase();
  const severity: Severity = containsAny(lower, ERROR_WORDS)
    ? 'error'
    : containsAny(lower, WARNING_WORDS)
      ? 'warning'
      : containsAny(lower, SUCCESS_WORDS)
        ? 'success'
        : 'info';
  const provider = classifyProviderErrorAny(text);
  const channel = provider
    ? 'provider.error'
    : containsAny(lower, ['world extraction', 'proposals in world'])
      ? 'preflight'
      : containsAny(lower, ['batch ', 'queue', 'paused', 'halted'])
        ? 'batch.job'
        : containsAny(lower, ['failed', 'could not', 'error'])
          ? 'production.error'
          : 'production.result';
  return makeNotification(
    {
      channel,
      severity,
      summary: provider ? provider.summary : text,
      ...(provider && provider.detail !== provider.summary ? { detail: provider.detail } : {}),
      ...(projectId ? { projectId } : {}),
      ...(chapterId ? { chapterId } : {}),
      dedupeKey: `inferred:${projectId || 'global'}:${text.slice(0, 64)}`,
      ...(provider ? { action: { kind: 'open_providers' } } : {}),
      ...(channel === 'batch.job' || channel === 'production.result' ? { ttlMs: 8000 } : {}),
    },
    clock,
  );
}
