// The Publishing screen with a book of 2,000 translated chapters, in
// Debian's Chromium against the studio: ten Include toggles in a row each
// paint within a frame (no main-thread task over 100 ms), and the package
// preview of the last selection arrives within 1.5× of one build of that
// selection sent alone from the page (same run). Run by scripts/bench.sh;
// prints its figures and fails when a goal is missed.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from '../e2e/support/desktop';
import { addToLibrary } from '../e2e/support/page';
import { startStudio, type RunningStudio } from '../e2e/support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; folder?: string } = {};
const CHAPTERS = 2000;
const HEADLINES = /Package is ready|Export is allowed, but review warnings remain|Export is blocked/;

test.describe.configure({ timeout: 600_000 });

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  holder.folder = join(holder.desktop.projectsRoot, 'Book');
  mkdirSync(holder.folder, { recursive: true });
  writeFileSync(join(holder.folder, 'project.json'), JSON.stringify({ id: 'book', name: 'Book', language_from: 'English', language_to: 'Burmese' }, null, 2));
  writeFileSync(join(holder.folder, 'settings.json'), JSON.stringify({ style: 'custom' }, null, 2));
  const chapters = Array.from({ length: CHAPTERS }, (_, i) => ({
    id: `c${i + 1}`,
    title: `Chapter ${i + 1}`,
    original: `Source of chapter ${i + 1}. `.repeat(40),
    translated: `အခန်း ${i + 1} ၏ ဘာသာပြန်။ `.repeat(40),
    created_at: '2026-01-01T00:00:00.000Z',
  }));
  writeFileSync(join(holder.folder, 'chapters.json'), JSON.stringify(chapters, null, 2));
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;

/** Clicks the first ten Include boxes one after another; each click's time to the next painted frame and the long tasks meanwhile. */
function tenToggles(page: Page): Promise<{ paints: number[]; longTasks: number[]; lastClickAt: number }> {
  return page.evaluate(
    () =>
      new Promise<{ paints: number[]; longTasks: number[]; lastClickAt: number }>((done) => {
        const longTasks: number[] = [];
        const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => longTasks.push(entry.duration)));
        observer.observe({ entryTypes: ['longtask'] });
        const paints: number[] = [];
        let lastClickAt = 0;
        let index = 0;
        const next = () => {
          const box = document.querySelectorAll<HTMLInputElement>('input[aria-label^="Include Chapter"]')[index];
          if (!box || index >= 10) {
            setTimeout(() => {
              observer.disconnect();
              done({ paints, longTasks, lastClickAt });
            }, 200);
            return;
          }
          const clicked = performance.now();
          lastClickAt = Date.now();
          box.click();
          requestAnimationFrame(() =>
            setTimeout(() => {
              paints.push(performance.now() - clicked);
              index += 1;
              next();
            }, 0),
          );
        };
        next();
      }),
  );
}

/** One package build with `args` sent from the page: its milliseconds, and those of the synchronous part of sending it. */
function buildAlone(page: Page, args: unknown): Promise<{ total: number; send: number }> {
  return page.evaluate(async (args) => {
    const started = performance.now();
    const answer = fetch('/__shell/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: 'build_publication_package_command', args }),
    });
    const send = performance.now() - started;
    await (await answer).json();
    return { total: performance.now() - started, send };
  }, args);
}

interface Build {
  body: string;
  sentAt: number;
  answeredAt?: number;
}

test('publishing screen with 2,000 chapters', async ({ page }) => {
  const studio = holder.studio!;
  // The page's package builds, seen from inside the page: the browser's own
  // request events would copy every multi-megabyte body on the main thread.
  await page.addInitScript(() => {
    const holder = window as unknown as { __builds?: { body: string; sentAt: number; answeredAt?: number }[] };
    const plain = window.fetch.bind(window);
    window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
      const body = typeof init?.body === 'string' ? init.body : '';
      if (!holder.__builds || !body.startsWith('{"cmd":"build_publication_package_command"')) return plain(input, init);
      const build: { body: string; sentAt: number; answeredAt?: number } = { body, sentAt: Date.now() };
      holder.__builds.push(build);
      const response = await plain(input, init);
      build.answeredAt = Date.now();
      return response;
    };
  });
  await page.goto(studio.launchUrl);
  await addToLibrary(page, 'book', 'Book', holder.folder!);
  // The first open moves the book into the split store; the figures are taken on the next open,
  // once the chapter bodies are loaded and the first build has answered.
  for (const _open of [1, 2]) {
    await page.goto(`${studio.origin}/home`);
    await page.goto(`${studio.origin}/projects/book/publishing`);
    await expect(page.getByText(HEADLINES)).toBeVisible({ timeout: 300_000 });
    await expect(page.getByRole('checkbox', { name: 'Include Chapter 1', exact: true })).toBeVisible();
    await page.waitForTimeout(5000);
  }

  await page.evaluate(() => ((window as unknown as { __builds: Build[] }).__builds = []));
  const toggles = await tenToggles(page);
  const settled = () => page.evaluate(() => (window as unknown as { __builds: Build[] }).__builds.map(({ sentAt, answeredAt }) => ({ body: '', sentAt, answeredAt })));
  let builds: Build[] = [];
  await expect
    .poll(async () => {
      builds = await settled();
      return builds.length > 0 && builds.every((build) => build.answeredAt !== undefined);
    }, { timeout: 300_000 })
    .toBe(true);
  const last = builds[builds.length - 1]!;
  const previewMs = last.answeredAt! - toggles.lastClickAt;
  await expect(page.getByText(HEADLINES)).toBeVisible();

  const args = await page.evaluate(() => {
    const list = (window as unknown as { __builds: Build[] }).__builds;
    return (JSON.parse(list[list.length - 1]!.body) as { args: unknown }).args;
  });
  await page.waitForTimeout(1000);
  const runs = [await buildAlone(page, args), await buildAlone(page, args), await buildAlone(page, args)];
  const alone = median(runs.map((run) => run.total));

  const figures = {
    chapters: CHAPTERS,
    togglePaintMs: toggles.paints.map((ms) => Math.round(ms)),
    longestTaskMs: Math.round(Math.max(0, ...toggles.longTasks)),
    buildsSent: builds.length,
    buildSentAfterLastClickMs: builds.map((build) => build.sentAt - toggles.lastClickAt),
    lastSelectionPreviewMs: previewMs,
    oneBuildAloneMs: Math.round(alone),
    sendingOneBuildMs: Math.round(median(runs.map((run) => run.send))),
  };
  console.log(`publishing bench: ${JSON.stringify(figures)}`);

  expect.soft(Math.max(0, ...toggles.longTasks), 'no main-thread task over 100 ms while toggling').toBeLessThanOrEqual(100);
  expect.soft(builds.length, 'ten toggles send at most two builds').toBeLessThanOrEqual(2);
  expect.soft(previewMs, "the last selection's preview within 1.5× of one build alone").toBeLessThanOrEqual(alone * 1.5);
});
