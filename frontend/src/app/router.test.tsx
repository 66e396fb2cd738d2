// @vitest-environment jsdom
import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider, createMemoryHistory } from '@tanstack/react-router';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../dialogs/DialogProvider';
import { NotificationProvider } from '../notifications/NotificationProvider';
import { createQueryClient } from './queryClient';
import { createAppRouter } from './router';

// The screens reach the studio through the bridge; here it answers nothing useful.
vi.mock('../shell/bridge', () => ({
  invoke: vi.fn(async () => {
    throw 'not connected';
  }),
  listen: vi.fn(async () => () => undefined),
}));

afterEach(cleanup);

// The privacy prompt and the title bar find no studio to ask, and say so.
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

async function openAt(url: string) {
  const queryClient = createQueryClient();
  const router = createAppRouter({ history: createMemoryHistory({ initialEntries: [url] }), queryClient });
  await act(async () => {
    render(
      <QueryClientProvider client={queryClient}>
        <DialogProvider>
          <NotificationProvider>
            <RouterProvider router={router} />
          </NotificationProvider>
        </DialogProvider>
      </QueryClientProvider>,
    );
    await router.load();
  });
  return router;
}

describe('route table', () => {
  it.each(['/', '/projects', '/dev/design-system'])('%s lands on /home', async (url) => {
    const router = await openAt(url);
    expect(router.state.location.pathname).toBe('/home');
    expect(await screen.findByRole('heading', { level: 1, name: 'All Projects' })).toBeTruthy();
  });

  it('the short project path lands on the chapters with the chapter rail', async () => {
    const router = await openAt('/p/abc?chapter=c1');
    expect(router.state.location.pathname).toBe('/projects/abc/chapters');
    expect(router.state.location.search).toEqual({ chapter: 'c1', rail: 'chapters' });
  });

  it('the runs child lands on the dashboard with the same search and no hash', async () => {
    const router = await openAt('/projects/abc/runs?chapter=c2#trace');
    expect(router.state.location.pathname).toBe('/projects/abc');
    expect(router.state.location.search).toEqual({ chapter: 'c2' });
    expect(router.state.location.hash).toBe('');
  });

  it.each([
    ['/projects/abc/decisions?memoryTab=world', '/projects/abc/memory'],
    ['/projects/abc/outline', '/projects/abc/chapters'],
  ])('%s redirects to %s', async (url, pathname) => {
    const router = await openAt(url);
    expect(router.state.location.pathname).toBe(pathname);
  });

  it('a project the library does not hold says so', async () => {
    await openAt('/projects/abc/world');
    expect((await screen.findByRole('status')).textContent).toBe('Project not found in App Home library.');
  });

  it.each(['/projects/abc/nope', '/projects/abc/nope/deeper'])('%s is the project page, without the router\'s not-found text', async (url) => {
    const router = await openAt(url);
    expect(router.state.location.pathname).toBe(url);
    expect((await screen.findByRole('status')).textContent).toBe('Project not found in App Home library.');
    expect(screen.queryByText('Not Found')).toBeNull();
  });

  it('a search value outside its set shows the error view instead of the screen', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await openAt('/projects/abc/chapters?rail=world');
    expect((await screen.findByRole('alert')).textContent).toContain('Invalid search parameter `rail`');
    expect(screen.queryByText('Chapters is not available yet.')).toBeNull();
  });

  it('an unknown path shows the not-found view', async () => {
    await openAt('/no/such/page');
    expect(await screen.findByText('Not Found')).toBeTruthy();
  });
});
