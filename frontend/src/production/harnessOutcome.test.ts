import { describe, expect, it } from 'vitest';
import { HARNESS_ISSUE_CODES, messageTableFor } from './harnessMessageTables';
import {
  canRetryWithStyleExamples,
  hitTokenLimit,
  issueMessage,
  qualityStateOf,
  runFailureText,
  runOutcomeSummary,
  styleRetryRequest,
  styleSectionsFor,
  tokenLimitMessage,
} from './harnessOutcome';

const out = (...codes: string[]) => ({ outputHarness: { issues: codes.map((code) => ({ code, message: `raw ${code}` })), severity: { errors: codes.length } } });

describe('issue messages', () => {
  it('knows 45 codes', () => expect(new Set(HARNESS_ISSUE_CODES).size).toBe(45));
  it.each([
    ['en-mm-literary', 'Chapter heading should use Burmese style with Myanmar numerals (for example အခန်း (၁) -) instead of English.'],
    ['en-th-literary', 'Chapter heading should use Thai style (for example บทที่ 1 -) instead of English.'],
    ['mm-en-literary', 'Translation may include a chapter heading that should be removed.'],
    ['en-de-literary', 'Chapter heading should use German style (for example Kapitel 1 -) instead of English.'],
    ['xx-yy-unknown', 'Translation may include a chapter heading that should be removed.'],
  ])('the chapter heading check on %s', (pair, message) => {
    expect(issueMessage({ code: 'H_OUT_CHAPTER_HEADING' }, { localePairId: pair })).toBe(message);
  });
  it("shows the heading check's own words, which name the heading written", () => {
    const own = "Chapter heading 'အခန်း (၁)' has no ' -' after its number; translated output should start like 'အခန်း (၁) -'.";
    expect(issueMessage({ code: 'H_OUT_CHAPTER_HEADING', message: own }, { localePairId: 'en-mm-literary' })).toBe(own);
    expect(issueMessage({ code: 'H_OUT_DIALOGUE_RUN', message: 'own' }, { localePairId: 'en-mm-literary' })).not.toBe('own');
  });
  it('falls back to the issue message, then the code, and shows codes in technical mode', () => {
    expect(issueMessage({ code: 'H_X', message: ' own ' })).toBe('own');
    expect(issueMessage({ code: 'H_X' })).toBe('H_X');
    expect(issueMessage({ code: 'H_X', message: 'own' }, { technical: true })).toBe('[H_X] own');
    expect(issueMessage({ code: 'H_X' }, { technical: true })).toBe('[H_X]');
  });
  it('reads the Burmese table without any pair', () => {
    expect(messageTableFor(undefined)['H_OUT_FORMAL_ENDINGS']).toContain('သည်');
    expect(messageTableFor('default')['H_OUT_FORMAL_ENDINGS']).toBeUndefined();
  });
});

describe('quality states', () => {
  it.each([
    [{ ok: false }, 'failed'],
    [{ ok: true, translation: ' ' }, 'blocked_invalid'],
    [{ ok: true, translation: 'x', debug: out('H_OUT_SHORT_RATIO') }, 'blocked_reviewable'],
    [{ ok: true, translation: 'x', debug: out('H_OUT_TRUNCATED') }, 'blocked_invalid'],
    [{ ok: true, translation: 'x', debug: { outputHarness: { warnings: [{ code: 'H_OUT_DIALOGUE_RUN' }] } } }, 'warning'],
    [{ ok: true, translation: 'x', debug: {} }, 'clean'],
    [
      { ok: true, translation: 'x', debug: { harness: { issues: [{ code: 'H_PRMT_SOURCE_MISSING' }] }, revision: { outputHarness: {} }, prompt: { debug: { sectionsUsed: ['revisionTaskPrompt'] } } } },
      'clean',
    ],
  ] as const)('%j is %s', (result, state) => {
    expect(qualityStateOf(result)).toBe(state);
  });

  it('puts the token-limit message in the failure text', () => {
    const result = { ok: true, translation: 'x', debug: out('H_OUT_TOKEN_LIMIT') };
    expect(qualityStateOf(result)).toBe('blocked_invalid');
    expect(hitTokenLimit(result.debug)).toBe(true);
    expect(runFailureText(result, 'en-mm-literary')).toBe('Translation stopped early because the chapter was too long for one pass.');
    expect(hitTokenLimit({ providerMetadata: { finishReason: 'MAX_TOKENS' } })).toBe(true);
    expect(tokenLimitMessage()).toMatch(/one pass\. Shorten the segment/);
  });

  it('writes the guardrail note from blocked issues, else from two warnings', () => {
    expect(runOutcomeSummary(out('H_OUT_SHORT_RATIO'), 'en-mm-literary', 'x')).toMatchObject({
      guardrailNote: ' Translation may be shorter than expected for this chapter. See Chapter checks for details.',
      harnessBlocked: true,
      qualityState: 'blocked_reviewable',
    });
    const warnings = { outputHarness: { warnings: ['H_OUT_DIALOGUE_RUN', 'H_OUT_EMOTION_LABELS', 'H_OUT_NAME_REPETITION'].map((code) => ({ code })) } };
    expect(runOutcomeSummary(warnings, null, 'x').guardrailNote.split(' · ')).toHaveLength(2);
    expect(runOutcomeSummary({}, null, 'x').guardrailNote).toBe('');
  });
});

describe('style-example retry', () => {
  it.each([
    [['H_OUT_ENGLISH_LEAKAGE'], ['narration', 'dialogue']],
    [['H_OUT_ENGLISH_LEAKAGE', 'H_OUT_WORLD_TARGET_MISSING'], null],
    [['H_OUT_PROMPT_LEAK'], ['narration']],
    [['H_OUT_DIALOGUE_RUN'], null],
    [[], null],
  ])('%j → %j', (codes, sections) => {
    expect(styleSectionsFor(codes)).toEqual(sections);
  });
  it('asks for a retry only for reviewable blocks with eligible codes', () => {
    const debug = { ...out('H_OUT_ENGLISH_LEAKAGE'), gswPickedIds: ['g1'] };
    expect(styleRetryRequest(debug, ['g1'])).toEqual({ issueCodes: ['H_OUT_ENGLISH_LEAKAGE'], priorPickedIds: ['g1'] });
    expect(canRetryWithStyleExamples({ qualityState: 'blocked_reviewable', debug })).toBe(true);
    expect(canRetryWithStyleExamples({ harnessBlocked: true, debug })).toBe(true);
    expect(canRetryWithStyleExamples({ qualityState: 'blocked_invalid', debug })).toBe(false);
    expect(canRetryWithStyleExamples({ qualityState: 'blocked_reviewable', debug: out('H_OUT_ENGLISH_LEAKAGE', 'H_OUT_WORLD_TARGET_MISSING') })).toBe(false);
  });
});
