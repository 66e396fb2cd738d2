// The project backups dialog: the automatic copies of four project files,
// restored one at a time or pruned to a retention per file.

import { useCallback, useEffect, useState } from 'react';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { studioApi } from '../../shell/studioApi';
import { groupBackups, labelledBackups, prunedMessage, retentionOf, targetOf, type BackupRecord } from './backups';

const failureText = (error: unknown): string => {
  if (error instanceof Error) return `Error: ${error.message}`;
  const text = typeof error === 'string' ? error : '';
  return text.trim() || 'Unknown error';
};

export function BackupsDialog({ open, projectPath, onClose, onRestored }: { open: boolean; projectPath: string; onClose(): void; onRestored(): void }) {
  const dialog = useAppDialog();
  const [backups, setBackups] = useState<BackupRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [retention, setRetention] = useState('10');
  const [restoring, setRestoring] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const reply = (await studioApi.listProjectBackups({ projectPath })) as { backups?: BackupRecord[] };
      setBackups(Array.isArray(reply.backups) ? reply.backups : []);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setLoading(false);
    }
  }, [projectPath]);

  useEffect(() => {
    if (open && projectPath) void load();
  }, [open, projectPath, load]);

  if (!open) return null;

  const restore = async (backup: BackupRecord, label: string) => {
    const target = targetOf(backup);
    if (!(await dialog.confirm(`Restore ${target} from ${label}? Current file will be overwritten.`, 'Restore backup'))) return;
    setRestoring(backup.path);
    setError(null);
    try {
      const reply = (await studioApi.restoreProjectBackupFromPath({ projectPath, relativePath: target, backupPath: backup.path })) as {
        restoredBackup?: string;
      };
      await dialog.alert(`Restored ${target} from ${reply.restoredBackup || backup.name}.`, 'Backup restored');
      onRestored();
      await load();
    } catch (failure) {
      setError(`Restore failed: ${failureText(failure)}`);
    } finally {
      setRestoring(null);
    }
  };

  const prune = async () => {
    const keep = retentionOf(retention);
    if (!(await dialog.confirm(`Keep only the newest ${keep} backups per file and delete older ones?`, 'Prune backups'))) return;
    try {
      const reply = (await studioApi.pruneProjectBackups({ projectPath, maxPerFile: keep })) as { removed?: number };
      await dialog.alert(prunedMessage(Number(reply.removed) || 0), 'Backups pruned');
      await load();
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  return (
    <>
      <div className="app-dialog-overlay" onClick={onClose} />
      <div
        className="app-dialog-content backups-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="backups-title"
        data-testid="backups-dialog"
        onKeyDown={(event) => {
          if (event.key === 'Escape') onClose();
        }}
      >
        <div className="backups-dialog-head">
          <h2 id="backups-title" className="app-dialog-title">Project backups</h2>
          <Button size="sm" variant="ghost" aria-label="Close backup manager" onClick={onClose}>×</Button>
        </div>
        <p className="app-dialog-message">Automatic snapshots for settings, style bible, world bible, and outline.</p>
        {error ? <p className="notice notice--error" role="alert">{error}</p> : null}
        {loading ? <p className="loading-row">Loading backups…</p> : null}
        {groupBackups(backups).map(({ file, backups: rows }) => (
          <section key={file} aria-label={file}>
            <h3 className="t-label">{file}</h3>
            {rows.length === 0 ? <p className="t-body-sm text-secondary">No backups yet.</p> : null}
            <ul className="backups-list">
              {labelledBackups(rows).map(({ backup, label }) => (
                <li key={backup.path}>
                  <span>{label}</span>
                  <Button size="xs" disabled={restoring === backup.path} onClick={() => void restore(backup, label)}>Restore</Button>
                </li>
              ))}
            </ul>
          </section>
        ))}
        <div className="field-row">
          <label className="field">
            <span className="field-label">Retention per file</span>
            <input type="number" min={1} max={50} value={retention} onChange={(event) => setRetention(event.target.value)} />
          </label>
          <Button onClick={() => void prune()}>Prune old backups</Button>
        </div>
        <div className="app-dialog-actions">
          <Button onClick={onClose}>Close</Button>
        </div>
      </div>
    </>
  );
}
