import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it, vi } from 'vitest';
import { readReviewIssues, reviewIssueKeys, reviewIssuesQuery } from './reviewIssues';

describe('readReviewIssues', () => {
  it.each([
    ['the issues of the reply', { issues: [{ id: 'i1', lifecycle: 'open' }, { id: 'i2' }] }, ['i1', 'i2']],
    ['no issues member', { success: true }, []],
    ['issues that are not a list', { issues: { id: 'i1' } }, []],
    ['items without a text id, left out', { issues: [{ id: 7 }, null, 'i3', { id: 'i4' }] }, ['i4']],
    ['a reply that is not an object', null, []],
  ])('reads %s', (_name, reply, ids) => {
    expect(readReviewIssues(reply).map((issue) => issue.id)).toEqual(ids);
  });
});

describe('reviewIssuesQuery', () => {
  it('lists the project issues and lists them again once invalidated', async () => {
    const replies = [{ issues: [{ id: 'i1' }] }, { issues: [] }];
    const api = { listReviewIssues: vi.fn(async () => replies.shift()) };
    const client = new QueryClient();
    expect((await client.fetchQuery(reviewIssuesQuery('p1', api))).map((issue) => issue.id)).toEqual(['i1']);
    expect(api.listReviewIssues).toHaveBeenCalledWith({ projectId: 'p1' });
    await client.invalidateQueries({ queryKey: reviewIssueKeys.all('p1') });
    expect(await client.fetchQuery(reviewIssuesQuery('p1', api))).toEqual([]);
  });
});
