import { describe, expect, it, vi } from 'vitest';
import { TurnStream, dispatchRefusal, runConsultTurn, type ChatApi } from './chatTurn';

function api(overrides: Partial<Record<keyof ChatApi, unknown>> = {}) {
  const calls: string[] = [];
  const reply = (name: keyof ChatApi, value: unknown) =>
    vi.fn(async () => {
      calls.push(name);
      if (value instanceof Error) throw value;
      return value;
    });
  const fake = {
    dispatchSupervisorHandoff: reply('dispatchSupervisorHandoff', overrides.dispatchSupervisorHandoff ?? { ok: true, parentRunId: 'parent-1' }),
    chatSendMessageStream: reply('chatSendMessageStream', overrides.chatSendMessageStream ?? { success: true, result: { ok: true, runId: 'run-1' } }),
    observeSupervisorHandoff: reply('observeSupervisorHandoff', { success: true }),
    listChatMessages: reply('listChatMessages', { success: true, messages: [{ id: 'm1', role: 'user', content: 'Hi' }] }),
    chatAbortMessage: reply('chatAbortMessage', { success: true }),
  };
  return { fake: fake as unknown as ChatApi, calls, mocks: fake };
}

const input = { projectId: 'p', projectPath: '/p', threadId: 't', content: 'Hi', settings: {} };

describe('the consult turn', () => {
  it('hands off, sends with the parent run, observes and reads the thread back', async () => {
    const { fake, calls, mocks } = api();
    const outcome = await runConsultTurn(fake, input);
    expect(calls).toEqual(['dispatchSupervisorHandoff', 'chatSendMessageStream', 'observeSupervisorHandoff', 'listChatMessages']);
    expect(mocks.chatSendMessageStream).toHaveBeenCalledWith(expect.objectContaining({ supervisorParentRunId: 'parent-1', projectType: 'translation' }));
    expect(mocks.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-1', status: 'completed', childRunId: 'run-1' } });
    expect(outcome).toMatchObject({ ok: true, aborted: false, runId: 'run-1', error: null });
  });

  it('ends a stopped turn like a finished one, with the stored partial reply', async () => {
    const { fake, mocks } = api({ chatSendMessageStream: { success: true, result: { ok: false, aborted: true, runId: 'run-2', error: 'Provider request aborted.' } } });
    const outcome = await runConsultTurn(fake, input);
    expect(outcome).toMatchObject({ aborted: true, error: null, messages: [{ id: 'm1' }] });
    expect(mocks.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-1', status: 'aborted', childRunId: 'run-2' } });
  });

  it('sends nothing when the hand-off is refused or unavailable', async () => {
    const refused = api({ dispatchSupervisorHandoff: { ok: false, blocked: true, error: 'Connect a provider first.' } });
    await expect(runConsultTurn(refused.fake, input)).rejects.toThrow('Connect a provider first.');
    expect(refused.calls).toEqual(['dispatchSupervisorHandoff']);
    const missing = api({ dispatchSupervisorHandoff: new Error('dispatch_supervisor_handoff_command is not available yet.') });
    await expect(runConsultTurn(missing.fake, input)).rejects.toThrow('dispatch_supervisor_handoff_command is not available yet.');
    expect(dispatchRefusal({ ok: true })).toBeNull();
  });
});

describe('the turn stream', () => {
  it('keeps the first run it sees and only that run’s text', () => {
    const stream = new TurnStream();
    stream.onProgress({ runId: 'r1' });
    expect(stream.onChunk({ runId: 'other', delta: 'x' })).toBe(false);
    expect(stream.onChunk({ runId: 'r1', delta: 'Hel' })).toBe(true);
    expect(stream.onChunk({ runId: 'r1', delta: 'thinking', channel: 'reasoning' })).toBe(true);
    expect(stream.onChunk({ runId: 'r1', delta: 'lo' })).toBe(true);
    expect([stream.runId, stream.text, stream.reasoning]).toEqual(['r1', 'Hello', 'thinking']);
    const fresh = new TurnStream();
    expect(fresh.onChunk({ runId: 'r9', delta: 'a' })).toBe(true);
    expect(fresh.runId).toBe('r9');
  });
});
