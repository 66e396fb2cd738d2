// The Review Center's model: issue families, the merge of stored and
// projected issues, the filters' matching, the routing chips and the trend
// notice, and the texts of bulk results. Pure; a projected issue never goes
// to the back end as it is (it is first replaced by its stored twin).

export type Severity = 'blocked' | 'warning' | 'info';
export type Lifecycle = 'open' | 'accepted' | 'ignored' | 'fixed' | 'stale';

export interface ReviewIssue {
  id: string;
  projectId?: string;
  chapterId?: string | null;
  code: string;
  severity: Severity | string;
  lifecycle: Lifecycle | string;
  message?: string;
  nextAction?: string;
  evidence?: string[];
  metadata?: Record<string, unknown>;
  createdAt?: string;
  updatedAt?: string;
}

export interface ReviewFilters {
  severityFilter: 'all' | Severity;
  lifecycleFilter: 'all' | 'open' | 'accepted' | 'ignored';
  codeFamilyFilter: string;
  harnessWarningsOnly: boolean;
  chapterFilter?: string | null;
}

export const DEFAULT_FILTERS: ReviewFilters = { severityFilter: 'all', lifecycleFilter: 'open', codeFamilyFilter: 'all', harnessWarningsOnly: false, chapterFilter: null };

export const isCheckCoded = (code: string): boolean => code.startsWith('H_') || code.startsWith('harness.');
export const isIntegrityIssue = (issue: Pick<ReviewIssue, 'id'>): boolean => issue.id.startsWith('integrity:');
export const isProjectedIssue = (issue: Pick<ReviewIssue, 'id' | 'metadata'>): boolean =>
  issue.id.startsWith('session:') || issue.metadata?.['projectionSource'] === 'design_session';

const FAMILY_PREFIXES = ['integrity', 'glossary', 'world', 'style', 'literary', 'structure', 'provider', 'output'];

export function codeFamily(code: string): string {
  if (isCheckCoded(code)) return 'harness';
  return FAMILY_PREFIXES.find((family) => code.startsWith(`${family}.`)) ?? 'other';
}

export interface QualitySignal {
  source?: string;
  code?: string;
  severity?: string;
  message?: string;
}

export function projectedIssues(proposalId: string | null, chapterId: string, signals: readonly QualitySignal[], now: string): ReviewIssue[] {
  return signals
    .filter((signal) => signal.source === 'harness' && typeof signal.code === 'string' && isCheckCoded(signal.code))
    .map((signal) => ({
      id: `session:${proposalId || chapterId}:${signal.code}`,
      chapterId,
      code: signal.code as string,
      severity: signal.severity === 'blocked_reviewable' || signal.severity === 'blocked_invalid' ? 'blocked' : signal.severity === 'warning' ? 'warning' : 'info',
      lifecycle: 'open',
      message: signal.message || (signal.code as string),
      nextAction: 'Inspect in compare or sync harness from proposals.',
      metadata: { projectionSource: 'design_session', ...(proposalId ? { proposalId } : {}) },
      createdAt: now,
      updatedAt: now,
    }));
}

/** Stored issues (less the open checks of session-backed chapters), then projected ones not already settled. */
export function mergeIssues(
  stored: readonly ReviewIssue[],
  projected: readonly ReviewIssue[],
  sessionChapters: ReadonlySet<string>,
  preferStored: ReadonlySet<string>,
): ReviewIssue[] {
  const kept = stored.filter(
    (issue) => !(issue.lifecycle === 'open' && isCheckCoded(issue.code) && issue.chapterId && sessionChapters.has(issue.chapterId) && !preferStored.has(issue.chapterId)),
  );
  const settled = new Set(
    stored.filter((issue) => ['ignored', 'accepted', 'fixed'].includes(issue.lifecycle)).map((issue) => `${issue.chapterId ?? ''}\u0000${issue.code}`),
  );
  const extra = projected.filter(
    (issue) => !(issue.chapterId && preferStored.has(issue.chapterId)) && !settled.has(`${issue.chapterId ?? ''}\u0000${issue.code}`),
  );
  return [...kept, ...extra];
}

export function matchesFilters(issue: ReviewIssue, filters: ReviewFilters, scope: readonly string[] | null = null): boolean {
  if (filters.chapterFilter && issue.chapterId !== filters.chapterFilter) return false;
  if (scope && issue.chapterId && !scope.includes(issue.chapterId)) return false;
  if (filters.severityFilter !== 'all') {
    const wanted = filters.severityFilter === 'warning' ? ['warning', 'info'] : [filters.severityFilter];
    if (!wanted.includes(issue.severity)) return false;
  }
  if (isIntegrityIssue(issue)) {
    if (filters.lifecycleFilter !== 'all' && filters.lifecycleFilter !== 'open') return false;
  } else if (filters.lifecycleFilter !== 'all' && issue.lifecycle !== filters.lifecycleFilter) return false;
  if (filters.codeFamilyFilter !== 'all' && codeFamily(issue.code) !== filters.codeFamilyFilter) return false;
  if (filters.harnessWarningsOnly && !(isCheckCoded(issue.code) && (issue.severity === 'warning' || issue.severity === 'info'))) return false;
  return true;
}

/** Integrity issues first, then the others, each kept only when it matches. */
export function shownIssues(integrity: readonly ReviewIssue[], issues: readonly ReviewIssue[], filters: ReviewFilters, scope: readonly string[] | null = null): ReviewIssue[] {
  return [...integrity, ...issues].filter((issue) => matchesFilters(issue, filters, scope));
}

export interface ProposalFacts {
  chapterId?: string;
  qualityState?: string;
  harnessBlocked?: boolean;
  harnessWarningCount?: number;
}

export interface RoutingChip {
  id: 'blocked-proposals' | 'warn-proposals' | 'blocked-reviews' | 'warn-reviews' | 'proposal-harness-warnings';
  tone: 'error' | 'warning';
  label: string;
  detail: string;
}

const plural = (n: number, one: string): string => `${n} ${one}${n === 1 ? '' : 's'}`;

export function routingChips(proposals: readonly ProposalFacts[], issues: readonly ReviewIssue[]): RoutingChip[] {
  const blockedProposals = proposals.filter((p) => p.qualityState === 'blocked_reviewable' || (!p.qualityState && p.harnessBlocked === true)).length;
  const warnProposals = proposals.filter((p) => p.qualityState === 'warning' || p.qualityState === 'clean' || (!p.qualityState && p.harnessBlocked !== true)).length;
  const open = issues.filter((issue) => issue.lifecycle === 'open');
  const blockedReviews = open.filter((issue) => issue.severity === 'blocked').length;
  const warnReviews = open.filter((issue) => issue.severity === 'warning' || issue.severity === 'info').length;
  const proposalWarnings = proposals.reduce((sum, p) => sum + (p.harnessWarningCount ?? 0), 0);
  const chips: RoutingChip[] = [];
  if (blockedProposals > 0) chips.push({ id: 'blocked-proposals', tone: 'error', label: 'Blocked drafts', detail: plural(blockedProposals, 'proposal') });
  if (warnProposals > 0) chips.push({ id: 'warn-proposals', tone: 'warning', label: 'Drafts to review', detail: plural(warnProposals, 'proposal') });
  if (blockedReviews > 0) chips.push({ id: 'blocked-reviews', tone: 'error', label: 'Blocked', detail: plural(blockedReviews, 'issue') });
  if (warnReviews > 0) chips.push({ id: 'warn-reviews', tone: 'warning', label: 'Warnings', detail: plural(warnReviews, 'issue') });
  if (proposalWarnings > 0) chips.push({ id: 'proposal-harness-warnings', tone: 'warning', label: 'Proposal checks', detail: plural(proposalWarnings, 'warning') });
  return chips;
}

export function trendNotice(proposals: readonly ProposalFacts[], issues: readonly ReviewIssue[], chips: readonly RoutingChip[]): string | null {
  if (chips.some((chip) => chip.id === 'warn-reviews' || chip.id === 'warn-proposals' || chip.id === 'proposal-harness-warnings')) return null;
  const warnings = issues.filter((issue) => issue.lifecycle === 'open' && isCheckCoded(issue.code) && (issue.severity === 'warning' || issue.severity === 'info'));
  const withCounts = proposals.filter((p) => (p.harnessWarningCount ?? 0) > 0);
  const total = warnings.length + withCounts.reduce((sum, p) => sum + (p.harnessWarningCount ?? 0), 0);
  if (total === 0) return null;
  const chapters = new Set([...warnings.map((issue) => issue.chapterId ?? ''), ...withCounts.map((p) => p.chapterId ?? '')]);
  return chapters.size === 1 ? `${total} open harness warning(s) across 1 chapter` : `${total} open harness warning(s) across ${chapters.size} chapters`;
}

export function bulkNothingUpdated(label: 'Selection' | 'Filtered list', skipped: number): string {
  return skipped > 0
    ? `${label} updated 0 issue(s). ${skipped} issue(s) were skipped — blocked accepts need an override note.`
    : `${label} updated 0 issue(s). Sync harness from proposals, then try again.`;
}

/** The one override note a bulk accept asks for, or null when none is needed. */
export function bulkOverridePrompt(kind: 'selection' | 'filtered', lifecycle: string, targets: readonly ReviewIssue[]): string | null {
  if (lifecycle !== 'accepted') return null;
  const needs = targets.some((issue) => isIntegrityIssue(issue) || (issue.lifecycle === 'open' && issue.severity === 'blocked'));
  if (!needs) return null;
  return kind === 'selection'
    ? 'Blocking issues require an override note before bulk accept.'
    : 'Blocking issues in the filtered list require an override note before bulk accept.';
}
