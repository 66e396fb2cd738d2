import { describe, expect, it } from 'vitest';
import {
  envelopeErrorOfOk,
  envelopeErrorOfSuccess,
  envelopeErrorText,
  errorMessageOf,
  errorTextOr,
  isEnvelopeAndResultOk,
  isEnvelopeOk,
  isEnvelopeOkWithResult,
  isEnvelopeResultOk,
} from './envelope';

describe('isEnvelopeOk and envelopeErrorText', () => {
  it.each([
    ['missing reply', undefined, false, 'Request failed.'],
    ['null reply', null, false, 'Request failed.'],
    ['empty object', {}, false, undefined],
    ['ok true', { ok: true }, true, undefined],
    ['success true', { success: true }, true, undefined],
    ['ok true but success false', { ok: true, success: false, error: ' bad ' }, false, 'bad'],
    ['ok false with error', { ok: false, error: '  Disk full  ' }, false, 'Disk full'],
    ['ok false with blank error', { ok: false, error: '   ' }, false, 'Request failed.'],
    ['success false without error', { success: false }, false, 'Request failed.'],
    ['a list', [], false, 'Request failed.'],
  ])('%s', (_name, reply, ok, text) => {
    expect(isEnvelopeOk(reply)).toBe(ok);
    expect(envelopeErrorText(reply)).toBe(text);
  });
});

describe('result predicates', () => {
  it.each([
    [{ ok: true, result: { ok: true } }, true, true, true],
    [{ ok: true, result: {} }, true, true, true],
    [{ ok: true, result: { ok: false } }, false, false, true],
    [{ ok: true }, false, false, false],
    [{ ok: false, result: {} }, true, false, false],
  ])('%j', (reply, resultOk, both, withResult) => {
    expect(isEnvelopeResultOk(reply)).toBe(resultOk);
    expect(isEnvelopeAndResultOk(reply)).toBe(both);
    expect(isEnvelopeOkWithResult(reply)).toBe(withResult);
  });
});

describe('error accessors', () => {
  it('reads the error of the flag that is false', () => {
    expect(envelopeErrorOfOk({ ok: false, error: 'a' })).toBe('a');
    expect(envelopeErrorOfOk({ success: false, error: 'a' })).toBeUndefined();
    expect(envelopeErrorOfSuccess({ success: false, error: 'b' })).toBe('b');
  });

  it.each([
    [new Error('boom'), 'boom', 'boom'],
    ['plain text', 'plain text', 'plain text'],
    [{ message: 'from object' }, 'from object', 'from object'],
    [undefined, '', 'Request failed.'],
    [new Error('   '), '   ', 'Request failed.'],
    [42, '42', '42'],
  ])('%j', (value, message, text) => {
    expect(errorMessageOf(value)).toBe(message);
    expect(errorTextOr(value)).toBe(text);
  });

  it('uses the given fallback', () => {
    expect(errorTextOr('', 'Unknown error')).toBe('Unknown error');
  });
});
