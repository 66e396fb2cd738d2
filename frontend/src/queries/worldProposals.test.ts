import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it, vi } from 'vitest';
import { pendingWorldProposalsQuery, readPendingWorldProposalCount, worldProposalKeys } from './worldProposals';

describe('readPendingWorldProposalCount', () => {
  it.each([
    ['a count', { success: true, count: 3 }, 3],
    ['no count', { success: true }, 0],
    ['a count that is not a number', { count: '4' }, 0],
    ['a negative or unusable count', { count: -2 }, 0],
    ['a reply that is not an object', null, 0],
  ])('reads %s', (_name, reply, expected) => {
    expect(readPendingWorldProposalCount(reply)).toBe(expected);
  });
});

describe('pendingWorldProposalsQuery', () => {
  it('counts the pending proposals of the project and counts again once invalidated', async () => {
    const counts = [2, 5];
    const api = { countWorldExtractionProposals: vi.fn(async () => ({ success: true, count: counts.shift() })) };
    const client = new QueryClient();
    expect(await client.fetchQuery(pendingWorldProposalsQuery('p1', api))).toBe(2);
    expect(api.countWorldExtractionProposals).toHaveBeenCalledWith({ projectId: 'p1', status: 'pending' });
    // Fresh for a moment: a second read asks nothing.
    expect(await client.fetchQuery(pendingWorldProposalsQuery('p1', api))).toBe(2);
    await client.invalidateQueries({ queryKey: worldProposalKeys.pending('p1') });
    expect(await client.fetchQuery(pendingWorldProposalsQuery('p1', api))).toBe(5);
    expect(api.countWorldExtractionProposals).toHaveBeenCalledTimes(2);
  });
});
