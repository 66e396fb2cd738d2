import { describe, expect, it } from 'vitest';
import { enterSubmits, firstAnswerOnly, promptSubmission, type DialogAnswer } from './dialogRequests';

describe('firstAnswerOnly', () => {
  it('delivers the first answer and ignores a later close', () => {
    const answers: DialogAnswer[] = [];
    const answer = firstAnswerOnly((value) => answers.push(value));
    answer(true);
    answer(false);
    expect(answers).toEqual([true]);
  });
});

describe('enterSubmits', () => {
  const base = { isComposing: false, targetIsButton: false, targetIsTextField: false, withCommandModifier: false };
  it.each([
    ['on the dialog', {}, true],
    ['during IME composition', { isComposing: true }, false],
    ['on a button', { targetIsButton: true }, false],
    ['in the text field', { targetIsTextField: true }, false],
    ['in the text field with Ctrl', { targetIsTextField: true, withCommandModifier: true }, true],
    ['composing in the text field with Ctrl', { targetIsTextField: true, withCommandModifier: true, isComposing: true }, false],
  ])('%s', (_name, context, expected) => {
    expect(enterSubmits({ ...base, ...context })).toBe(expected);
  });
});

describe('promptSubmission', () => {
  it.each([['  note ', 'note'], ['   ', null], ['', null]])('%j', (text, expected) => {
    expect(promptSubmission(text)).toBe(expected);
  });
});
