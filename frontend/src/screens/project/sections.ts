// The sections of a project page: which section a route shows and back, the
// navigation items and how a layout places them, which panes stay mounted,
// the inspector tabs, the in-project redirects and the review presets. Pure,
// except the view-memory writes named as such.

import type { ProjectSearchParams } from '../../app/projectSearch';
import { enabledDestinationsOf, type AppPreferences, type WorkbenchNavLayout } from '../../pageState/appPreferences';
import { type ProjectSection, isWarmPane, updateViewMemory, viewMemoryOf, wasHotPaneVisited } from '../../pageState/viewMemory';

export type { ProjectSection };

const SAME_NAME: readonly ProjectSection[] = [
  'glossary',
  'style-bible',
  'memory',
  'settings',
  'world',
  'review',
  'batch',
  'publishing',
  'books',
  'chat',
];

/** The section of the path's segment after /projects/<id>/. */
export function sectionOfPath(pathname: string): ProjectSection {
  const match = /^\/projects\/[^/]+\/?([^/?#]*)/.exec(pathname);
  const segment = decodeURIComponent(match?.[1] ?? '');
  if (segment === 'home') return 'effortless-home';
  if (segment === 'chapters') return 'workspace';
  return (SAME_NAME as readonly string[]).includes(segment) ? (segment as ProjectSection) : 'dashboard';
}

export function sectionRoute(section: ProjectSection = 'workspace'): string {
  if (section === 'dashboard') return '/projects/$projectId';
  if (section === 'effortless-home') return '/projects/$projectId/home';
  if (section === 'workspace') return '/projects/$projectId/chapters';
  return `/projects/$projectId/${section}`;
}

export interface NavItem {
  id: string;
  label: string;
  section: ProjectSection;
}

export const PROJECT_NAV_ITEMS: readonly NavItem[] = [
  { id: 'dashboard', label: 'Dashboard', section: 'dashboard' },
  { id: 'books', label: 'Book Management', section: 'books' },
  { id: 'workspace', label: 'Editor', section: 'workspace' },
  { id: 'chat', label: 'Assistant', section: 'chat' },
  { id: 'style-bible', label: 'Style Bible', section: 'style-bible' },
  { id: 'world', label: 'World', section: 'world' },
  { id: 'memory', label: 'Memory', section: 'memory' },
  { id: 'review', label: 'Review', section: 'review' },
  { id: 'batch', label: 'Batch', section: 'batch' },
  { id: 'publishing', label: 'Publishing', section: 'publishing' },
  { id: 'settings', label: 'Settings', section: 'settings' },
];

// The full layout's strip, in its own order: Batch sits before Review there, unlike the item list (and the master strip).
const FULL_STRIP = ['dashboard', 'books', 'workspace', 'chat', 'batch', 'review'];

/** The items a project offers: publishing while any destination is enabled
 * (an absent or empty list counts as the local export). */
export function offeredNavItems(prefs: AppPreferences): NavItem[] {
  const publishing = enabledDestinationsOf(prefs).length > 0;
  return PROJECT_NAV_ITEMS.filter((item) => item.id !== 'publishing' || publishing);
}

/** The strip's items and the Modules menu's for a layout. */
export function navLayout(items: readonly NavItem[], layout: WorkbenchNavLayout): { strip: NavItem[]; modules: NavItem[] } {
  if (layout === 'master') return { strip: [...items], modules: [] };
  return {
    strip: FULL_STRIP.flatMap((id) => items.filter((item) => item.id === id)),
    modules: items.filter((item) => !FULL_STRIP.includes(item.id)),
  };
}

/** The strip's item for a section: the glossary is the editor's, the simple home the dashboard's. */
export function activeNavId(section: ProjectSection): string {
  if (section === 'glossary') return 'workspace';
  if (section === 'effortless-home') return 'dashboard';
  return section;
}

export const HOT_PANES: readonly ProjectSection[] = ['workspace', 'chat'];
export const WARM_PANES: readonly ProjectSection[] = ['world', 'style-bible', 'review', 'memory', 'batch', 'publishing'];

/** Whether a section's pane is mounted: the active one, hot panes once
 * visited, warm panes while in the recently-used list. */
export function isPaneMounted(projectId: string, section: ProjectSection, active: ProjectSection): boolean {
  if (section === active) return true;
  if (HOT_PANES.includes(section)) return wasHotPaneVisited(projectId, section);
  if (WARM_PANES.includes(section)) return isWarmPane(projectId, section);
  return false;
}

export type InspectorTab = 'notes' | 'checks';

export function inspectorTabOf(value: string | undefined): InspectorTab {
  return value === 'checks' || value === 'diagnostics' || value === 'schema' || value === 'integrity' ? 'checks' : 'notes';
}

export interface SectionRedirect {
  section: ProjectSection;
  search?: ProjectSearchParams;
}

/** Where a loaded project sends a section or search that belongs elsewhere. */
export function redirectOf(section: ProjectSection, search: ProjectSearchParams): SectionRedirect | null {
  if (search.panel === 'style' && section !== 'style-bible') return { section: 'style-bible' };
  if (section === 'glossary') {
    return { section: 'workspace', search: { ...search, inspector: inspectorTabOf(search.inspector), rail: 'chapters' } };
  }
  if (search.panel === 'models') return { section: 'settings' };
  return null;
}

export interface ReviewIssueLike {
  chapterId?: string | null;
  lifecycle?: string;
  severity?: string;
}

export function countOpenIssues(issues: readonly ReviewIssueLike[], chapterId?: string | null, severity?: string): number {
  return issues.filter(
    (issue) =>
      issue.lifecycle === 'open' &&
      (chapterId === undefined || issue.chapterId === chapterId) &&
      (severity === undefined || issue.severity === severity),
  ).length;
}

/**
 * Writes the Review screen's filters into the view memory before it opens, in the
 * form the screen reads back. Each preset carries a fresh stamp: a Review pane kept
 * mounted is keyed on it, so it starts over from the preset instead of its old filters.
 */
export function presetReviewFilters(
  projectId: string,
  preset: { chapterId?: string | null; severityFilter?: string; expandedIssueId?: string | null },
): void {
  const severity = preset.severityFilter === 'blocked' || preset.severityFilter === 'warning' ? preset.severityFilter : 'all';
  const previous = reviewPresetStamp(projectId);
  updateViewMemory(projectId, {
    review: {
      filters: { lifecycleFilter: 'open', severityFilter: severity, codeFamilyFilter: 'all', chapterFilter: preset.chapterId ?? null, harnessWarningsOnly: false },
      expandedIssueId: preset.expandedIssueId ?? null,
      selectedIssueIds: [],
      presetStamp: previous + 1,
    },
  });
}

/** The stamp of the project's last Review preset (0 before any). */
export function reviewPresetStamp(projectId: string): number {
  const stamp = viewMemoryOf(projectId)?.review?.['presetStamp'];
  return typeof stamp === 'number' && Number.isFinite(stamp) ? stamp : 0;
}
