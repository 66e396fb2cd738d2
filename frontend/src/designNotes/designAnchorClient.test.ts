import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getTrackedDesignSession, registerDesignSession, resetSessionRegistriesForTests, trackAnchorOnSession } from '../pageState/sessionRegistries';
import { rerunDesignSession, type SessionResumeApi } from '../production/chapterProduction';
import { addAnchorNoteCommand, endSessionOnKeep, ensureEditorDesignSession, finalizeDesignSessionAccept, retryCommand, trackRevisedSession } from './designAnchorClient';

const stateApi = (status: string | null | Error) => ({
  getDesignSession: vi.fn(async () => {
    if (status instanceof Error) throw status;
    return { success: true, result: { state: status === null ? null : { status } } };
  }),
});

beforeEach(() => resetSessionRegistriesForTests());

describe('the session a chapter’s notes were revised under', () => {
  it('is tracked only for a revise that carried notes, and a new note joins it once', () => {
    trackRevisedSession({ sessionId: 's0', chapterId: 'c1', anchorIds: [] });
    expect(getTrackedDesignSession('c1')).toBeUndefined();
    trackRevisedSession({ sessionId: 's1', chapterId: 'c1', anchorIds: ['a1'], baselineProposalId: 'p1' });
    trackAnchorOnSession('c1', 'a2');
    trackAnchorOnSession('c1', 'a2');
    expect(getTrackedDesignSession('c1')).toEqual({ sessionId: 's1', chapterId: 'c1', anchorIds: ['a1', 'a2'], baselineProposalId: 'p1' });
  });

  it.each([
    ['interrupted', true],
    ['completed', false],
    ['cancelled', false],
    ['running', false],
    ['failed', false],
    [null, false],
    [new Error('database is locked'), false],
  ])('ensure with the session %s reuses it: %s', async (status, reused) => {
    trackRevisedSession({ sessionId: 's1', chapterId: 'c1', anchorIds: ['a1'] });
    const api = stateApi(status);
    const ensured = await ensureEditorDesignSession(api as never, { chapterId: 'c1', baselineProposalId: 'p2' });
    expect(api.getDesignSession).toHaveBeenCalledWith({ sessionId: 's1' });
    if (reused) {
      expect(ensured).toEqual({ sessionId: 's1', chapterId: 'c1', anchorIds: ['a1'], baselineProposalId: 'p2' });
      expect(getTrackedDesignSession('c1')?.baselineProposalId).toBe('p2');
    } else {
      expect(ensured).toBeNull();
      expect(getTrackedDesignSession('c1')).toBeUndefined();
    }
  });

  it('ensure without a tracked session asks nothing and starts nothing', async () => {
    const api = stateApi('interrupted');
    expect(await ensureEditorDesignSession(api as never, { chapterId: 'c1', anchorIds: ['a1'] })).toBeNull();
    expect(api.getDesignSession).not.toHaveBeenCalled();
  });

  it('builds the compare’s commands, refusing a blank note before any call', () => {
    expect(retryCommand('  Revised text. ')).toEqual({ type: 'retry', reviseDraftOverride: 'Revised text.' });
    expect(retryCommand('  ')).toEqual({ type: 'retry' });
    expect(addAnchorNoteCommand({ anchorId: 'a1', note: ' Calm. ' })).toEqual({ type: 'add_anchor_note', anchorId: 'a1', note: 'Calm.' });
    expect(() => addAnchorNoteCommand({ anchorId: 'a1', note: ' ' })).toThrow('Design note text is required.');
  });

  it('a kept proposal ends the waiting session as kept; a failure is only logged', async () => {
    trackRevisedSession({ sessionId: 's1', chapterId: 'c1', anchorIds: ['a1'] });
    registerDesignSession({ sessionId: 's1', chapterId: 'c1' });
    const api = { resumeDesignSession: vi.fn(async () => ({ success: true, result: { ok: true, state: { status: 'completed' } } })) };
    await endSessionOnKeep(api as never, 'c1', 'p1');
    expect(api.resumeDesignSession).toHaveBeenCalledWith({ sessionId: 's1', command: { type: 'keep_current', proposalId: 'p1' } });
    expect(getTrackedDesignSession('c1')).toBeUndefined();

    trackRevisedSession({ sessionId: 's2', chapterId: 'c1', anchorIds: ['a1'] });
    const failing = { resumeDesignSession: vi.fn(async () => Promise.reject(new Error('Design session s2 is not interrupted (status=running).'))) };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(endSessionOnKeep(failing as never, 'c1', 'p1')).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
    // Nothing tracked: no command.
    await endSessionOnKeep(api as never, 'c9', 'p1');
    expect(api.resumeDesignSession).toHaveBeenCalledTimes(1);
  });

  it('an accept tears down the registry’s session, else the tracked one, and forgets it', async () => {
    trackRevisedSession({ sessionId: 's1', chapterId: 'c1', anchorIds: ['a1'] });
    const api = { teardownDesignSessionOnAccept: vi.fn(async () => ({ success: true, result: { ok: true } })) };
    expect(await finalizeDesignSessionAccept(api as never, { proposalId: 'p1', chapterId: 'c1' })).toEqual({ teardownOk: true });
    expect(api.teardownDesignSessionOnAccept).toHaveBeenCalledWith({ sessionId: 's1', proposalId: 'p1' });
    expect(getTrackedDesignSession('c1')).toBeUndefined();
    expect(await finalizeDesignSessionAccept(api as never, { proposalId: 'p1', chapterId: 'c1' })).toEqual({ teardownOk: true });
    expect(api.teardownDesignSessionOnAccept).toHaveBeenCalledTimes(1);
  });
});

describe('running a waiting session again', () => {
  const input = { projectId: 'p', chapterId: 'c1', sessionId: 's1', command: retryCommand('Draft two.'), languageFrom: 'English', languageTo: 'Burmese' };
  const api = (resume: () => Promise<unknown>, dispatch: unknown = { ok: true, parentRunId: 'parent-1' }) => ({
    dispatchSupervisorHandoff: vi.fn(async () => dispatch),
    resumeDesignSession: vi.fn(resume),
    observeSupervisorHandoff: vi.fn(async () => ({ success: true })),
  });

  it('is handed to the supervisor first, resumed, read as a start and observed', async () => {
    const fake = api(async () => ({
      success: true,
      result: {
        ok: true,
        state: {
          status: 'interrupted',
          sessionId: 's1',
          trace: { runId: 's1' },
          productionActRequest: { request: { draftText: 'Draft two.' } },
          act: { ok: true, translation: 'ညနေ', proposalRelativePath: 'sqlite:pending_proposals:s1' },
        },
      },
    }));
    const outcome = await rerunDesignSession(fake as unknown as SessionResumeApi, input);
    expect(outcome).toMatchObject({ ok: true, sessionId: 's1', compare: { draft: 'Draft two.', revised: 'ညနေ' } });
    expect(fake.dispatchSupervisorHandoff).toHaveBeenCalledWith({
      input: expect.objectContaining({ task: 'revise', scope: expect.objectContaining({ chapterId: 'c1', childRunId: 's1' }) }),
    });
    expect(fake.resumeDesignSession).toHaveBeenCalledWith({ sessionId: 's1', command: { type: 'retry', reviseDraftOverride: 'Draft two.' } });
    expect(fake.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-1', status: 'completed', childRunId: 's1' } });
  });

  it('refused by the supervisor, does no work', async () => {
    const fake = api(async () => ({}), { ok: false, error: 'Queue paused.' });
    await expect(rerunDesignSession(fake as unknown as SessionResumeApi, input)).rejects.toThrow('Queue paused.');
    expect(fake.resumeDesignSession).not.toHaveBeenCalled();
  });

  it.each([
    ['a rejected resume', async () => Promise.reject(new Error('Design session s1 is not interrupted (status=completed).')), 'is not interrupted'],
    ['a reply without a state', async () => ({ success: true, result: { error: '' } }), 'Design session did not resume.'],
  ])('reports %s as failed on its hand-off', async (_name, resume, message) => {
    const fake = api(resume);
    await expect(rerunDesignSession(fake as unknown as SessionResumeApi, input)).rejects.toThrow(message);
    expect(fake.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-1', status: 'failed', childRunId: 's1' } });
  });
});
