// Every lifetime of the notification model in one place: how long a
// notification lives by its channel, and how long a toast stays by its tone.
// 0 (a notification) or no duration (a toast) means "until dismissed".

import type { Tone } from './model';

/** Default time to live of each channel; a channel not listed gets FALLBACK_TTL_MS. */
export const CHANNEL_DEFAULT_TTL_MS: Readonly<Record<string, number>> = {
  'production.progress': 0,
  'consult.progress': 0,
  'production.result': 8000,
  'production.error': 0,
  'harness.blocked': 0,
  'harness.warning': 0,
  'memory.status': 6000,
  preflight: 0,
  'provider.error': 0,
  'worker.busy': 0,
  'worker.unavailable': 0,
  'project.session': 0,
  'project.integrity': 0,
  'project.queue_recovery': 10000,
  'chat.error': 0,
  'chat.info': 6000,
  'chat.harness': 0,
  'batch.job': 6000,
};

export const FALLBACK_TTL_MS = 6000;

/** How long a toast stays when its caller gives no duration; an error stays until dismissed. */
export const TONE_DEFAULT_DURATION_MS: Readonly<Record<Tone, number | undefined>> = {
  success: 4000,
  info: 5000,
  warning: 8000,
  error: undefined,
};

/** The time to live of a notification on `channel` that gives none. */
export function channelTtlMs(channel: string): number {
  return CHANNEL_DEFAULT_TTL_MS[channel] ?? FALLBACK_TTL_MS;
}

/**
 * The duration of a toast: the caller's, else its tone's default (undefined: until dismissed). A success always
 * leaves: one asked to stay (0) gets the success default, so finished work never piles up over the screen.
 */
export function toastDurationMs(tone: Tone, given?: number): number | undefined {
  if (tone === 'success' && !(given !== undefined && given > 0)) return TONE_DEFAULT_DURATION_MS.success;
  return given ?? TONE_DEFAULT_DURATION_MS[tone];
}
