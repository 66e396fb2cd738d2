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

const isBlockedDraft = (p: ProposalFacts) => p.qualityState === 'blocked_reviewable' || (!p.qualityState && p.harnessBlocked === true);
const isDraftToReview = (p: ProposalFacts) => p.qualityState === 'warning' || p.qualityState === 'clean' || (!p.qualityState && p.harnessBlocked !== true);

/** The pending proposals a draft chip counts, in the order given; none for the chips of review issues. */
export function draftsOfChip<T extends ProposalFacts>(id: RoutingChip['id'], proposals: readonly T[]): T[] {
  if (id === 'blocked-proposals') return proposals.filter(isBlockedDraft);
  if (id === 'warn-proposals') return proposals.filter(isDraftToReview);
  return [];
}

export function routingChips(proposals: readonly ProposalFacts[], issues: readonly ReviewIssue[]): RoutingChip[] {
  const blockedProposals = proposals.filter(isBlockedDraft).length;
  const warnProposals = proposals.filter(isDraftToReview).length;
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

// ---------------------------------------------------------------------------
// Integrity issues: findings of the project scan and schema errors, pinned
// at the top, read-only.

/** A finding of the project scan: a field path with the pattern found there, or (the studio's scan) a code with its message and chapter. */
export interface IntegrityFinding {
  file?: string;
  fieldPath?: string;
  detectedPattern?: string;
  excerpt?: string;
  code?: string;
  message?: string;
  chapterId?: string;
}

const INTEGRITY_TIME = '1970-01-01T00:00:00.000Z';

/** The chapter position a finding's field path names: "[n]…" of the chapters file, "chapters[n]…" / "chapters.[n]…" of another. */
export function findingChapterIndex(finding: IntegrityFinding): number | null {
  const path = finding.fieldPath ?? '';
  const match = finding.file === 'chapters' ? /^\[(\d+)\](?:\.|$)/.exec(path) : /^chapters\.?\[(\d+)\]/.exec(path);
  return match ? Number(match[1]) : null;
}

export function integrityIssuesFrom(input: {
  projectId: string;
  schemaErrors: readonly unknown[];
  findings: readonly unknown[];
  chapters: readonly { id: string }[];
}): ReviewIssue[] {
  const schema = input.schemaErrors.map((raw, index): ReviewIssue => {
    const error = typeof raw === 'string' ? raw : JSON.stringify(raw);
    return {
      id: `integrity:schema:${index}:${error}`,
      projectId: input.projectId,
      chapterId: null,
      code: 'integrity.schema',
      severity: 'blocked',
      lifecycle: 'open',
      message: `Schema: ${error}`,
      nextAction: 'Fix project schema on disk before publishing or export.',
      evidence: [error],
      createdAt: INTEGRITY_TIME,
      updatedAt: INTEGRITY_TIME,
    };
  });
  const findings = input.findings.map((raw, index): ReviewIssue => {
    const finding = (typeof raw === 'object' && raw !== null ? raw : {}) as IntegrityFinding;
    const path = finding.fieldPath ?? '';
    const pattern = finding.detectedPattern ?? finding.code ?? '';
    const excerpt = finding.excerpt ?? '';
    const position = findingChapterIndex(finding);
    const named = finding.chapterId && input.chapters.some((chapter) => chapter.id === finding.chapterId) ? finding.chapterId : null;
    const chapterId = named ?? (position !== null ? (input.chapters[position]?.id ?? null) : null);
    const where = path ? `${finding.file ?? ''}.${path}` : (finding.file ?? '');
    // The studio's scan names a code and a message instead of a pattern and an excerpt.
    const studioShape = finding.detectedPattern === undefined && Boolean(finding.message);
    return {
      id: `integrity:finding:${index}:${path}:${pattern}`,
      projectId: input.projectId,
      chapterId,
      code: `integrity.${pattern}`,
      severity: 'blocked',
      lifecycle: 'open',
      message: studioShape ? `${where}: ${pattern} — ${finding.message}` : `${where}: ${pattern} — "${excerpt}"`,
      nextAction: 'Edit the target-language text in the Editor. Integrity findings stay until the on-disk text is fixed.',
      evidence: studioShape ? [finding.message as string] : excerpt ? [excerpt] : [],
      createdAt: INTEGRITY_TIME,
      updatedAt: INTEGRITY_TIME,
    };
  });
  return [...schema, ...findings];
}

// ---------------------------------------------------------------------------
// Routing chips: what choosing one does to the filters.

export interface ChipChoice {
  filters: ReviewFilters;
  scope: string[] | null;
  note: string | null;
  clearPreferStored: boolean;
}

export function chooseChip(id: RoutingChip['id'], filters: ReviewFilters, checkedChapterIds: readonly string[]): ChipChoice {
  const open: ReviewFilters = { ...filters, lifecycleFilter: 'open', codeFamilyFilter: 'all', harnessWarningsOnly: false };
  switch (id) {
    case 'blocked-reviews':
      return { filters: { ...open, severityFilter: 'blocked' }, scope: null, note: null, clearPreferStored: false };
    case 'warn-reviews':
      return { filters: { ...open, severityFilter: 'warning' }, scope: null, note: null, clearPreferStored: false };
    case 'blocked-proposals':
      return {
        filters: { ...open, severityFilter: 'all' },
        scope: null,
        note: 'Pending chapter proposals with blocking translation checks are reviewed in Editor or Batch compare — not in Review issues.',
        clearPreferStored: false,
      };
    case 'warn-proposals':
      return {
        filters: { ...open, severityFilter: 'all' },
        scope: null,
        note: 'Pending chapter proposals waiting for compare are in Editor or Batch — not listed as Review issues.',
        clearPreferStored: false,
      };
    case 'proposal-harness-warnings':
      return {
        filters: { ...filters, severityFilter: 'warning', lifecycleFilter: 'open', codeFamilyFilter: 'harness', harnessWarningsOnly: true },
        scope: [...checkedChapterIds],
        note:
          checkedChapterIds.length > 0
            ? 'Translation-check warnings on pending proposals are reviewed in Editor or Batch compare. Below: open translation-check issues for those chapters when already synced to Review.'
            : 'Translation-check warnings on pending proposals are reviewed in Editor or Batch compare — not listed as Review issues until production syncs checks.',
        clearPreferStored: true,
      };
  }
}

/** A filter change from the controls: warnings-only turns off with another severity or family; the scope always clears. */
export function changeFilter(filters: ReviewFilters, change: Partial<ReviewFilters>): ReviewFilters {
  if (change.harnessWarningsOnly === true) return { ...filters, harnessWarningsOnly: true, severityFilter: 'warning', codeFamilyFilter: 'harness', lifecycleFilter: 'open' };
  const next = { ...filters, ...change };
  if (change.severityFilter !== undefined && change.severityFilter !== 'warning' && change.severityFilter !== 'all') next.harnessWarningsOnly = false;
  if (change.codeFamilyFilter !== undefined && change.codeFamilyFilter !== 'harness') next.harnessWarningsOnly = false;
  return next;
}

// ---------------------------------------------------------------------------
// Unsynced proposal checks: the proposals carry check results that Review
// does not have yet.

export function unsyncedProposalChecks(input: {
  loading: boolean;
  checkedChapterIds: readonly string[];
  scope: readonly string[] | null;
  filters: ReviewFilters;
  stored: readonly ReviewIssue[];
  shownCount: number;
}): boolean {
  if (input.loading || input.checkedChapterIds.length === 0) return false;
  const narrowed = input.scope !== null || (input.filters.harnessWarningsOnly && input.filters.lifecycleFilter === 'open' && input.filters.codeFamilyFilter === 'harness');
  if (!narrowed) return false;
  const checked = new Set(input.checkedChapterIds);
  const synced = input.stored.some((issue) => issue.lifecycle === 'open' && isCheckCoded(issue.code) && issue.chapterId && checked.has(issue.chapterId));
  return !synced && input.shownCount === 0;
}

export const unsyncedCountText = (warnings: number): string =>
  warnings === 1 ? '1 translation check warning on pending proposals' : `${warnings} translation check warnings on pending proposals`;

// ---------------------------------------------------------------------------
// Before a change, projected issues are replaced by their stored twins.

export interface Resolution {
  resolved: ReviewIssue[];
  /** Chapters of projected issues without a stored open twin. */
  missingChapters: string[];
}

export function resolveProjected(targets: readonly ReviewIssue[], stored: readonly ReviewIssue[]): Resolution {
  const resolved: ReviewIssue[] = [];
  const missing = new Set<string>();
  for (const target of targets) {
    if (!isProjectedIssue(target)) {
      resolved.push(target);
      continue;
    }
    const twin = stored.find((issue) => !isProjectedIssue(issue) && issue.lifecycle === 'open' && issue.chapterId === target.chapterId && issue.code === target.code);
    if (twin) {
      if (!resolved.some((issue) => issue.id === twin.id)) resolved.push(twin);
    } else {
      missing.add(target.chapterId ?? '');
    }
  }
  return { resolved, missingChapters: [...missing] };
}

export const UNRESOLVED_PROJECTION =
  'Could not sync this check from the pending proposal before updating it. Add proposal draft text, use Sync harness from proposals, then try again.';

// ---------------------------------------------------------------------------
// The context of an expanded issue.

const EXCERPT = 280;
const excerpt = (text: string) => (text.length >= EXCERPT ? `${text.slice(0, EXCERPT)}…` : text);
const firstLine = (value: unknown) => (typeof value === 'string' ? (value.split('\n').find((line) => line.trim() !== '') ?? '').trim() : '');

export function contextLines(
  issue: ReviewIssue,
  chapter: { original?: string; translated?: string } | undefined,
  summaries: readonly unknown[],
): [string, string][] {
  const lines: [string, string][] = (issue.evidence ?? []).filter((line) => typeof line === 'string' && line.trim() !== '').map((line) => ['', line]);
  if (chapter?.original) lines.push(['Source excerpt:', excerpt(chapter.original)]);
  if (chapter?.translated) lines.push(['Draft excerpt:', excerpt(chapter.translated)]);
  const summary = summaries
    .map((item) => (typeof item === 'object' && item !== null ? (item as Record<string, unknown>) : {}))
    .find((item) => item['chapterId'] === issue.chapterId);
  if (summary) {
    const continuity = firstLine(summary['continuityMemory']);
    const style = firstLine(summary['styleMemory']);
    if (continuity) lines.push(['Continuity:', continuity]);
    if (style) lines.push(['Style memory:', style]);
  }
  return lines;
}

/** The open non-integrity issues a selection may hold, of those shown. */
export const selectable = (issue: ReviewIssue): boolean => issue.lifecycle === 'open' && !isIntegrityIssue(issue);
