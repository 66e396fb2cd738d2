// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { fieldLabel, formatPreviewValue, promoteTier1Proposal, type PromotionApi } from './proposalPromotion';

describe('promote preview text', () => {
  it.each([
    ['world', undefined, null, 'Status: No existing entry — promoting will add a new World Bible entry.'],
    ['style', ['No slang.', 'No emoji.'], 'doNotRules', 'Field: Do-not rules\n\n• No slang.\n• No emoji.'],
    ['metadata', '  ', 'translationNotes', 'Field: Translation Notes\n\n(empty)'],
    ['style', [], 'goldSamples', 'Field: Gold samples\n\n(empty list)'],
    ['style', [{ label: '', text: 'Hush.' }], 'goldSamples', 'Field: Gold samples\n\nSample\nHush.'],
    ['world', { id: 'x' }, null, 'Status: (empty entry record)'],
    ['world', { canonicalName: 'Aung', type: 'character', naming: { sourceForms: ['Aung'], targetForms: ['အောင်', 'ကိုအောင်'] } }, null,
      'Name: Aung\nType: character\nSource forms: Aung\nTarget forms:\n  • အောင်\n  • ကိုအောင်\nStrict naming: Yes (automatic)'],
  ])('%s %j', (kind, value, field, text) => {
    expect(formatPreviewValue(kind, value, field)).toBe(text);
  });
  it('labels unknown fields from their name', () => expect(fieldLabel('style', null)).toBe('Value'));
});

describe('promotion', () => {
  it('refuses a dispatch answer without a parent run before promoting', async () => {
    const api = { dispatchSupervisorHandoff: vi.fn(async () => ({ ok: true })), completeTier1ProposalPromote: vi.fn(), observeSupervisorHandoff: vi.fn() };
    await expect(promoteTier1Proposal(api as unknown as PromotionApi, { projectId: 'p', projectPath: '/p', kind: 'style', ref: 'sqlite:pending_proposals:1' })).rejects.toThrow(
      'Supervisor blocked chat proposal promotion.',
    );
    expect(api.completeTier1ProposalPromote).not.toHaveBeenCalled();
  });
  it('reports a refused promotion as failed to the supervisor', async () => {
    const api = {
      dispatchSupervisorHandoff: vi.fn(async () => ({ ok: true, parentRunId: 'r1' })),
      completeTier1ProposalPromote: vi.fn(async () => ({ result: { ok: false, acceptBlock: ' Stale. ' } })),
      observeSupervisorHandoff: vi.fn(async () => ({})),
    };
    await expect(promoteTier1Proposal(api as unknown as PromotionApi, { projectId: 'p', projectPath: '/p', kind: 'world', ref: 'r' })).rejects.toThrow('Stale.');
    expect(api.observeSupervisorHandoff.mock.calls).toEqual([[{ input: { parentRunId: 'r1', status: 'failed' } }]]);
  });
});
