// Book Management and the simple home in Debian's Chromium against the real
// studio: the chapter catalog of 41 chapters with a pending proposal imported
// from the project's bundle, adding and renaming within one autosave, a new
// book and a move into it, a stale tab's deletion refused, a project opened
// again in the same tab or reloaded writing back nothing, an export through
// the stand-in save dialog, the chapter rail beside the editor, and the
// effortless mode's simple home with its escape bar.
import { expect, test, type Page } from '@playwright/test';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { addToLibrary, catalogRow, invokeFromPage, railRow, recordCommands, toastWith } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; catalog?: string; simple?: string; intake?: string } = {};
/** The fake model's world extraction answer for the "Intake" project. */
const EXTRACTION_ANSWER = JSON.stringify({
  proposals: [
    { canonicalName: 'Lan', type: 'character', sourceQuote: 'Lan waited at the gate', confidence: 'inferred', content: { source: { description: 'A girl who waits at the city gate.' } } },
    { canonicalName: 'Mira', type: 'character', sourceQuote: 'Mira waved from the ferry', confidence: 'inferred', content: { source: { description: 'A girl on the ferry.' } } },
  ],
});

function writeProject(folder: string, project: Record<string, unknown>, chapters: unknown[], settings: Record<string, unknown>) {
  mkdirSync(join(folder, '.tal-mosk'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify(project, null, 2));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify(chapters, null, 2));
  writeFileSync(join(folder, 'settings.json'), JSON.stringify(settings, null, 2));
}

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  const catalog = join(holder.desktop.projectsRoot, 'Catalog');
  const chapters = Array.from({ length: 41 }, (_, i) => ({
    id: `c${i + 1}`,
    title: `Chapter ${i + 1}`,
    original: `Source text ${i + 1}.`,
    translated: i < 10 ? `Translated ${i + 1}.` : '',
    created_at: '2026-01-01T00:00:00.000Z',
  }));
  writeProject(catalog, { id: 'cat-1', name: 'Catalog', language_from: 'en', language_to: 'mm' }, chapters, { style: 'custom' });
  writeFileSync(
    join(catalog, '.tal-mosk', 'pending-proposals-bundle.json'),
    JSON.stringify(
      {
        schema: 'tal-mosk.pending-proposals-bundle.v1',
        projectId: 'cat-1',
        exportedAt: '1700000000000',
        proposals: [
          {
            id: 'prop-c11',
            projectId: 'cat-1',
            kind: 'chapter',
            tier: 2,
            createdAt: '1700000000000',
            summary: 'chapter proposal',
            chapterId: 'c11',
            payload: { suggestedText: 'Proposed 11.', qualityState: 'warning' },
          },
        ],
      },
      null,
      2,
    ),
  );
  holder.catalog = catalog;
  const simple = join(holder.desktop.projectsRoot, 'Simple');
  writeProject(simple, { id: 'simple-1', name: 'Simple', language_from: 'en', language_to: 'mm' }, [], { style: 'custom', preferredWorkbenchMode: 'effortless' });
  holder.simple = simple;
  const intake = join(holder.desktop.projectsRoot, 'Intake');
  writeProject(
    intake,
    { id: 'intake-1', name: 'Intake', language_from: 'en', language_to: 'mm' },
    [
      { id: 'i1', title: 'Chapter 1', original: 'Lan waited at the gate while the sword master drilled the sect disciples.', translated: '' },
      { id: 'i2', title: 'Chapter 2', original: 'Mira waved from the ferry.', translated: '' },
    ],
    { style: 'literary', useFakeProvider: true, fakeProviderResponse: EXTRACTION_ANSWER },
  );
  holder.intake = intake;
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

async function open(page: Page, projectId: string, name: string, folder: string, path: string) {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, projectId, name, folder);
  await page.goto(`${studio.origin}/projects/${projectId}${path}`);
}

const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8'));

/** A project of three chapters with texts, ids `<prefix>1`..`<prefix>3`, in a new folder of the projects root. */
function writeThreeChapters(name: string, projectId: string, prefix: string): string {
  const folder = join(holder.desktop!.projectsRoot, name);
  const chapters = [1, 2, 3].map((n) => ({ id: `${prefix}${n}`, title: `Chapter ${n}`, original: `Source ${n}.`, translated: `Translated ${n}.` }));
  writeProject(folder, { id: projectId, name, language_from: 'en', language_to: 'mm' }, chapters, { style: 'custom' });
  return folder;
}

/** The chapter titles in a project's index, in its order (none before the open moves the chapters there). */
function indexTitlesOf(folder: string): string[] {
  const index = join(folder, 'chapters', 'index.json');
  return existsSync(index) ? (readJson(index) as { title: string }[]).map((entry) => entry.title) : [];
}

/** Renames a chapter in the catalog: a save of that chapter alone. */
async function renameInCatalog(tab: Page, from: string, to: string) {
  const catalog = tab.getByTestId('chapter-catalog');
  await catalog.getByRole('button', { name: from, exact: true }).click();
  await catalog.getByLabel('Chapter title').fill(to);
  await catalog.getByLabel('Chapter title').press('Enter');
}

test('the catalog shows stages, scores and export marks in pages of 20', async ({ page }) => {
  await open(page, 'cat-1', 'Catalog', holder.catalog!, '/books');
  const catalog = page.getByTestId('chapter-catalog');
  await expect(catalog.getByTestId('catalog-footer')).toHaveText('Page 1 of 3 · Showing 1–20 of 41');
  const first = catalogRow(catalog, 'Chapter 1');
  await expect(first).toContainText('Export');
  await expect(first).toContainText('100');
  await expect(first).toContainText('Ready');
  const proposed = catalogRow(catalog, 'Chapter 11');
  await expect(proposed).toContainText('Edit');
  await expect(proposed.getByRole('button', { name: 'Compare', exact: true })).toBeVisible();
  await expect(proposed).toContainText('Not ready');
  await expect(catalogRow(catalog, 'Chapter 12')).toContainText('Draft');
  await expect(page.getByTestId('structure-summary')).toHaveText('41 chapters · 10 export-ready');
  await catalog.getByRole('button', { name: 'Next', exact: true }).click();
  await catalog.getByRole('button', { name: 'Next', exact: true }).click();
  await expect(catalog.getByTestId('catalog-footer')).toHaveText('Page 3 of 3 · Showing 41–41 of 41');
  await catalog.getByLabel('Search chapters', { exact: true }).fill('chapter 4');
  await expect(catalog.getByTestId('catalog-footer')).toHaveText('Showing 1–3 of 3');
});

test('the dashboard puts the project at the stage the catalog gives the chapter it names', async ({ page }) => {
  // No provider is set up: the dashboard asks for one for Chapter 11, the first untranslated one, whose draft waits.
  await open(page, 'cat-1', 'Catalog', holder.catalog!, '');
  const card = page.getByTestId('continue-card');
  await expect(card).toContainText('Chapter 11 of 41 — Chapter 11');
  await expect(card.locator('.stage-spine strong')).toHaveText('Human Edit');
  await expect(card.locator('.stage-spine li[data-state="current"]')).toHaveText('Edit');
  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: 'Book Management', exact: true }).click();
  const row = catalogRow(page.getByTestId('chapter-catalog'), 'Chapter 11');
  await expect(row).toContainText('Edit');
});

test('a chapter added and renamed within half a second is saved once', async ({ page }) => {
  await open(page, 'cat-1', 'Catalog', holder.catalog!, '/books');
  const catalog = page.getByTestId('chapter-catalog');
  await expect(catalog.getByTestId('catalog-footer')).toContainText('of 41');
  const sent = recordCommands(page);
  // The page's clock stands still while the test types, so the two edits fall inside one autosave window however slow
  // the machine is; only runFor moves it.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60_000);
  await catalog.getByRole('button', { name: 'Add chapter', exact: true }).click();
  await catalog.getByPlaceholder('Chapter title…', { exact: true }).fill('Fresh');
  await catalog.getByPlaceholder('Chapter title…', { exact: true }).press('Enter');
  await catalog.getByLabel('Search chapters', { exact: true }).fill('Fresh');
  await catalog.getByRole('button', { name: 'Fresh', exact: true }).click();
  await catalog.getByLabel('Chapter title', { exact: true }).fill('Fresh renamed');
  await catalog.getByLabel('Chapter title', { exact: true }).press('Enter');
  await page.clock.runFor(600);
  // The open moved the chapters into the split store: the list is written there, once.
  const saves = () => sent.filter((call) => call.cmd === 'save_chapter_content_store_command' || (call.cmd === 'write_project_file' && call.args['relativePath'] === 'chapters.json'));
  await expect.poll(() => saves().length).toBe(1);
  await page.clock.runFor(2000);
  expect(saves()).toHaveLength(1);
  const written = saves()[0]!.args['chapters'] as { title: string }[];
  expect(written).toHaveLength(42);
  expect(written.at(-1)!.title).toBe('Fresh renamed');
  // The page's clock runs again before the file is awaited: whatever else the page had begun (a reply the studio
  // waits for, a refresh) finishes on its own time instead of waiting on a clock only the test moves.
  await page.clock.resume();
  await expect.poll(() => readFileSync(join(holder.catalog!, 'chapters', 'index.json'), 'utf8')).toContain('Fresh renamed');
  expect(saves()).toHaveLength(1);
});

test('two tabs: chapters added in either survive, and a stale title is refused with a reload that keeps the text', async ({ page }) => {
  const folder = writeThreeChapters('Tabs', 'tabs-1', 't');
  const indexTitles = () => indexTitlesOf(folder);
  const tabA = page;
  const tabB = await page.context().newPage();
  await tabA.setViewportSize({ width: 1400, height: 900 });
  await tabB.setViewportSize({ width: 1400, height: 900 });
  await open(tabA, 'tabs-1', 'Tabs', folder, '/books');
  await expect(tabA.getByTestId('chapter-catalog').getByTestId('catalog-footer')).toContainText('of 3');
  await expect.poll(indexTitles).toEqual(['Chapter 1', 'Chapter 2', 'Chapter 3']);
  await tabB.goto(`${holder.studio!.origin}/projects/tabs-1/books`);
  await expect(tabB.getByTestId('chapter-catalog').getByTestId('catalog-footer')).toContainText('of 3');

  const addChapter = async (tab: Page, title: string) => {
    const catalog = tab.getByTestId('chapter-catalog');
    await catalog.getByRole('button', { name: 'Add chapter', exact: true }).click();
    await catalog.getByPlaceholder('Chapter title…').fill(title);
    await catalog.getByPlaceholder('Chapter title…').press('Enter');
  };
  await addChapter(tabA, 'Fresh from A');
  await expect.poll(indexTitles).toContain('Fresh from A');
  // Tab B read the list before A's chapter existed; its save keeps A's chapter.
  await addChapter(tabB, 'Fresh from B');
  await expect.poll(indexTitles).toEqual(['Chapter 1', 'Chapter 2', 'Chapter 3', 'Fresh from A', 'Fresh from B']);

  const rename = renameInCatalog;
  await rename(tabA, 'Chapter 1', 'Renamed in A');
  await expect.poll(() => indexTitles()[0]).toBe('Renamed in A');
  // Tab B still holds the old title: its rename is refused and A's title stays.
  await rename(tabB, 'Chapter 1', 'Renamed in B');
  const refused = tabB.getByRole('alert', { name: 'Save refused', exact: true });
  await expect(refused).toContainText('Chapter "Renamed in B" changed elsewhere — reload it; nothing was saved.', { timeout: 30_000 });
  // The catalog holds no chapter text: the unsaved edit is the title itself.
  const unsaved = refused.getByLabel('Your unsaved text of “Renamed in B”');
  await expect(unsaved).toHaveValue('Renamed in B');
  await tabB.screenshot({ path: test.info().outputPath('save-refused.png') });
  expect(indexTitles()[0]).toBe('Renamed in A');
  // Reload reads the project again; the refused text stays to copy.
  await refused.getByRole('button', { name: 'Reload', exact: true }).click();
  await expect(tabB.getByTestId('chapter-catalog').getByRole('button', { name: 'Renamed in A', exact: true })).toBeVisible({ timeout: 30_000 });
  await expect(refused.getByRole('button', { name: 'Reload', exact: true })).toHaveCount(0);
  await expect(unsaved).toHaveValue('Renamed in B');
  await tabB.screenshot({ path: test.info().outputPath('save-refused-reloaded.png') });
  await refused.getByRole('button', { name: 'Dismiss', exact: true }).click();
  await expect(refused).toHaveCount(0);
  expect(indexTitles()).toEqual(['Renamed in A', 'Chapter 2', 'Chapter 3', 'Fresh from A', 'Fresh from B']);
  await tabB.close();
});

test('a stale tab deletes nothing another tab saved since: the deletion is refused with a reload; a second open writes no settings', async ({ page }) => {
  const folder = join(holder.desktop!.projectsRoot, 'Stale');
  const chapters = [1, 2, 3].map((n) => ({ id: `s${n}`, title: `Chapter ${n}`, original: `Source ${n}.`, translated: n === 2 ? '' : `Translated ${n}.` }));
  writeProject(folder, { id: 'stale-1', name: 'Stale', language_from: 'en', language_to: 'mm' }, chapters, { style: 'custom' });
  const translatedOnDisk = () => {
    const file = join(folder, 'chapters', 'content', 's2', 'translated.md');
    return existsSync(file) ? readFileSync(file, 'utf8') : null;
  };
  const indexIds = () => {
    const index = join(folder, 'chapters', 'index.json');
    return existsSync(index) ? (readJson(index) as { id: string }[]).map((entry) => entry.id) : [];
  };
  const settingsFiles = () => {
    const backups = join(folder, '.tal-mosk', 'backups');
    const names = existsSync(backups) ? readdirSync(backups).filter((name) => name.startsWith('settings.json-')) : [];
    return { settings: readFileSync(join(folder, 'settings.json'), 'utf8'), backups: names.sort() };
  };

  // Tab B shows Book Management; tab E, the editor, then saves a first translation of chapter 2.
  const tabB = page;
  await tabB.setViewportSize({ width: 1400, height: 900 });
  await open(tabB, 'stale-1', 'Stale', folder, '/books');
  await expect(tabB.getByTestId('chapter-catalog').getByTestId('catalog-footer')).toContainText('of 3');
  await expect.poll(indexIds).toEqual(['s1', 's2', 's3']);
  const settingsAfterOpen = settingsFiles();
  const tabE = await page.context().newPage();
  await tabE.setViewportSize({ width: 1400, height: 900 });
  await tabE.goto(`${holder.studio!.origin}/projects/stale-1/chapters?chapter=s2&rail=chapters`);
  await expect(tabE.getByTestId('editor-pane')).toBeVisible();
  // Opening the project a second time changed nothing in settings.json and added no backup of it.
  expect(settingsFiles()).toEqual(settingsAfterOpen);
  await tabE.getByTestId('translation-text').fill('Saved in the editor.');
  await expect.poll(translatedOnDisk, { timeout: 30_000 }).toBe('Saved in the editor.');

  // Tab B, which read chapter 2 without a translation, deletes it: refused, and E's text stays.
  const catalog = tabB.getByTestId('chapter-catalog');
  await catalog.getByRole('checkbox', { name: 'Select Chapter 2', exact: true }).check();
  await catalog.getByRole('button', { name: 'Delete', exact: true }).click();
  await tabB.getByRole('dialog', { name: 'Delete chapters', exact: true }).getByRole('button', { name: 'Confirm', exact: true }).click();
  const refused = tabB.getByRole('alert', { name: 'Save refused', exact: true });
  await expect(refused).toContainText('Chapter "Chapter 2" changed elsewhere — reload it; nothing was saved.', { timeout: 30_000 });
  await expect(refused.getByRole('button', { name: 'Reload', exact: true })).toBeVisible();
  // A deletion carried no text: nothing is offered to copy.
  await expect(refused).not.toContainText('What you typed');
  await tabB.screenshot({ path: test.info().outputPath('stale-delete-refused.png') });
  expect(translatedOnDisk()).toBe('Saved in the editor.');
  expect(indexIds()).toEqual(['s1', 's2', 's3']);

  // Reload reads the project again: chapter 2 is back, with the editor's translation.
  await refused.getByRole('button', { name: 'Reload', exact: true }).click();
  await expect(catalog.getByRole('button', { name: 'Chapter 2', exact: true })).toBeVisible({ timeout: 30_000 });
  await refused.getByRole('button', { name: 'Dismiss', exact: true }).click();
  expect(translatedOnDisk()).toBe('Saved in the editor.');
  expect(indexIds()).toEqual(['s1', 's2', 's3']);

  await tabE.close();
});

test('opening the project again in the same tab, or reloading it, writes back nothing but the edits', async ({ page }) => {
  const folder = writeThreeChapters('Reopen', 'reopen-1', 'r');
  const indexTitles = () => indexTitlesOf(folder);
  // settings.json as it stands and the backups of every file but the chapters' own.
  const untouchable = () => {
    const backups = join(folder, '.tal-mosk', 'backups');
    const names = existsSync(backups) ? readdirSync(backups).filter((name) => !name.startsWith('chapters')) : [];
    const settings = join(folder, 'settings.json');
    return { settings: readFileSync(settings, 'utf8'), written: statSync(settings).mtimeMs, backups: names.sort() };
  };
  const catalog = page.getByTestId('chapter-catalog');
  // A title edit is a save the test can wait for; any other file the autosave meant to write goes out before it.
  const rename = renameInCatalog;

  await page.setViewportSize({ width: 1400, height: 900 });
  await open(page, 'reopen-1', 'Reopen', folder, '/books');
  await expect(catalog.getByTestId('catalog-footer')).toContainText('of 3');
  await rename(page, 'Chapter 1', 'First');
  await expect.poll(() => indexTitles()[0]).toBe('First');
  const before = untouchable();

  // Back to App Home and into the project again: the page shows what it kept, then what it read.
  const sent = recordCommands(page);
  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('button', { name: 'App Home', exact: true }).click();
  await page.getByRole('button', { name: 'Open Reopen', exact: true }).click();
  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: 'Book Management', exact: true }).click();
  // The page asks for the project's health once the open has read the project.
  await expect.poll(() => sent.filter((command) => command.cmd === 'compute_project_health').length).toBe(2);
  await rename(page, 'Chapter 3', 'Third');
  await expect.poll(() => indexTitles()[2]).toBe('Third');
  expect(untouchable()).toEqual(before);
  expect(sent.filter((command) => command.cmd === 'save_project_workspace')).toEqual([]);

  // Another tab renames chapter 2; this tab's stale rename of it is refused, and Reload reads the project again.
  const other = await page.context().newPage();
  await other.setViewportSize({ width: 1400, height: 900 });
  await other.goto(`${holder.studio!.origin}/projects/reopen-1/books`);
  await rename(other, 'Chapter 2', 'Second elsewhere');
  await expect.poll(() => indexTitles()[1]).toBe('Second elsewhere');
  await other.close();
  await rename(page, 'Chapter 2', 'Second here');
  const refused = page.getByRole('alert', { name: 'Save refused', exact: true });
  await expect(refused.getByRole('button', { name: 'Reload', exact: true })).toBeVisible({ timeout: 30_000 });
  await refused.getByRole('button', { name: 'Reload', exact: true }).click();
  await expect(catalog.getByRole('button', { name: 'Second elsewhere', exact: true })).toBeVisible({ timeout: 30_000 });
  await refused.getByRole('button', { name: 'Dismiss', exact: true }).click();
  await rename(page, 'Third', 'Third again');
  await expect.poll(() => indexTitles()).toEqual(['First', 'Second elsewhere', 'Third again']);
  expect(untouchable()).toEqual(before);
  expect(sent.filter((command) => command.cmd === 'save_project_workspace')).toEqual([]);
});

test('a new book writes the structure; moving a chapter into it goes through the back end; export writes the file', async ({ page }) => {
  await open(page, 'cat-1', 'Catalog', holder.catalog!, '/books');
  const catalog = page.getByTestId('chapter-catalog');
  await expect(catalog.getByTestId('catalog-footer')).toContainText('Showing 1–20');
  const sent = recordCommands(page);

  const target = join(holder.desktop!.home, 'export.txt');
  holder.desktop!.answerNextDialog(target);
  const manuscript = page.getByTestId('manuscript-card');
  await manuscript.getByRole('button', { name: /^Export all \(\d+\)$/ }).click();
  await expect(manuscript.getByTestId('manuscript-notice')).toHaveText(`Exported to ${target}.`);
  expect(existsSync(target)).toBe(true);
  expect(readFileSync(target, 'utf8')).toContain('Translated 1.');

  await catalog.getByRole('button', { name: 'Add book', exact: true }).click();
  await page.getByRole('dialog').getByRole('textbox').fill('Second book');
  await page.getByRole('dialog').getByRole('button', { name: 'Continue', exact: true }).click();
  await expect
    .poll(() => existsSync(join(holder.catalog!, 'chapters', 'structure.json')) && readJson(join(holder.catalog!, 'chapters', 'structure.json')).books)
    .toEqual([
      { id: 'main', title: 'Main', displayOrder: 1 },
      { id: 'book-2', title: 'Second book', displayOrder: 2 },
    ]);

  await catalog.getByLabel('Select Chapter 2', { exact: true }).check();
  await catalog.getByLabel('Move to book', { exact: true }).selectOption('book-2');
  await catalog.getByRole('button', { name: 'Move', exact: true }).click();
  await expect.poll(() => sent.find((call) => call.cmd === 'assign_chapters_to_book_command')?.args).toMatchObject({ chapterIds: ['c2'], bookId: 'book-2' });
  await expect
    .poll(() => readJson(join(holder.catalog!, 'chapters', 'index.json')).find((entry: { id: string }) => entry.id === 'c2')?.bookId)
    .toBe('book-2');
  await expect(catalogRow(catalog, 'Chapter 2')).toHaveCount(0);
});

test('the editor shows the chapter rail, rendering only the rows in view', async ({ page }) => {
  await open(page, 'cat-1', 'Catalog', holder.catalog!, '/chapters');
  const rail = page.getByRole('complementary', { name: 'Chapter list', exact: true });
  await expect(rail.getByTestId('chapter-rail-row').first()).toBeVisible();
  expect(await rail.getByTestId('chapter-rail-row').count()).toBeLessThanOrEqual(60);
  await railRow(rail, 'Chapter 3').click();
  await expect(page).toHaveURL(/chapter=c3/);
});

test('a consult progress event of the open project shows its line', async ({ page }) => {
  await open(page, 'cat-1', 'Catalog', holder.catalog!, '');
  await expect(page.getByTestId('project-dashboard')).toBeVisible();
  await expect(async () => {
    await invokeFromPage(page, 'plugin:event|emit', {
      event: 'native-consult-progress',
      payload: { projectId: 'cat-1', runId: 'c1', phase: 'provider_wait', providerRound: 2, status: 'running' },
    });
    await expect(toastWith(page, 'Consult — round 2, waiting for model.')).toBeVisible({ timeout: 1000 });
  }).toPass();
});

test('an effortless project opens on its simple home; More options leaves it and the escape bar leads back', async ({ page }) => {
  await open(page, 'simple-1', 'Simple', holder.simple!, '/chapters');
  await expect(page).toHaveURL(/\/projects\/simple-1\/home/);
  const home = page.getByTestId('effortless-home');
  await expect(home.getByTestId('effortless-progress')).toHaveText('No chapters yet');
  await expect(page.getByRole('navigation', { name: 'Project sections', exact: true })).toHaveCount(0);
  await home.getByRole('button', { name: 'More options…', exact: true }).click();
  await expect(page).toHaveURL(/\/projects\/simple-1\/chapters/);
  expect(await page.evaluate(() => sessionStorage.getItem('tal-mosk-workbench-mode-escape'))).toBe('1');
  await expect(page.getByRole('navigation', { name: 'Project sections', exact: true })).toBeVisible();
  await page.getByRole('button', { name: 'Back to simple home', exact: true }).click();
  await expect(page).toHaveURL(/\/projects\/simple-1\/home/);
  await expect(page.getByTestId('effortless-home')).toBeVisible();
});

test('after an import: a style suggestion opens in the Style module, and the world terms of the source are queued', async ({ page }) => {
  await open(page, 'intake-1', 'Intake', holder.intake!, '/books');
  const after = page.getByTestId('after-import');
  await after.getByRole('button', { name: 'Suggest style from source', exact: true }).click();
  await expect(page).toHaveURL(/\/projects\/intake-1\/style-bible/);
  const suggestion = page.getByLabel('Style suggestion', { exact: true });
  await expect(suggestion).toContainText('Suggested style');
  await expect(suggestion).toContainText(/Confidence: (low|medium|high)/);

  await page.goto(`${holder.studio!.origin}/projects/intake-1/books`);
  await after.getByRole('button', { name: 'Extract world terms', exact: true }).click();
  // The fake model names both people in each chapter.
  await expect(page.locator('.project-banner')).toContainText('World extraction finished — 4 proposal(s) need review in World → Proposals.', { timeout: 60_000 });
  const pending = (await invokeFromPage(page, 'list_world_extraction_proposals', { projectId: 'intake-1', status: 'pending', detail: false })).body;
  const chapters = ((pending.value?.['proposals'] ?? []) as { chapterId?: string }[]).map((proposal) => proposal.chapterId).sort();
  expect(chapters).toEqual(['i1', 'i1', 'i2', 'i2']);
  await expect(after.getByRole('button', { name: 'Extract world terms', exact: true })).toBeEnabled();
});
