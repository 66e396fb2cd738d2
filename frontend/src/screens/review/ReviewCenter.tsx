// The Review Center: the project's review issues, with the integrity issues
// of the project scan pinned on top and the checks of running design
// sessions projected in; filters kept in the project's view memory, routing
// chips, the trend notice, the unsynced-proposal call to action, single,
// selected and filtered changes of lifecycle, rerun and sync, and each
// issue's context. Blocked issues are accepted only with an override note; a
// projected issue is replaced by its stored twin before any change. Every
// issue text is shown as text.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Button } from '../../components/Button';
import { ScriptText } from '../../components/ScriptText';
import { useProjectLanguageTags } from '../../catalogs/ProjectLanguageContext';
import { FilterBar } from '../../components/FilterBar';
import { useMediaQuery } from '../../components/useMediaQuery';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { updateViewMemory, viewMemoryOf } from '../../pageState/viewMemory';
import { issueMessage } from '../../production/harnessOutcome';
import { loadBodies, type Chapter } from '../../chapters/chapterModel';
import { listActiveChapterProposals } from '../../proposals/chapterProposalActions';
import { reviewIssueKeys, reviewIssuesQuery } from '../../queries/reviewIssues';
import { refOfProposal, type PendingProposal } from '../../proposals/chapterProposals';
import { onChapterProposalsChanged } from '../../shell/pageEvents';
import { isJsonObject } from '../../shell/jsonObject';
import { studioApi } from '../../shell/studioApi';
import { chaptersWithProposalChecks, rerunRequest, syncedText } from './reviewRerun';
import {
  bulkNothingUpdated,
  bulkOverridePrompt,
  changeFilter,
  chooseChip,
  draftsOfChip,
  contextLines,
  DEFAULT_FILTERS,
  integrityIssuesFrom,
  isCheckCoded,
  isIntegrityIssue,
  isProjectedIssue,
  mergeIssues,
  projectedIssues,
  resolveProjected,
  routingChips,
  selectable,
  shownIssues,
  trendNotice,
  UNRESOLVED_PROJECTION,
  unsyncedCountText,
  unsyncedProposalChecks,
  type ProposalFacts,
  type ReviewFilters,
  type ReviewIssue,
  type RoutingChip,
} from './reviewModel';

const FAMILIES: ReadonlyArray<[string, string]> = [
  ['all', 'All types'],
  ['harness', 'Translation checks'],
  ['glossary', 'Glossary'],
  ['world', 'World'],
  ['style', 'Style'],
  ['literary', 'Literary'],
  ['structure', 'Structure'],
  ['provider', 'Provider'],
  ['integrity', 'Integrity'],
];

type Change = 'accepted' | 'ignored' | 'fixed' | 'stale';
const CHANGE_LABEL: Record<Change, string> = { stale: 'Stale filtered', accepted: 'Accept filtered', ignored: 'Ignore filtered', fixed: 'Fix filtered' };

const REVIEW_FRAME: Record<ReviewLayout, string> = {
  full: 'card review-center',
  stacked: 'review-center review-center--stacked',
  compact: 'card card--compact review-center review-center--compact',
};

const record = (value: unknown): Record<string, unknown> => (isJsonObject(value) ? value : {});
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

interface ReviewMemo {
  filters: ReviewFilters;
  expandedIssueId: string | null;
  selectedIssueIds: string[];
}

function rememberedReview(projectId: string): ReviewMemo {
  const memo = record(viewMemoryOf(projectId)?.review);
  return {
    filters: { ...DEFAULT_FILTERS, ...(record(memo['filters']) as Partial<ReviewFilters>) },
    expandedIssueId: typeof memo['expandedIssueId'] === 'string' ? memo['expandedIssueId'] : null,
    selectedIssueIds: list(memo['selectedIssueIds']).filter((id): id is string => typeof id === 'string'),
  };
}

const proposalFacts = (proposal: PendingProposal): ProposalFacts => {
  const warnings = Number(proposal['harnessWarningCount'] ?? 0);
  return {
    ...(proposal.chapterId ? { chapterId: proposal.chapterId } : {}),
    ...(proposal.qualityState ? { qualityState: proposal.qualityState } : {}),
    ...(proposal.harnessBlocked !== undefined ? { harnessBlocked: proposal.harnessBlocked } : {}),
    harnessWarningCount: Number.isFinite(warnings) && warnings > 0 ? warnings : 0,
  };
};

/** The checks of the design sessions behind pending chapter proposals, as issues (first proposal per chapter). */
async function loadProjected(proposals: readonly PendingProposal[]): Promise<{ issues: ReviewIssue[]; sessionChapters: Set<string> }> {
  const firstPerChapter = new Map<string, PendingProposal>();
  for (const proposal of proposals) {
    const session = proposal['designSessionId'];
    if (proposal.chapterId && typeof session === 'string' && session.trim() && !firstPerChapter.has(proposal.chapterId)) firstPerChapter.set(proposal.chapterId, proposal);
  }
  const now = new Date().toISOString();
  const loaded = await Promise.all(
    [...firstPerChapter.entries()].map(async ([chapterId, proposal]) => {
      try {
        const reply = record(await studioApi.getDesignSession({ sessionId: String(proposal['designSessionId']).trim() }));
        const state = record(record(reply['result'])['state']);
        return projectedIssues(proposal.id, chapterId, list(state['qualitySignals']).map(record), now);
      } catch (error) {
        console.warn('Review projection failed:', error);
        return [];
      }
    }),
  );
  return { issues: loaded.flat(), sessionChapters: new Set(firstPerChapter.keys()) };
}

/**
 * The three layouts: the full page (the project's Review section in a wide
 * window), the same page stacked inside a card of its host (no frame of its
 * own), and the compact panel (the filter hint in place of the lead).
 */
export type ReviewLayout = 'full' | 'stacked' | 'compact';

const reviewLayoutOf = (fullPage: boolean, stacked: boolean): ReviewLayout => (!fullPage ? 'compact' : stacked ? 'stacked' : 'full');

/** The layout the project page gives its Review section: full above 960px, stacked down to 481px, compact at 480px and below. */
export function useReviewLayoutForWindow(): ReviewLayout {
  const narrow = useMediaQuery('(max-width: 960px)');
  const compact = useMediaQuery('(max-width: 480px)');
  return compact ? 'compact' : narrow ? 'stacked' : 'full';
}

export interface ReviewCenterProps {
  projectId: string;
  projectPath?: string;
  localePairId: string;
  chapters: readonly Chapter[];
  summaries?: readonly unknown[];
  integrityFindings?: readonly unknown[];
  schemaErrors?: readonly unknown[];
  workbenchScope?: { label: string; chapterCount: number } | null;
  onSelectChapter?(chapterId: string): void;
  /** Opens a pending chapter proposal in the editor's compare. */
  onOpenProposal?(chapterId: string, proposalRef: string): void;
  onDiscussIssue?(issue: ReviewIssue): void;
  profileLead: string;
  profileFilterHint: string;
  fullPage?: boolean;
  stacked?: boolean;
  /** Called after each change of the issues, so the rest of the page follows. */
  onOperationalRefresh?(): void;
}

export function ReviewCenter({
  projectId,
  projectPath = '',
  localePairId,
  chapters,
  summaries = [],
  integrityFindings = [],
  schemaErrors = [],
  workbenchScope = null,
  onSelectChapter,
  onOpenProposal,
  onDiscussIssue,
  profileLead,
  profileFilterHint,
  fullPage = true,
  stacked = false,
  onOperationalRefresh,
}: ReviewCenterProps) {
  const layout = reviewLayoutOf(fullPage, stacked);
  const languageTags = useProjectLanguageTags();
  const dialog = useAppDialog();
  const queryClient = useQueryClient();
  const [memo, setMemo] = useState<ReviewMemo>(() => rememberedReview(projectId));
  const { filters, expandedIssueId, selectedIssueIds } = memo;
  const [notes, setNotes] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [proposals, setProposals] = useState<PendingProposal[]>([]);
  const [projection, setProjection] = useState<{ issues: ReviewIssue[]; sessionChapters: Set<string> }>({ issues: [], sessionChapters: new Set() });
  const [preferStored, setPreferStored] = useState<Set<string>>(new Set());
  const [scope, setScope] = useState<string[] | null>(null);
  const [routingNote, setRoutingNote] = useState<string | null>(null);
  // The draft chip last chosen: its pending proposals are listed, each opening its compare.
  const [draftChip, setDraftChip] = useState<RoutingChip['id'] | null>(null);
  const [skipped, setSkipped] = useState<{ id: string; reason: string }[]>([]);
  const [rerunning, setRerunning] = useState<string | null>(null);

  const remember = useCallback(
    (change: Partial<ReviewMemo>) => {
      setMemo((current) => {
        const next = { ...current, ...change };
        updateViewMemory(projectId, { review: { filters: next.filters, expandedIssueId: next.expandedIssueId, selectedIssueIds: next.selectedIssueIds } });
        return next;
      });
    },
    [projectId],
  );
  const setFilters = (next: ReviewFilters) => remember({ filters: next });

  useEffect(() => {
    if (!projectPath) return undefined;
    const reload = () =>
      void listActiveChapterProposals(studioApi, projectPath)
        .then(setProposals)
        .catch(() => undefined);
    reload();
    return onChapterProposalsChanged(projectPath, reload);
  }, [projectPath]);

  useEffect(() => {
    let current = true;
    void loadProjected(proposals).then((next) => {
      if (current) setProjection(next);
    });
    return () => {
      current = false;
    };
  }, [proposals]);

  const issuesQuery = useQuery({ ...reviewIssuesQuery(projectId), placeholderData: (previous) => previous, refetchOnMount: 'always' });
  const stored = useMemo(() => (issuesQuery.data ?? []) as ReviewIssue[], [issuesQuery.data]);
  const loading = issuesQuery.isPending;
  const loadError = issuesQuery.isError ? (issuesQuery.error instanceof Error && issuesQuery.error.message ? issuesQuery.error.message : 'Could not load review issues.') : null;
  const reload = useCallback(async (): Promise<ReviewIssue[]> => {
    const result = await issuesQuery.refetch();
    void queryClient.invalidateQueries({ queryKey: reviewIssueKeys.all(projectId), refetchType: 'none' });
    onOperationalRefresh?.();
    return (result.data ?? []) as ReviewIssue[];
  }, [issuesQuery, queryClient, projectId, onOperationalRefresh]);

  const integrity = useMemo(() => integrityIssuesFrom({ projectId, schemaErrors, findings: integrityFindings, chapters }), [projectId, schemaErrors, integrityFindings, chapters]);
  const merged = useMemo(() => mergeIssues(stored, projection.issues, projection.sessionChapters, preferStored), [stored, projection, preferStored]);
  const shown = useMemo(() => shownIssues(integrity, merged, filters, scope), [integrity, merged, filters, scope]);
  const facts = useMemo(() => proposals.map(proposalFacts), [proposals]);
  const chips = routingChips(facts, merged);
  const trend = trendNotice(facts, merged, chips);
  const checkedChapters = chaptersWithProposalChecks(chapters, proposals);
  const checkedIds = checkedChapters.map((chapter) => chapter.id);
  const proposalWarnings = facts.reduce((sum, item) => sum + (item.harnessWarningCount ?? 0), 0);
  const unsynced = unsyncedProposalChecks({ loading, checkedChapterIds: checkedIds, scope, filters, stored, shownCount: shown.length });
  const blockedShown = shown.filter((issue) => issue.lifecycle === 'open' && issue.severity === 'blocked' && !isIntegrityIssue(issue)).length + shown.filter(isIntegrityIssue).length;
  const titleOf = (chapterId: string | null | undefined) => chapters.find((chapter) => chapter.id === chapterId)?.title ?? '';

  // Selected ids that leave the stored list are dropped.
  const storedIds = useMemo(() => new Set(stored.filter(selectable).map((issue) => issue.id)), [stored]);
  const selection = selectedIssueIds.filter((id) => storedIds.has(id));
  const listed = issuesQuery.data !== undefined && !issuesQuery.isPlaceholderData;
  useEffect(() => {
    if (listed && selection.length !== selectedIssueIds.length) remember({ selectedIssueIds: selection });
  });
  const selectedShown = shown.filter((issue) => selection.includes(issue.id));
  const selectableShown = shown.filter((issue) => selectable(issue) && !isProjectedIssue(issue));

  // With a chapter filter and nothing expanded, the chapter's first matching open issue expands.
  const autoExpanded =
    expandedIssueId ??
    (filters.chapterFilter
      ? (shown.find((issue) => issue.chapterId === filters.chapterFilter && issue.lifecycle === 'open' && (filters.severityFilter === 'all' || issue.severity === filters.severityFilter))?.id ?? null)
      : null);

  // The expanded issue's chapter texts, for its context excerpts (a catalog-only list has none).
  const [bodies, setBodies] = useState<Record<string, Chapter>>({});
  const expandedChapterId = shown.find((issue) => issue.id === autoExpanded)?.chapterId ?? null;
  useEffect(() => {
    if (!expandedChapterId || !projectPath || bodies[expandedChapterId]) return;
    let current = true;
    void loadBodies(projectPath, chapters, [expandedChapterId]).then((loaded) => {
      const chapter = loaded.find((item) => item.id === expandedChapterId);
      if (current && chapter) setBodies((previous) => ({ ...previous, [expandedChapterId]: chapter }));
    });
    return () => {
      current = false;
    };
  }, [expandedChapterId, projectPath, chapters, bodies]);

  /** Projected issues replaced by their stored twins, syncing the chapters once when a twin is missing; null when still unresolved. */
  const resolve = async (targets: readonly ReviewIssue[]): Promise<ReviewIssue[] | null> => {
    const first = resolveProjected(targets, stored);
    if (first.missingChapters.length === 0) return first.resolved;
    for (const chapterId of first.missingChapters) {
      if (chapterId) await rerunChapters([chapterId]).catch(() => 0);
    }
    const again = resolveProjected(targets, await reload());
    if (again.missingChapters.length === 0) return again.resolved;
    await dialog.alert(UNRESOLVED_PROJECTION, 'Review');
    return null;
  };

  const transition = async (issue: ReviewIssue, lifecycle: 'accepted' | 'ignored' | 'fixed') => {
    const note = (notes[issue.id] ?? '').trim();
    if (lifecycle === 'accepted' && issue.severity === 'blocked' && !note) {
      await dialog.alert('Accepting a blocking issue requires an override note.', 'Override required');
      return;
    }
    setBusy(true);
    try {
      const resolved = await resolve([issue]);
      if (!resolved) return;
      for (const target of resolved) await studioApi.transitionReviewIssue({ issueId: target.id, lifecycle, ...(note ? { overrideNote: note } : {}) });
      await reload();
    } catch (error) {
      console.error('Review transition failed:', error);
      await dialog.alert('Could not update this issue. Try again or check the backend log.', 'Review');
    } finally {
      setBusy(false);
    }
  };

  const bulk = async (kind: 'selection' | 'filtered', lifecycle: Change) => {
    const targets = kind === 'selection' ? selectedShown : shown.filter((issue) => issue.lifecycle === 'open' && !isIntegrityIssue(issue));
    if (targets.length === 0) return;
    let overrideNote: string | undefined;
    const prompt = bulkOverridePrompt(kind, lifecycle, kind === 'selection' ? targets : shown);
    if (prompt) {
      const answer = await dialog.prompt(prompt, 'Override required', { placeholder: 'Explain why this bulk action is acceptable.' });
      if (!answer || !answer.trim()) return;
      overrideNote = answer.trim();
    }
    setBusy(true);
    try {
      const resolved = await resolve(targets);
      if (!resolved) return;
      let reply: Record<string, unknown>;
      try {
        reply = record(await studioApi.bulkTransitionReviewIssues({ projectId, lifecycle, issueIds: resolved.map((issue) => issue.id), ...(overrideNote ? { overrideNote } : {}) }));
      } catch (error) {
        console.error('Bulk review update failed:', error);
        await dialog.alert('Bulk review update failed. Try again.', 'Review');
        return;
      }
      const result = record(reply['result']);
      const skippedEntries = list(result['skipped']).map((entry) => {
        const item = record(entry);
        return { id: String(item['issueId'] ?? item['id'] ?? ''), reason: String(item['reason'] ?? '') };
      });
      setSkipped(skippedEntries);
      const updated = Array.isArray(result['updated']) ? result['updated'].length : Number(result['updatedCount']) || 0;
      setMessage(updated === 0 ? bulkNothingUpdated(kind === 'selection' ? 'Selection' : 'Filtered list', skippedEntries.length) : null);
      if (kind === 'selection') remember({ selectedIssueIds: [] });
      await reload();
    } catch {
      await dialog.alert(kind === 'selection' ? 'Could not update the selected issues. Try again.' : 'Could not update the filtered issues. Try again.', 'Review');
    } finally {
      setBusy(false);
    }
  };

  /** Reruns the checks of these chapters into Review; answers how many were sent. */
  const rerunChapters = async (chapterIds: readonly string[]): Promise<number> => {
    const loaded = await loadBodies(projectPath, chapters, chapterIds);
    let sent = 0;
    for (const chapterId of chapterIds) {
      const request = rerunRequest({ projectId, projectPath }, loaded, chapterId, proposals);
      if (!request.ok) continue;
      await studioApi.syncHarnessReviewForChapter(request.args);
      sent += 1;
    }
    return sent;
  };

  const rerunIssue = async (chapterId: string) => {
    const loaded = await loadBodies(projectPath, chapters, [chapterId]);
    const request = rerunRequest({ projectId, projectPath }, loaded, chapterId, proposals);
    if (!request.ok) {
      await dialog.alert(request.reason, request.reason.startsWith('Project path') ? 'Review' : 'No draft');
      return;
    }
    setBusy(true);
    setRerunning(chapterId);
    try {
      await studioApi.syncHarnessReviewForChapter(request.args);
      await reload();
      setMessage(`Re-ran review checks for “${titleOf(chapterId) || chapterId}”.`);
    } catch {
      await dialog.alert('Could not rerun review checks for this chapter.', 'Review');
    } finally {
      setRerunning(null);
      setBusy(false);
    }
  };

  const rerunSelection = async () => {
    const chapterIds = [...new Set(selectedShown.map((issue) => issue.chapterId).filter((id): id is string => Boolean(id)))];
    if (chapterIds.length === 0) return;
    setBusy(true);
    try {
      await rerunChapters(chapterIds);
      await reload();
    } catch {
      await dialog.alert('Could not rerun review checks for one or more chapters.', 'Review');
    } finally {
      setBusy(false);
    }
  };

  const syncFromProposals = async () => {
    if (checkedChapters.length === 0) return;
    if (!projectPath.trim()) {
      await dialog.alert('Project path is missing — cannot rerun review.', 'Review');
      return;
    }
    setBusy(true);
    try {
      const synced = await rerunChapters(checkedIds);
      if (synced === 0) {
        await dialog.alert('No proposal draft text found for chapters with harness warnings.', 'Review');
        return;
      }
      setPreferStored((previous) => new Set([...previous, ...checkedIds]));
      setScope(null);
      setRoutingNote(null);
      setFilters({ ...filters, severityFilter: 'all', lifecycleFilter: 'open', codeFamilyFilter: 'harness', harnessWarningsOnly: false });
      await reload();
      setMessage(syncedText(synced));
    } catch {
      await dialog.alert('Could not sync harness from proposals.', 'Review');
    } finally {
      setBusy(false);
    }
  };

  const pickChip = (id: RoutingChip['id']) => {
    const choice = chooseChip(id, filters, checkedIds);
    if (choice.clearPreferStored) setPreferStored(new Set());
    setScope(choice.scope);
    setRoutingNote(choice.note);
    setFilters(choice.filters);
    setDraftChip(id);
  };
  const drafts = draftChip ? draftsOfChip(draftChip, proposals) : [];

  const filterChange = (change: Partial<ReviewFilters>) => {
    setScope(null);
    setFilters(changeFilter(filters, change));
  };

  const toggleSelected = (id: string) =>
    remember({ selectedIssueIds: selection.includes(id) ? selection.filter((item) => item !== id) : [...selection, id] });
  const allShownSelected = selectableShown.length > 0 && selectableShown.every((issue) => selection.includes(issue.id));
  const selectShown = () => remember({ selectedIssueIds: allShownSelected ? [] : selectableShown.map((issue) => issue.id) });
  const blockedSelected = selectedShown.some((issue) => issue.severity === 'blocked');

  const countLine = unsynced
    ? `${shown.length} shown · ${proposalWarnings} on proposals (not synced)`
    : `${shown.length} shown · ${blockedShown} blocked`;

  return (
    <section className={REVIEW_FRAME[layout]} aria-label="Review Center" data-testid="review-center" data-layout={layout}>
      {layout === 'full' ? <h1 className="t-heading">Review Center</h1> : <h2 className="t-heading">Review Center</h2>}
      {layout !== 'compact' ? <p className="t-body-sm text-secondary" data-testid="review-lead">{profileLead}</p> : null}
      {filters.chapterFilter ? (
        <p className="notice notice--info">
          <span data-testid="review-chapter-filter">{`Showing open issues for ${titleOf(filters.chapterFilter) || filters.chapterFilter}.`}</span>{' '}
          <Button size="sm" variant="ghost" onClick={() => filterChange({ chapterFilter: null })}>Show all chapters</Button>
        </p>
      ) : workbenchScope ? (
        <p className="t-body-sm text-secondary">{`Review scope: ${workbenchScope.label} (${workbenchScope.chapterCount} chapters).`}</p>
      ) : null}
      {!unsynced ? (
        <>
          {chips.length > 0 ? (
            <div className="notice-actions" role="group" aria-label="Routing">
              {chips.map((chip) => (
                <Button key={chip.id} size="sm" variant={chip.tone === 'error' ? 'primary' : 'secondary'} data-testid={`review-chip-${chip.id}`} onClick={() => pickChip(chip.id)}>
                  {`${chip.label} · ${chip.detail}`}
                </Button>
              ))}
            </div>
          ) : null}
          {routingNote ? <p className="notice notice--info" data-testid="review-routing-note">{routingNote}</p> : null}
          {drafts.length > 0 ? (
            <ul className="review-draft-list" aria-label="Pending proposals" data-testid="review-draft-list">
              {drafts.map((draft) => (
                <li key={draft.id}>
                  <span>{titleOf(draft.chapterId ?? '') || 'Untitled chapter'}</span>
                  {draft.proposalSource ? <span className="t-body-sm text-secondary">{`From ${draft.proposalSource}`}</span> : null}
                  <Button size="sm" disabled={!draft.chapterId} onClick={() => draft.chapterId && (onOpenProposal ? onOpenProposal(draft.chapterId, refOfProposal(draft)) : onSelectChapter?.(draft.chapterId))}>
                    Open in compare
                  </Button>
                </li>
              ))}
            </ul>
          ) : null}
          {trend ? <p className="t-body-sm">{trend}</p> : null}
          <FilterBar lead={layout === 'compact' ? <p className="t-body-sm text-secondary" data-testid="review-filter-hint">{profileFilterHint}</p> : undefined}>
            <label className="field">
              <span>Severity</span>
              <select value={filters.severityFilter} onChange={(event) => filterChange({ severityFilter: event.target.value as ReviewFilters['severityFilter'] })}>
                <option value="all">All severities</option>
                <option value="blocked">Blocked</option>
                <option value="warning">Warning</option>
                <option value="info">Info</option>
              </select>
            </label>
            <label className="field">
              <span>Lifecycle</span>
              <select value={filters.lifecycleFilter} onChange={(event) => filterChange({ lifecycleFilter: event.target.value as ReviewFilters['lifecycleFilter'] })}>
                <option value="all">All lifecycles</option>
                <option value="open">Open</option>
                <option value="accepted">Accepted</option>
                <option value="ignored">Ignored</option>
              </select>
            </label>
            <label className="field">
              <span>Type</span>
              <select value={filters.codeFamilyFilter} onChange={(event) => filterChange({ codeFamilyFilter: event.target.value })}>
                {FAMILIES.map(([id, label]) => (
                  <option key={id} value={id}>{label}</option>
                ))}
              </select>
            </label>
            <fieldset className="field">
              <legend>Quality warnings</legend>
              <label>
                <input type="checkbox" checked={filters.harnessWarningsOnly} onChange={(event) => filterChange({ harnessWarningsOnly: event.target.checked })} /> Warning-only translation check issues
              </label>
            </fieldset>
          </FilterBar>
        </>
      ) : null}
      <p className="t-body-sm" data-testid="review-count">{countLine}</p>
      {!unsynced ? (
        <>
          {blockedSelected || blockedShown > 0 ? (
            <p className="t-body-sm text-secondary">Bulk accept on blocked issues opens an override note dialog. Ignore dismisses them without an override.</p>
          ) : null}
          <div className="notice-actions" role="group" aria-label="Selection actions">
            <Button size="sm" disabled={busy || selectableShown.length === 0} onClick={selectShown}>Select shown</Button>
            {selection.length > 0 ? <span className="t-body-sm" data-testid="review-selected">{`${selection.length} selected`}</span> : null}
            <Button size="sm" disabled={busy || selectedShown.length === 0} onClick={() => void bulk('selection', 'accepted')}>Accept</Button>
            <Button size="sm" disabled={busy || selectedShown.length === 0} onClick={() => void bulk('selection', 'ignored')}>Ignore</Button>
            <Button size="sm" disabled={busy || selectedShown.length === 0} onClick={() => void bulk('selection', 'fixed')}>Mark fixed</Button>
            <Button size="sm" disabled={busy || selectedShown.length === 0} onClick={() => void rerunSelection()}>Rerun</Button>
          </div>
          <div className="notice-actions" role="group" aria-label="Filtered actions">
            {(['stale', 'accepted', 'ignored', 'fixed'] as const).map((lifecycle) => (
              <Button key={lifecycle} size="sm" disabled={busy || shown.length === 0} onClick={() => void bulk('filtered', lifecycle)}>
                {CHANGE_LABEL[lifecycle]}
              </Button>
            ))}
          </div>
          {checkedChapters.length > 0 ? (
            <Button size="sm" variant="primary" disabled={busy} onClick={() => void syncFromProposals()}>Sync harness from proposals</Button>
          ) : null}
        </>
      ) : null}
      {skipped.length > 0 ? (
        <div className="t-body-sm" data-testid="review-skipped">
          <p>{`${skipped.length} skipped`}</p>
          <ul>
            {skipped.slice(0, 4).map((entry, index) => (
              <li key={`${entry.id}-${index}`}>{`${entry.id}: ${entry.reason}`}</li>
            ))}
          </ul>
        </div>
      ) : null}
      {message ? <p className="notice notice--info" role="status">{message}</p> : null}
      {loading && stored.length === 0 ? <p className="t-body-sm">Loading issues…</p> : null}
      {loadError ? (
        <p className="notice notice--error">
          {loadError} <Button size="sm" onClick={() => void reload()}>Retry</Button>
        </p>
      ) : null}
      {!loading && shown.length === 0 ? (
        unsynced ? (
          <div className="review-unsynced" data-testid="review-unsynced">
            <p className="t-label">{unsyncedCountText(proposalWarnings)}</p>
            <p className="t-body-sm text-secondary">Sync harness from proposals to copy them into Review so you can Accept, Ignore, or Mark fixed here.</p>
            <Button size="sm" variant="primary" disabled={busy} onClick={() => void syncFromProposals()}>Sync harness from proposals</Button>
          </div>
        ) : (
          <div>
            <p className="t-label">No issues in this view</p>
            <p className="t-body-sm text-secondary">Adjust filters or run translation to generate review findings.</p>
          </div>
        )
      ) : null}
      <ul className="rail-list">
        {shown.map((issue) => {
          const integrityIssue = isIntegrityIssue(issue);
          const open = issue.lifecycle === 'open';
          const expanded = autoExpanded === issue.id;
          const chapter = (issue.chapterId ? bodies[issue.chapterId] : undefined) ?? chapters.find((item) => item.id === issue.chapterId);
          // The card is headed by what the check found, in the writer's words; its code follows in small print.
          const sentence = (isCheckCoded(issue.code) ? issueMessage({ code: issue.code, message: issue.message ?? '' }, { localePairId }) : issue.message) || issue.code;
          return (
            <li key={issue.id} className="card review-issue" data-testid="review-issue" data-severity={issue.severity} data-issue-id={issue.id}>
              <div className="review-issue__head">
                {selectable(issue) && !isProjectedIssue(issue) ? (
                  <input type="checkbox" aria-label={`Select: ${sentence}`} checked={selection.includes(issue.id)} disabled={busy} onChange={() => toggleSelected(issue.id)} />
                ) : null}
                <p className="review-issue__title"><ScriptText text={sentence} /></p>
                {!open ? <span className="badge badge--outline">{issue.lifecycle}</span> : null}
                {integrityIssue ? <span className="badge badge--danger">Project integrity</span> : null}
              </div>
              <p className="t-caption text-secondary review-issue__code">{`${issue.code} · ${issue.severity}`}</p>
              {issue.nextAction ? <p className="t-body-sm text-secondary">{issue.nextAction}</p> : null}
              {issue.chapterId && onSelectChapter ? (
                <Button size="sm" onClick={() => onSelectChapter(chapter?.id ?? chapters[0]?.id ?? '')}>
                  <ScriptText text={`Jump to chapter: ${titleOf(issue.chapterId) || issue.chapterId}`} />
                </Button>
              ) : null}
              <Button size="sm" aria-expanded={expanded} onClick={() => remember({ expandedIssueId: expanded ? null : issue.id })}>Context</Button>
              {expanded ? (
                <dl className="review-context" data-testid="review-context">
                  {contextLines(issue, chapter, summaries).map(([label, value], index) => (
                    <div key={index}>
                      {label ? <dt>{label}</dt> : null}
                      <dd lang={label === 'Draft excerpt:' ? languageTags.target : label === 'Source excerpt:' ? languageTags.source : undefined}><ScriptText text={value} /></dd>
                    </div>
                  ))}
                </dl>
              ) : null}
              {open && !integrityIssue ? (
                <div className="notice-actions">
                  {issue.severity === 'blocked' ? (
                    <input
                      aria-label="Override note"
                      className="review-override-note"
                      placeholder="Required to accept blocked issues"
                      value={notes[issue.id] ?? ''}
                      onChange={(event) => setNotes({ ...notes, [issue.id]: event.target.value })}
                    />
                  ) : null}
                  <Button size="sm" disabled={busy} onClick={() => void transition(issue, 'accepted')}>Accept</Button>
                  <Button size="sm" disabled={busy} onClick={() => void transition(issue, 'ignored')}>Ignore</Button>
                  <Button size="sm" disabled={busy} onClick={() => void transition(issue, 'fixed')}>Mark fixed</Button>
                  {issue.chapterId ? (
                    <Button size="sm" disabled={busy} onClick={() => void rerunIssue(issue.chapterId!)}>
                      {rerunning === issue.chapterId ? 'Rerunning…' : 'Rerun checks'}
                    </Button>
                  ) : null}
                </div>
              ) : null}
              {onDiscussIssue && !integrityIssue ? <Button size="sm" disabled={busy} onClick={() => onDiscussIssue(issue)}>Discuss</Button> : null}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
