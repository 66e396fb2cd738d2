// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { confirmChapterAccept, dismissProposal, type ProposalApi } from '../proposals/chapterProposalActions';
import { findUnfinishedProduction, resumeChapterProduction, runChapterProduction, type ProductionApi, type ResumeApi } from './chapterProduction';

const input = {
  projectId: 'p',
  projectPath: '/p',
  chapterId: 'c1',
  sourceText: 'Once.',
  currentTranslation: '',
  task: 'translate' as const,
  languageFrom: 'English',
  languageTo: 'Burmese',
  settings: {},
};

describe('runChapterProduction', () => {
  it('hands off, starts the design session with the parent run and observes the outcome', async () => {
    const api = {
      dispatchSupervisorHandoff: vi.fn(async () => ({ ok: true, parentRunId: 'parent-9' })),
      startDesignSession: vi.fn(async () => ({
        success: true,
        result: { ok: true, state: { sessionId: 's1', trace: { runId: 'run-1' }, act: { ok: true, translation: 'ညနေ', proposalRelativePath: 'sqlite:pending_proposals:p1' } } },
      })),
      observeSupervisorHandoff: vi.fn(async () => ({ success: true })),
    };
    const outcome = await runChapterProduction(api as unknown as ProductionApi, { ...input, chapterNumber: 3 });
    expect(outcome).toMatchObject({
      ok: true,
      sessionId: 's1',
      runId: 'run-1',
      qualityState: 'clean',
      compare: { draft: '', revised: 'ညနေ', proposalRelativePath: 'sqlite:pending_proposals:p1' },
    });
    expect(api.dispatchSupervisorHandoff).toHaveBeenCalledWith({
      input: { entryPoint: 'runChapterProduction', task: 'translate', readiness: { missingSource: false }, scope: { projectId: 'p', chapterId: 'c1', task: 'translate' } },
    });
    const start = (api.startDesignSession.mock.calls[0] as unknown[])[0] as Record<string, any>;
    expect(start.productionActRequest.request.supervisorParentRunId).toBe('parent-9');
    expect(start.productionActRequest.request.chapterNumber).toBe(3);
    // The window the page plans by goes along: here the default cloud model's known window.
    expect(start.productionActRequest.request.settings).toEqual({ probedContextWindowTokens: 128000 });
    expect(api.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-9', status: 'completed', childRunId: 'run-1' } });
  });

  it.each([
    [{ ok: true, parentRunId: ' ' }, 'Supervisor blocked production handoff.'],
    [{ ok: true, blocked: true, parentRunId: 'x', error: 'Queue paused.' }, 'Queue paused.'],
  ])('refuses a hand-off reply %j', async (reply, message) => {
    const api = { dispatchSupervisorHandoff: vi.fn(async () => reply), startDesignSession: vi.fn(), observeSupervisorHandoff: vi.fn() };
    await expect(runChapterProduction(api as unknown as ProductionApi, input)).rejects.toThrow(message);
    expect(api.startDesignSession).not.toHaveBeenCalled();
  });

  it('reports a hard quality failure as a failed run with the check text', async () => {
    const api = {
      dispatchSupervisorHandoff: vi.fn(async () => ({ ok: true, parentRunId: 'parent-9' })),
      startDesignSession: vi.fn(async () => ({
        result: { ok: true, state: { act: { ok: true, translation: 'x', debug: { outputHarness: { issues: [{ code: 'H_OUT_TOKEN_LIMIT' }] } } } } },
      })),
      observeSupervisorHandoff: vi.fn(async () => ({})),
    };
    const outcome = await runChapterProduction(api as unknown as ProductionApi, input);
    expect(outcome).toMatchObject({ ok: false, qualityState: 'blocked_invalid', error: 'Translation stopped early because the chapter was too long for one pass.' });
    expect(api.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-9', status: 'failed' } });
  });

  it('refuses the launch with the hand-off’s own text and does no work', async () => {
    const api = {
      dispatchSupervisorHandoff: vi.fn(async () => Promise.reject(new Error('dispatch_supervisor_handoff_command is not available yet.'))),
      startDesignSession: vi.fn(),
      observeSupervisorHandoff: vi.fn(),
    };
    await expect(runChapterProduction(api as unknown as ProductionApi, input)).rejects.toThrow('is not available yet.');
    expect(api.startDesignSession).not.toHaveBeenCalled();
    expect(api.observeSupervisorHandoff).not.toHaveBeenCalled();
  });
});

describe('a run the studio left unfinished', () => {
  const handoff = (chapterId: string, status: string, scope: Record<string, unknown> = {}) => ({
    parentRunId: `parent-${chapterId}-${status}`,
    childGraphKind: 'production',
    status,
    scope: { projectId: 'p', chapterId, task: 'translate', childRunId: `s-${chapterId}`, ...scope },
  });
  const resumeApi = (runs: unknown[], sessionStatus: string | Error = 'running') => ({
    listSupervisorRuns: vi.fn(async () => ({ success: true, runs })),
    getDesignSession: vi.fn(async () => {
      if (sessionStatus instanceof Error) throw sessionStatus;
      return { success: true, result: { state: { status: sessionStatus, productionActRequest: { task: 'revise' } } } };
    }),
    resumeDesignSession: vi.fn(),
    observeSupervisorHandoff: vi.fn(async () => ({ success: true })),
  });
  const find = (api: ReturnType<typeof resumeApi>) => findUnfinishedProduction(api as unknown as ResumeApi, 'p', 'c1');

  it('is the chapter’s latest hand-off, never reported, whose session still runs', async () => {
    const api = resumeApi([handoff('c2', 'dispatched'), handoff('c1', 'dispatched'), handoff('c1', 'completed')]);
    expect(await find(api)).toEqual({ sessionId: 's-c1', parentRunId: 'parent-c1-dispatched', chapterId: 'c1', task: 'revise' });
    expect(api.listSupervisorRuns).toHaveBeenCalledWith({ projectId: 'p', limit: 40 });
    expect(api.getDesignSession).toHaveBeenCalledWith({ sessionId: 's-c1' });
    expect(api.observeSupervisorHandoff).not.toHaveBeenCalled();
  });

  it.each([
    ['no hand-off of the chapter', [handoff('c2', 'dispatched')]],
    ['a later reported run', [handoff('c1', 'failed'), handoff('c1', 'dispatched')]],
    ['a hand-off that names no session', [handoff('c1', 'dispatched', { childRunId: ' ' })]],
    ['a chat hand-off', [{ ...handoff('c1', 'dispatched'), childGraphKind: 'consult' }]],
  ])('is none with %s', async (_, runs) => {
    const api = resumeApi(runs);
    expect(await find(api)).toBeNull();
    expect(api.getDesignSession).not.toHaveBeenCalled();
  });

  it.each([
    ['interrupted', 'completed'],
    ['completed', 'completed'],
    ['failed', 'failed'],
  ])('reports a run that ended unwatched (%s) as %s and is none', async (status, reported) => {
    const api = resumeApi([handoff('c1', 'dispatched')], status);
    expect(await find(api)).toBeNull();
    expect(api.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-c1-dispatched', status: reported, childRunId: 's-c1' } });
  });

  it('is none when the runs or the session cannot be read', async () => {
    expect(await find(resumeApi([handoff('c1', 'dispatched')], new Error('Design session not found: s-c1')))).toBeNull();
    const failing = resumeApi([]);
    failing.listSupervisorRuns.mockRejectedValueOnce(new Error('database is locked'));
    expect(await find(failing)).toBeNull();
  });

  const unfinished = { sessionId: 's1', parentRunId: 'parent-1', chapterId: 'c1', task: 'translate' as const };
  const current = { languageFrom: 'English', languageTo: 'Burmese', currentTranslation: 'old' };

  it('continues the stored session and reports the outcome on its own hand-off', async () => {
    const api = resumeApi([]);
    api.resumeDesignSession.mockResolvedValueOnce({
      success: true,
      result: {
        ok: true,
        state: {
          sessionId: 's1',
          trace: { runId: 's1' },
          productionActRequest: { task: 'translate', request: { languageFrom: 'English', languageTo: 'Burmese' } },
          act: { ok: true, translation: 'ညနေ', proposalRelativePath: 'sqlite:pending_proposals:s1' },
        },
      },
    });
    const outcome = await resumeChapterProduction(api as unknown as ResumeApi, unfinished, current);
    expect(outcome).toMatchObject({ ok: true, sessionId: 's1', proposalRelativePath: 'sqlite:pending_proposals:s1', compare: { draft: 'old', revised: 'ညနေ' } });
    expect(api.resumeDesignSession).toHaveBeenCalledWith({ sessionId: 's1', command: { type: 'continue' } });
    expect(api.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-1', status: 'completed', childRunId: 's1' } });
  });

  it('reports a refused continue as failed and passes its text on; a failed run keeps its error', async () => {
    const refused = resumeApi([]);
    refused.resumeDesignSession.mockRejectedValueOnce(new Error('Native provider HTTP is disabled.'));
    await expect(resumeChapterProduction(refused as unknown as ResumeApi, unfinished, current)).rejects.toThrow('Native provider HTTP is disabled.');
    expect(refused.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-1', status: 'failed', childRunId: 's1' } });

    const failed = resumeApi([]);
    failed.resumeDesignSession.mockResolvedValueOnce({ result: { ok: false, error: 'Local AI timed out.', state: { act: { ok: false } } } });
    expect(await resumeChapterProduction(failed as unknown as ResumeApi, { ...unfinished, task: 'revise' }, current)).toMatchObject({ ok: false, error: 'Local AI timed out.' });
    expect(failed.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'parent-1', status: 'failed' } });
  });
});

describe('proposal actions', () => {
  it('treats a proposal another window resolved as dismissed, and reports a blocked accept', async () => {
    const api = {
      chatListProposals: vi.fn(),
      chatDismissProposal: vi.fn(async () => Promise.reject(new Error('Proposal already dismissed.'))),
      completeChapterProposalAccept: vi.fn(async () => ({ success: true, result: { ok: false, error: 'The source changed.' } })),
    } as unknown as ProposalApi;
    const proposal = { id: 'x', kind: 'chapter', relativePath: 'sqlite:pending_proposals:x' };
    expect(await dismissProposal(api, '/p', proposal)).toMatchObject({ ok: true, idempotent: true });
    await expect(confirmChapterAccept(api, 'p', '/p', proposal)).rejects.toThrow('The source changed.');
  });
});

describe('waiting for a just-saved proposal', () => {
  it('lists up to six times, 120 ms apart, and stops once the proposal is active', async () => {
    vi.useFakeTimers();
    try {
      const { waitForProposal } = await import('../proposals/chapterProposalActions');
      const calls: number[] = [];
      const late = { id: 'p9', kind: 'chapter', relativePath: 'sqlite:pending_proposals:p9' };
      const api = {
        chatListProposals: vi.fn(async () => {
          calls.push(Date.now());
          return { proposals: calls.length >= 3 ? [late] : [] };
        }),
      } as unknown as ProposalApi;
      const started = Date.now();
      const waiting = waitForProposal(api, '/p', 'sqlite:pending_proposals:p9');
      await vi.advanceTimersByTimeAsync(1000);
      expect((await waiting).map((p) => p.id)).toEqual(['p9']);
      expect(calls.map((at) => at - started)).toEqual([0, 120, 240]);

      calls.length = 0;
      const never = { chatListProposals: vi.fn(async () => ({ proposals: [] })) } as unknown as ProposalApi;
      const gone = waitForProposal(never, '/p', 'sqlite:pending_proposals:none');
      await vi.advanceTimersByTimeAsync(1000);
      expect(await gone).toEqual([]);
      expect((never.chatListProposals as ReturnType<typeof vi.fn>).mock.calls).toHaveLength(6);
    } finally {
      vi.useRealTimers();
    }
  });
});
