import { describe, expect, it } from 'vitest';
import {
  bulkNothingUpdated,
  bulkOverridePrompt,
  changeFilter,
  chooseChip,
  codeFamily,
  contextLines,
  DEFAULT_FILTERS,
  integrityIssuesFrom,
  resolveProjected,
  unsyncedProposalChecks,
  matchesFilters,
  mergeIssues,
  projectedIssues,
  routingChips,
  shownIssues,
  trendNotice,
  type ReviewIssue, draftsOfChip } from './reviewModel';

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

describe('integrity issues', () => {
  const chapters = [{ id: 'c1' }, { id: 'c2' }];
  it.each([
    [{ file: 'chapters', fieldPath: '[1].translated', detectedPattern: 'mojibake', excerpt: 'Ã©' }, 'c2', 'chapters.[1].translated: mojibake — "Ã©"'],
    [{ file: 'chapters', fieldPath: '[0]', detectedPattern: 'nul', excerpt: '' }, 'c1', 'chapters.[0]: nul — ""'],
    [{ file: 'project', fieldPath: 'chapters[1].title', detectedPattern: 'p' }, 'c2', 'project.chapters[1].title: p — ""'],
    [{ file: 'summaries', fieldPath: 'chapters.[0].text', detectedPattern: 'p' }, 'c1', 'summaries.chapters.[0].text: p — ""'],
    [{ file: 'chapters', fieldPath: '[7]', detectedPattern: 'p' }, null, 'chapters.[7]: p — ""'],
    [{ file: 'terms', fieldPath: '[1]', detectedPattern: 'p' }, null, 'terms.[1]: p — ""'],
    [{ file: 'terms', fieldPath: '', detectedPattern: 'p', excerpt: 'x' }, null, 'terms: p — "x"'],
  ])('%j → chapter %s', (finding, chapterId, message) => {
    const [made] = integrityIssuesFrom({ projectId: 'p', schemaErrors: [], findings: [finding], chapters });
    expect(made).toMatchObject({ chapterId, message, severity: 'blocked', lifecycle: 'open', code: `integrity.${finding.detectedPattern}` });
    expect(made!.id).toBe(`integrity:finding:0:${finding.fieldPath}:${finding.detectedPattern}`);
  });
  it("reads the studio scan's findings: code, message and a chapter id", () => {
    const [made] = integrityIssuesFrom({ projectId: 'p', schemaErrors: [], findings: [{ code: 'chapter_id_unsafe', severity: 'blocking', file: 'chapters', message: 'Chapter id "../x" is unsafe.', chapterId: 'c2' }], chapters });
    expect(made).toMatchObject({ id: 'integrity:finding:0::chapter_id_unsafe', chapterId: 'c2', code: 'integrity.chapter_id_unsafe', message: 'chapters: chapter_id_unsafe — Chapter id "../x" is unsafe.' });
  });
  it('turns schema errors into chapterless issues first', () => {
    const made = integrityIssuesFrom({ projectId: 'p', schemaErrors: ['bad id'], findings: [{ file: 'chapters', fieldPath: '[0]', detectedPattern: 'x', excerpt: 'e' }], chapters });
    expect(made.map((item) => [item.id, item.chapterId, item.message, item.evidence])).toEqual([
      ['integrity:schema:0:bad id', null, 'Schema: bad id', ['bad id']],
      ['integrity:finding:0:[0]:x', 'c1', 'chapters.[0]: x — "e"', ['e']],
    ]);
  });
});

describe('chips and filter changes', () => {
  it.each([
    ['blocked-reviews', { severityFilter: 'blocked', lifecycleFilter: 'open', codeFamilyFilter: 'all', harnessWarningsOnly: false }, null, false],
    ['warn-reviews', { severityFilter: 'warning', lifecycleFilter: 'open', codeFamilyFilter: 'all' }, null, false],
    ['blocked-proposals', { severityFilter: 'all', lifecycleFilter: 'open' }, null, false],
    ['proposal-harness-warnings', { severityFilter: 'warning', lifecycleFilter: 'open', codeFamilyFilter: 'harness', harnessWarningsOnly: true }, ['c2'], true],
  ] as const)('%s sets the filters', (id, expected, scope, clears) => {
    const choice = chooseChip(id, { ...DEFAULT_FILTERS, lifecycleFilter: 'ignored', codeFamilyFilter: 'style', harnessWarningsOnly: true }, ['c2']);
    expect(choice.filters).toMatchObject(expected);
    expect(choice.scope).toEqual(scope);
    expect(choice.clearPreferStored).toBe(clears);
  });
  it('routes the proposal chips with their notes', () => {
    expect(chooseChip('warn-proposals', DEFAULT_FILTERS, []).note).toBe('Pending chapter proposals waiting for compare are in Editor or Batch — not listed as Review issues.');
    expect(chooseChip('proposal-harness-warnings', DEFAULT_FILTERS, []).note).toContain('not listed as Review issues until production syncs checks.');
    expect(chooseChip('proposal-harness-warnings', DEFAULT_FILTERS, ['c1']).note).toContain('Below: open translation-check issues for those chapters');
  });
  it.each([
    [{ severityFilter: 'info' }, false],
    [{ severityFilter: 'all' }, true],
    [{ codeFamilyFilter: 'style' }, false],
    [{ lifecycleFilter: 'all' }, true],
  ] as const)('with warnings-only on, %j leaves it %s', (change, stays) => {
    const on = changeFilter(DEFAULT_FILTERS, { harnessWarningsOnly: true });
    expect(on).toMatchObject({ severityFilter: 'warning', codeFamilyFilter: 'harness', lifecycleFilter: 'open' });
    expect(changeFilter(on, change).harnessWarningsOnly).toBe(stays);
  });
});

describe('unsynced proposal checks', () => {
  const base = { loading: false, checkedChapterIds: ['c1'], scope: ['c1'], filters: DEFAULT_FILTERS, stored: [] as ReviewIssue[], shownCount: 0 };
  it.each([
    ['checks on proposals, nothing synced, scoped', {}, true],
    ['warnings-only harness view without a scope', { scope: null, filters: changeFilter(DEFAULT_FILTERS, { harnessWarningsOnly: true }) }, true],
    ['an unscoped default view', { scope: null }, false],
    ['a synced open check in the chapter', { stored: [issue('s', 'H_A', 'warning')] }, false],
    ['something shown', { shownCount: 1 }, false],
    ['still loading', { loading: true }, false],
    ['no proposal checks', { checkedChapterIds: [] }, false],
  ])('%s → %s', (_name, over, expected) => {
    expect(unsyncedProposalChecks({ ...base, ...over })).toBe(expected);
  });
});

describe('resolving projected issues', () => {
  it('uses the stored twin without a sync and names chapters without one', () => {
    const twin = issue('s1', 'H_A', 'warning');
    const projected = projectedIssues('p1', 'c1', [{ source: 'harness', code: 'H_A', severity: 'warning' }], 'now');
    const orphan = projectedIssues('p2', 'c2', [{ source: 'harness', code: 'H_B', severity: 'warning' }], 'now');
    const plain = issue('s9', 'glossary.x', 'info');
    expect(resolveProjected([...projected, plain], [twin, issue('s2', 'H_A', 'warning', 'ignored')])).toEqual({ resolved: [twin, plain], missingChapters: [] });
    expect(resolveProjected([...projected, ...orphan], [twin]).missingChapters).toEqual(['c2']);
  });
});

describe('issue context', () => {
  it('lists evidence, excerpts cut at 280 and the first summary lines', () => {
    const long = 'x'.repeat(300);
    const lines = contextLines({ ...issue('a', 'H_A', 'warning'), evidence: ['ev one', ' '] }, { original: long, translated: 'short' }, [
      { chapterId: 'c2', continuityMemory: 'other' },
      { chapterId: 'c1', continuityMemory: '\n- Kyaw left.\n- more', styleMemory: 'Plain register.' },
    ]);
    expect(lines).toEqual([
      ['', 'ev one'],
      ['Source excerpt:', `${'x'.repeat(280)}…`],
      ['Draft excerpt:', 'short'],
      ['Continuity:', '- Kyaw left.'],
      ['Style memory:', 'Plain register.'],
    ]);
  });
});

describe('draft chips open their proposals', () => {
  const proposals = [
    { id: 'a', chapterId: 'c1', qualityState: 'blocked_reviewable' },
    { id: 'b', chapterId: 'c2', qualityState: 'warning' },
    { id: 'c', chapterId: 'c3', harnessBlocked: true },
    { id: 'd', chapterId: 'c4' },
  ];
  it.each([
    ['blocked-proposals', ['a', 'c']],
    ['warn-proposals', ['b', 'd']],
    ['blocked-reviews', []],
  ] as const)('%s lists %j', (chip, ids) => {
    expect(draftsOfChip(chip, proposals).map((p) => p.id)).toEqual(ids);
  });
});
