/** Whether a JSON value is an object (not null, not an array): the shape of replies, envelopes and arguments. */
export function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
