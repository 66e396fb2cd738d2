// Workbench modes: how much of the studio a project shows and where it
// opens. The choice lives in the app preferences (a project's settings may
// override it); only the user changes it. Plus the first-run prompt and the
// full-mode suggestion state, and the table that turns an attention item into
// a navigation target per mode.

import { loadAppPreferences, saveAppPreferences, type AppPreferences, type WorkbenchMode, type WorkbenchNavLayout } from '../pageState/appPreferences';

export type { WorkbenchMode, WorkbenchNavLayout } from '../pageState/appPreferences';
export { isEscapeActive, setEscapeActive } from '../pageState/sessionChoices';

export const WORKBENCH_MODES: readonly { mode: WorkbenchMode; label: string; description: string }[] = [
  { mode: 'effortless', label: 'Continue the book', description: 'Open on a calm Continue home with the next chapter action' },
  { mode: 'full', label: 'Translator desk', description: 'Open on the editor for day-to-day translating and revising' },
  { mode: 'master', label: 'QC desk', description: 'Open on the production desk with batch, review, and advanced diagnostics' },
];

export const NAV_LAYOUTS: readonly { layout: WorkbenchNavLayout; label: string; description: string }[] = [
  { layout: 'full', label: 'Full', description: 'Primary tabs plus Modules menu for secondary tools' },
  { layout: 'master', label: 'Master', description: 'All modules visible on the top nav strip' },
];

export function normalizeWorkbenchMode(value: unknown): WorkbenchMode {
  return value === 'effortless' || value === 'master' ? value : 'full';
}

export function resolveWorkbenchMode(projectSettings: { preferredWorkbenchMode?: unknown } | null | undefined, preferences: Pick<AppPreferences, 'workbenchMode'>): WorkbenchMode {
  return normalizeWorkbenchMode(projectSettings?.preferredWorkbenchMode ?? preferences.workbenchMode);
}

export const navLayoutForMode = (mode: WorkbenchMode): WorkbenchNavLayout => (mode === 'master' ? 'master' : 'full');

export const projectStartRoute = (mode: WorkbenchMode) => (mode === 'effortless' ? '/projects/$projectId/home' : '/projects/$projectId/chapters');

export const diagnosticsLevel = (mode: WorkbenchMode) => (mode === 'master' ? 'advanced' : 'hidden');

function update(change: (prefs: AppPreferences) => AppPreferences): AppPreferences {
  const next = change(loadAppPreferences());
  saveAppPreferences(next);
  return next;
}

export function chooseWorkbenchMode(mode: WorkbenchMode): AppPreferences {
  return update((prefs) => ({ ...prefs, workbenchMode: mode, workbenchNavLayout: navLayoutForMode(mode), workbenchModePromptDismissed: true }));
}

export function dismissWorkbenchModePrompt(): AppPreferences {
  return update((prefs) => ({ ...prefs, workbenchModePromptDismissed: true }));
}

export function recordModuleVisit(section: string): AppPreferences | undefined {
  if (section !== 'review' && section !== 'batch') return undefined;
  return update((prefs) => {
    const visits = { ...prefs.workbenchModuleVisits };
    visits[section] = (visits[section] ?? 0) + 1;
    return { ...prefs, workbenchModuleVisits: visits };
  });
}

export function shouldSuggestFullMode(prefs: AppPreferences): boolean {
  if (prefs.workbenchModeSuggestionDismissed === true) return false;
  const mode = prefs.workbenchMode ?? 'full';
  if (mode === 'full' || mode === 'master') return false;
  return (prefs.workbenchModuleVisits?.review ?? 0) >= 3 && (prefs.workbenchModuleVisits?.batch ?? 0) >= 3;
}

export function dismissFullModeSuggestion(): AppPreferences {
  return update((prefs) => ({ ...prefs, workbenchModeSuggestionDismissed: true }));
}

export type AttentionTarget =
  | 'settings_providers' | 'effortless_home_compare' | 'workspace_compare' | 'review_center'
  | 'dashboard' | 'publishing' | 'workspace_chapter' | 'noop';

export interface ModeAttentionRoute {
  target: AttentionTarget;
  chapterId?: string;
  proposalRelativePath?: string;
  reviewIssueId?: string;
  reviewSeverityFilter?: 'blocked' | 'all';
  escapeSimplifiedMode?: boolean;
  revealDiagnostics?: boolean;
}

export interface NextAction {
  kind: string;
  chapterId?: string;
  proposalRelativePath?: string;
  reviewIssueId?: string;
  attentionClass?: 'blocked' | 'needs_review' | 'ready';
}

/** Per action kind: the target in each mode; "!" escapes the simplified mode; "?" reveals diagnostics when blocked. */
const NEXT_ACTION_ROUTES: Readonly<Record<string, Readonly<Record<WorkbenchMode, string>>>> = {
  open_provider_setup: { effortless: 'settings_providers', full: 'settings_providers', master: 'settings_providers' },
  open_compare: { effortless: 'effortless_home_compare!', full: 'workspace_compare', master: 'workspace_compare?' },
  open_review: { effortless: 'review_center!', full: 'review_center', master: 'review_center?' },
  open_intake: { effortless: 'dashboard!', full: 'dashboard', master: 'dashboard' },
  publishing_readiness: { effortless: 'publishing!', full: 'publishing', master: 'publishing' },
  translate_chapter: { effortless: 'dashboard!', full: 'workspace_chapter', master: 'workspace_chapter' },
  revise_chapter: { effortless: 'dashboard!', full: 'workspace_chapter', master: 'workspace_chapter' },
  open_editor: { effortless: 'dashboard!', full: 'workspace_chapter', master: 'workspace_chapter' },
};

export function routeForNextAction(mode: WorkbenchMode, action: NextAction): ModeAttentionRoute {
  const cell = NEXT_ACTION_ROUTES[action.kind]?.[mode];
  if (!cell) return { target: 'noop' };
  const target = cell.replace(/[!?]$/, '') as AttentionTarget;
  if ((target === 'effortless_home_compare' || target === 'workspace_compare') && (!action.chapterId || !action.proposalRelativePath)) {
    return { target: 'noop' };
  }
  const route: ModeAttentionRoute = { target };
  if (cell.endsWith('!')) route.escapeSimplifiedMode = true;
  if (cell.endsWith('?') && action.attentionClass === 'blocked') route.revealDiagnostics = true;
  if (action.chapterId && target !== 'settings_providers' && target !== 'dashboard') route.chapterId = action.chapterId;
  if (action.proposalRelativePath && target.endsWith('compare')) route.proposalRelativePath = action.proposalRelativePath;
  if (target === 'review_center') {
    if (action.reviewIssueId) route.reviewIssueId = action.reviewIssueId;
    route.reviewSeverityFilter = action.attentionClass === 'blocked' ? 'blocked' : 'all';
  }
  return route;
}

export interface AttentionItem {
  kind: 'provider' | 'blocked_proposal' | 'warn_proposal' | 'review_issue';
  chapterId?: string;
  plainMessage?: string;
  reviewDeepLink?: string;
  proposalRelativePath?: string;
}

export function routeForAttention(mode: WorkbenchMode, item: AttentionItem): ModeAttentionRoute {
  const attentionClass = item.kind === 'warn_proposal' ? 'needs_review' : 'blocked';
  switch (item.kind) {
    case 'provider':
      return routeForNextAction(mode, { kind: 'open_provider_setup' });
    case 'blocked_proposal':
    case 'warn_proposal':
      return routeForNextAction(mode, { kind: 'open_compare', chapterId: item.chapterId, proposalRelativePath: item.proposalRelativePath, attentionClass });
    case 'review_issue':
      return routeForNextAction(mode, { kind: 'open_review', chapterId: item.chapterId, reviewIssueId: item.reviewDeepLink, attentionClass });
  }
}

/** Whether the effortless redirect should move a loaded project to its simple home. */
export function shouldRedirectToSimpleHome(mode: WorkbenchMode, section: string, escapeActive: boolean): boolean {
  return !escapeActive && mode === 'effortless' && section !== 'home';
}
