// App Home: the project library with its filters, the house catalog, the
// studio card, the new-project wizard and the import of a project folder.
// Opening or creating a project ends on a project route.

import { useNavigate } from '@tanstack/react-router';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Button } from '../../components/Button';
import { PageFrame } from '../../components/PageFrame';
import { Select } from '../../components/Select';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { loadAppPreferences } from '../../pageState/appPreferences';
import { evictWorkspace } from '../../pageState/workspaceCache';
import { startOpenFromHome, takeHomeNotice } from '../../projectOpen/openFromHome';
import { OPEN_FAILED, importProjectFolder, importResultMessage, openProjectWorkspace } from '../../projectOpen/openProject';
import { studioApi } from '../../shell/studioApi';
import { FullModeSuggestion } from '../../workbench/FullModeSuggestion';
import { WorkbenchModePrompt } from '../../workbench/WorkbenchModePrompt';
import { resolveWorkbenchMode, shouldSuggestFullMode } from '../../workbench/modes';
import {
  HOUSE_HEADING,
  LIBRARY_FILTERS,
  archiveQuestion,
  catalogOptions,
  countLabel,
  deleteDialogFor,
  deletedNotice,
  filterCounts,
  filteredEntries,
  hasCatalogLabels,
  houseEntries,
  type HomeEntry,
  type HomeSurface,
  type LibraryFilter,
} from './appHome';
import { createProject, type CreateOptions } from './createProject';
import { NewProjectWizard } from './NewProjectWizard';
import { ProjectCard } from './ProjectCard';

type Tone = 'success' | 'error' | 'warning';

const errorMessage = (error: unknown, fallback: string): string =>
  error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : fallback;

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};

export function AppHomePage() {
  const navigate = useNavigate();
  const dialog = useAppDialog();
  const [prefs] = useState(loadAppPreferences);
  const mode = resolveWorkbenchMode(null, prefs);
  const catalogModes = mode === 'full' || mode === 'master';
  const [entries, setEntries] = useState<HomeEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [importBusy, setImportBusy] = useState(false);
  const [notice, setNotice] = useState<{ tone: Tone; message: string } | null>(null);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [filter, setFilter] = useState<LibraryFilter>('all');
  const [chosenSurface, setSurface] = useState<HomeSurface>('library');
  const [seriesFilter, setSeriesFilter] = useState('');
  const [imprintFilter, setImprintFilter] = useState('');
  const [showPrompt, setShowPrompt] = useState(!prefs.workbenchModePromptDismissed);
  const [showSuggestion, setShowSuggestion] = useState(() => shouldSuggestFullMode(prefs));
  const surface: HomeSurface = catalogModes ? chosenSurface : 'library';

  const load = useCallback(async () => {
    setLoading(true);
    setLoadError(null);
    try {
      await studioApi.initAppDatabase();
      const reply = record(await studioApi.listProjectLibrary());
      setEntries(Array.isArray(reply.entries) ? (reply.entries as HomeEntry[]) : []);
    } catch (error) {
      console.error(error);
      setLoadError(errorMessage(error, 'Could not load the project library.'));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  // An open started here that failed on the project page comes back with its message.
  useEffect(() => {
    const left = takeHomeNotice();
    if (left) setNotice({ tone: 'error', message: left });
  }, []);

  const goToProject = useCallback(
    async (projectId: string, section?: 'dashboard' | 'review', chapterId?: string) => {
      if (section === 'review') {
        await navigate({ to: '/projects/$projectId/review', params: { projectId }, search: chapterId ? { chapter: chapterId } : {} });
      } else if (section === 'dashboard') {
        await navigate({ to: '/projects/$projectId', params: { projectId }, search: {} });
      } else if (mode === 'effortless') {
        await navigate({ to: '/projects/$projectId/home', params: { projectId }, search: {} });
      } else {
        await navigate({ to: '/projects/$projectId/chapters', params: { projectId }, search: { rail: 'chapters' } });
      }
    },
    [mode, navigate],
  );

  // A project this page has just made: opened here (it is not in the library until its open puts it there), then shown.
  const openPath = useCallback(
    async (path: string, section?: 'dashboard' | 'review', chapterId?: string): Promise<string | null> => {
      const opened = await openProjectWorkspace(studioApi, path).catch((error: unknown) => {
        console.error(error);
        return null;
      });
      const projectId = opened?.currentProject.id;
      if (!projectId) return OPEN_FAILED;
      await goToProject(projectId, section, chapterId);
      return null;
    },
    [goToProject],
  );

  // A library entry goes to its project page at once: the page runs the open, showing the book as it comes, and
  // sends the writer back here with the open's failure.
  const openEntry = (entry: HomeEntry) => {
    if (entry.missingPath || !entry.path.trim()) return;
    startOpenFromHome(entry.projectId);
    void goToProject(entry.projectId);
  };

  const upsert = (entry: HomeEntry) => studioApi.upsertProjectLibraryEntry({ entry });

  const togglePin = async (entry: HomeEntry) => {
    try {
      await upsert({ ...entry, pinned: !entry.pinned, lastOpenedAt: new Date().toISOString() });
      await load();
    } catch {
      // A failed pin changes nothing and says nothing.
    }
  };

  const archive = async (entry: HomeEntry) => {
    if (!(await dialog.confirm(archiveQuestion(entry.displayName), 'Archive project'))) return;
    try {
      await upsert({ ...entry, pinned: false, archived: true });
      await load();
      setNotice({ tone: 'success', message: `Archived ${entry.displayName}.` });
    } catch (error) {
      setNotice({ tone: 'error', message: errorMessage(error, `Could not archive ${entry.displayName}.`) });
    }
  };

  const restore = async (entry: HomeEntry) => {
    try {
      await upsert({ ...entry, archived: false });
      await load();
      setNotice({ tone: 'success', message: `Restored ${entry.displayName} to your library.` });
    } catch (error) {
      setNotice({ tone: 'error', message: errorMessage(error, `Could not restore ${entry.displayName}.`) });
    }
  };

  const remove = async (entry: HomeEntry) => {
    let root: string | null = null;
    if (!entry.missingPath) {
      try {
        const reply = await studioApi.getDefaultProjectsRoot();
        root = typeof reply === 'string' ? reply : null;
      } catch {
        root = null;
      }
    }
    const wording = deleteDialogFor(entry, root);
    if (!(await dialog.confirm(wording.message, wording.title))) return;
    try {
      const reply = record(await studioApi.deleteProjectFromLibrary({ projectId: entry.projectId, deleteFolder: wording.deleteFolder }));
      evictWorkspace(entry.projectId);
      await load();
      setNotice({ tone: 'success', message: deletedNotice(entry.displayName, reply) });
    } catch (error) {
      setNotice({ tone: 'error', message: errorMessage(error, `Could not delete ${entry.displayName}.`) });
    }
  };

  const importFolder = async () => {
    setImportBusy(true);
    setNotice(null);
    try {
      await studioApi.initAppDatabase();
      const result = await importProjectFolder(
        studioApi,
        (message, title) => dialog.confirm(message, title),
        (message, title) => dialog.prompt(message, title, { label: 'Project folder', placeholder: '/home/…/My Novel' }),
      );
      await load();
      if (!result) setNotice({ tone: 'error', message: 'Import cancelled or could not scan the selected folder.' });
      else setNotice(importResultMessage(result));
    } catch (error) {
      console.error('Local project import failed:', error);
      setNotice({ tone: 'error', message: errorMessage(error, 'Import failed unexpectedly.') });
    } finally {
      setImportBusy(false);
    }
  };

  const create = async (name: string, languageFrom: string, languageTo: string, options: CreateOptions) => {
    const path = await createProject(studioApi, name, languageFrom, languageTo, options);
    const failure = await openPath(path, 'dashboard');
    if (failure) throw new Error(failure);
  };

  const counts = useMemo(() => filterCounts(entries), [entries]);
  const list = useMemo(
    () => (surface === 'house' ? houseEntries(entries, seriesFilter, imprintFilter) : filteredEntries(entries, filter)),
    [entries, filter, surface, seriesFilter, imprintFilter],
  );
  const heading = surface === 'house' ? HOUSE_HEADING : LIBRARY_FILTERS.find((item) => item.id === filter)!;
  const emptyLibrary = entries.length === 0 && filter === 'all';
  const cardView = surface === 'house' ? 'house' : filter === 'archived' ? 'archived' : 'library';

  return (
    <PageFrame title="Tal Mosk Studio">
      <div className="app-home">
        <nav className="app-home-rail" aria-label="Library">
          <div className="app-home-brand">
            <span className="app-home-brand-mark" aria-hidden="true">TM</span>
            <span className="t-heading">Tal Mosk Studio</span>
          </div>
          <Button variant={emptyLibrary ? 'secondary' : 'primary'} onClick={() => setWizardOpen(true)}>New Project</Button>
          <h2 className="t-label app-home-rail-title">My library</h2>
          <ul className="app-home-filters">
            {LIBRARY_FILTERS.map((item) => (
              <li key={item.id}>
                <button
                  type="button"
                  className="app-home-filter"
                  aria-current={surface === 'library' && filter === item.id ? 'page' : undefined}
                  onClick={() => {
                    setFilter(item.id);
                    setSurface('library');
                  }}
                >
                  <span>{item.label}</span>
                  <span className="app-home-filter-count tabular" data-testid={`filter-count-${item.id}`}>{counts[item.id]}</span>
                </button>
              </li>
            ))}
          </ul>
          <div className="app-home-rail-footer">
            <Button variant="ghost" disabled={importBusy} onClick={() => void importFolder()}>
              {importBusy ? 'Adding…' : 'Add project folder…'}
            </Button>
            <Button variant="ghost" onClick={() => void navigate({ to: '/settings/providers' })}>Provider settings</Button>
            <Button variant="ghost" onClick={() => void navigate({ to: '/settings/app' })}>App settings</Button>
          </div>
        </nav>
        <section className="app-home-main" aria-labelledby="app-home-heading">
          {catalogModes ? (
            <div className="app-home-tabs" role="tablist">
              <button type="button" role="tab" aria-selected={surface === 'library'} onClick={() => setSurface('library')}>Library</button>
              <button type="button" role="tab" aria-selected={surface === 'house'} onClick={() => setSurface('house')}>House catalog</button>
            </div>
          ) : null}
          <header>
            <h1 id="app-home-heading" className="t-title">{heading.label}</h1>
            <p className="t-body-sm text-secondary">{heading.description}</p>
          </header>
          {loadError ? <p className="notice notice--error" role="alert">{loadError}</p> : null}
          {notice ? (
            <p className={`notice notice--${notice.tone}`} role="status" data-testid="app-home-notice">{notice.message}</p>
          ) : null}
          {surface === 'library' ? (
            <>
              {showPrompt && filter === 'all' ? <WorkbenchModePrompt onDone={() => setShowPrompt(false)} /> : null}
              {!showPrompt && showSuggestion && filter === 'all' ? (
                <FullModeSuggestion storedMode={prefs.workbenchMode} onDone={() => setShowSuggestion(false)} />
              ) : null}
              {filter === 'all' && entries.length === 0 && !loading ? (
                <section className="card app-home-studio-card" data-testid="studio-card">
                  <h2 className="t-heading">Translation Studio</h2>
                  <p className="t-body-sm text-secondary">Translate source chapters with glossary, world, and quality-backed review.</p>
                  <Button variant="primary" onClick={() => setWizardOpen(true)}>New translation project</Button>
                </section>
              ) : null}
            </>
          ) : (
            <HouseFilters
              entries={entries}
              series={seriesFilter}
              imprint={imprintFilter}
              onSeries={setSeriesFilter}
              onImprint={setImprintFilter}
            />
          )}
          <div className="app-home-toolbar">
            <span className="t-body-sm text-secondary" data-testid="project-count">{countLabel(list.length)}</span>
            <Button size="sm" variant="ghost" onClick={() => void load()}>Refresh</Button>
          </div>
          {loading ? <p className="loading-row">Loading library…</p> : null}
          {!loading && list.length === 0 ? <EmptyLibrary surface={surface} filter={filter} /> : null}
          {list.length > 0 ? (
            <ul className="app-home-cards" data-testid="project-list">
              {list.map((entry) => (
                <ProjectCard
                  key={entry.projectId}
                  entry={entry}
                  view={cardView}
                  onOpen={openEntry}
                  onTogglePin={(item) => void togglePin(item)}
                  onArchive={(item) => void archive(item)}
                  onRestore={(item) => void restore(item)}
                  onDelete={(item) => void remove(item)}
                />
              ))}
            </ul>
          ) : null}
        </section>
      </div>
      <NewProjectWizard
        open={wizardOpen}
        showHouseCatalog={catalogModes}
        onOpenChange={setWizardOpen}
        onCreate={create}
        onNotice={(tone, message) => setNotice({ tone, message })}
      />
    </PageFrame>
  );
}

function HouseFilters(props: {
  entries: readonly HomeEntry[];
  series: string;
  imprint: string;
  onSeries(value: string): void;
  onImprint(value: string): void;
}) {
  if (!hasCatalogLabels(props.entries)) {
    return (
      <p className="notice notice--info">Add series or imprint on each project Dashboard → House catalog card to filter your library here.</p>
    );
  }
  return (
    <div className="app-home-house-filters">
      <label className="field">
        <span className="field-label">Series</span>
        <Select value={props.series} options={catalogOptions(props.entries, 'series')} onChange={props.onSeries} ariaLabel="Series" />
      </label>
      <label className="field">
        <span className="field-label">Imprint</span>
        <Select value={props.imprint} options={catalogOptions(props.entries, 'imprint')} onChange={props.onImprint} ariaLabel="Imprint" />
      </label>
    </div>
  );
}

const EMPTY_TEXTS: Record<LibraryFilter, [string, string]> = {
  pinned: ['No pinned projects', 'Pin a project from the library to keep it here.'],
  archived: ['No archived projects', 'Archive a project from its card to hide it from the main library without deleting files.'],
  all: [
    'No projects yet',
    'Add project folder copies a Studio project (project.json + chapter files) into Documents/Tal Mosk Studio/TalMoskProjects and lists it here. Unzip handoffs first, then pick the project folder.',
  ],
  recent: [
    'No projects yet',
    'Add project folder copies a Studio project (project.json + chapter files) into Documents/Tal Mosk Studio/TalMoskProjects and lists it here. Unzip handoffs first, then pick the project folder.',
  ],
};

function EmptyLibrary({ surface, filter }: { surface: HomeSurface; filter: LibraryFilter }) {
  const [title, hint] =
    surface === 'house'
      ? ['No projects match these filters', 'Clear series or imprint filters, or add catalog metadata on each project Dashboard.']
      : EMPTY_TEXTS[filter];
  return (
    <div className="empty-state" data-testid="library-empty">
      <p className="empty-state-title">{title}</p>
      <p className="empty-state-hint">{hint}</p>
    </div>
  );
}
