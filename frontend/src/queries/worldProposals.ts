// The count of World extraction proposals still waiting for a decision: the
// query the project page keeps (the Assistant's runs, the book summary) and
// the reader of its reply.

import { queryOptions } from '@tanstack/react-query';
import { studioApi, type StudioApi } from '../shell/studioApi';
import { replyRecord } from './replyFields';

/** Reads `count_world_extraction_proposals`'s reply; a missing or unusable count is none waiting. */
export function readPendingWorldProposalCount(reply: unknown): number {
  const count = replyRecord(reply)['count'];
  return typeof count === 'number' && Number.isFinite(count) && count > 0 ? Math.floor(count) : 0;
}

export const worldProposalKeys = {
  pending: (projectId: string) => ['worldExtractionPending', projectId] as const,
};

/** Invalidated (and so fetched again) whenever proposals may have come or gone. */
export function pendingWorldProposalsQuery(projectId: string, api: Pick<StudioApi, 'countWorldExtractionProposals'> = studioApi) {
  return queryOptions({
    queryKey: worldProposalKeys.pending(projectId),
    queryFn: async () => readPendingWorldProposalCount(await api.countWorldExtractionProposals({ projectId, status: 'pending' })),
    staleTime: 5000,
  });
}
