// The project library the application database keeps: the query that lists
// it and the reader of its reply. Shared by the route loaders and the
// screens that show it.

import { queryOptions } from '@tanstack/react-query';
import { studioApi, type StudioApi } from '../shell/studioApi';
import { nonEmptyTextOrNull, replyRecord, textOrNull } from './replyFields';

export interface LibraryEntry {
  projectId: string;
  displayName: string;
  path: string;
}

/** The library's entries in the order the back end gave them; rows without a project id are skipped. */
export function readProjectLibrary(reply: unknown): LibraryEntry[] {
  const entries = replyRecord(reply)['entries'];
  if (!Array.isArray(entries)) return [];
  return entries.flatMap((entry) => {
    const row = replyRecord(entry);
    const projectId = textOrNull(row['projectId']);
    if (projectId === null) return [];
    return [{ projectId, displayName: nonEmptyTextOrNull(row['displayName']) ?? projectId, path: textOrNull(row['path']) ?? '' }];
  });
}

export const projectLibraryKeys = {
  list: ['project-library'],
} as const;

export function projectLibraryQuery(api: Pick<StudioApi, 'listProjectLibrary'> = studioApi) {
  return queryOptions({
    queryKey: projectLibraryKeys.list,
    queryFn: async () => readProjectLibrary(await api.listProjectLibrary()),
  });
}
