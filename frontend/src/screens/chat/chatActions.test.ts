import { describe, expect, it, vi } from 'vitest';
import { PENDING_ROUTINES, acceptChapterIssues, runActionSkill, runModuleHelper, type HelperHost } from './chatActions';

function host(overrides: Partial<HelperHost> = {}, api: Record<string, unknown> = {}): HelperHost {
  return {
    api: {
      listWorldExtractionProposals: vi.fn(async () => ({ proposals: [
        { id: 'w1', status: 'pending', chapterId: 'c1' },
        { id: 'w2', status: 'pending', chapterId: 'c2' },
        { id: 'w3', status: 'accepted', chapterId: 'c1' },
      ] })),
      rejectWorldExtractionProposal: vi.fn(async () => ({})),
      listReviewIssues: vi.fn(async () => ({ issues: [
        { id: 'i1', lifecycle: 'open', chapterId: 'c1', severity: 'warning' },
        { id: 'i2', lifecycle: 'open', chapterId: 'c1', severity: 'blocked' },
        { id: 'i3', lifecycle: 'accepted', chapterId: 'c1' },
      ] })),
      bulkTransitionReviewIssues: vi.fn(async () => ({ success: true, result: { updated: 1, skipped: 1 } })),
      ...api,
    } as unknown as HelperHost['api'],
    projectId: 'p',
    chapters: [{ id: 'c1', title: 'One' }, { id: 'c2', title: 'Two' }],
    summaries: [],
    routines: PENDING_ROUTINES,
    confirm: vi.fn(async () => true),
    prompt: vi.fn(async () => 'Checked by hand.'),
    deleteSummariesForChapters: vi.fn(),
    refresh: vi.fn(),
    ...overrides,
  };
}

describe('chat operations', () => {
  it('rejects the pending extractions of the named chapter after asking', async () => {
    const h = host();
    const result = await runModuleHelper(h, { scope: 'operational', helperId: 'reject_pending_world_extractions', chapterIds: ['c1'], chapterTitles: ['One'] });
    expect(h.confirm).toHaveBeenCalledWith(
      'Reject 1 pending world extraction proposal for “One”? They will be removed from the World queue — nothing writes to the world bible.',
      'Reject pending extractions',
    );
    expect(h.api.rejectWorldExtractionProposal).toHaveBeenCalledTimes(1);
    expect(result).toEqual({ ok: true, message: 'Rejected 1 pending world extraction proposal.' });
  });

  it('turns an unbuilt command or routine into its error', async () => {
    const h = host({}, { listWorldExtractionProposals: vi.fn(async () => Promise.reject(new Error('list_world_extraction_proposals is not available yet.'))) });
    expect(await runActionSkill(h, 'chat_reject_all_pending_world', [])).toEqual({ ok: false, message: 'list_world_extraction_proposals is not available yet.' });
    expect(await runActionSkill(h, 'chat_translate_attached', ['c1'])).toEqual({ ok: false, message: 'startProductionRun is not available yet.' });
    expect(await runActionSkill(h, 'chat_queue_batch_attached', [])).toEqual({ ok: false, message: 'Attach at least one chapter before queuing batch translate.' });
  });

  it('accepts open issues with an override note when one is blocked', async () => {
    const h = host();
    expect(await acceptChapterIssues(h, ['c1'])).toEqual({ ok: true, message: 'Accepted 1 issue(s); 1 still need an override note.' });
    expect(h.api.bulkTransitionReviewIssues).toHaveBeenCalledWith({ projectId: 'p', lifecycle: 'accepted', issueIds: ['i1', 'i2'], overrideNote: 'Checked by hand.' });
    expect(await acceptChapterIssues(host({ prompt: vi.fn(async () => ' ') }), ['c1'])).toMatchObject({ ok: false });
    expect(await acceptChapterIssues(host(), ['c2'])).toEqual({ ok: false, message: 'No open review issues for attached chapters.' });
  });
});
