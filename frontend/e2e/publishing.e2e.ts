// The Publishing module in Debian's Chromium against the real studio: the
// credits saved to project.json, the package preview built by the back end,
// the digital export card with only the FPUB destination and with EPUB (its
// preview frame renders the chapter, scene break included, under the studio's
// content security policy), and ten Include toggles sending at most two builds.
import { expect, test, type Page } from '@playwright/test';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { addToLibrary, invokeFromPage } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio } = {};
const HEADLINES = /Package is ready|Export is allowed, but review warnings remain|Export is blocked/;

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

async function openPublishing(page: Page, name: string, chapterCount = 2, prefs?: Record<string, unknown>): Promise<string> {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  if (prefs) await page.evaluate((value) => localStorage.setItem('tal-mosk-app-preferences', JSON.stringify(value)), prefs);
  expect((await invokeFromPage(page, 'save_project', { data: { path: '', name, from: 'English', to: 'Burmese' } })).body.ok).toBe(true);
  const folder = join(holder.desktop!.projectsRoot, name);
  const chapters = Array.from({ length: chapterCount }, (_, i) => ({
    id: `c${i + 1}`,
    title: `Chapter ${i + 1}`,
    original: `Source ${i + 1}.`,
    translated: i === 0 ? 'ပထမ အပိုင်း။\n\n***\n\nဒုတိယ <b>အပိုင်း</b>။' : `အခန်း ${i + 1}`,
  }));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify(chapters, null, 2));
  const id = String(JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')).id);
  await addToLibrary(page, id, name, folder);
  await page.goto(`${studio.origin}/projects/${id}/publishing`);
  await expect(page.getByRole('heading', { name: 'Format & Export', level: 1 })).toBeVisible();
  return folder;
}

test('credits are saved to project.json; the package preview is built; FPUB alone offers no preset or preview', async ({ page }) => {
  const folder = await openPublishing(page, 'Credits');
  await expect(page.getByText(HEADLINES)).toBeVisible();
  const translator = page.getByRole('textbox', { name: 'Translator' });
  await translator.fill('Ko Aung');
  await translator.blur();
  await expect(page.getByText('Project metadata saved.')).toBeVisible();
  expect(JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8'))).toMatchObject({ translator: 'Ko Aung' });

  await expect(page.getByLabel('Export format')).toHaveValue('export-fpub-local');
  await expect(page.getByLabel('Typesetting preset')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Preview chapter' })).toHaveCount(0);
});

test('with EPUB enabled the preview frame shows the chapter with its scene break, as text', async ({ page }) => {
  await openPublishing(page, 'Epub', 2, {
    enabledPublishingDestinations: ['export-fpub-local', 'export-epub-local'],
    defaultPublishingDestination: 'export-epub-local',
  });
  await expect(page.getByLabel('Typesetting preset')).toHaveValue('epub');
  await page.getByRole('button', { name: 'Preview chapter' }).click();
  const frame = page.frameLocator('iframe[title="Export preview: Chapter 1"]');
  await expect(frame.getByRole('heading', { name: 'Chapter 1' })).toBeVisible();
  await expect(frame.locator('hr.scene-break')).toHaveCount(1);
  await expect(frame.locator('p')).toHaveCount(2);
  await expect(frame.locator('b')).toHaveCount(0);
  await expect(page.locator('iframe[title="Export preview: Chapter 1"]')).toHaveAttribute('sandbox', '');
});

test('ten Include toggles in a row send at most two package builds', async ({ page }) => {
  await openPublishing(page, 'Toggles', 10);
  await expect(page.getByText(HEADLINES)).toBeVisible();
  let builds = 0;
  page.on('request', (request) => {
    if (request.url().endsWith('/__shell/invoke') && (request.postData() ?? '').includes('"build_publication_package_command"')) builds += 1;
  });
  await page.evaluate(() => {
    for (const box of document.querySelectorAll<HTMLInputElement>('input[aria-label^="Include Chapter"]')) box.click();
  });
  await expect(page.getByText('Select at least one chapter to include, or use Include all, before handoff.')).toBeVisible();
  await expect(page.getByText(HEADLINES)).toBeVisible();
  await page.waitForTimeout(1500);
  expect(builds).toBeGreaterThanOrEqual(1);
  expect(builds).toBeLessThanOrEqual(2);
});
