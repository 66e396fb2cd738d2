// The studio on a machine without a desktop, in Debian's Chromium: no zenity on
// the studio's PATH and no display, so no dialog can be shown. Book Management
// imports through the browser's own file picker and a dropped file, through
// the same command and split, and says what the split found; a Burmese chapter
// renders in a Myanmar font; the title bar offers only Close, which asks,
// ends the studio with status 0 and leaves a page that says it stopped. The
// last test ends the studio, so this file has one of its own.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addToLibrary } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

test.describe.configure({ mode: 'serial' });

const holder: { studio?: RunningStudio; root?: string; project?: string } = {};

test.beforeAll(async () => {
  const root = mkdtempSync(join(tmpdir(), 'tal-mosk-no-desktop-'));
  const emptyPath = join(root, 'bin');
  const project = join(root, 'No Desktop');
  mkdirSync(emptyPath);
  mkdirSync(join(project, '.tal-mosk'), { recursive: true });
  writeFileSync(join(project, 'project.json'), JSON.stringify({ id: 'nd-1', name: 'No Desktop', language_from: 'mm', language_to: 'en' }, null, 2));
  writeFileSync(join(project, 'chapters.json'), '[]');
  writeFileSync(join(project, 'settings.json'), JSON.stringify({ style: 'custom' }));
  holder.root = root;
  holder.project = project;
  holder.studio = await startStudio({ env: { PATH: emptyPath, DISPLAY: '', WAYLAND_DISPLAY: '' } });
});

test.afterAll(async () => {
  await holder.studio?.stop();
  if (holder.root) rmSync(holder.root, { recursive: true, force: true });
});

function markdownBook(chapters: number): string {
  let text = '# The Long Road\nby Ana Ferro\n\n';
  for (let i = 1; i <= chapters; i++) {
    text += `## Chapter ${i}\n\nThe road to town number ${i} was long, and the rain did not stop once on the way there, nor on the way back.\n\n`;
  }
  return text;
}

const BURMESE_LINE = 'မင်္ဂလာပါ။ ဒီနေ့ ရာသီဥတု သာယာပါတယ်။ ';
const burmeseBook = `အခန်း ၁\n\n${BURMESE_LINE.repeat(4)}\n`;
const shortSections = Array.from({ length: 40 }, (_, i) => `# Chapter ${i + 1}\n\nA short scene of a few words.\n\n`).join('');

async function openBooks(page: Page) {
  const studio = holder.studio!;
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, 'nd-1', 'No Desktop', holder.project!);
  await page.goto(`${studio.origin}/projects/nd-1/books`);
}

async function pickFile(page: Page, name: string, text: string) {
  const chooser = page.waitForEvent('filechooser');
  await page.getByTestId('manuscript-card').getByRole('button', { name: 'Import chapters from file', exact: true }).click();
  await (await chooser).setFiles({ name, mimeType: 'text/markdown', buffer: Buffer.from(text, 'utf8') });
}

/** The font Chromium drew most of an element's text with. */
async function usedFont(page: Page, selector: string): Promise<string> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  await cdp.detach();
  return [...fonts].sort((a, b) => b.glyphCount - a.glyphCount)[0]?.familyName ?? '';
}

test('without a dialog, imports go through the page picker and a drop, and say what the split found', async ({ page }) => {
  await openBooks(page);
  const notice = page.getByTestId('manuscript-notice');
  const footer = page.getByTestId('chapter-catalog').getByTestId('catalog-footer');

  await pickFile(page, 'long-road.md', markdownBook(20));
  await expect(notice).toHaveText(
    'Imported 20 chapters from long-road.md. Skipped the title line "The Long Road": the book already has a title. ' +
      'Author set to "Ana Ferro" from the manuscript.',
  );
  await expect(footer).toContainText('of 20');
  await expect.poll(() => JSON.parse(readFileSync(join(holder.project!, 'project.json'), 'utf8')).author).toBe('Ana Ferro');

  await pickFile(page, 'burmese.md', burmeseBook);
  await expect(notice).toHaveText('Imported 1 chapter from burmese.md.');
  const catalog = page.getByTestId('chapter-catalog');
  await catalog.getByLabel('Search chapters', { exact: true }).fill('အခန်း');
  const title = catalog.getByRole('button', { name: 'အခန်း ၁', exact: true });
  await title.evaluate((element) => element.setAttribute('data-font-probe', ''));
  expect(await usedFont(page, '[data-font-probe]')).toMatch(/Myanmar/);

  const dataTransfer = await page.evaluateHandle((text) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([text], 'short.md', { type: 'text/markdown' }));
    return transfer;
  }, shortSections);
  await page.getByTestId('book-management').dispatchEvent('drop', { dataTransfer });
  await expect(notice).toHaveText(
    'Imported 1 chapter from short.md. 39 headings were merged into one chapter: no section reached 100 bytes, the shortest a chapter can be.',
  );
  await catalog.getByLabel('Search chapters', { exact: true }).fill('');
  await expect(footer).toContainText('of 22');
  await notice.scrollIntoViewIfNeeded();
  await page.screenshot({ path: test.info().outputPath('book-management-no-desktop.png') });
});

test('Close asks, then ends the studio with status 0 and leaves a page that says so', async ({ page }) => {
  await openBooks(page);
  const titleBar = page.locator('.title-bar');
  await expect(titleBar.getByRole('button', { name: 'Close', exact: true })).toBeVisible();
  await expect(titleBar.getByRole('button', { name: 'Minimize', exact: true })).toHaveCount(0);
  await expect(titleBar.getByRole('button', { name: 'Maximize', exact: true })).toHaveCount(0);

  await titleBar.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page.getByRole('dialog')).toContainText('Quit Tal Mosk Studio?');
  await page.getByRole('dialog').getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(page.getByTestId('studio-stopped')).toContainText('Tal Mosk Studio has stopped');
  expect(await holder.studio!.exited()).toBe(0);
  await page.screenshot({ path: test.info().outputPath('studio-stopped.png') });
});
