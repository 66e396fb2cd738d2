// The pure rules of the app settings page: how preferences are normalised
// when saved, how the enabled destinations follow a toggle, and the texts
// built from command replies.

import { DEFAULT_PUBLISHING_DESTINATION, defaultAppPreferences, enabledDestinationsOf, type AppPreferences } from '../../pageState/appPreferences';
import { isJsonObject } from '../../shell/jsonObject';
import { navLayoutForMode, normalizeWorkbenchMode } from '../../workbench/modes';

/** The record "Save preferences" stores: the mode normalised and the mode's own layout. */
export function preferencesForSave(prefs: AppPreferences): AppPreferences {
  const mode = normalizeWorkbenchMode(prefs.workbenchMode);
  return { ...prefs, workbenchMode: mode, workbenchNavLayout: navLayoutForMode(mode) };
}

export function resetPreferences(): AppPreferences {
  return defaultAppPreferences();
}

/** Toggles a destination in the enabled list as it reads (an empty one is the local FPUB export); a default that is
 * no longer enabled moves to the first enabled one. */
export function toggleDestination(prefs: AppPreferences, id: string, on: boolean): AppPreferences {
  const current = enabledDestinationsOf(prefs);
  const enabled = on ? (current.includes(id) ? current : [...current, id]) : current.filter((value) => value !== id);
  const defaultId = enabled.includes(prefs.defaultPublishingDestination) ? prefs.defaultPublishingDestination : enabled[0] ?? DEFAULT_PUBLISHING_DESTINATION;
  return { ...prefs, enabledPublishingDestinations: enabled, defaultPublishingDestination: defaultId };
}

export interface ProbeReply {
  ok?: unknown;
  message?: unknown;
  error?: unknown;
  supportsNovelSnapshot?: unknown;
}

/** The preferences after a connection test that answered; undefined when the reply is a failure to show instead. */
export function preferencesAfterProbe(prefs: AppPreferences, reply: unknown, at: string): { prefs: AppPreferences; ok: boolean; message: string } | { error: string } {
  const record: ProbeReply = isJsonObject(reply) ? reply : {};
  if (record.ok !== true && typeof record.error === 'string' && record.error.trim() !== '') return { error: record.error };
  const ok = record.ok === true;
  const message = typeof record.message === 'string' ? record.message : '';
  return {
    ok,
    message,
    prefs: { ...prefs, adminLastProbeAt: at, adminLastProbeOk: ok, adminLastProbeMessage: message, adminSupportsNovelSnapshot: record.supportsNovelSnapshot === true },
  };
}

export function lastProbeText(prefs: AppPreferences): string | null {
  if (!prefs.adminLastProbeAt) return null;
  const when = new Date(prefs.adminLastProbeAt).toLocaleString();
  const outcome = prefs.adminLastProbeOk ? ' — ok' : ' — failed';
  return `Last probe ${when}${outcome}${prefs.adminLastProbeMessage ? `: ${prefs.adminLastProbeMessage}` : ''}`;
}

const num = (value: unknown) => (typeof value === 'number' ? value : 0);

export function purgedText(reply: unknown): string {
  const record = isJsonObject(reply) ? reply : {};
  const cleared = num(record['l2OutboxPurged']);
  return `Deleted detail from ${num(record['purged'])} activity record(s)${cleared > 0 ? `; cleared ${cleared} pending row(s).` : '.'}`;
}

export function exportedText(reply: unknown): string {
  const record = isJsonObject(reply) ? reply : {};
  const n = num(record['exported']);
  return n > 0 ? `Exported ${n} row(s) to ${String(record['path'] ?? '')}.` : 'Nothing pending to export.';
}

export function flushedText(reply: unknown): { text: string; error: boolean } {
  const record = isJsonObject(reply) ? reply : {};
  const failed = num(record['failed']);
  const flushed = num(record['flushed']);
  if (failed > 0) return { text: `Send completed with ${failed} failure(s); ${flushed} row(s) sent.`, error: true };
  return { text: flushed > 0 ? `Sent ${flushed} pending row(s).` : 'Nothing pending to send.', error: false };
}

/** A failure as the page shows it: a thrown Error as "Error: <message>", any other text as it is. */
export function failureText(error: unknown): string {
  if (error instanceof Error) return `Error: ${error.message}`;
  return typeof error === 'string' ? error : String(error);
}

export const NOT_AVAILABLE_IN_THIS_VERSION = 'Not available in this version.';
const NOT_BUILT = / is not available yet\.$/;

/**
 * A failure as a card's notice: a command whose body is not built yet is a calm line, not an error box carrying the
 * command's internal name; anything else is the error as failureText shows it.
 */
export function failureNotice(error: unknown): { text: string; tone: 'error' | 'info' } {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
  if (NOT_BUILT.test(message.trim())) return { text: NOT_AVAILABLE_IN_THIS_VERSION, tone: 'info' };
  return { text: failureText(error), tone: 'error' };
}
