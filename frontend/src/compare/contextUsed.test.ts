import { describe, expect, it, vi } from 'vitest';
import { readStyleBible } from '../bibles/bibleTemplates';
import { buildContextUsedSummary, handleContextUsedAction, type ContextUsedInput } from './contextUsed';

const emptyBible = readStyleBible({});
const voicedBible = readStyleBible({ toneRegister: 'Warm, spare narration.' });

const input = (over: Partial<ContextUsedInput> & { debug?: unknown } = {}): ContextUsedInput => {
  const { debug, ...rest } = over;
  return {
    result: { ok: true, runId: 'run-1', debug: debug ?? { prompt: { debug: { sectionsUsed: ['translateTaskPrompt', 'worldBible'] } }, compiledWorldEntryIds: ['w1', 'w2'] } },
    task: 'translate',
    settings: {},
    styleBible: emptyBible,
    languageFrom: 'English',
    languageTo: 'Burmese',
    chapterNumber: 2,
    ...rest,
  };
};

const valueOf = (summary: ReturnType<typeof buildContextUsedSummary>, id: string) => summary?.indicators.find((item) => item.id === id);

describe('buildContextUsedSummary', () => {
  it('is none for a failed run or a run without a debug record', () => {
    expect(buildContextUsedSummary(input({ result: { ok: false, debug: {} } }))).toBeNull();
    expect(buildContextUsedSummary(input({ result: { ok: true } }))).toBeNull();
  });

  it('joins the four indicator values into the detail line', () => {
    const summary = buildContextUsedSummary(input())!;
    expect(summary.headline).toBe('Context used');
    expect(summary.indicators.map((item) => item.id)).toEqual(['profile', 'style', 'world', 'memory']);
    expect(summary.detailLine).toBe(summary.indicators.map((item) => item.value).join(' · '));
    expect(summary.runId).toBe('run-1');
  });

  it.each([
    ['the run contract names a pair profile', { runContract: { harnessProfileId: 'en-th-literary:v1', localePairId: 'en-th-literary' } }, 'English → Thai · en-th-literary:v1 (specialized)'],
    ['the run contract names another profile', { runContract: { harnessProfileId: 'custom-profile', localePair: { source: 'English', target: 'Japanese' } } }, 'English → Japanese · custom-profile (generic)'],
    ['no harness profile: the pair label of the settings', {}, 'English → Burmese (literary fiction)'],
  ])('profile when %s', (_, debug, expected) => {
    expect(valueOf(buildContextUsedSummary(input({ debug })), 'profile')).toMatchObject({ value: expected, tone: 'ok' });
  });

  it('profile falls back to the generic literary label for a pair outside the catalog', () => {
    expect(valueOf(buildContextUsedSummary(input({ debug: {}, languageTo: 'Japanese' })), 'profile')?.value).toBe('English → Japanese (generic literary profile)');
  });

  it.each([
    ['no style at all', {}, emptyBible, 'Natural', 'ok'],
    ['the custom preset', { style: 'custom', customStyle: 'Terse.' }, emptyBible, 'Custom', 'ok'],
    ['a custom style text beside an unknown id', { style: 'zz-house', customStyle: 'Terse.' }, emptyBible, 'Custom style', 'ok'],
    ['an unknown style id', { style: 'zz-house' }, emptyBible, 'zz-house', 'ok'],
  ])('style with %s', (_, settings, styleBible, expected, tone) => {
    expect(valueOf(buildContextUsedSummary(input({ settings, styleBible })), 'style')).toMatchObject({ value: expected, tone });
  });

  it('style with a preset and a voiced Style Bible warns with the advisory and leads to the Style Bible', () => {
    const summary = buildContextUsedSummary(input({ settings: { style: 'literary' }, styleBible: voicedBible }))!;
    const style = valueOf(summary, 'style')!;
    expect(style.value).toMatch(/ · Style Bible$/);
    expect(style.value).not.toMatch(/^literary/);
    expect(style).toMatchObject({ tone: 'warning', action: 'open_style' });
    expect(summary.warnings.at(-1)).toMatch(/^Style Bible voice sections take precedence\./);
  });

  it.each([
    ['compiled entry ids', { compiledWorldEntryIds: ['a', 'b', 'c'] }, 0, '3 terms matched', 'ok'],
    ['one compiled entry', { compiledWorldEntryIds: ['a'] }, 0, '1 term matched', 'ok'],
    ['glossary terms and characters of the prompt', { prompt: { debug: { sectionsUsed: ['glossary', 'characters'], glossaryTermsIncluded: 2, charactersIncluded: 1 } } }, 0, '3 terms matched', 'ok'],
    ['no world section in the prompt', { prompt: { debug: { sectionsUsed: ['translateTaskPrompt'], glossaryTermsIncluded: 4 } } }, 0, 'No world terms matched', 'missing'],
    ['nothing matched', { compiledWorldEntryIds: [] }, 0, 'No world terms matched', 'missing'],
    ['pending world proposals', { compiledWorldEntryIds: ['a'] }, 2, '1 term · 2 proposals pending', 'warning'],
  ])('world with %s', (_, debug, pending, expected, tone) => {
    const world = valueOf(buildContextUsedSummary(input({ debug, pendingWorldProposalCount: pending })), 'world')!;
    expect(world).toMatchObject({ value: expected, tone });
    if (tone !== 'ok') expect(world.action).toBe('open_world');
  });

  it.each([
    ['a revision', { task: 'revise' as const }, 'Revision pass — prior-chapter memory not used', 'ok'],
    ['the first chapter without memory', { chapterNumber: 1 }, 'First chapter — no prior memory needed', 'ok'],
    ['prior chapters captured', { result: { ok: true, debug: {}, capturedPriorChapterIds: ['c1', 'c2'] } }, '2 prior chapters included', 'ok'],
    ['one prior chapter captured', { result: { ok: true, debug: {}, capturedPriorChapterIds: ['c1'] } }, '1 prior chapter included', 'ok'],
    ['story memory in the prompt', { debug: { prompt: { debug: { sectionsUsed: ['recentChapters'] } } } }, 'Prior chapter memory included', 'ok'],
    ['no memory', { debug: { prompt: { debug: { sectionsUsed: [] } } } }, 'No prior chapter memory included', 'missing'],
  ])('memory for %s', (_, over, expected, tone) => {
    expect(valueOf(buildContextUsedSummary(input(over)), 'memory')).toMatchObject({ value: expected, tone });
  });

  it('lists compile warnings, check warnings not among them, the guardrail and memory messages in order', () => {
    const summary = buildContextUsedSummary(
      input({
        result: {
          ok: true,
          debug: {
            compileWarnings: ['Chapter source is empty.', 'H_OUT_EMPTY'],
            harness: { warnings: [{ code: 'H_OUT_EMPTY' }, { code: 'H_PRMT_LANGUAGE_MISSING' }] },
            outputHarness: { warnings: [{ code: 'H_OUT_SHORT_RATIO' }] },
          },
          guardrailNote: ' Short. See Chapter checks for details.',
          memoryStatusMessages: ['Captured memory for chapter 1.'],
        },
      }),
    )!;
    expect(summary.warnings[0]).toBe('Chapter source is empty.');
    expect(summary.warnings[1]).toBe('No translation text was produced for this chapter.');
    expect(summary.warnings.slice(2)).toEqual([
      '2 translation check warnings — review in Diagnostics.',
      'Blocking or warning checks affected this run — compare before accepting into canon.',
      'Captured memory for chapter 1.',
    ]);
  });

  it('offers the run plan link only in the master mode with a run id', () => {
    expect(buildContextUsedSummary(input({ workbenchMode: 'master' }))!.showRunPlanLink).toBe(true);
    expect(buildContextUsedSummary(input({ workbenchMode: 'full' }))!.showRunPlanLink).toBe(false);
    expect(buildContextUsedSummary(input({ workbenchMode: 'master', result: { ok: true, debug: {} } }))!.showRunPlanLink).toBe(false);
  });
});

describe('handleContextUsedAction', () => {
  it('dispatches each action to its handler and ignores one the page does not offer', () => {
    const openStyle = vi.fn();
    const openRuns = vi.fn();
    handleContextUsedAction('open_style', { openStyle, openRuns });
    handleContextUsedAction('open_runs', { openStyle, openRuns }, 'run-9');
    handleContextUsedAction('open_memory', { openStyle, openRuns });
    expect(openStyle).toHaveBeenCalledTimes(1);
    expect(openRuns).toHaveBeenCalledWith('run-9');
  });
});
