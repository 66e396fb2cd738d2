/**
 * Cuts text for a one-line notice: trimmed text within the limit is kept;
 * otherwise it is cut at the last blank before the limit when that blank
 * lies beyond 55 % of the limit, else at limit − 1, and "…" is appended.
 */
export function truncateAtWord(text: string, limit: number): string {
  const trimmed = text.trim();
  if (trimmed.length <= limit) return trimmed;
  const blank = trimmed.lastIndexOf(' ', limit - 1);
  const cut = blank > limit * 0.55 ? blank : limit - 1;
  return `${trimmed.slice(0, cut).trimEnd()}…`;
}
