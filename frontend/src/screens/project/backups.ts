// The backups dialog's rules: which file a backup belongs to, its time
// label and the retention a prune uses. Pure.

export const BACKED_UP_FILES = ['settings.json', 'style-bible.json', 'world-bible.json', 'outline.json'] as const;

export interface BackupRecord {
  name: string;
  path: string;
  target?: string;
}

const STAMP = /-(\d+)\.bak$/;

export function targetOf(backup: BackupRecord): string {
  if (backup.target) return backup.target;
  return backup.name.replace(STAMP, '').replace(/_/g, '/');
}

export function groupBackups(backups: readonly BackupRecord[]): { file: string; backups: BackupRecord[] }[] {
  return BACKED_UP_FILES.map((file) => ({ file, backups: backups.filter((backup) => targetOf(backup) === file) }));
}

export function backupTimeLabel(name: string): string {
  const match = STAMP.exec(name);
  return match ? new Date(Number(match[1])).toLocaleString() : name;
}

const stampOf = (backup: BackupRecord) => Number(STAMP.exec(backup.name)?.[1] ?? Number.NaN);

/**
 * Each backup of a list with its time label, in the list's order. Backups whose labels are the same (several made
 * within one second) are told apart by their order in time: " (1)" for the oldest, then " (2)" and on.
 */
export function labelledBackups(backups: readonly BackupRecord[]): { backup: BackupRecord; label: string }[] {
  const labels = backups.map((backup) => backupTimeLabel(backup.name));
  const order = new Map<BackupRecord, number>();
  for (const label of new Set(labels)) {
    const same = backups.filter((_, index) => labels[index] === label);
    if (same.length < 2) continue;
    [...same]
      .sort((a, b) => stampOf(a) - stampOf(b) || a.name.localeCompare(b.name))
      .forEach((backup, index) => order.set(backup, index + 1));
  }
  return backups.map((backup, index) => {
    const place = order.get(backup);
    return { backup, label: place === undefined ? labels[index]! : `${labels[index]} (${place})` };
  });
}

/** 10 for an empty, zero or unreadable entry; otherwise at least 1. */
export function retentionOf(entry: string): number {
  const value = Number.parseInt(entry.trim(), 10);
  if (entry.trim() === '' || Number.isNaN(value) || value === 0) return 10;
  return Math.max(1, value);
}

export const prunedMessage = (removed: number): string => `Removed ${removed} old backup ${removed === 1 ? 'file' : 'files'}.`;
