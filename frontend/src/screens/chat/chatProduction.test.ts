import { describe, expect, it } from 'vitest';
import {
  NO_CHAPTERS,
  NO_REVISE_DRAFTS,
  acceptedNotice,
  cancelledNotice,
  chaptersToRun,
  contextReviseKey,
  contextReviseReply,
  finishedNotice,
  skippedNotice,
} from './chatProduction';

const chapters = [
  { id: 'c1', translated: 'ပထမ' },
  { id: 'c2', translated: '' },
  { id: 'c3', translated: '' },
  { id: 'c4', translated: '', hasTranslated: true },
];
const pending = [{ id: 'p1', kind: 'chapter', status: 'pending', chapterId: 'c3', suggestedText: 'တတိယ' }];

describe('chaptersToRun', () => {
  it('needs chapters', () => {
    expect(chaptersToRun('translate', [], chapters, [])).toEqual({ ok: false, error: NO_CHAPTERS });
    expect(chaptersToRun('revise', [], chapters, pending)).toEqual({ ok: false, error: NO_CHAPTERS });
  });

  it('translates every chapter asked for', () => {
    expect(chaptersToRun('translate', ['c2', 'c3'], chapters, [])).toEqual({ ok: true, chapterIds: ['c2', 'c3'], notice: null });
  });

  it('revises only chapters with a translation, a pending proposal or the translated mark, and says how many it skipped', () => {
    expect(chaptersToRun('revise', ['c1', 'c2', 'c3'], chapters, pending)).toEqual({
      ok: true,
      chapterIds: ['c1', 'c3'],
      notice: 'Skipping 1 attached chapter(s) without a revise draft.',
    });
    expect(chaptersToRun('revise', ['c4'], chapters, [])).toEqual({ ok: true, chapterIds: ['c4'], notice: null });
    expect(chaptersToRun('revise', ['c2', 'gone'], chapters, pending)).toEqual({ ok: false, error: NO_REVISE_DRAFTS });
  });

  it('a dismissed proposal is no revise draft', () => {
    const dismissed = [{ ...pending[0]!, status: 'dismissed' }];
    expect(chaptersToRun('revise', ['c3'], chapters, dismissed)).toEqual({ ok: false, error: NO_REVISE_DRAFTS });
  });
});

describe('queue texts', () => {
  it.each([
    ['translate', 'Mill', true, 'Check the names.', 'Translation checks blocked “Mill”. Check the names.'],
    ['revise', 'Mill', true, undefined, 'Translation checks blocked “Mill”. See Chapter checks.'],
    ['revise', 'Mill', false, 'Guardrail kept two names.', 'Revision finished for “Mill”. Guardrail kept two names.'],
    ['translate', 'Mill', false, '  ', null],
  ] as const)('finished %s “%s” blocked=%s', (task, title, blocked, note, expected) => {
    expect(finishedNotice(task, title, blocked, note)).toBe(expected);
  });

  it('skips and cancels', () => {
    expect(skippedNotice('translate', 'Mill', 2)).toBe('Skipped “Mill” — 2 chapter(s) remaining in queue.');
    expect(skippedNotice('revise', 'Mill', 0)).toBe('Skipped revision for “Mill”.');
    expect(skippedNotice(null, 'Mill', 0)).toBe('Skipped production for “Mill”.');
    expect(cancelledNotice('Mill', 2)).toBe('Cancelled production run (“Mill” and 2 queued chapter(s)).');
    expect(cancelledNotice('Mill', 0)).toBe('Cancelled production run (“Mill”).');
    expect(cancelledNotice(null, 3)).toBe('Cancelled production run (3 queued chapter(s)).');
    expect(cancelledNotice(null, 0)).toBeNull();
  });

  it('accepts', () => {
    expect(acceptedNotice('translate', 'Mill')).toBe('Accepted translation for “Mill”.');
    expect(acceptedNotice('revise', 'Mill', 'Next: chapter 2.')).toBe('Accepted revision for “Mill”. Next: chapter 2.');
  });

  it('records a context revise once per thread and message', () => {
    expect(contextReviseReply('', false)).toBe('Context revise draft is ready for “chapter”. Open the compare panel to review the proposal.');
    expect(contextReviseReply('Mill', true, 'ignored')).toBe(
      'Context revise draft is ready for “Mill”. Open the compare panel to review the proposal. Chapter checks reported issues — review warnings before accepting.',
    );
    expect(contextReviseReply('Mill', false, ' Kept names. ')).toBe(
      'Context revise draft is ready for “Mill”. Open the compare panel to review the proposal. Kept names.',
    );
    expect(contextReviseKey('t1', '  tighten  ')).toBe('t1:tighten');
  });
});
