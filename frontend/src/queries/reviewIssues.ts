// The project's stored review issues: the one query the project page (its
// counts, guidance and the screens it hands them to) and the Review Center
// share, and the reader of its reply.

import { queryOptions } from '@tanstack/react-query';
import { studioApi, type StudioApi } from '../shell/studioApi';
import type { ReviewIssue } from '../workflow/workflowGuidance';
import { replyRecord } from './replyFields';

/** Reads `list_review_issues`'s reply: its issues that are records with an id; anything else reads as none. */
export function readReviewIssues(reply: unknown): ReviewIssue[] {
  const issues = replyRecord(reply)['issues'];
  if (!Array.isArray(issues)) return [];
  return issues.filter((issue): issue is ReviewIssue => typeof replyRecord(issue)['id'] === 'string');
}

export const reviewIssueKeys = {
  all: (projectId: string) => ['reviewIssues', projectId] as const,
};

/** Invalidated (and so fetched again where it is shown) after every change to the project's issues. */
export function reviewIssuesQuery(projectId: string, api: Pick<StudioApi, 'listReviewIssues'> = studioApi) {
  return queryOptions({
    queryKey: reviewIssueKeys.all(projectId),
    queryFn: async () => readReviewIssues(await api.listReviewIssues({ projectId })),
    staleTime: 5000,
  });
}
