import { describe, expect, it, vi } from 'vitest';
import { TurnStream, dispatchRefusal, isStoppedReply, noAnswerOf, questionBefore, reconcileReply, replyText, reuseUnchangedMessages, retrievalNotice, runConsultTurn, stoppedSummary, type ChatApi } from './chatTurn';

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
    expect(mocks.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-1', status: 'failed', childRunId: 'run-2' } });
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

  it('stops its run once: at once when known, else when the first report names it', () => {
    const early = new TurnStream();
    const stopped: string[] = [];
    early.stop((runId) => stopped.push(runId));
    expect(stopped).toEqual([]);
    early.onProgress({ runId: 'r1' });
    early.onChunk({ runId: 'r1', delta: 'x' });
    expect(stopped).toEqual(['r1']);
    const late = new TurnStream();
    late.onChunk({ runId: 'r2', delta: 'x' });
    late.stop((runId) => stopped.push(runId));
    expect(stopped).toEqual(['r1', 'r2']);
  });
});

describe('ending a turn', () => {
  const stored = [
    { id: 'u1', role: 'user', content: 'Hi' },
    { id: 'a1', role: 'assistant', content: 'Stored reply', runId: 'run-1' },
  ];
  const none = { style: [], world: [], metadata: [] };

  it.each([
    ['the stored run', { runId: 'run-1', shown: 'Other text', aborted: true }, 2, true],
    ['the same text', { runId: 'run-9', shown: 'Stored reply', blocked: true }, 2, true],
    ['a blocked reply not stored', { runId: 'run-9', shown: 'Blocked text', blocked: true }, 3, false],
    ['a finished reply the read-back missed', { runId: 'run-9', shown: 'Late', listed: false }, 3, false],
    ['a finished reply not stored', { runId: 'run-9', shown: 'Fine' }, 2, false],
  ])('%s', (_name, given, count, present) => {
    const result = reconcileReply({ messages: stored, capture: none, blocked: false, aborted: false, listed: true, now: 5, ...given });
    expect(result.messages).toHaveLength(count);
    expect(result.present).toBe(present);
    if (count === 3) expect(result.messages[2]).toMatchObject({ id: 'assistant-display-run-9', role: 'assistant', content: given.shown });
  });

  it('marks the reply of a stopped turn, stored or not, as stopped', () => {
    const stored = [{ id: 'm1', role: 'user', content: 'Hi' }, { id: 'm2', role: 'assistant', content: 'Part of', runId: 'run-3' }];
    const kept = reconcileReply({ messages: stored, shown: 'Part of', runId: 'run-3', capture: none, blocked: false, aborted: true, listed: true, now: 5 });
    expect(kept.messages.map((message) => message.stopped ?? false)).toEqual([false, true]);
    const added = reconcileReply({ messages: stored.slice(0, 1), shown: 'Half', runId: 'run-4', capture: none, blocked: false, aborted: true, listed: true, now: 5 });
    expect(added.messages[1]).toMatchObject({ content: 'Half', stopped: true });
    const finished = reconcileReply({ messages: stored, shown: 'Part of', runId: 'run-3', capture: none, blocked: false, aborted: false, listed: true, now: 5 });
    expect(finished.messages[1]?.stopped).toBeUndefined();
  });

  it('a stored partial reply keeps its stopped mark when the thread is read again', () => {
    expect(isStoppedReply({ id: 'm2', role: 'assistant', content: 'Part of', harness: { partial: true } })).toBe(true);
    expect(isStoppedReply({ id: 'm3', role: 'assistant', content: 'Whole', harness: { responseHarness: null } })).toBe(false);
    expect(isStoppedReply({ id: 'm4', role: 'assistant', content: 'Half', stopped: true })).toBe(true);
  });

  it('shows the display text, else the assistant text, the stripped stream, the capture or the stored reply', () => {
    expect(replyText({ displayText: '', assistantText: 'x' }, 'streamed', none, stored, true)).toBe('streamed');
    expect(replyText({ assistantText: ' Answer ' }, '', none, stored, true)).toBe('Answer');
    const capture = { style: [{ field: 'toneRegister', suggestedText: 'x', rationale: 'Why.' }], world: [], metadata: [] };
    expect(replyText({}, '```json\n{"kind":"style","field":"toneRegister","suggestedText":"x"}\n```', capture, stored, true)).toBe('Style Bible — Tone / register: Why.');
    expect(replyText({}, '', none, stored, true)).toBe('Stored reply');
    expect(replyText({}, '', none, stored, false)).toBe('');
  });

  it.each([
    [true, 'x', 'Chat response stopped — partial reply saved to this thread.'],
    [false, 'x', 'Chat response stopped — partial reply shown below.'],
    [false, ' ', 'Chat response stopped.'],
  ])('stopped with a stored reply %s', (present, streamed, text) => {
    expect(stoppedSummary(present, streamed)).toBe(text);
  });

  it.each([
    [{ retrievalAutoAttached: ['One', 'Two'] }, 'Retrieval attached chapters for this turn: One, Two'],
    [{ attachResolution: { commandCount: 1, resolvedTitles: ['One'] } }, 'Auto-attached: One'],
    [{ retrievalToolsUsed: ['search_project_corpus'], retrievalQuery: 'q'.repeat(100) }, `Project search found matching excerpts (“${'q'.repeat(72)}…”). Attach chapters for full text.`],
    [{ retrievalToolsUsed: ['search_project_corpus'] }, 'Project search found matching excerpts. Attach chapters for full text.'],
  ])('retrieval notice %#', (manifest, text) => {
    expect(retrievalNotice(manifest)?.text).toBe(text);
  });

  it('fails a result that is not ok, and reads a stopped one back', async () => {
    const failed = api({ chatSendMessageStream: { success: true, result: { ok: false, error: 'Model refused.' } } });
    await expect(runConsultTurn(failed.fake, input)).rejects.toThrow('Model refused.');
    const missing = api({ chatSendMessageStream: { success: true } });
    await expect(runConsultTurn(missing.fake, input)).rejects.toThrow('Chat request failed. Check provider settings and try again.');
    const blocked = api({ chatSendMessageStream: { success: true, result: { ok: false, blocked: true, runId: 'r' } } });
    await expect(runConsultTurn(blocked.fake, input)).resolves.toMatchObject({ blocked: true, listed: true });
  });

  it('sends the turn’s chapters, template and hints', async () => {
    const { fake, mocks } = api();
    await runConsultTurn(fake, { ...input, contextChapterIds: ['c1'], consultTemplateId: 'style.proposal', consultTurnHints: { styleProposalField: 'toneRegister' }, displayContent: '/style-proposal\n\nHi' });
    expect(mocks.dispatchSupervisorHandoff).toHaveBeenCalledWith({
      input: expect.objectContaining({ scope: { projectId: 'p', threadId: 't', contextChapterIds: ['c1'], consultTemplateId: 'style.proposal' } }),
    });
    expect(mocks.chatSendMessageStream).toHaveBeenCalledWith(
      expect.objectContaining({ consultTemplateId: 'style.proposal', displayContent: '/style-proposal\n\nHi', consultTurnHints: { chapterIds: ['c1'], styleProposalField: 'toneRegister' } }),
    );
  });
});

describe('a turn that gave no answer', () => {
  const thread = [
    { id: 'u1', role: 'user', content: 'Who is Lady Catherine?' },
    { id: 'a1', role: 'assistant', content: 'An aunt.', runId: 'run-1', harness: {} },
    { id: 'u2', role: 'user', content: '@Chapter 4\n\nWhat does the letter say?' },
    { id: 'n2', role: 'assistant', content: 'The model sent back an empty answer.', runId: 'run-2', harness: { outcome: 'no_answer', retry: { contextChapterIds: ['c4', 7] } } },
  ];

  it('is known by its record, which keeps the chapters a retry carries and the question it leaves unanswered', () => {
    expect(thread.map((message) => noAnswerOf(message))).toEqual([null, null, null, { contextChapterIds: ['c4'] }]);
    expect(noAnswerOf({ id: 'x', role: 'assistant', content: '', harness: { outcome: 'no_answer' } })).toEqual({ contextChapterIds: [] });
    expect(questionBefore(thread, 'n2')?.id).toBe('u2');
    expect(questionBefore(thread, 'u1')).toBeNull();
  });

  it('is never taken for the reply a later turn shows', () => {
    expect(replyText({}, '', { style: [], world: [], metadata: [] }, thread, true)).toBe('An aunt.');
  });
});

describe('reuseUnchangedMessages', () => {
  const held = [
    { id: 'u1', role: 'user', content: 'Hi' },
    { id: 'a1', role: 'assistant', content: 'Hello', harness: { proposalCapture: { style: [] } } },
  ];
  const copy = <T,>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

  it.each([
    ['the same read again', copy(held), [0, 1], true],
    ['a turn appended', [...copy(held), { id: 'u2', role: 'user', content: 'More' }, { id: 'a2', role: 'assistant', content: 'Yes' }], [0, 1], false],
    ['one message changed in depth', [copy(held[0]!), { ...copy(held[1]!), harness: { proposalCapture: { style: ['saved'] } } }], [0], false],
    ['the optimistic message replaced by the stored one', [copy(held[0]!), { id: 'a1-stored', role: 'assistant', content: 'Hello' }], [0], false],
  ])('%s keeps exactly the unchanged messages', (_name, next, kept, sameList) => {
    const merged = reuseUnchangedMessages(held, next);
    expect(merged).toEqual(next);
    expect(merged === held).toBe(sameList);
    merged.forEach((message, index) => expect(message === held[index]).toBe(kept.includes(index)));
  });
});
