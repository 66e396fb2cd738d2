// Reading the back end's loosely typed replies in the chat screen.

import { isJsonObject } from '../../shell/jsonObject';

/** The value as an object, or an empty one. */
export const record = (value: unknown): Record<string, unknown> => (isJsonObject(value) ? value : {});

/** The text of a thrown error or a rejected command. */
export const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : 'Request failed.';
