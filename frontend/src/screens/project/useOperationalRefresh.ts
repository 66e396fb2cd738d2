// The project page's operational refresh, run after a change the back end
// made to the project's review issues or World extraction queue (an issue
// accepted, a World proposal accepted or rejected, checks rerun): the shared
// queries of both are fetched again wherever they are shown (the navigation
// counts, the guidance, the Review Center), and the token moves on for the
// screens that keep their own copies (the editor's rail, the World queue, the
// simple home's snapshot).

import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useState } from 'react';
import { reviewIssueKeys } from '../../queries/reviewIssues';
import { worldProposalKeys } from '../../queries/worldProposals';

export interface OperationalRefresh {
  /** Changes on every refresh; a screen with its own copy loads again when it changes. */
  token: number;
  refresh(): void;
}

export function useOperationalRefresh(projectId: string): OperationalRefresh {
  const queryClient = useQueryClient();
  const [token, setToken] = useState(0);
  const refresh = useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: reviewIssueKeys.all(projectId) });
    void queryClient.invalidateQueries({ queryKey: worldProposalKeys.pending(projectId) });
    setToken((value) => value + 1);
  }, [queryClient, projectId]);
  return { token, refresh };
}
