import { describe, expect, it } from 'vitest';
import type { Chapter } from '../chapters/chapterModel';
import type { PendingProposal } from '../proposals/chapterProposals';
import {
  type GuidanceInputs,
  afterAcceptGuidance,
  attentionQueue,
  guidance,
  isStale,
  nextStepText,
  staleReminderDays,
  stageOfChapter,
} from './workflowGuidance';

const NOW = new Date('2025-03-01T00:00:00Z');
const daysAgo = (n: number) => new Date(NOW.getTime() - n * 86_400_000).toISOString();
const chapter = (id: string, title: string, translated = ''): Chapter => ({ id, title, original: 'source', translated });
const proposal = (id: string, chapterId: string, createdAt: string, extra: Partial<PendingProposal> = {}): PendingProposal => ({
  id,
  kind: 'chapter',
  chapterId,
  createdAt,
  relativePath: `sqlite:pending_proposals:${id}`,
  ...extra,
});
const inputs = (extra: Partial<GuidanceInputs>): GuidanceInputs => ({
  chapters: [],
  proposals: [],
  providerOk: true,
  issues: [],
  referenceDate: NOW,
  ...extra,
});

describe('staleness', () => {
  it.each([
    [0, null],
    [3.7, 3],
    [-1, 14],
    [Number.NaN, 14],
    ['7', 14],
  ])('staleReminderDays(%j) = %j', (value, days) => {
    expect(staleReminderDays(value)).toBe(days);
  });

  it('flags drafts at the reminder age, never with reminders off', () => {
    expect(isStale(daysAgo(14), 14, NOW)).toBe(true);
    expect(isStale(daysAgo(13), 14, NOW)).toBe(false);
    expect(isStale(daysAgo(400), null, NOW)).toBe(false);
  });
});

describe('attention queue', () => {
  it('sorts by kind, then stale first, then older first', () => {
    const chapters = [chapter('a', 'Chapter 1'), chapter('b', 'Chapter 2'), chapter('c', 'Chapter 3')];
    const proposals = [
      proposal('p1', 'a', daysAgo(2)),
      proposal('p2', 'b', daysAgo(20)),
      proposal('p3', 'c', daysAgo(30), { qualityState: 'blocked_reviewable' }),
    ];
    const issues = [{ id: 'i1', chapterId: 'a', severity: 'warning', message: ' Check the names. ' }];
    const queue = attentionQueue(chapters, proposals, false, issues, 14, NOW);
    expect(queue.map((item) => [item.kind, item.chapterId])).toEqual([
      ['provider', 'a'],
      ['blocked_proposal', 'c'],
      ['warn_proposal', 'b'],
      ['warn_proposal', 'a'],
      ['review_issue', 'a'],
    ]);
    expect(queue[1]?.plainMessage).toBe(
      'This draft has blocking issues and has been waiting 30 days — review before continuing.',
    );
    expect(queue[3]?.plainMessage).toBe('A draft is waiting for your review.');
    expect(queue[4]).toMatchObject({ attentionClass: 'needs_review', plainMessage: 'Check the names.', reviewDeepLink: 'i1' });
  });
});

describe('primary action', () => {
  it('asks for a provider first, with no chapter when there are none', () => {
    const result = guidance(inputs({ providerOk: false }));
    expect(result.primaryAction).toMatchObject({ kind: 'open_provider_setup', chapterId: null, label: 'Connect provider' });
    expect(result.productionStage).toBe('import');
    expect(result.readiness.warnings).toEqual(['Add chapters before translating.', 'Provider setup needed.']);
  });

  it('walks the rules: compare, blocked review, translate, publish', () => {
    const chapters = [chapter('a', 'Chapter 1', 'done'), chapter('b', 'Chapter 2')];
    expect(guidance(inputs({ chapters, proposals: [proposal('p', 'b', daysAgo(1))] })).primaryAction).toMatchObject({
      kind: 'open_compare',
      chapterId: 'b',
      proposalRelativePath: 'sqlite:pending_proposals:p',
    });
    expect(
      guidance(inputs({ chapters: [chapter('a', 'Chapter 1', 'done')], issues: [{ id: 'i', chapterId: 'a', severity: 'blocked' }] }))
        .primaryAction,
    ).toMatchObject({ kind: 'open_review', reviewIssueId: 'i', message: 'A blocking review issue needs attention.' });
    expect(guidance(inputs({ chapters })).primaryAction).toMatchObject({ kind: 'open_editor', chapterId: 'b' });
    expect(guidance(inputs({ chapters }), 'effortless').primaryAction).toMatchObject({ kind: 'translate_chapter' });
    const done = [chapter('a', 'Chapter 1', 'x'), chapter('b', 'Chapter 2', 'y')];
    expect(guidance(inputs({ chapters: done })).primaryAction).toMatchObject({ kind: 'publishing_readiness', chapterId: 'b' });
  });

  it('offers a revise action only on the effortless surface', () => {
    const chapters = [chapter('a', 'Chapter 1', 'draft')];
    const issues = [{ id: 'w', chapterId: 'a', severity: 'warning' }];
    expect(guidance(inputs({ chapters, issues }), 'dashboard').nextReviseChapterId).toBe('a');
    expect(guidance(inputs({ chapters, issues }), 'dashboard').primaryAction.kind).toBe('publishing_readiness');
    expect(guidance(inputs({ chapters, issues }), 'effortless').primaryAction.kind).toBe('revise_chapter');
  });

  it('after an accept, names the next draft to review but suggests no action', () => {
    const chapters = [chapter('a', 'Chapter 1', 'accepted'), chapter('b', 'The Storm')];
    const result = afterAcceptGuidance('full', 'a', inputs({ chapters, proposals: [proposal('p', 'b', daysAgo(1))] }));
    expect(result.hint).toBe('Next: Review draft for “The Storm”.');
    expect(result.primaryAction.kind).toBe('idle');
    const next = guidance(inputs({ chapters }));
    expect(nextStepText(next, chapters)).toBe('Next: Continue with “The Storm”.');
  });

  it('puts the project at the stage of the chapter its action names, as the chapter catalog does', () => {
    const chapters = [chapter('a', 'Chapter 1', 'done'), chapter('b', 'Chapter 2')];
    const blocked = [{ id: 'i', chapterId: 'a', severity: 'blocked' }];
    const cases: [Partial<GuidanceInputs>, string, string][] = [
      // Without a provider the action names the next untranslated chapter: a draft to build, not an import.
      [{ chapters, providerOk: false }, 'open_provider_setup', 'build_draft'],
      [{ chapters, proposals: [proposal('p', 'b', daysAgo(1))] }, 'open_compare', 'human_edit'],
      [{ chapters: [chapters[0]!], issues: blocked }, 'open_review', 'qa'],
      [{ chapters }, 'open_editor', 'build_draft'],
      [{ chapters: [chapters[0]!] }, 'publishing_readiness', 'format_export'],
    ];
    for (const [given, kind, stage] of cases) {
      const result = guidance(inputs(given));
      expect([result.primaryAction.kind, result.productionStage]).toEqual([kind, stage]);
      const named = (given.chapters ?? []).find((item) => item.id === result.primaryAction.chapterId);
      const open = (given.issues ?? []).filter((issue) => issue.chapterId === named?.id);
      const pending = (given.proposals ?? []).find((item) => item.chapterId === named?.id) ?? null;
      expect(stageOfChapter(named, pending, null, open)).toBe(stage);
    }
  });

  it('places a chapter in its stage', () => {
    const issues = [{ id: 'w', severity: 'warning' }];
    expect(stageOfChapter(null, null, null, [])).toBe('import');
    expect(stageOfChapter(chapter('a', 'A'), null, null, [])).toBe('build_draft');
    expect(stageOfChapter(chapter('a', 'A'), proposal('p', 'a', daysAgo(1)), null, [])).toBe('human_edit');
    expect(stageOfChapter(chapter('a', 'A', 'x'), null, null, issues)).toBe('qa');
    expect(stageOfChapter(chapter('a', 'A', 'x'), null, 'clean', [])).toBe('format_export');
  });
});
