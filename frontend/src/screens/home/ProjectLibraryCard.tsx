import { useQuery } from '@tanstack/react-query';
import { projectLibraryQuery } from '../../queries/projectLibrary';
import { errorTextOr } from '../../shell/envelope';

/** The projects the studio knows, as the application database lists them. */
export function ProjectLibraryCard() {
  const library = useQuery(projectLibraryQuery());
  return (
    <section className="card" aria-labelledby="project-library-title" data-testid="project-library">
      <h2 id="project-library-title">Project library</h2>
      {library.isPending ? <p className="loading-row">Loading the library…</p> : null}
      {library.isError ? <p className="notice notice--error" role="alert">{errorTextOr(library.error)}</p> : null}
      {library.isSuccess && library.data.length === 0 ? (
        <div className="empty-state empty-state--compact">
          <p className="empty-state-title">No projects yet</p>
          <p className="empty-state-hint">Projects you create or open will be listed here.</p>
        </div>
      ) : null}
      {library.isSuccess && library.data.length > 0 ? (
        <ul className="app-home-status-list">
          {library.data.map((entry) => (
            <li key={entry.projectId}>
              <strong>{entry.displayName}</strong> <span className="text-muted">{entry.path}</span>
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}
