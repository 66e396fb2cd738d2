import { describe, expect, it } from 'vitest';
import {
  bulkNothingUpdated,
  bulkOverridePrompt,
  codeFamily,
  DEFAULT_FILTERS,
  matchesFilters,
  mergeIssues,
  projectedIssues,
  routingChips,
  shownIssues,
  trendNotice,
  type ReviewIssue,
} from './reviewModel';

const issue = (id: string, code: string, severity: string, lifecycle = 'open', chapterId: string | null = 'c1'): ReviewIssue => ({ id, code, severity, lifecycle, chapterId });

describe('families and filters', () => {
  it.each([
    ['H_OUT_EMPTY', 'harness'],
    ['harness.paragraph', 'harness'],
    ['glossary.missing', 'glossary'],
    ['structure.paragraph_drift', 'structure'],
    ['weird', 'other'],
  ])('%s is %s', (code, family) => expect(codeFamily(code)).toBe(family));

  it('matches severity (warning takes info), lifecycle, family, warnings-only and chapter', () => {
    const info = issue('a', 'H_X', 'info');
    expect(matchesFilters(info, { ...DEFAULT_FILTERS, severityFilter: 'warning' })).toBe(true);
    expect(matchesFilters(info, { ...DEFAULT_FILTERS, lifecycleFilter: 'accepted' })).toBe(false);
    expect(matchesFilters(issue('b', 'glossary.x', 'warning'), { ...DEFAULT_FILTERS, harnessWarningsOnly: true })).toBe(false);
    expect(matchesFilters(issue('c', 'H_X', 'warning', 'open', null), { ...DEFAULT_FILTERS, chapterFilter: 'c1' })).toBe(false);
    expect(matchesFilters(issue('d', 'H_X', 'warning', 'open', null), DEFAULT_FILTERS, ['c2'])).toBe(true);
    const integrity = issue('integrity:1', 'integrity.schema', 'blocked');
    expect(shownIssues([integrity], [info], { ...DEFAULT_FILTERS, lifecycleFilter: 'accepted' })).toEqual([]);
    expect(shownIssues([integrity], [info], DEFAULT_FILTERS).map((i) => i.id)).toEqual(['integrity:1', 'a']);
  });
});

describe('merging stored and projected issues', () => {
  it('prefers projections for session-backed chapters, unless synced, and never re-projects a settled code', () => {
    const stored = [issue('s1', 'H_A', 'warning'), issue('s2', 'H_B', 'warning', 'ignored'), issue('s3', 'glossary.x', 'warning')];
    const projected = projectedIssues('p1', 'c1', [
      { source: 'harness', code: 'H_A', severity: 'blocked_reviewable', message: 'A' },
      { source: 'harness', code: 'H_B', severity: 'warning' },
      { source: 'style', code: 'H_C', severity: 'warning' },
    ], 'now');
    expect(projected.map((p) => [p.id, p.severity])).toEqual([
      ['session:p1:H_A', 'blocked'],
      ['session:p1:H_B', 'warning'],
    ]);
    expect(mergeIssues(stored, projected, new Set(['c1']), new Set()).map((i) => i.id)).toEqual(['s2', 's3', 'session:p1:H_A']);
    expect(mergeIssues(stored, projected, new Set(['c1']), new Set(['c1'])).map((i) => i.id)).toEqual(['s1', 's2', 's3']);
  });
});

describe('routing, trend and bulk texts', () => {
  it('builds the chips in order with singular details', () => {
    const chips = routingChips(
      [{ qualityState: 'blocked_reviewable' }, { harnessBlocked: false, harnessWarningCount: 1 }],
      [issue('a', 'H_X', 'blocked'), issue('b', 'H_Y', 'info'), issue('c', 'H_Z', 'warning', 'accepted')],
    );
    expect(chips.map((chip) => [chip.id, chip.label, chip.detail])).toEqual([
      ['blocked-proposals', 'Blocked drafts', '1 proposal'],
      ['warn-proposals', 'Drafts to review', '1 proposal'],
      ['blocked-reviews', 'Blocked', '1 issue'],
      ['warn-reviews', 'Warnings', '1 issue'],
      ['proposal-harness-warnings', 'Proposal checks', '1 warning'],
    ]);
    expect(trendNotice([], [issue('b', 'H_Y', 'info')], [])).toBe('1 open harness warning(s) across 1 chapter');
    expect(trendNotice([], [issue('b', 'H_Y', 'info')], chips)).toBeNull();
  });
  it('asks one override note only for a bulk accept touching a blocked issue', () => {
    expect(bulkOverridePrompt('selection', 'accepted', [issue('a', 'H_X', 'blocked')])).toBe('Blocking issues require an override note before bulk accept.');
    expect(bulkOverridePrompt('filtered', 'ignored', [issue('a', 'H_X', 'blocked')])).toBeNull();
    expect(bulkNothingUpdated('Filtered list', 2)).toBe('Filtered list updated 0 issue(s). 2 issue(s) were skipped — blocked accepts need an override note.');
  });
});
