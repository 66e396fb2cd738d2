import { describe, expect, it, vi } from 'vitest';
import { formatPreviewValue, promoteTier1Proposal, proposalKindOfPath, saveAssistantProposals, type Tier1Api } from './tier1Proposals';

describe('preview values as text', () => {
  it.each([
    ['style', 'Calm.', 'toneRegister', 'Field: Tone / register\n\nCalm.'],
    ['metadata', ['a', 'b'], 'translationNotes', 'Field: Translation Notes\n\n• a\n• b'],
    ['style', [{ label: 'One', text: 'x' }, { text: 'y' }], 'goldSamples', 'Field: Gold samples\n\nOne\nx\n\nSample\ny'],
    ['style', null, undefined, 'Field: Value\n\n(empty)'],
    ['world', null, undefined, 'Status: No existing entry — promoting will add a new World Bible entry.'],
    ['world', { id: 'e' }, undefined, 'Status: (empty entry record)'],
  ])('%s %j', (kind, value, field, expected) => {
    expect(formatPreviewValue(kind, value, field)).toBe(expected);
  });

  it('lists a world entry field by field', () => {
    const entry = { id: 'e', canonicalName: 'Bagan', type: 'location', aliases: ['Pagan', 'Arimaddana'], relationships: [{ relation: 'near', targetId: 'e2' }] };
    expect(formatPreviewValue('world', entry)).toBe('Name: Bagan\nType: location\nAliases:\n  • Pagan\n  • Arimaddana\nStrict naming: Yes (automatic)\nRelationships:\n  • near → e2');
  });

  it('reads the kind from legacy paths', () => {
    expect(proposalKindOfPath('proposals\\style\\a.json')).toBe('style');
    expect(proposalKindOfPath('chat-output/world-proposals/b.json')).toBe('world');
    expect(proposalKindOfPath('sqlite:pending_proposals:1')).toBeNull();
  });
});

function api(complete: unknown, dispatch: unknown = { ok: true, parentRunId: 'p1' }) {
  return {
    dispatchSupervisorHandoff: vi.fn(async () => dispatch),
    observeSupervisorHandoff: vi.fn(async () => ({})),
    completeTier1ProposalPromote: vi.fn(async () => {
      if (complete instanceof Error) throw complete;
      return complete;
    }),
    chatSaveWorldProposal: vi.fn(async () => ({ success: true, result: { skipped: true } })),
  } as unknown as Tier1Api & Record<string, ReturnType<typeof vi.fn>>;
}

describe('promoting a tier-1 proposal', () => {
  const host = { projectId: 'p', projectPath: '/p' };

  it('hands off, completes and reports the outcome', async () => {
    const fake = api({ success: true, result: { ok: true, invalidateDiffCache: true, applyResult: { field: 'x' } } });
    const dropped: string[] = [];
    const outcome = await promoteTier1Proposal(fake, host, 'style', 'ref-1', { invalidatePromoteDiffCache: (ref) => dropped.push(ref) });
    expect(outcome).toMatchObject({ promoted: true, applyResult: { field: 'x' } });
    expect(fake.completeTier1ProposalPromote).toHaveBeenCalledWith(expect.objectContaining({ proposalRelativePath: 'ref-1', promotionKind: 'style', reason: 'Promoted from Literary Assistant' }));
    expect(fake.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'p1', status: 'completed' } });
    expect(dropped).toEqual(['ref-1']);
  });

  it.each([
    ['a refused hand-off', api({}, { ok: false, error: 'No.' }), 'No.', null],
    ['a blocked completion', api({ success: true, result: { ok: false, acceptBlock: ' Source changed. ' } }), 'Source changed.', 'failed'],
    ['a failing command', api(new Error('is not available yet.')), 'is not available yet.', 'failed'],
  ])('%s fails with its text', async (_name, fake, message, observed) => {
    await expect(promoteTier1Proposal(fake, host, 'style', 'r')).rejects.toThrow(message);
    if (observed) expect(fake.observeSupervisorHandoff).toHaveBeenCalledWith({ input: { parentRunId: 'p1', status: observed } });
    else expect(fake.completeTier1ProposalPromote).not.toHaveBeenCalled();
  });

  it('fails a world save whose every entry is already known', async () => {
    const fake = api({});
    await expect(saveAssistantProposals(fake, '/p', 'world', [{ entry: { canonicalName: 'A' } }, { entry: { canonicalName: 'B' } }], 't')).rejects.toThrow(
      '2 world proposals skipped — those entries are already in the World Bible.',
    );
  });
});
