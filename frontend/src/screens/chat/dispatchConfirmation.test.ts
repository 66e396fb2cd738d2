import { describe, expect, it, vi } from 'vitest';
import { APPROVAL_RECORDED, confirmDispatchError } from './dispatchConfirmation';

const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';

describe('the guarded-dispatch confirmation', () => {
  it.each([
    ['a plain error', 'Model not found.', true, { success: true }, 'Model not found.', false],
    ['a confirmed approval', `Dispatch requires human confirmation (confirmId=${ID})`, true, { success: true }, APPROVAL_RECORDED, true],
    ['a declined approval', `requires_human_confirm confirmId=${ID}`, false, { success: true }, `requires_human_confirm confirmId=${ID}`, false],
    ['an approval without an id', 'Dispatch requires human confirmation', true, { success: true }, 'Dispatch requires human confirmation', false],
    ['a refused record', `confirmId=${ID}`, true, { success: false }, `confirmId=${ID}`, true],
  ])('%s', async (_name, text, answer, reply, shown, called) => {
    const api = { confirmSupervisorPending: vi.fn(async () => reply) };
    const confirm = vi.fn(async () => answer);
    expect(await confirmDispatchError(text, api, confirm)).toBe(shown);
    expect(api.confirmSupervisorPending).toHaveBeenCalledTimes(called ? 1 : 0);
    if (called) expect(api.confirmSupervisorPending).toHaveBeenCalledWith({ input: { confirmId: ID } });
  });
});
