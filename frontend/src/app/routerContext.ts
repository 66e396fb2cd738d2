import type { QueryClient } from '@tanstack/react-query';

/** What every route's loader receives: the page's one query cache, the one its components read. */
export interface RouterContext {
  queryClient: QueryClient;
}
