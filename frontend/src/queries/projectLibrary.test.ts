import { describe, expect, it } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import { projectLibraryQuery, readProjectLibrary } from './projectLibrary';

describe('readProjectLibrary', () => {
  it('keeps well-formed rows in order and names a project by its id when it has no name', () => {
    const reply = { success: true, entries: [{ projectId: 'a', displayName: 'Alpha', path: '/a' }, { projectId: 'b' }, { path: '/c' }] };
    expect(readProjectLibrary(reply)).toEqual([
      { projectId: 'a', displayName: 'Alpha', path: '/a' },
      { projectId: 'b', displayName: 'b', path: '' },
    ]);
    expect(readProjectLibrary({ success: true })).toEqual([]);
  });
});

describe('projectLibraryQuery', () => {
  it('lists the library through the client and reads the reply', async () => {
    const client = new QueryClient();
    const api = { listProjectLibrary: async () => ({ success: true, entries: [{ projectId: 'p', displayName: '', path: '/p' }] }) };
    await expect(client.fetchQuery(projectLibraryQuery(api))).resolves.toEqual([{ projectId: 'p', displayName: 'p', path: '/p' }]);
  });

  it('fails with the client\'s error', async () => {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const api = { listProjectLibrary: async () => Promise.reject(new Error('Request failed.')) };
    await expect(client.fetchQuery(projectLibraryQuery(api))).rejects.toThrow('Request failed.');
  });
});
