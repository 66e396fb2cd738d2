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

/** 10 for an empty, zero or unreadable entry; otherwise at least 1. */
export function retentionOf(entry: string): number {
  const value = Number.parseInt(entry.trim(), 10);
  if (entry.trim() === '' || Number.isNaN(value) || value === 0) return 10;
  return Math.max(1, value);
}

export const prunedMessage = (removed: number): string => `Removed ${removed} old backup ${removed === 1 ? 'file' : 'files'}.`;
