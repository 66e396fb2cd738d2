// A translated book leaves a studio that can show no dialog (no zenity on its
// PATH, no display), in Debian's Chromium: Pride and Prejudice in German, in
// the split chapter store. Chapter 1's translated title lies in the index,
// chapter 2 is titled through Book Management's catalog, chapter 3's
// translation opens with its own heading line. The Publishing screen names
// the formats App settings can turn on and links there; the preview shows
// chapter 1 as the EPUB has it (its heading, its italics); the EPUB export
// lands in the project's export folder and arrives as a browser download of
// the same bytes, once, which epubcheck passes; Book Management's "Export
// all" arrives the same way, replacing a link planted at its file's name.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { epubcheck } from './support/epubcheck';
import { addToLibrary } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

test.describe.configure({ mode: 'serial' });

const holder: { studio?: RunningStudio; root?: string; project?: string } = {};
const PROJECT_ID = 'pp-de';
const BOOK_FILE = 'stolz-und-vorurteil.epub';

const CHAPTERS = [
  {
    id: 'c1',
    title: 'Chapter 1',
    titleMy: 'Kapitel 1',
    source: 'Chapter 1\n\nIt is a truth universally acknowledged, that a single man in possession of a good fortune, must be in want of a wife.',
    translated:
      'Es ist eine allgemein anerkannte Wahrheit, dass ein alleinstehender Mann im Besitz eines schönen Vermögens eine Frau braucht.\n\n„Haben _Sie_ gehört, dass Netherfield Park endlich vermietet ist?“',
  },
  {
    id: 'c2',
    title: 'Chapter 2',
    source: 'Chapter 2\n\nMr. Bennet was among the earliest of those who waited on Mr. Bingley.',
    translated: 'Mr. Bennet gehörte zu den Ersten, die Mr. Bingley ihre Aufwartung machten.',
  },
  {
    id: 'c3',
    title: 'Chapter 3',
    source: 'Chapter 3\n\nNot all that Mrs. Bennet, however, could ask on the subject was sufficient.',
    translated: 'Kapitel 3\n\nAlles, was Mrs. Bennet jedoch zu diesem Thema fragen konnte, genügte nicht.',
  },
];

/** A project in the split chapter store, its translated titles where the index keeps them. */
function writeProject(project: string) {
  mkdirSync(join(project, '.tal-mosk'), { recursive: true });
  writeFileSync(
    join(project, 'project.json'),
    JSON.stringify(
      { id: PROJECT_ID, name: 'Pride and Prejudice', titleMy: 'Stolz und Vorurteil', author: 'Jane Austen', translator: 'Ana Ferro', language_from: 'en', language_to: 'de' },
      null,
      2,
    ),
  );
  writeFileSync(join(project, 'settings.json'), JSON.stringify({ style: 'custom' }));
  const index = CHAPTERS.map(({ id, title, titleMy }) => ({
    id,
    title,
    ...(titleMy ? { titleMy } : {}),
    createdAt: '2026-01-01T00:00:00.000Z',
    content: { source: { path: `chapters/content/${id}/source.md` }, translated: { path: `chapters/content/${id}/translated.md` } },
  }));
  for (const chapter of CHAPTERS) {
    mkdirSync(join(project, 'chapters', 'content', chapter.id), { recursive: true });
    writeFileSync(join(project, 'chapters', 'content', chapter.id, 'source.md'), chapter.source);
    writeFileSync(join(project, 'chapters', 'content', chapter.id, 'translated.md'), chapter.translated);
  }
  writeFileSync(join(project, 'chapters', 'index.json'), JSON.stringify(index, null, 2));
}

test.beforeAll(async () => {
  const root = mkdtempSync(join(tmpdir(), 'tal-mosk-export-no-desktop-'));
  const emptyPath = join(root, 'bin');
  mkdirSync(emptyPath);
  holder.root = root;
  holder.project = join(root, 'Pride and Prejudice');
  writeProject(holder.project);
  holder.studio = await startStudio({ env: { PATH: emptyPath, DISPLAY: '', WAYLAND_DISPLAY: '' } });
});

test.afterAll(async () => {
  await holder.studio?.stop();
  if (holder.root) rmSync(holder.root, { recursive: true, force: true });
});

async function openProject(page: Page, section: 'publishing' | 'books', prefs?: Record<string, unknown>) {
  const studio = holder.studio!;
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  if (prefs) await page.evaluate((value) => localStorage.setItem('tal-mosk-app-preferences', JSON.stringify(value)), prefs);
  await addToLibrary(page, PROJECT_ID, 'Pride and Prejudice', holder.project!);
  await page.goto(`${studio.origin}/projects/${PROJECT_ID}/${section}`);
}

/** The text of one file inside a ZIP container. */
const zipEntry = (file: string, entry: string) => execFileSync('unzip', ['-p', file, entry], { encoding: 'utf8' });

test('the Publishing screen names the other formats and App settings turns EPUB on', async ({ page }) => {
  await openProject(page, 'publishing');
  await expect(page.getByRole('heading', { name: 'Format & Export', exact: true, level: 1 })).toBeVisible();
  // Admin is no enabled destination: nothing asks for its connection.
  await expect(page.getByRole('heading', { name: 'Existing reader novel', exact: true })).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Send for publication', exact: true })).toHaveCount(0);
  const table = page.getByRole('table', { name: 'Export chapters', exact: true });
  for (const title of ['Chapter 1', 'Chapter 2', 'Chapter 3']) {
    await expect(table.getByRole('row', { name: new RegExp(`^Include ${title}`) }).locator('td').nth(4)).toHaveText('Export');
  }
  const others = page.getByTestId('other-formats');
  await expect(others).toContainText('Export EPUB');
  await expect(page.getByRole('button', { name: 'Rebuild preview', exact: true })).toBeEnabled();
  await others.evaluate((line) => line.scrollIntoView({ block: 'center' }));
  await page.screenshot({ path: test.info().outputPath('publishing-fpub-only.png') });

  await others.getByRole('link', { name: 'App settings → Publishing & reader export', exact: true }).click();
  await expect(page).toHaveURL(/\/settings\/app#publishing$/);
  const list = page.getByTestId('destination-list');
  await expect(list).toBeVisible();
  await list.getByRole('checkbox', { name: /^Export EPUB — / }).check();
  await page.getByRole('button', { name: 'Save preferences', exact: true }).first().click();
  await expect(page.getByTestId('preferences-status')).toHaveText('Preferences saved.');
});

test('a chapter titled through the catalog, the preview as the book has it, and the EPUB as a download', async ({ page }) => {
  // Walks three screens and starts epubcheck's Java VM: three times the usual budget on a busy machine.
  test.slow();
  // The preferences the first test saved, in this test's own browser storage.
  await openProject(page, 'books', { enabledPublishingDestinations: ['export-fpub-local', 'export-epub-local'] });
  const catalog = page.getByTestId('chapter-catalog');
  await catalog.getByRole('button', { name: 'Chapter 2', exact: true }).click();
  await catalog.getByRole('textbox', { name: 'Translated title', exact: true }).fill('Kapitel 2');
  await catalog.getByRole('textbox', { name: 'Translated title', exact: true }).press('Enter');
  await expect(catalog.getByRole('button', { name: 'Chapter 2', exact: true })).toBeVisible();
  await expect
    .poll(() => JSON.parse(readFileSync(join(holder.project!, 'chapters', 'index.json'), 'utf8')).find((entry: { id: string }) => entry.id === 'c2')?.titleMy)
    .toBe('Kapitel 2');

  await page.goto(`${holder.studio!.origin}/projects/${PROJECT_ID}/publishing`);
  await page.getByLabel('Export format').selectOption('export-epub-local');
  await page.getByRole('button', { name: 'Preview chapter', exact: true }).click();
  const frame = page.frameLocator('iframe[title="Export preview: Kapitel 1"]');
  await expect(frame.getByRole('heading', { name: 'Kapitel 1', exact: true })).toBeVisible();
  await expect(frame.getByRole('heading', { name: 'Stolz und Vorurteil', exact: true })).toBeVisible();
  await expect(frame.locator('em')).toHaveText('Sie');
  await expect(frame.locator('article')).not.toContainText('_');
  await expect(frame.locator('article')).not.toContainText('Chapter 1');

  const exported = join(holder.project!, 'exports', BOOK_FILE);
  const arriving = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Export to folder', exact: true }).click();
  const download = await arriving;
  expect(download.suggestedFilename()).toBe(BOOK_FILE);
  const saved = join(holder.root!, BOOK_FILE);
  await download.saveAs(saved);
  await expect(page.getByTestId('export-notice')).toHaveText(`Export EPUB saved to ${exported}. Downloading ${BOOK_FILE} in the browser.`);
  expect(readFileSync(saved).equals(readFileSync(exported))).toBe(true);
  const check = epubcheck(saved);
  expect(check.status, check.output).toBe(0);
  expect(check.output).toContain('No errors or warnings detected.');

  const pages = execFileSync('unzip', ['-Z1', saved], { encoding: 'utf8' }).split('\n').filter((name) => /^OEBPS\/text\/00\d-/.test(name));
  expect(pages).toHaveLength(3);
  const [first, second, third] = pages.map((name) => zipEntry(saved, name));
  expect(first).toContain('<h1>Kapitel 1</h1>');
  expect(first).toContain('<em>Sie</em>');
  expect(second).toContain('<h1>Kapitel 2</h1>');
  expect(third).toContain('<h1>Kapitel 3</h1>');
  expect(third).not.toContain('<p>Kapitel 3</p>');

  // Served once: the address answers nothing the second time.
  expect(await page.evaluate((url) => fetch(url).then((response) => response.status), download.url())).toBe(404);
  // For the screenshot only: the notice and the preview under it in view.
  await page.getByTestId('export-notice').evaluate((notice) => notice.scrollIntoView({ block: 'start' }));
  await page.screenshot({ path: test.info().outputPath('publishing-epub-downloaded.png') });
});

test('Book Management exports every chapter as a text download', async ({ page }) => {
  // A project someone sent may carry a link at the name the export uses: it is replaced, never written through.
  const name = 'Chapter 1 to Chapter 3 - translated.txt';
  const exported = join(holder.project!, 'exports', name);
  const victim = join(holder.root!, 'victim.txt');
  writeFileSync(victim, "the victim's own text");
  mkdirSync(join(holder.project!, 'exports'), { recursive: true });
  rmSync(exported, { force: true });
  symlinkSync(victim, exported);

  await openProject(page, 'books');
  const card = page.getByTestId('manuscript-card');
  const arriving = page.waitForEvent('download');
  await card.getByRole('button', { name: 'Export all (3)', exact: true }).click();
  const download = await arriving;
  expect(download.suggestedFilename()).toBe(name);
  expect(lstatSync(exported).isSymbolicLink()).toBe(false);
  expect(readFileSync(victim, 'utf8')).toBe("the victim's own text");
  await expect(page.getByTestId('manuscript-notice')).toHaveText(`Exported to ${exported}. Downloading ${name} in the browser.`);
  const saved = join(holder.root!, name);
  await download.saveAs(saved);
  expect(readFileSync(saved, 'utf8')).toBe(readFileSync(exported, 'utf8'));
  expect(readFileSync(saved, 'utf8')).toContain('Mr. Bennet gehörte zu den Ersten');
});
