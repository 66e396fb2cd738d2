import { describe, expect, it, vi } from 'vitest';
import { extractWorld, repairWorldProposals, worldPassBeforeTranslate, type WorldPassApi } from './worldPasses';

const project = (settings: Record<string, unknown> = {}) => ({ projectId: 'p', projectPath: '/p', settings });
const chapter = { id: 'c1', title: 'One', original: 'The mill.' };

function api(overrides: Partial<Record<keyof WorldPassApi, unknown>> = {}) {
  return {
    dispatchSupervisorHandoff: vi.fn(async () => ({ ok: true, parentRunId: 'run-1' })),
    observeSupervisorHandoff: vi.fn(async () => ({})),
    startMaintenanceSession: vi.fn(async () => ({ result: { state: { id: 's' } } })),
    resumeMaintenanceSession: vi.fn(async () => ({})),
    extractWorldProposalsForChapters: vi.fn(async () => ({ result: { insertedCount: 2 } })),
    repairWorldExtractionProposals: vi.fn(async () => ({ result: { repairedCount: 1 } })),
    listWorldExtractionProposals: vi.fn(async () => ({ proposals: [] })),
    acceptWorldExtractionProposal: vi.fn(async () => ({ appliedEntry: { id: 'e1' } })),
    ...overrides,
  };
}

describe('world passes', () => {
  it('extracts under a maintenance launch and resumes the session at the extract step', async () => {
    const calls = api();
    expect(await extractWorld(calls as unknown as WorldPassApi, project(), [chapter])).toEqual({ ok: true, insertedCount: 2, chapterCount: 1, result: { insertedCount: 2 } });
    expect(calls.resumeMaintenanceSession).toHaveBeenCalledWith({ state: { id: 's' }, entryNode: 'process_extract_output' });
    expect(calls.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'run-1', status: 'completed' } });
  });

  it('refuses without a parent run, reports a failed extraction, and repairs nothing for no ids', async () => {
    const refused = api({ dispatchSupervisorHandoff: vi.fn(async () => ({ ok: true })) });
    await expect(extractWorld(refused as unknown as WorldPassApi, project(), [chapter])).rejects.toThrow('Supervisor blocked world extraction.');
    expect(refused.startMaintenanceSession).not.toHaveBeenCalled();

    const later = api({ extractWorldProposalsForChapters: vi.fn(async () => Promise.reject(new Error('extract_world_proposals_for_chapters is not available yet.'))) });
    await expect(extractWorld(later as unknown as WorldPassApi, project(), [chapter])).rejects.toThrow('is not available yet.');
    expect(later.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'run-1', status: 'failed' } });

    const none = api();
    expect(await repairWorldProposals(none as unknown as WorldPassApi, project(), [])).toEqual({ ok: true, repairedCount: 0 });
    expect(none.dispatchSupervisorHandoff).not.toHaveBeenCalled();
  });

  it('before translating: nothing unless asked; counts every unblocked proposal as needing review without auto-confirm', async () => {
    const idle = api();
    expect((await worldPassBeforeTranslate(idle as unknown as WorldPassApi, project(), [chapter])).acceptedCount).toBe(0);
    expect(idle.dispatchSupervisorHandoff).not.toHaveBeenCalled();

    const lowRisk = { id: 'w1', chapterId: 'c1', automationMeta: { lane: 'auto_fill', risk: 'low' } };
    const blocked = { id: 'w2', chapterId: 'c1', harness: { blocked: true } };
    const other = { id: 'w3', chapterId: 'c9' };
    const listing = vi.fn(async () => ({ proposals: [lowRisk, blocked, other] }));
    const manual = api({ listWorldExtractionProposals: listing });
    expect(await worldPassBeforeTranslate(manual as unknown as WorldPassApi, project({ extractBeforeTranslate: true }), [chapter])).toMatchObject({
      ok: true,
      acceptedCount: 0,
      skippedBlockedCount: 1,
      skippedReviewCount: 1,
    });
    const auto = api({ listWorldExtractionProposals: listing });
    const result = await worldPassBeforeTranslate(auto as unknown as WorldPassApi, project({ worldAutomationMode: 'translate_gate', worldAutoConfirmLowRisk: true }), [chapter]);
    expect(result).toMatchObject({ acceptedCount: 1, skippedBlockedCount: 1, skippedReviewCount: 0, appliedEntries: [{ id: 'e1' }] });
    expect(auto.acceptWorldExtractionProposal).toHaveBeenCalledWith({ projectId: 'p', proposalId: 'w1', projectPath: '/p', reason: 'Auto-accepted before translate' });
  });
});
