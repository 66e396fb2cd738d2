// The Review Center: the project's review issues with their filters (kept in
// the project's view memory), routing chips, and single or filtered changes
// of lifecycle. Blocked issues are accepted only with an override note.
// Every issue text is shown as text.

import { useCallback, useEffect, useMemo, useState } from 'react';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { updateViewMemory, viewMemoryOf } from '../../pageState/viewMemory';
import { issueMessage } from '../../production/harnessOutcome';
import { loadBodies, type Chapter } from '../../chapters/chapterModel';
import { listActiveChapterProposals } from '../../proposals/chapterProposalActions';
import type { PendingProposal } from '../../proposals/chapterProposals';
import { onChapterProposalsChanged } from '../../shell/pageEvents';
import { studioApi } from '../../shell/studioApi';
import { chaptersWithProposalChecks, rerunRequest, syncedText } from './reviewRerun';
import {
  bulkNothingUpdated,
  bulkOverridePrompt,
  DEFAULT_FILTERS,
  isCheckCoded,
  routingChips,
  shownIssues,
  trendNotice,
  type ReviewFilters,
  type ReviewIssue,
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

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

function rememberedFilters(projectId: string): ReviewFilters {
  const memo = record(viewMemoryOf(projectId)?.review);
  return { ...DEFAULT_FILTERS, ...(record(memo['filters']) as Partial<ReviewFilters>) };
}

export function ReviewCenter({
  projectId,
  projectPath = '',
  localePairId,
  chapters,
}: {
  projectId: string;
  projectPath?: string;
  localePairId: string;
  chapters: readonly Chapter[];
}) {
  const dialog = useAppDialog();
  const [issues, setIssues] = useState<ReviewIssue[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [filters, setFiltersState] = useState<ReviewFilters>(() => rememberedFilters(projectId));
  const [notes, setNotes] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [proposals, setProposals] = useState<PendingProposal[]>([]);
  const [rerunning, setRerunning] = useState<string | null>(null);

  useEffect(() => {
    if (!projectPath) return undefined;
    const reload = () =>
      void listActiveChapterProposals(studioApi, projectPath)
        .then(setProposals)
        .catch(() => undefined);
    reload();
    return onChapterProposalsChanged(projectPath, reload);
  }, [projectPath]);

  const setFilters = (next: ReviewFilters) => {
    setFiltersState(next);
    updateViewMemory(projectId, { review: { filters: next } });
  };

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const reply = record(await studioApi.listReviewIssues({ projectId }));
      setIssues(Array.isArray(reply['issues']) ? (reply['issues'] as ReviewIssue[]) : []);
      setLoadError(null);
    } catch (error) {
      setLoadError(error instanceof Error && error.message ? error.message : 'Could not load review issues.');
    } finally {
      setLoading(false);
    }
  }, [projectId]);

  useEffect(() => {
    void load();
  }, [load]);

  const shown = useMemo(() => shownIssues([], issues, filters), [issues, filters]);
  const chips = routingChips([], issues);
  const trend = trendNotice([], issues, chips);
  const blockedShown = shown.filter((issue) => issue.lifecycle === 'open' && issue.severity === 'blocked').length;
  const titleOf = (chapterId: string | null | undefined) => chapters.find((chapter) => chapter.id === chapterId)?.title ?? '';

  const transition = async (issue: ReviewIssue, lifecycle: 'accepted' | 'ignored' | 'fixed') => {
    const note = (notes[issue.id] ?? '').trim();
    if (lifecycle === 'accepted' && issue.severity === 'blocked' && !note) {
      await dialog.alert('Accepting a blocking issue requires an override note.', 'Override required');
      return;
    }
    setBusy(true);
    try {
      await studioApi.transitionReviewIssue({ issueId: issue.id, lifecycle, ...(note ? { overrideNote: note } : {}) });
      await load();
    } catch (error) {
      console.error('Review transition failed:', error);
      await dialog.alert('Could not update this issue. Try again or check the backend log.');
    } finally {
      setBusy(false);
    }
  };

  const filtered = async (lifecycle: 'stale' | 'accepted' | 'ignored' | 'fixed') => {
    const targets = shown.filter((issue) => issue.lifecycle === 'open');
    if (targets.length === 0) return;
    let overrideNote: string | undefined;
    const prompt = bulkOverridePrompt('filtered', lifecycle, shown);
    if (prompt) {
      const answer = await dialog.prompt(prompt, 'Override required', { placeholder: 'Explain why this bulk action is acceptable.' });
      if (!answer || !answer.trim()) return;
      overrideNote = answer.trim();
    }
    setBusy(true);
    try {
      const reply = record(
        await studioApi.bulkTransitionReviewIssues({ projectId, lifecycle, issueIds: targets.map((issue) => issue.id), ...(overrideNote ? { overrideNote } : {}) }),
      );
      const result = record(reply['result']);
      const updated = Number(result['updatedCount']) || 0;
      setMessage(updated === 0 ? bulkNothingUpdated('Filtered list', Number(result['skippedCount']) || 0) : null);
      await load();
    } catch {
      await dialog.alert('Could not update the filtered issues. Try again.');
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
      await load();
      setMessage(`Re-ran review checks for “${titleOf(chapterId) || chapterId}”.`);
    } catch {
      await dialog.alert('Could not rerun review checks for this chapter.');
    } finally {
      setRerunning(null);
      setBusy(false);
    }
  };

  const checkedChapters = chaptersWithProposalChecks(chapters, proposals);
  const syncFromProposals = async () => {
    if (checkedChapters.length === 0) return;
    if (!projectPath.trim()) {
      await dialog.alert('Project path is missing — cannot rerun review.', 'Review');
      return;
    }
    setBusy(true);
    try {
      const synced = await rerunChapters(checkedChapters.map((chapter) => chapter.id));
      if (synced === 0) {
        await dialog.alert('No proposal draft text found for chapters with harness warnings.', 'Review');
        return;
      }
      setFilters({ ...filters, severityFilter: 'all', lifecycleFilter: 'open', codeFamilyFilter: 'harness', harnessWarningsOnly: false });
      await load();
      setMessage(syncedText(synced));
    } catch {
      await dialog.alert('Could not sync harness from proposals.');
    } finally {
      setBusy(false);
    }
  };

  const chooseChip = (id: string) => {
    if (id === 'blocked-reviews') setFilters({ ...filters, severityFilter: 'blocked', lifecycleFilter: 'open', codeFamilyFilter: 'all', harnessWarningsOnly: false });
    if (id === 'warn-reviews') setFilters({ ...filters, severityFilter: 'warning', lifecycleFilter: 'open', codeFamilyFilter: 'all', harnessWarningsOnly: false });
  };

  return (
    <section className="card review-center" aria-label="Review Center" data-testid="review-center">
      <h1 className="t-heading">Review Center</h1>
      <p className="t-body-sm text-secondary">Source alignment, glossary policy, and translation quality findings.</p>
      <div className="notice-actions">
        {chips.map((chip) => (
          <Button key={chip.id} size="sm" variant={chip.tone === 'error' ? 'primary' : 'secondary'} onClick={() => chooseChip(chip.id)}>
            {`${chip.label} · ${chip.detail}`}
          </Button>
        ))}
      </div>
      {trend ? <p className="t-body-sm">{trend}</p> : null}
      <div className="notice-actions">
        <label className="field">
          <span>Severity</span>
          <select
            value={filters.severityFilter}
            onChange={(event) => {
              const severityFilter = event.target.value as ReviewFilters['severityFilter'];
              setFilters({ ...filters, severityFilter, harnessWarningsOnly: filters.harnessWarningsOnly && (severityFilter === 'warning' || severityFilter === 'all') });
            }}
          >
            <option value="all">All severities</option>
            <option value="blocked">Blocked</option>
            <option value="warning">Warning</option>
            <option value="info">Info</option>
          </select>
        </label>
        <label className="field">
          <span>Lifecycle</span>
          <select value={filters.lifecycleFilter} onChange={(event) => setFilters({ ...filters, lifecycleFilter: event.target.value as ReviewFilters['lifecycleFilter'] })}>
            <option value="all">All lifecycles</option>
            <option value="open">Open</option>
            <option value="accepted">Accepted</option>
            <option value="ignored">Ignored</option>
          </select>
        </label>
        <label className="field">
          <span>Type</span>
          <select
            value={filters.codeFamilyFilter}
            onChange={(event) => setFilters({ ...filters, codeFamilyFilter: event.target.value, harnessWarningsOnly: filters.harnessWarningsOnly && event.target.value === 'harness' })}
          >
            {FAMILIES.map(([id, label]) => (
              <option key={id} value={id}>{label}</option>
            ))}
          </select>
        </label>
        <label>
          <input
            type="checkbox"
            checked={filters.harnessWarningsOnly}
            onChange={(event) =>
              setFilters(event.target.checked ? { ...filters, harnessWarningsOnly: true, severityFilter: 'warning', codeFamilyFilter: 'harness', lifecycleFilter: 'open' } : { ...filters, harnessWarningsOnly: false })
            }
          />{' '}
          Warning-only translation check issues
        </label>
      </div>
      <p className="t-body-sm" data-testid="review-count">{`${shown.length} shown · ${blockedShown} blocked`}</p>
      {blockedShown > 0 ? <p className="t-body-sm text-secondary">Bulk accept on blocked issues opens an override note dialog. Ignore dismisses them without an override.</p> : null}
      <div className="notice-actions">
        {(['stale', 'accepted', 'ignored', 'fixed'] as const).map((lifecycle) => (
          <Button key={lifecycle} size="sm" disabled={busy || shown.length === 0} onClick={() => void filtered(lifecycle)}>
            {{ stale: 'Stale filtered', accepted: 'Accept filtered', ignored: 'Ignore filtered', fixed: 'Fix filtered' }[lifecycle]}
          </Button>
        ))}
      </div>
      {checkedChapters.length > 0 ? (
        <Button size="sm" variant="primary" disabled={busy} onClick={() => void syncFromProposals()}>Sync harness from proposals</Button>
      ) : null}
      {message ? <p className="notice notice--info" role="status">{message}</p> : null}
      {loading && issues.length === 0 ? <p className="t-body-sm">Loading issues…</p> : null}
      {loadError ? (
        <p className="notice notice--error">
          {loadError} <Button size="sm" onClick={() => void load()}>Retry</Button>
        </p>
      ) : null}
      {!loading && shown.length === 0 ? <p className="t-body-sm text-secondary">No issues in this view · Adjust filters or run translation to generate review findings.</p> : null}
      <ul className="rail-list">
        {shown.map((issue) => (
          <li key={issue.id} className="card review-issue" data-testid="review-issue" data-severity={issue.severity}>
            <p className="t-label">{`${issue.code} · ${issue.severity}${issue.lifecycle !== 'open' ? ` · ${issue.lifecycle}` : ''}`}</p>
            <p>{isCheckCoded(issue.code) ? issueMessage({ code: issue.code, message: issue.message ?? '' }, { localePairId }) : issue.message}</p>
            {issue.nextAction ? <p className="t-body-sm text-secondary">{issue.nextAction}</p> : null}
            {issue.chapterId ? <p className="t-body-sm text-secondary">{`Jump to chapter: ${titleOf(issue.chapterId) || issue.chapterId}`}</p> : null}
            {issue.lifecycle === 'open' ? (
              <div className="notice-actions">
                {issue.severity === 'blocked' ? (
                  <input
                    aria-label="Override note"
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
          </li>
        ))}
      </ul>
    </section>
  );
}
