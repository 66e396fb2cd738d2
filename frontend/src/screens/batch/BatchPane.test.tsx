// @vitest-environment jsdom
// The project's one batch run, shown by the full Batch screen and the compact
// panel at once, against the queue double and a production routine held
// until the test lets the chapters finish.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../../dialogs/DialogProvider';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { BatchPane, COMPACT_ROWS } from './BatchPane';
import { BatchRunProvider } from './BatchRunProvider';
import type { QueueJob } from './queueJobs';

const held = vi.hoisted(() => {
  const jobs: Record<string, unknown>[] = [];
  const waiting: Array<() => void> = [];
  return { jobs, waiting, backend: null as null | { api: Record<string, unknown>; calls: string[] } };
});

vi.mock('../../shell/studioApi', async () => {
  const { fakeQueueBackend } = await import('./fakeQueueBackend');
  const backend = fakeQueueBackend(held.jobs as never);
  held.backend = backend as never;
  return {
    studioApi: {
      ...backend.api,
      chatListProposals: async () => ({ proposals: [] }),
      loadChapterBodies: async () => ({ ok: false }),
    },
  };
});

// The production routine: each chapter waits until the test lets it finish, then leaves an ok proposal.
vi.mock('../../production/chapterProduction', () => ({
  runChapterProduction: () =>
    new Promise((resolve) =>
      held.waiting.push(() => resolve({ ok: true, sessionId: null, error: null, translation: 'x', qualityState: 'pass', proposalRelativePath: 'r' })),
    ),
}));

const CHAPTERS = 10;
const job = (n: number): QueueJob => ({ jobId: `j${n}`, projectId: 'p', chapterId: `c${n}`, task: 'translate', status: 'queued', attempt: 0 });
const workspace = {
  projectPath: '/projects/p',
  currentProject: { id: 'p', name: 'Weir', language_from: 'en', language_to: 'mm' },
  chapters: Array.from({ length: CHAPTERS }, (_, i) => ({ id: `c${i + 1}`, title: `Chapter ${i + 1}`, original: `Day ${i + 1}.`, translated: '' })),
  settings: { useFakeProvider: true, batchMemoryMode: 'fast' },
  summaries: [],
  worldBible: { entries: [] },
} as unknown as ProjectWorkspace;
const READY = { providerReady: true, openaiReady: false, geminiReady: false, localReady: false, averageLatencyMs: null, lastRunStatus: null, lastError: null, modelSummaries: [], quota: {} } as never;

function Page({ children }: { children: ReactNode }) {
  return (
    <DialogProvider>
      <BatchRunProvider projectId="p" workspace={workspace} onBodiesLoaded={() => undefined} onChapterChange={() => undefined} onOpenChapter={() => undefined} providerReadiness={READY}>
        {children}
      </BatchRunProvider>
    </DialogProvider>
  );
}

let client: QueryClient;
const mount = (ui: ReactNode) => <QueryClientProvider client={client}>{ui}</QueryClientProvider>;
const finishAll = async () => {
  // Four chapters run at once; each finished one lets the next start.
  for (let round = 0; round < 200 && held.jobs.some((item) => item['status'] !== 'completed'); round += 1) {
    await act(async () => {
      held.waiting.splice(0).forEach((finish) => finish());
      await new Promise((done) => setTimeout(done, 0));
    });
  }
};

beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  held.jobs.splice(0, held.jobs.length, ...Array.from({ length: CHAPTERS }, (_, i) => job(i + 1)));
  held.waiting.splice(0);
  held.backend!.calls.splice(0);
});
afterEach(cleanup);

// Rendering both screens in jsdom is slow on a busy machine.
describe('the batch run shared by the Batch screen and the compact panel', { timeout: 30_000 }, () => {
  it('runs one batch that both show; the compact panel lists the first rows only', async () => {
    render(mount(<Page><BatchPane /><BatchPane fullPage={false} /></Page>));
    const full = screen.getByTestId('batch-pane');
    const compact = screen.getByTestId('batch-compact');
    await waitFor(() => expect(within(full).getAllByTestId('batch-job')).toHaveLength(CHAPTERS));
    expect(within(compact).getAllByTestId('batch-job')).toHaveLength(COMPACT_ROWS);

    fireEvent.click(within(full).getByRole('button', { name: 'Translate' }));
    await waitFor(() => expect(held.waiting).toHaveLength(4));
    for (const view of [full, compact]) {
      expect(within(view).getByRole('progressbar', { name: 'Batch progress' })).toBeTruthy();
      expect(within(view).getByTestId('batch-counts').textContent).toMatch(/0 selected · 10 active · 10 total · 0\/10 processed \(0%\) · Running Chapter \d+/);
      expect((within(view).getByRole('button', { name: 'Translate' }) as HTMLButtonElement).disabled).toBe(true);
      expect((within(view).getByRole('button', { name: 'Stop batch' }) as HTMLButtonElement).disabled).toBe(false);
    }
    // The four chapters in flight read "running" in both lists at once, not after the next poll.
    for (const view of [full, compact]) {
      await waitFor(() => expect(within(view).getAllByTestId('batch-job-status').filter((badge) => badge.textContent === 'running')).toHaveLength(4), { timeout: 500 });
    }
    // A second press from the compact panel starts nothing.
    fireEvent.click(within(compact).getByRole('button', { name: 'Translate' }));

    await finishAll();
    const finished = 'Batch translate finished: 10 saved as proposals, 0 failed. Open Review proposal to compare.';
    await waitFor(() => expect(within(compact).getByTestId('batch-message').textContent).toBe(finished));
    expect(within(full).getByTestId('batch-message').textContent).toBe(finished);
    expect(held.backend!.calls.filter((call) => call === 'begin')).toHaveLength(1);
    await waitFor(() => expect(within(compact).getAllByTestId('batch-job-status').map((badge) => badge.textContent)).toEqual(Array(COMPACT_ROWS).fill('completed')));
  });

  it('keeps a running batch and its progress when the Batch screen goes away', async () => {
    const { rerender } = render(mount(<Page><BatchPane /></Page>));
    const full = screen.getByTestId('batch-pane');
    await waitFor(() => expect(within(full).getAllByTestId('batch-job')).toHaveLength(CHAPTERS));
    fireEvent.click(within(full).getByRole('button', { name: 'Translate' }));
    await waitFor(() => expect(held.waiting).toHaveLength(4));
    await act(async () => {
      held.waiting.splice(0, 2).forEach((finish) => finish());
    });

    // The user leaves the Batch section; the dashboard's compact panel opens while the batch still runs.
    rerender(mount(<Page><BatchPane fullPage={false} /></Page>));
    const compact = screen.getByTestId('batch-compact');
    await waitFor(() => expect(within(compact).getByTestId('batch-counts').textContent).toContain('2/10 processed (20%)'));
    expect(within(compact).getByRole('button', { name: 'Stop batch' })).toBeTruthy();
    // Opening the panel mid-run does not reset the four chapters in flight to queued.
    expect(held.jobs.filter((item) => item['status'] === 'running')).toHaveLength(4);

    await finishAll();
    await waitFor(() => expect(within(compact).getByTestId('batch-summary').textContent).toContain('10 completed · 0 failed · 0 with warnings'));
  });

  it('offers no run with an empty queue and no selection: Add, Translate and Revise alike', async () => {
    held.jobs.splice(0);
    render(mount(<Page><BatchPane /></Page>));
    const full = screen.getByTestId('batch-pane');
    await waitFor(() => expect(within(full).getByText('No batch jobs yet')).toBeTruthy());
    for (const name of ['Add to queue', 'Translate', 'Revise']) {
      expect((within(full).getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
  });
});
