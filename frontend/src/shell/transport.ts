// The wire format between the page and the studio's loopback shell.
//
// A command goes out as one POST body {"cmd": name, "args": {...}} and comes
// back as {"ok": true, "value": ...} or {"ok": false, "error": "..."}; events
// arrive as server-sent events whose data is the payload as JSON. These pure
// functions hold that format so that the bridge only moves bytes.

import { isJsonObject } from './jsonObject';

export type InvokeArgs = Record<string, unknown>;

export type InvokeOutcome = { ok: true; value: unknown } | { ok: false; error: string };

/** Address of the invoke endpoint, relative to the page's own origin. */
export const INVOKE_PATH = '/__shell/invoke';
/** Address of the server-sent event stream. */
export const EVENTS_PATH = '/__shell/events';

/**
 * The request body for one invocation. Members whose value is undefined are
 * left out, so an absent optional argument never reaches the back end as null.
 */
export function encodeInvokeBody(cmd: string, args: InvokeArgs = {}): string {
  return JSON.stringify({ cmd, args });
}

/**
 * Reads the shell's answer to one invocation. Every answer the shell gives,
 * accepted or refused, is an envelope; anything else (a proxy's page, an empty
 * body) is reported with the HTTP status so the user sees what went wrong.
 */
export function decodeInvokeReply(status: number, body: string): InvokeOutcome {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return { ok: false, error: `The studio sent an unreadable reply (HTTP ${status}).` };
  }
  if (isJsonObject(parsed) && parsed['ok'] === true) {
    return { ok: true, value: parsed['value'] === undefined ? null : parsed['value'] };
  }
  if (isJsonObject(parsed) && typeof parsed['error'] === 'string') {
    return { ok: false, error: parsed['error'] };
  }
  return { ok: false, error: `The studio sent an unreadable reply (HTTP ${status}).` };
}

/** The payload of one server-sent event: its data as JSON, or the raw text when it is not JSON. */
export function decodeEventData(data: string): unknown {
  if (data === '') return null;
  try {
    return JSON.parse(data) as unknown;
  } catch {
    return data;
  }
}
