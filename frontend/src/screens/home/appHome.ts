// App Home's rules: the library filters and their counts, the house catalog
// filters, a card's tint, date and catalog labels, the delete dialog's
// wording, the broad story types and the genre applied to a new project.
// Pure.

import { GENRE_PRESETS, LEGACY_PRESET_IDS } from '../../bibles/stylePresets';
import { isPathInside } from '../../pageState/workspaceCache';

export interface HomeEntry {
  projectId: string;
  displayName: string;
  path: string;
  pinned?: boolean;
  archived?: boolean;
  missingPath?: boolean;
  lastOpenedAt?: string | null;
  series?: string | null;
  imprint?: string | null;
  projectType?: string;
  [key: string]: unknown;
}

export type LibraryFilter = 'all' | 'pinned' | 'recent' | 'archived';
export type HomeSurface = 'library' | 'house';

export const LIBRARY_FILTERS: readonly { id: LibraryFilter; label: string; description: string }[] = [
  { id: 'all', label: 'All Projects', description: 'Every translation workspace in your library.' },
  { id: 'pinned', label: 'Pinned', description: 'Projects you pinned for quick access.' },
  { id: 'recent', label: 'Recently opened', description: 'Workspaces you opened most recently.' },
  {
    id: 'archived',
    label: 'Archived',
    description: 'Projects you archived. Restore them to the main library or delete them permanently.',
  },
];

export const HOUSE_HEADING = { label: 'House catalog', description: 'Filter your library by series or imprint.' };
export const RECENT_LIMIT = 12;

const openedTime = (entry: HomeEntry): number => {
  const value = Date.parse(entry.lastOpenedAt ?? '');
  return Number.isNaN(value) ? 0 : value;
};

export const activeEntries = (entries: readonly HomeEntry[]) => entries.filter((entry) => entry.archived !== true);
export const archivedEntries = (entries: readonly HomeEntry[]) => entries.filter((entry) => entry.archived === true);

export function filteredEntries(entries: readonly HomeEntry[], filter: LibraryFilter): HomeEntry[] {
  const active = activeEntries(entries);
  switch (filter) {
    case 'pinned':
      return active.filter((entry) => entry.pinned === true);
    case 'archived':
      return archivedEntries(entries);
    case 'recent':
      return [...active].sort((a, b) => openedTime(b) - openedTime(a)).slice(0, RECENT_LIMIT);
    default:
      return active;
  }
}

export function filterCounts(entries: readonly HomeEntry[]): Record<LibraryFilter, number> {
  const active = activeEntries(entries);
  return {
    all: active.length,
    pinned: active.filter((entry) => entry.pinned === true).length,
    recent: Math.min(active.length, RECENT_LIMIT),
    archived: archivedEntries(entries).length,
  };
}

const trimmedOf = (value: string | null | undefined): string => (value ?? '').trim();

export function houseEntries(entries: readonly HomeEntry[], series: string, imprint: string): HomeEntry[] {
  return activeEntries(entries).filter(
    (entry) => (!series || trimmedOf(entry.series) === series) && (!imprint || trimmedOf(entry.imprint) === imprint),
  );
}

export function catalogOptions(entries: readonly HomeEntry[], field: 'series' | 'imprint'): { value: string; label: string }[] {
  const values = [...new Set(activeEntries(entries).map((entry) => trimmedOf(entry[field])).filter(Boolean))].sort((a, b) =>
    a.localeCompare(b),
  );
  const first = field === 'series' ? 'All series' : 'All imprints';
  return [{ value: '', label: first }, ...values.map((value) => ({ value, label: value }))];
}

export const hasCatalogLabels = (entries: readonly HomeEntry[]): boolean =>
  activeEntries(entries).some((entry) => trimmedOf(entry.series) !== '' || trimmedOf(entry.imprint) !== '');

/** One of five tints, stable for a project id. */
export function tintOf(projectId: string): number {
  let sum = 0;
  for (let i = 0; i < projectId.length; i += 1) sum = (sum + projectId.charCodeAt(i)) % 997;
  return sum % 5;
}

export function dateLabel(lastOpenedAt: string | null | undefined, locale?: string): string {
  const value = Date.parse(lastOpenedAt ?? '');
  if (Number.isNaN(value)) return 'New';
  return new Date(value).toLocaleDateString(locale, { month: 'short', year: 'numeric' });
}

export function catalogLabel(entry: Pick<HomeEntry, 'series' | 'imprint'>): string | null {
  const parts = [trimmedOf(entry.series), trimmedOf(entry.imprint)].filter(Boolean);
  return parts.length ? parts.join(' · ') : null;
}

export const countLabel = (n: number): string => (n === 1 ? '1 project' : `${n} projects`);

export interface DeleteDialog {
  message: string;
  title: string;
  deleteFolder: boolean;
}

/** The delete dialog's wording and whether the folder goes with the entry. The
 * back end decides on its own, by real path, whether a folder is removed. */
export function deleteDialogFor(entry: HomeEntry, defaultRoot: string | null): DeleteDialog {
  const name = entry.displayName;
  if (entry.missingPath === true) {
    return {
      message: `Remove "${name}" from your library? The project folder is already missing. App data such as batch queue, chat, and run history for this project will be cleared.`,
      title: 'Remove from library',
      deleteFolder: false,
    };
  }
  if (defaultRoot && isPathInside(entry.path, defaultRoot)) {
    return {
      message: `Delete "${name}" from your library and remove its project folder from your Tal Mosk Studio folder? Batch queue, chat threads, and run history for this project will also be cleared. This cannot be undone.`,
      title: 'Delete project',
      deleteFolder: true,
    };
  }
  return {
    message: `Remove "${name}" from your library only? Project files at ${entry.path} will stay on disk. Batch queue, chat threads, and run history for this project will be cleared.`,
    title: 'Remove from library',
    deleteFolder: false,
  };
}

export function deletedNotice(name: string, reply: { folderDeleted?: unknown; folderSkippedExternal?: unknown }): string {
  let message = `Removed ${name} from your library.`;
  if (reply.folderDeleted === true) message += ' Project folder deleted.';
  else if (reply.folderSkippedExternal === true) {
    message += ' Project files were left on disk because this project is outside your Tal Mosk Studio folder.';
  }
  return message;
}

export const archiveQuestion = (name: string): string =>
  `Archive "${name}"? It will move to Archived and disappear from your main library. Project files stay on disk.`;

// ---------------------------------------------------------------------------
// Broad story types

export interface BroadStoryType {
  id: string;
  stylePresetId: string;
  label: string;
  genreLabel: string;
  description: string;
}

export const BROAD_STORY_TYPES: readonly BroadStoryType[] = GENRE_PRESETS.map((preset) => ({
  id: preset.id,
  stylePresetId: preset.id,
  label: preset.name,
  genreLabel: preset.name,
  description: preset.description,
}));

const STORY_TYPE_ALIASES: Readonly<Record<string, string>> = { mystery_thriller: 'mystery_crime', fantasy: 'fantasy_epic' };

export function broadStoryType(id: string | null | undefined): BroadStoryType | undefined {
  if (!id) return undefined;
  const resolved = STORY_TYPE_ALIASES[id] ?? LEGACY_PRESET_IDS[id] ?? id;
  return BROAD_STORY_TYPES.find((type) => type.id === resolved);
}
