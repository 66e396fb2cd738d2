// Reply envelopes: how every screen decides whether a command's reply
// succeeded and which text to show when it did not.
//
// Most commands answer an object carrying `ok` or `success` and, on failure,
// `error`; many carry their payload in `result`, which may carry its own `ok`.

import { isJsonObject } from './jsonObject';

export const REQUEST_FAILED = 'Request failed.';

type Envelope = Record<string, unknown>;

function asEnvelope(reply: unknown): Envelope | null {
  return isJsonObject(reply) ? (reply as Envelope) : null;
}

/** False for a missing reply or when `ok` or `success` is false; otherwise true only when one of them is true. */
export function isEnvelopeOk(reply: unknown): boolean {
  const envelope = asEnvelope(reply);
  if (!envelope) return false;
  if (envelope['ok'] === false || envelope['success'] === false) return false;
  return envelope['ok'] === true || envelope['success'] === true;
}

/**
 * The text to show for a failed reply: "Request failed." for a missing reply,
 * the trimmed `error` of a reply whose `ok` or `success` is false (or
 * "Request failed." when that is blank), and undefined for anything else.
 */
export function envelopeErrorText(reply: unknown): string | undefined {
  const envelope = asEnvelope(reply);
  if (!envelope) return REQUEST_FAILED;
  if (envelope['ok'] === false || envelope['success'] === false) {
    const text = typeof envelope['error'] === 'string' ? envelope['error'].trim() : '';
    return text === '' ? REQUEST_FAILED : text;
  }
  return undefined;
}

/** True when the reply has a `result` whose own `ok` is not false. */
export function isEnvelopeResultOk(reply: unknown): boolean {
  const result = asEnvelope(reply)?.['result'];
  if (result === undefined || result === null) return false;
  return asEnvelope(result)?.['ok'] !== false;
}

/** Both the envelope and its `result` succeeded. */
export function isEnvelopeAndResultOk(reply: unknown): boolean {
  return isEnvelopeOk(reply) && isEnvelopeResultOk(reply);
}

/** The envelope succeeded and carries a `result`. */
export function isEnvelopeOkWithResult(reply: unknown): boolean {
  const result = asEnvelope(reply)?.['result'];
  return isEnvelopeOk(reply) && result !== undefined && result !== null;
}

function errorWhenFalse(reply: unknown, flag: 'ok' | 'success'): string | undefined {
  const envelope = asEnvelope(reply);
  if (!envelope || envelope[flag] !== false) return undefined;
  return typeof envelope['error'] === 'string' ? envelope['error'] : undefined;
}

/** The `error` of a reply whose `ok` is false. */
export function envelopeErrorOfOk(reply: unknown): string | undefined {
  return errorWhenFalse(reply, 'ok');
}

/** The `error` of a reply whose `success` is false. */
export function envelopeErrorOfSuccess(reply: unknown): string | undefined {
  return errorWhenFalse(reply, 'success');
}

/** The message of an error object, else the value as text (empty for null and undefined). */
export function errorMessageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  const message = asEnvelope(value)?.['message'];
  if (typeof message === 'string') return message;
  return String(value);
}

/** The trimmed message of the value, or the fallback when it is blank. */
export function errorTextOr(value: unknown, fallback: string = REQUEST_FAILED): string {
  const text = errorMessageOf(value).trim();
  return text === '' ? fallback : text;
}
