// Small readers of command replies: each takes an `unknown` value and answers
// a typed one, never throwing, so a reply of the wrong shape reads as absent.

import { isJsonObject } from '../shell/jsonObject';

export type ReplyRecord = Readonly<Record<string, unknown>>;

/** The value as an object's members; anything but a plain object reads as having none. */
export function replyRecord(value: unknown): ReplyRecord {
  return isJsonObject(value) ? value : {};
}

/** The value when it is a string, else null. */
export function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

/** The value when it is a non-empty string, else null. */
export function nonEmptyTextOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The value when it is a number, else null. */
export function numberOrNull(value: unknown): number | null {
  return typeof value === 'number' ? value : null;
}
