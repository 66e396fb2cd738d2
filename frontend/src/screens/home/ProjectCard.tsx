// One project of the library: its tint, name, labels and the actions pin,
// archive or restore, delete and open. Clicks on the actions never open it.

import { Button } from '../../components/Button';
import { catalogLabel, dateLabel, tintOf, type HomeEntry } from './appHome';

export interface ProjectCardProps {
  entry: HomeEntry;
  view: 'library' | 'archived' | 'house';
  onOpen(entry: HomeEntry): void;
  onTogglePin(entry: HomeEntry): void;
  onArchive(entry: HomeEntry): void;
  onRestore(entry: HomeEntry): void;
  onDelete(entry: HomeEntry): void;
}

export function ProjectCard({ entry, view, onOpen, onTogglePin, onArchive, onRestore, onDelete }: ProjectCardProps) {
  const name = entry.displayName;
  const missing = entry.missingPath === true;
  const catalog = catalogLabel(entry);
  return (
    <li className="card card--tint app-home-card" data-tint={String(tintOf(entry.projectId))} data-testid="project-card" data-project-id={entry.projectId}>
      <button
        type="button"
        className="app-home-card-open"
        disabled={missing}
        aria-label={missing ? `${name} (path missing)` : `Open ${name}`}
        onClick={() => onOpen(entry)}
      >
        <span className="app-home-card-name">{name}</span>
        <span className="app-home-card-meta t-body-sm text-secondary">{dateLabel(entry.lastOpenedAt)}</span>
        {catalog ? <span className="app-home-card-catalog t-body-sm text-secondary">{catalog}</span> : null}
      </button>
      <div className="app-home-card-badges">
        <span className="badge badge--outline">Translation</span>
        {entry.archived ? <span className="badge">Archived</span> : null}
        {missing ? <span className="badge badge--danger">Missing path</span> : null}
      </div>
      {missing ? <p className="t-body-sm text-secondary">Folder not found at the saved path. Use Browse to open from a new location.</p> : null}
      <div className="app-home-card-actions">
        {view !== 'archived' ? (
          <Button size="sm" variant="ghost" onClick={() => onTogglePin(entry)}>
            {entry.pinned ? 'Unpin project' : 'Pin project'}
          </Button>
        ) : null}
        {view === 'archived' ? (
          <Button size="sm" variant="ghost" aria-label={`Restore ${name} to library`} onClick={() => onRestore(entry)}>
            Restore
          </Button>
        ) : (
          <Button size="sm" variant="ghost" aria-label={`Archive ${name}`} onClick={() => onArchive(entry)}>
            Archive
          </Button>
        )}
        <Button size="sm" variant="ghost" aria-label={`Delete ${name}`} onClick={() => onDelete(entry)}>
          Delete
        </Button>
      </div>
    </li>
  );
}
