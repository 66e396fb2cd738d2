import { describe, expect, it } from 'vitest';
import type { InvokeFn } from './bridge';
import { createCommandWrappers } from './wrappers';

const answering = (reply: unknown): InvokeFn => async () => reply;
const rejecting = (text: string): InvokeFn => async () => {
  throw text;
};

describe('invokeEnvelope', () => {
  it.each([
    ['success false surfaces its own text', { success: false, error: 'No such project' }, 'No such project'],
    ['ok false surfaces the generic text', { ok: false, error: 'No such project' }, 'Request failed.'],
    ['an empty object fails', {}, 'Request failed.'],
    ['success false with a blank error', { success: false, error: ' ' }, 'Request failed.'],
  ])('%s', async (_name, reply, text) => {
    await expect(createCommandWrappers(answering(reply)).invokeEnvelope('x')).rejects.toThrow(new Error(text));
  });

  it.each([[{ ok: true }], [{ success: true, entries: [] }]])('passes %j', async (reply) => {
    await expect(createCommandWrappers(answering(reply)).invokeEnvelope('x')).resolves.toBe(reply);
  });

  it('passes a rejection on unchanged', async () => {
    await expect(createCommandWrappers(rejecting('x is not available yet.')).invokeEnvelope('x')).rejects.toBe(
      'x is not available yet.',
    );
  });
});

describe('invokeRaw', () => {
  it('returns any reply and passes rejections unchanged', async () => {
    const reply = { ok: false, error: 'kept' };
    await expect(createCommandWrappers(answering(reply)).invokeRaw('x')).resolves.toBe(reply);
    await expect(createCommandWrappers(rejecting('raw')).invokeRaw('x')).rejects.toBe('raw');
  });
});

describe('invokeOkChecked and invokeSafe', () => {
  it('turns a reply with ok false into an error object', async () => {
    const wrappers = createCommandWrappers(answering({ ok: false, error: 'Bad URL' }));
    await expect(wrappers.invokeOkChecked('x')).rejects.toThrow(new Error('Bad URL'));
    await expect(wrappers.invokeSafe('x')).resolves.toEqual({ ok: false, error: 'Bad URL' });
  });

  it('turns a rejection into an error object carrying its text', async () => {
    const wrappers = createCommandWrappers(rejecting('Connection refused'));
    const failure = await wrappers.invokeOkChecked('x').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('Connection refused');
    await expect(wrappers.invokeSafe('x')).resolves.toEqual({ ok: false, error: 'Connection refused' });
  });

  it('passes a successful reply', async () => {
    const reply = { ok: true, result: 1 };
    await expect(createCommandWrappers(answering(reply)).invokeSafe('x')).resolves.toBe(reply);
  });

  it('sends the command name and an empty argument object by default', async () => {
    const calls: unknown[] = [];
    const wrappers = createCommandWrappers(async (cmd, args) => {
      calls.push([cmd, args]);
      return { ok: true };
    });
    await wrappers.invokeSafe('ai_preview');
    expect(calls).toEqual([['ai_preview', {}]]);
  });
});
