// The Batch screen over a generated 2,000-chapter book, in Debian's Chromium
// against the release studio and its fake provider: "Add to queue" of all
// 2,000 chapters costs about what its commands cost sent back to back from
// the page without the screen; a fast-mode run costs about as much per job
// with 2,000 jobs queued as with 20 (no per-job work grows with the queue);
// and no main-thread task runs over 100 ms while the 2,000-row list
// refreshes during the run. Run by scripts/bench.sh; prints its figures and
// fails when a goal is missed.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from '../e2e/support/desktop';
import { addToLibrary } from '../e2e/support/page';
import { startStudio, type RunningStudio } from '../e2e/support/studio';

const BURMESE = 'မြစ်သည် စက်ရုံကို ဖြတ်ကျော်စီးဆင်းသွားသည်။';
const SETTINGS = { useFakeProvider: true, fakeProviderResponse: BURMESE, batchMemoryMode: 'fast', batchStopOnBlock: false };
// Jobs timed in the steady part of a run: after the first few (start-up), a window of this many.
const WARM_JOBS = 4;
const BIG_WINDOW = 40;

const holder: { desktop?: TestDesktop; studio?: RunningStudio; folders: Record<string, string> } = { folders: {} };

function seed(folder: string, id: string, count: number) {
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id, name: id, language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(join(folder, 'settings.json'), JSON.stringify(SETTINGS, null, 2));
  const chapters = Array.from({ length: count }, (_, i) => ({
    id: `${id}-c${i + 1}`,
    title: `Chapter ${i + 1}`,
    original: `The weir held on day ${i + 1}. `.repeat(12),
    translated: '',
    created_at: '2026-01-01T00:00:00.000Z',
  }));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify(chapters, null, 2));
}

test.describe.configure({ timeout: 600_000 });

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  // "big" is driven through the screen; "twin", of the same size, takes the same commands sent directly.
  for (const [id, count] of [['big', 2000], ['twin', 2000], ['small', 20]] as const) {
    holder.folders[id] = join(holder.desktop.projectsRoot, id);
    seed(holder.folders[id]!, id, count);
  }
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

async function openBatch(page: Page, id: string) {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await addToLibrary(page, id, id, holder.folders[id]!);
  await page.goto(`${studio.origin}/projects/${id}/batch`);
  await expect(page.getByTestId('batch-pane')).toBeVisible({ timeout: 120_000 });
  await expect(page.getByText(/^Select all \(\d+\)$/)).toBeVisible({ timeout: 120_000 });
}

/** Selects every chapter in the rail and adds them to the queue; milliseconds from the click to the message. */
async function addAll(page: Page, count: number): Promise<number> {
  const pane = page.getByTestId('batch-pane');
  await page.getByText(`Select all (${count})`).click();
  const started = Date.now();
  await pane.getByRole('button', { name: 'Add to queue' }).click();
  await expect(pane.getByTestId('batch-message')).toHaveText(`Added ${count} chapter(s) to the batch queue.`, { timeout: 300_000 });
  return Date.now() - started;
}

/** The same commands "Add to queue" sends, back to back from the page without the screen. */
function addAllDirect(page: Page, id: string, folder: string, count: number): Promise<number> {
  return page.evaluate(
    async ({ id, folder, count, settings }) => {
      const call = async (cmd: string, args: Record<string, unknown>) => {
        const response = await fetch('/__shell/invoke', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ cmd, args }) });
        const body = (await response.json()) as { ok: boolean; value?: Record<string, unknown>; error?: string };
        if (!body.ok) throw new Error(`${cmd}: ${body.error}`);
        return body.value ?? {};
      };
      const ids = Array.from({ length: count }, (_, i) => `${id}-c${i + 1}`);
      const started = performance.now();
      const loaded = await call('load_chapter_bodies', { projectPath: folder, chapterIds: ids });
      const chapters = (loaded['chapters'] as { id: string; original?: string }[]).map((chapter) => ({ chapterId: chapter.id, sourceText: chapter.original ?? '' }));
      const prepared = await call('queue_prepare_batch', {
        payload: { projectId: id, chapters, settingsFingerprint: '{}', providerId: 'fake', modelId: '', languageFrom: '', languageTo: '', settings, task: 'translate', now: new Date().toISOString() },
      });
      for (const job of prepared['jobs'] as unknown[]) await call('upsert_queue_job', { job });
      return performance.now() - started;
    },
    { id, folder, count, settings: SETTINGS },
  );
}

/** Starts Translate and notes when the strip first shows each processed count; long tasks are collected meanwhile. */
async function startRun(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as { __longTasks: number[]; __doneAt: Record<number, number> };
    w.__longTasks = [];
    w.__doneAt = {};
    new PerformanceObserver((list) => list.getEntries().forEach((entry) => w.__longTasks.push(entry.duration))).observe({ entryTypes: ['longtask'] });
    const strip = document.querySelector('[data-testid="batch-policy"]') as HTMLElement;
    new MutationObserver(() => {
      const match = / · (\d+)\/\d+ processed/.exec(strip.textContent ?? '');
      const done = match ? Number(match[1]) : null;
      // Parallel jobs can finish within one render: every count up to the shown one is stamped.
      for (let count = done ?? -1; count >= 0 && w.__doneAt[count] === undefined; count -= 1) w.__doneAt[count] = performance.now();
    }).observe(strip, { subtree: true, childList: true, characterData: true });
  });
  // Looked up inside the actions panel: a role query over the whole pane names every button of the job rows, a long
  // task of the test harness rather than of the screen.
  await page.getByTestId('batch-actions').getByRole('button', { name: 'Translate', exact: true }).click();
}

const doneAt = (page: Page, n: number) =>
  page.waitForFunction((count) => (window as unknown as { __doneAt: Record<number, number> }).__doneAt[count] ?? null, n, { timeout: 300_000 }).then((handle) => handle.jsonValue() as Promise<number>);
const longTasks = (page: Page) => page.evaluate(() => (window as unknown as { __longTasks: number[] }).__longTasks);

test('batch screen with 2,000 chapters', async ({ page }) => {
  // Add to queue, through the screen and directly, on books of the same size.
  await openBatch(page, 'twin');
  const directMs = await addAllDirect(page, 'twin', holder.folders['twin']!, 2000);
  await openBatch(page, 'big');
  const screenMs = await addAll(page, 2000);

  // A fast-mode run over 20 jobs: per-job cost after the first few.
  await openBatch(page, 'small');
  await addAll(page, 20);
  await startRun(page);
  const smallFrom = await doneAt(page, WARM_JOBS);
  await expect(page.getByTestId('batch-message')).toHaveText(/^Batch translate finished: 20 saved as proposals, 0 failed\./, { timeout: 300_000 });
  const smallTo = await page.evaluate(() => performance.now());
  const perJob20 = (smallTo - smallFrom) / (20 - WARM_JOBS);

  // The same run with 2,000 jobs queued: the same window of jobs, then stop.
  await openBatch(page, 'big');
  await startRun(page);
  const bigFrom = await doneAt(page, WARM_JOBS);
  const bigTo = await doneAt(page, WARM_JOBS + BIG_WINDOW);
  const perJob2000 = (bigTo - bigFrom) / BIG_WINDOW;
  const tasks = await longTasks(page);
  await page.getByTestId('batch-pane').getByRole('button', { name: 'Stop batch' }).dispatchEvent('click');
  await expect(page.getByTestId('batch-pane').getByRole('button', { name: 'Translate', exact: true })).toBeEnabled({ timeout: 300_000 });

  const figures = {
    addToQueueMs: { screen: screenMs, commandsBackToBack: Math.round(directMs) },
    perJobMs: { jobs20: Math.round(perJob20), jobs2000: Math.round(perJob2000) },
    longestTaskDuringRunMs: Math.max(0, ...tasks),
    longTasksOver100Ms: tasks.filter((duration) => duration > 100).length,
  };
  console.log(`batch bench: ${JSON.stringify(figures)}`);

  expect.soft(screenMs, '"Add to queue" ≤ 1.5× its commands back to back').toBeLessThanOrEqual(directMs * 1.5);
  expect.soft(perJob2000, 'per job with 2,000 queued ≤ 1.5× per job with 20').toBeLessThanOrEqual(perJob20 * 1.5);
  expect.soft(figures.longTasksOver100Ms, 'no main-thread task over 100 ms while the 2,000-row list refreshes').toBe(0);
});
