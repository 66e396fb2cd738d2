/** The age of a feed item: "Just now" under 45 s, "<m>m ago" under an hour, "<h>h ago" under a day, else month and day. */
export function relativeFeedTime(createdAt: number, now: number): string {
  const seconds = (now - createdAt) / 1000;
  if (seconds < 45) return 'Just now';
  if (seconds < 3600) return `${Math.max(1, Math.floor(seconds / 60))}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return new Date(createdAt).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}
