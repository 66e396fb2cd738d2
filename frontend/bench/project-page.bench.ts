// The project page with a book of 2,000 chapters in the split store beside
// one of 20, and a book of 10,000 chapters of about 22 KB per body opened and
// scrolled while every core is kept busy by a CPU hog beside the browser, in
// Debian's Chromium against the release studio: the rail and
// the palette render only the rows in view, the rail scrolls end to end
// without long frames, a keystroke in the catalog search or the palette
// paints about as fast as with 20 chapters, and opening the project costs
// little more than its commands run back to back, and App Home's Open of the
// 10,000-chapter book costs little more than navigating to its page, with a
// sign of progress at once. Run by scripts/bench.sh;
// prints its figures and fails when a goal is missed.
import { expect, test, type Page } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from '../e2e/support/desktop';
import { addToLibrary, invokeFromPage } from '../e2e/support/page';
import { startStudio, type RunningStudio } from '../e2e/support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; big?: string; small?: string; huge?: string } = {};

/** A book already on the split store: its index and a source and a translation of about 22 KB per chapter. */
function seedSplitStore(folder: string, id: string, count: number) {
  mkdirSync(join(folder, 'chapters', 'content'), { recursive: true });
  const project = { id, name: id, language_from: 'en', language_to: 'mm', chaptersStorageMigratedAt: '1767225600000' };
  writeFileSync(join(folder, 'project.json'), JSON.stringify(project, null, 2));
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ style: 'custom' }, null, 2));
  const body = (label: string) => `${label}. `.repeat(Math.ceil(22_500 / (label.length + 2)));
  const index = [];
  for (let i = 1; i <= count; i += 1) {
    const chapterId = `${id}-c${i}`;
    const content = join(folder, 'chapters', 'content', chapterId);
    mkdirSync(content);
    writeFileSync(join(content, 'source.md'), body(`Source of chapter ${i}`));
    if (i % 3 !== 0) writeFileSync(join(content, 'translated.md'), body(`Translation of chapter ${i}`));
    const paths = {
      source: { path: `chapters/content/${chapterId}/source.md` },
      translated: { path: `chapters/content/${chapterId}/translated.md` },
    };
    index.push({ id: chapterId, title: `Chapter ${i}`, createdAt: '2026-01-01T00:00:00.000Z', content: paths });
  }
  writeFileSync(join(folder, 'chapters', 'index.json'), JSON.stringify(index, null, 2));
}

/** Keeps every core busy until stopped: the machine a writer's browser shares with a build or a batch. */
function startCpuHog(): () => void {
  const hogs: ChildProcess[] = Array.from({ length: availableParallelism() }, () =>
    spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }),
  );
  return () => hogs.forEach((hog) => hog.kill('SIGKILL'));
}

function seed(folder: string, id: string, count: number) {
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id, name: id, language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ style: 'custom' }, null, 2));
  const chapters = Array.from({ length: count }, (_, i) => ({
    id: `${id}-c${i + 1}`,
    title: `Chapter ${i + 1}`,
    original: `Source of chapter ${i + 1}. `.repeat(20),
    translated: i % 3 === 0 ? `Translation of chapter ${i + 1}.` : '',
    created_at: '2026-01-01T00:00:00.000Z',
  }));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify(chapters, null, 2));
}

test.describe.configure({ timeout: 600_000 });

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  holder.big = join(holder.desktop.projectsRoot, 'Big');
  holder.small = join(holder.desktop.projectsRoot, 'Small');
  seed(holder.big, 'big', 2000);
  seed(holder.small, 'small', 20);
  holder.huge = join(holder.desktop.projectsRoot, 'Huge');
  seedSplitStore(holder.huge, 'huge', 10_000);
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? 0;
};

/** Frame intervals over `ms` of idle time. */
async function idleFrames(page: Page, ms: number): Promise<number[]> {
  return page.evaluate(
    (duration) =>
      new Promise<number[]>((done) => {
        const frames: number[] = [];
        let last = performance.now();
        const end = last + duration;
        const tick = (now: number) => {
          frames.push(now - last);
          last = now;
          if (now < end) requestAnimationFrame(tick);
          else done(frames.slice(1));
        };
        requestAnimationFrame(tick);
      }),
    ms,
  );
}

/** Scrolls the rail from top to bottom a step per frame; frame intervals and long tasks over 50 ms. */
async function scrollRail(page: Page): Promise<{ frames: number[]; longTasks: number[] }> {
  return page.evaluate(
    () =>
      new Promise<{ frames: number[]; longTasks: number[] }>((done) => {
        const scroller = document.querySelector('[data-testid="chapter-rail-scroll"]') as HTMLElement;
        const longTasks: number[] = [];
        const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => longTasks.push(entry.duration)));
        observer.observe({ entryTypes: ['longtask'] });
        const frames: number[] = [];
        scroller.scrollTop = 0;
        let last = performance.now();
        const step = Math.max(40, scroller.clientHeight / 3);
        const tick = (now: number) => {
          frames.push(now - last);
          last = now;
          if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) {
            setTimeout(() => {
              observer.disconnect();
              done({ frames: frames.slice(1), longTasks });
            }, 100);
            return;
          }
          scroller.scrollTop += step;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
  );
}

/** Milliseconds from a key press in the focused field to the next painted frame, median of `runs`. */
async function keystrokeToPaint(page: Page, runs: number): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < runs; i += 1) {
    const key = i % 2 === 0 ? '1' : 'Backspace';
    await page.evaluate(() => {
      (window as unknown as { __keyAt: number }).__keyAt = 0;
      document.addEventListener('keydown', () => ((window as unknown as { __keyAt: number }).__keyAt = performance.now()), { once: true, capture: true });
    });
    await page.keyboard.press(key);
    times.push(
      await page.evaluate(
        () =>
          new Promise<number>((done) =>
            requestAnimationFrame(() => setTimeout(() => done(performance.now() - (window as unknown as { __keyAt: number }).__keyAt), 0)),
          ),
      ),
    );
  }
  return percentile(times, 50);
}

async function openProject(page: Page, id: string, folder: string, path: string) {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await addToLibrary(page, id, id, folder);
  await page.goto(`${studio.origin}/projects/${id}${path}`);
}

async function searchFigure(page: Page, id: string, folder: string): Promise<{ catalog: number; palette: number }> {
  await openProject(page, id, folder, '/books');
  const search = page.getByTestId('chapter-catalog').getByLabel('Search chapters');
  await search.click();
  const catalog = await keystrokeToPaint(page, 12);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Command palette' });
  await expect(palette).toBeVisible();
  const rows = await palette.getByRole('option').count();
  expect(rows).toBeLessThanOrEqual(60);
  const paletteFigure = await keystrokeToPaint(page, 12);
  return { catalog, palette: paletteFigure };
}

test('project page with 2,000 chapters', async ({ page }) => {
  // The first open moves each book into the split store; the figures are taken on later opens.
  for (const [id, folder] of [['small', holder.small!], ['big', holder.big!]] as const) {
    await openProject(page, id, folder, '/chapters');
    await expect(page.getByTestId('chapter-rail-row').first()).toBeVisible({ timeout: 120_000 });
  }

  // Rows in view only, once the whole page is there (the rail's first rows show while it opens).
  await pageOpened(page);
  const railRows = await page.getByTestId('chapter-rail-row').count();
  expect(railRows).toBeLessThanOrEqual(60);

  // Scrolling the rail end to end, once the open's background work (reload, body of the first chapter) has settled.
  await page.waitForTimeout(4000);
  const idle = percentile(await idleFrames(page, 1000), 50);
  const scrolled = await scrollRail(page);
  const p95 = percentile(scrolled.frames, 95);
  const longest = Math.max(0, ...scrolled.longTasks);

  // The same scroll over the 20-chapter book, for reading the figures against.
  await openProject(page, 'small', holder.small!, '/chapters');
  await expect(page.getByTestId('chapter-rail-row').first()).toBeVisible();
  await pageOpened(page);
  await page.waitForTimeout(4000);
  const smallScroll = await scrollRail(page);

  // A keystroke in the catalog search and in the palette, against the 20-chapter book.
  const small = await searchFigure(page, 'small', holder.small!);
  const big = await searchFigure(page, 'big', holder.big!);

  // Opening: click on the library card to the first rail row, against the open's commands back to back.
  const studio = holder.studio!;
  await page.goto(`${studio.origin}/home`);
  const started = Date.now();
  await page.goto(`${studio.origin}/projects/big/chapters`);
  await expect(page.getByTestId('chapter-rail-row').first()).toBeVisible({ timeout: 120_000 });
  const openMs = Date.now() - started;
  const commandsStarted = Date.now();
  // The commands the open sends, in its order (the page runs some of them side by side).
  const path = { projectPath: holder.big };
  for (const [cmd, args] of [
    ['list_project_library', {}],
    ['init_app_database', {}],
    ['migrate_project_settings_secrets', path],
    ['import_pending_proposals_bundle_command', path],
    ['load_project_workspace', path],
    ['scan_project_foundation', path],
    ['list_project_backups_grouped', path],
    ['compute_project_health', path],
    ['get_chapter_storage_info_command', path],
  ] as const) {
    await invokeFromPage(page, cmd, args as Record<string, unknown>);
  }
  const commandsMs = Date.now() - commandsStarted;

  const figures = {
    railRowsRendered: railRows,
    idleFrameMs: idle,
    scrollFrameP95Ms: p95,
    longestTaskMs: longest,
    smallBook: { scrollFrameP95Ms: percentile(smallScroll.frames, 95), longestTaskMs: Math.max(0, ...smallScroll.longTasks) },
    catalogKeystrokeMs: { chapters20: small.catalog, chapters2000: big.catalog },
    paletteKeystrokeMs: { chapters20: small.palette, chapters2000: big.palette },
    openMs,
    openCommandsMs: commandsMs,
  };
  console.log(`project-page bench: ${JSON.stringify(figures)}`);

  expect.soft(p95, 'rail scroll p95 frame ≤ 1.25× idle frame').toBeLessThanOrEqual(idle * 1.25);
  expect.soft(longest, 'no task over 50 ms while scrolling').toBeLessThanOrEqual(50);
  expect.soft(big.catalog, 'catalog keystroke ≤ 2× the 20-chapter figure').toBeLessThanOrEqual(Math.max(small.catalog * 2, 1));
  expect.soft(big.palette, 'palette keystroke ≤ 2× the 20-chapter figure').toBeLessThanOrEqual(Math.max(small.palette * 2, 1));
  expect.soft(openMs, 'open ≤ 1.5× its commands back to back').toBeLessThanOrEqual(commandsMs * 1.5);
});

/** Waits until the project page is there, past the loading line and the rail's first rows. */
async function pageOpened(page: Page) {
  await expect(page.getByText('Loading project…')).toHaveCount(0, { timeout: 120_000 });
}

/** Waits, a check per frame, until the chapter editor's translation has its text and takes typing. */
async function chapterToTypeIn(page: Page) {
  await page.waitForFunction(
    () => {
      const field = document.querySelector<HTMLTextAreaElement>('textarea[data-testid="translation-text"]');
      return field !== null && !field.disabled && field.value.length > 0;
    },
    undefined,
    { polling: 'raf', timeout: 120_000 },
  );
}

/**
 * From a freshly loaded App Home (nothing of the project in the page yet): presses the project's Open and gives the
 * milliseconds to a chapter the writer can type in, and to the first thing on screen that says the project opens (its
 * loading line, its first rail rows or the editor), both taken in the page from the press.
 */
async function pressOpenOnAppHome(page: Page, name: string): Promise<{ openMs: number; progressMs: number }> {
  await page.goto(`${holder.studio!.origin}/home`);
  const open = page.getByRole('button', { name: `Open ${name}`, exact: true });
  await expect(open).toBeVisible({ timeout: 120_000 });
  await page.evaluate(() => {
    const marks: { press?: number; progress?: number } = {};
    (window as unknown as { __openMarks: typeof marks }).__openMarks = marks;
    document.addEventListener('click', () => (marks.press = performance.now()), { once: true, capture: true });
    const shown = () =>
      [...document.querySelectorAll('.loading-row')].some((row) => row.textContent === 'Loading project…') ||
      document.querySelector('[data-testid="chapter-rail-row"], [data-testid="editor-pane"]') !== null;
    const observer = new MutationObserver(() => {
      if (marks.press === undefined || !shown()) return;
      marks.progress = performance.now();
      observer.disconnect();
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  await open.click();
  await chapterToTypeIn(page);
  return page.evaluate(() => {
    const marks = (window as unknown as { __openMarks: { press?: number; progress?: number } }).__openMarks;
    return { openMs: performance.now() - marks.press!, progressMs: (marks.progress ?? performance.now()) - marks.press! };
  });
}

/** Milliseconds from navigating to `url` until `ready` is visible. */
async function timeTo(page: Page, url: string, ready: () => ReturnType<Page['getByTestId']>): Promise<number> {
  const started = Date.now();
  await page.goto(url);
  await expect(ready()).toBeVisible({ timeout: 120_000 });
  return Date.now() - started;
}

test('project page with 10,000 chapters on a loaded machine', async ({ page }) => {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await addToLibrary(page, 'huge', 'huge', holder.huge!);
  // A first open warms the disk cache and the studio, as a writer's second open of the day.
  await page.goto(`${studio.origin}/projects/huge/chapters`);
  await expect(page.getByTestId('chapter-rail-row').first()).toBeVisible({ timeout: 120_000 });
  await page.waitForTimeout(2000);

  const stopHog = startCpuHog();
  try {
    const opens: number[] = [];
    const homes: number[] = [];
    for (let round = 0; round < 3; round += 1) {
      homes.push(await timeTo(page, `${studio.origin}/home`, () => page.getByTestId('project-list')));
      opens.push(await timeTo(page, `${studio.origin}/projects/huge/chapters`, () => page.getByTestId('chapter-rail-row').first()));
    }
    // App Home's Open, from the press to a chapter the writer can type in, beside the direct navigation to the
    // same page (the floor), in turns; and from the press to the first sign that the project is opening.
    const fromHome: number[] = [];
    const direct: number[] = [];
    const progress: number[] = [];
    for (let round = 0; round < 3; round += 1) {
      const started = Date.now();
      await page.goto(`${studio.origin}/projects/huge/chapters`);
      await chapterToTypeIn(page);
      direct.push(Date.now() - started);
      const press = await pressOpenOnAppHome(page, 'huge');
      fromHome.push(press.openMs);
      progress.push(press.progressMs);
    }
    // The rail's first rows show while the book opens; the scroll is taken on the whole list, once the open's
    // background work has settled.
    await pageOpened(page);
    const railRows = await page.getByTestId('chapter-rail-row').count();
    await page.waitForTimeout(4000);
    const idle = percentile(await idleFrames(page, 1000), 50);
    const scrolled = await scrollRail(page);
    const figures = {
      railRowsRendered: railRows,
      openMs: percentile(opens, 50),
      appHomeMs: percentile(homes, 50),
      idleFrameMs: idle,
      scrollFrameP95Ms: percentile(scrolled.frames, 95),
      longestTaskMs: Math.max(0, ...scrolled.longTasks),
      openFromAppHomeMs: percentile(fromHome, 50),
      directOpenMs: percentile(direct, 50),
      openFromAppHomeRatio: percentile(fromHome, 50) / Math.max(1, percentile(direct, 50)),
      pressToProgressMs: Math.max(...progress),
      runs: { fromHome, direct, progress },
    };
    console.log(`project-page bench, 10,000 chapters under load: ${JSON.stringify(figures)}`);
    expect.soft(railRows).toBeLessThanOrEqual(60);
    expect.soft(figures.openMs, 'open ≤ 1.5 s').toBeLessThanOrEqual(1500);
    expect.soft(figures.openMs, 'open ≤ 2× App Home').toBeLessThanOrEqual(figures.appHomeMs * 2);
    expect.soft(figures.scrollFrameP95Ms, 'rail scroll p95 frame ≤ 1.25× idle frame').toBeLessThanOrEqual(idle * 1.25);
    expect.soft(figures.longestTaskMs, 'no task over 50 ms while scrolling').toBeLessThanOrEqual(50);
    expect.soft(figures.openFromAppHomeMs, "App Home's Open ≤ 1.5× the direct navigation").toBeLessThanOrEqual(figures.directOpenMs * 1.5);
    expect.soft(figures.pressToProgressMs, 'a sign of progress within 200 ms of the press').toBeLessThanOrEqual(200);
  } finally {
    stopHog();
  }
});
