import { describe, expect, it } from 'vitest';
import { createdAtLabel, proposalRowSummary, visibleProposals } from './pendingProposalRows';

describe('pending proposal rows', () => {
  it('shows pending proposals of the kind, all kinds newest first when combined, whatever form their time takes', () => {
    const list = [
      { id: '1', kind: 'style', createdAt: '2026-01-01' },
      { id: '2', kind: 'chapter', createdAt: String(Date.parse('2026-02-01')) },
      { id: '3', kind: 'style', status: 'dismissed', createdAt: '2026-03-01' },
      { id: '4', kind: 'world', createdAt: 'soon' },
    ];
    expect(visibleProposals(list, 'combined').map((p) => p.id)).toEqual(['2', '1', '4']);
    expect(visibleProposals(list, 'style').map((p) => p.id)).toEqual(['1']);
  });

  it('reads the back end\'s Unix milliseconds and ISO text as the same local time, and keeps other text', () => {
    const at = new Date(2026, 11, 15, 14, 5);
    const expected = at.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
    expect(createdAtLabel(String(at.getTime()))).toBe(expected);
    expect(createdAtLabel(at.toISOString())).toBe(expected);
    expect(createdAtLabel(String(at.getTime()))).not.toMatch(/\d{13}/);
    expect(createdAtLabel('yesterday')).toBe('yesterday');
    expect(createdAtLabel(undefined)).toBe('');
  });

  it.each([
    [{ id: 'a', kind: 'chapter', chapterId: 'ch-12', summary: 'Chapter ch-12: Die Fähre legte ab.' }, 'Kapitel 12: Die Fähre legte ab.'],
    [{ id: 'b', kind: 'chapter', chapterId: 'ch-12', summary: 'Chapter ch-12 translation candidate' }, 'Kapitel 12'],
    [{ id: 'c', kind: 'chapter', chapterId: 'gone', summary: 'Chapter gone: Text.' }, 'Chapter gone: Text.'],
    [{ id: 'd', kind: 'style', summary: 'toneRegister: Plain and unhurried.' }, 'Tone / register: Plain and unhurried.'],
    [{ id: 'e', kind: 'metadata', summary: 'translationGoal: Keep the dialect.' }, 'Translation goal: Keep the dialect.'],
    [{ id: 'f', kind: 'world', summary: 'Anna (character)' }, 'Anna (character)'],
  ])('names %o for a writer', (proposal, expected) => {
    const titles: Record<string, string> = { 'ch-12': 'Kapitel 12' };
    expect(proposalRowSummary(proposal, (id) => titles[id])).toBe(expected);
  });
});
