// @vitest-environment jsdom
import { QueryClient, QueryClientProvider, useQuery } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { reviewIssuesQuery } from '../../queries/reviewIssues';
import { pendingWorldProposalsQuery } from '../../queries/worldProposals';
import { useOperationalRefresh } from './useOperationalRefresh';

describe('useOperationalRefresh', () => {
  it('fetches the shown review issues and World count of its project again and moves the token', async () => {
    const issues = vi.fn(async (args?: { projectId?: unknown }) => ({ issues: [{ id: `${String(args?.projectId)}-issue` }] }));
    const count = vi.fn(async () => ({ count: 2 }));
    const client = new QueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    const { result } = renderHook(
      () => {
        useQuery(reviewIssuesQuery('p1', { listReviewIssues: issues }));
        useQuery(reviewIssuesQuery('p2', { listReviewIssues: issues }));
        useQuery(pendingWorldProposalsQuery('p1', { countWorldExtractionProposals: count }));
        return useOperationalRefresh('p1');
      },
      { wrapper },
    );
    await waitFor(() => expect(count).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(issues).toHaveBeenCalledTimes(2));
    expect(result.current.token).toBe(0);

    act(() => result.current.refresh());
    expect(result.current.token).toBe(1);
    await waitFor(() => expect(count).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(issues.mock.calls.map(([args]) => args?.projectId)).toEqual(['p1', 'p2', 'p1']));
  });
});
