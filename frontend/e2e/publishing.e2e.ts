// The Publishing module in Debian's Chromium against the real studio: the
// credits saved to project.json, the package preview built by the back end,
// the digital export card with only the FPUB destination and with EPUB (its
// preview frame renders the chapter, scene break included, under the studio's
// content security policy), ten Include toggles sending at most two builds,
// review links opening the Review Center filtered to their severity, a
// translation edited elsewhere reaching the preview once it is saved,
// "Fetch snapshot" held until a connection test reports snapshot support,
// the hand-off to the admin test service (snapshot, aligned chapters, mapped
// import, status, the reader admin link) and exports through the folder
// dialog stand-in.
import { expect, test, type Page } from '@playwright/test';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { adminServiceAvailable, startAdminService } from './support/adminPublication';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { addToLibrary, invokeFromPage } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; keyStudio?: RunningStudio } = {};
const KEYRING_WRAPPER = ['bash', fileURLToPath(new URL('../../tests/secrets/run_keyring_test.sh', import.meta.url))];
const HEADLINES = /Package is ready|Export is allowed, but review warnings remain|Export is blocked/;
// The hand-off to the reader admin shows only where it is an enabled destination.
const ADMIN_ENABLED = ['export-fpub-local', 'tal-mosk-admin'];

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

interface OpenOptions {
  chapterCount?: number;
  prefs?: Record<string, unknown>;
  /** Saved into the studio's credential store first (a keyring studio's only). */
  adminToken?: string;
  /** Another studio than the shared one; its projects go under the test desktop's home. */
  studio?: RunningStudio;
}

async function openPublishing(page: Page, name: string, options: OpenOptions = {}): Promise<string> {
  const studio = options.studio ?? holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  if (options.prefs) await page.evaluate((value) => localStorage.setItem('tal-mosk-app-preferences', JSON.stringify(value)), options.prefs);
  if (options.adminToken) expect((await invokeFromPage(page, 'save_admin_publication_token_command', { secret: options.adminToken })).body.ok).toBe(true);
  const folder = options.studio ? join(holder.desktop!.home, 'keyed', name) : join(holder.desktop!.projectsRoot, name);
  expect((await invokeFromPage(page, 'save_project', { data: { path: options.studio ? folder : '', name, from: 'English', to: 'Burmese' } })).body.ok).toBe(true);
  const chapters = Array.from({ length: options.chapterCount ?? 2 }, (_, i) => ({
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
  // The novel details follow the rebuilt package.
  const details = page.locator('section', { has: page.getByRole('heading', { name: 'Novel details' }) });
  await expect(details.getByText('No cover')).toBeVisible();
  await expect(details.getByText('Ko Aung')).toBeVisible();
  await expect(details.getByText('Not set on this project.')).toBeVisible();
  const table = page.getByRole('table', { name: 'Export chapters' });
  await expect(table.getByRole('row', { name: /Chapter 2/ })).toContainText('Export');

  await expect(page.getByLabel('Export format')).toHaveValue('export-fpub-local');
  await expect(page.getByLabel('Typesetting preset')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Preview chapter' })).toHaveCount(0);
});

test('with EPUB enabled the preview frame shows the chapter with its scene break, as text', async ({ page }) => {
  await openPublishing(page, 'Epub', {
    prefs: { enabledPublishingDestinations: ['export-fpub-local', 'export-epub-local'], defaultPublishingDestination: 'export-epub-local' },
  });
  await expect(page.getByLabel('Typesetting preset')).toHaveValue('epub');
  await page.getByRole('button', { name: 'Preview chapter' }).click();
  const frame = page.frameLocator('iframe[title="Export preview: Chapter 1"]');
  await expect(frame.getByRole('heading', { name: 'Chapter 1' })).toBeVisible();
  await expect(frame.locator('hr.scene-break')).toHaveCount(1);
  await expect(frame.locator('p')).toHaveCount(2);
  await expect(frame.locator('b')).toHaveCount(0);
  const preview = page.locator('iframe[title="Export preview: Chapter 1"]');
  await expect(preview).toHaveAttribute('sandbox', '');
  // A page a writer can read: the card's whole width and at least 600 px high.
  const [frameBox, cardBox] = [await preview.boundingBox(), await preview.locator('xpath=..').boundingBox()];
  expect(frameBox!.height).toBeGreaterThanOrEqual(600);
  expect(frameBox!.width).toBeGreaterThanOrEqual(cardBox!.width - 1);
  await page.setViewportSize({ width: 1400, height: 900 });
  await preview.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(test.info().project.outputDir, 'publishing-preview.png') });
});

test('ten Include toggles in a row send at most two package builds', async ({ page }) => {
  await openPublishing(page, 'Toggles', { chapterCount: 10 });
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

test('review links open the Review Center filtered to their severity, for the project or one chapter', async ({ page }) => {
  const folder = await openPublishing(page, 'Reviewed', { chapterCount: 3 });
  const id = String(JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')).id);
  // An English draft of a Burmese chapter: the harness review stores blocked issues for chapter 2.
  await invokeFromPage(page, 'sync_harness_review_for_chapter', {
    projectPath: folder,
    projectId: id,
    chapterId: 'c2',
    sourceText: 'Source 2.',
    draftText: 'The second chapter, still in English.',
  });
  await page.reload();
  await expect(page.getByText('Open blocked review issues on 1 chapter — fix, accept, or ignore in Review before handoff.')).toBeVisible();
  const center = page.getByTestId('review-center');
  const sections = page.getByRole('navigation', { name: 'Project sections' });

  await page.getByRole('button', { name: 'Open Review (blocked)' }).click();
  await expect(center.getByLabel('Severity')).toHaveValue('blocked');
  await expect(center.getByText(/^Showing open issues for/)).toHaveCount(0);
  await expect(center.getByTestId('review-issue').first()).toBeVisible();
  await expect(center.locator('[data-testid="review-issue"]:not([data-severity="blocked"])')).toHaveCount(0);

  // The Review pane stays mounted; the next link still opens it on its own filters, not the ones left there.
  await center.getByLabel('Severity').selectOption('info');
  await page.goBack();
  await expect(page.getByRole('heading', { name: 'Format & Export', level: 1 })).toBeVisible();
  await page.getByRole('button', { name: /^Chapter 2 — \d+ blocked$/ }).click();
  await expect(center.getByLabel('Severity')).toHaveValue('blocked');
  await expect(center.getByText('Showing open issues for Chapter 2.')).toBeVisible();
  await expect(center.locator('[data-testid="review-issue"][data-severity="blocked"]').first()).toBeVisible();

  // The table's review link does the same for its row.
  await center.getByRole('button', { name: 'Show all chapters' }).click();
  await expect(center.getByText(/^Showing open issues for/)).toHaveCount(0);
  await page.goBack();
  await page.getByRole('table', { name: 'Export chapters' }).getByRole('row', { name: /Chapter 2/ }).getByRole('button', { name: /^blocked \(\d+\)$/ }).click();
  await expect(center.getByText('Showing open issues for Chapter 2.')).toBeVisible();
  await expect(center.getByLabel('Severity')).toHaveValue('blocked');
  await expect(sections.getByRole('tab', { name: /^Review/ })).toHaveAttribute('aria-selected', 'true');
});

test('a translation edited in the editor reaches the package preview once the autosave has written it', async ({ page }) => {
  const folder = await openPublishing(page, 'Edited');
  await expect(page.getByText(HEADLINES)).toBeVisible();
  const words = page.getByRole('table', { name: 'Export chapters' }).getByRole('row', { name: /Chapter 2/ }).locator('td').nth(5);
  await expect(words).toHaveText('2');
  const sections = page.getByRole('navigation', { name: 'Project sections' });
  await sections.getByRole('tab', { name: /^Editor/ }).click();
  await page.getByRole('complementary', { name: 'Chapter list' }).getByText('Chapter 2', { exact: true }).click();
  await page.getByRole('region', { name: 'Chapter' }).getByLabel('Translation').fill('တစ် နှစ် သုံး လေး ငါး');
  // The publishing screen stays mounted meanwhile; its package is built from the chapters on disk.
  const onDisk = () => {
    const split = join(folder, 'chapters', 'content', 'c2', 'translated.md');
    return existsSync(split) ? readFileSync(split, 'utf8') : readFileSync(join(folder, 'chapters.json'), 'utf8');
  };
  await expect.poll(onDisk).toContain('တစ် နှစ် သုံး လေး ငါး');
  await sections.getByRole('button', { name: 'Modules' }).click();
  await page.getByRole('menuitem', { name: 'Publishing' }).click();
  await expect(page.getByRole('heading', { name: 'Format & Export', level: 1 })).toBeVisible();
  await expect(words).toHaveText('5');
});

// The admin token lives in the credential store: these run in a studio
// inside a throwaway Secret Service.
test.describe('the hand-off to the admin', () => {
  test.beforeAll(async () => {
    holder.keyStudio = await startStudio({ env: holder.desktop!.env, wrapper: KEYRING_WRAPPER });
  });
  test.afterAll(async () => {
    await holder.keyStudio?.stop();
  });

  test('hands off to the admin test service: snapshot, aligned chapters, mapped import, status and the reader admin link', async ({ page, context }) => {
    test.skip(!adminServiceAvailable(), 'the admin test service runner is built with the test tree');
    const TOKEN = 'publishing-e2e-admin-token-5e1d';
    const service = await startAdminService(TOKEN, [
      {
        novel: { id: 'novel-7', title: 'The <b>Far</b> Shore', author: 'Min Thu', publicationVisibility: 'public', chapterCount: 2 },
        chapters: [
          { adminChapterId: 'adm-1', title: 'Chapter 1: Dawn', order: 1 },
          { adminChapterId: 'adm-2', title: 'Chapter 2: Dusk', order: 2 },
        ],
      },
    ]);
    try {
      const folder = await openPublishing(page, 'Handoff', {
        studio: holder.keyStudio!,
        chapterCount: 3,
        prefs: { adminBaseUrl: `${service.baseUrl}/`, adminSupportsNovelSnapshot: true, enabledPublishingDestinations: ADMIN_ENABLED },
        adminToken: TOKEN,
      });
      await expect(page.getByText(HEADLINES)).toBeVisible();
      await expect(page.getByText('No export sent yet. Send a package to track import status here.')).toBeVisible();
      await expect(page.getByText('Export summary: Included 3 · No linked novel — reader platform may create a new title')).toBeVisible();

      await page.getByLabel('Novel ID on reader platform (optional)').fill('novel-7');
      await page.getByRole('button', { name: 'Fetch snapshot' }).click();
      await expect(page.getByText('Target novel snapshot fetched from Admin.')).toBeVisible();
      const metadata = page.getByLabel('Target metadata');
      await expect(metadata.getByText('The <b>Far</b> Shore')).toBeVisible();
      await expect(metadata.locator('b')).toHaveCount(0);
      await expect(page.getByText('This title is public on the reader platform — import stages changes; publish/unpublish stays there.')).toBeVisible();
      const table = page.getByRole('table', { name: 'Export chapters' });
      await expect(table.getByRole('row', { name: /Chapter 1/ })).toContainText('#1 · Chapter 1: Dawn');
      await expect(table.getByRole('row', { name: /Chapter 2/ })).toContainText('#2 · Chapter 2: Dusk');
      await expect(table.getByRole('row', { name: /Chapter 3/ }).getByTitle('Not mapped to an Admin chapter')).toHaveText('—');
      await expect(page.getByText('Export summary: Included 3 · Mapped 2 · Unresolved 1')).toBeVisible();

      await page.getByRole('radio', { name: 'Staged' }).check();
      await page.getByRole('button', { name: 'Send for publication' }).click();
      const question = page.getByRole('dialog');
      await expect(question).toContainText('Hand off to Tal Mosk Admin?');
      for (const line of ['Included chapters: 3', 'Target novel: novel-7', 'Mapped chapters: 2', 'Unresolved chapters: 1', 'Import visibility: staged']) {
        await expect(question).toContainText(line);
      }
      await question.getByRole('button', { name: 'Confirm' }).click();
      await expect(page.getByText('Import accepted — 1 chapter(s) created.')).toBeVisible();
      await expect(page.getByTestId('handoff-status')).toHaveText('queued');
      const status = page.getByLabel('Handoff status');
      await expect(status.getByText('imp-1')).toBeVisible();
      await expect(status.getByText('novel-7')).toBeVisible();
      // The import's novel becomes the project's target.
      await expect.poll(() => JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')).adminTargetNovelId).toBe('novel-7');
      await expect(page.getByTestId('linked-novel-id')).toHaveText('novel-7');

      await page.getByRole('button', { name: 'Refresh status' }).click();
      await expect(page.getByText('Updated publishing status from Tal Mosk Admin.')).toBeVisible();
      await expect(page.getByTestId('handoff-status')).toHaveText('processing');

      const opened = context.waitForEvent('page');
      await page.getByRole('button', { name: 'Open reader admin' }).click();
      const admin = await opened;
      await admin.waitForURL(`${service.baseUrl}/admin/publications/imports/imp-1`);
      expect(await admin.evaluate(() => window.opener)).toBeNull();
      await admin.close();
      expect(holder.keyStudio!.stderr()).not.toContain(TOKEN);
    } finally {
      await service.stop();
    }
  });

  test('"Fetch snapshot" waits for a connection test that reports snapshot support', async ({ page }) => {
    test.skip(!adminServiceAvailable(), 'the admin test service runner is built with the test tree');
    const TOKEN = 'publishing-e2e-admin-token-0b94';
    const service = await startAdminService(TOKEN, [{ novel: { id: 'novel-9', title: 'Harbour' }, chapters: [{ adminChapterId: 'adm-9', title: 'Chapter 1', order: 1 }] }]);
    const NO_SUPPORT = 'This connection cannot list remote chapters yet. Test the connection in App settings after upgrading the reader admin, or send an unmapped first import.';
    try {
      const studio = holder.keyStudio!;
      const folder = await openPublishing(page, 'Probe', {
        studio,
        prefs: { adminBaseUrl: service.baseUrl, enabledPublishingDestinations: ADMIN_ENABLED },
        adminToken: TOKEN,
      });
      const id = String(JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')).id);
      await expect(page.getByText(HEADLINES)).toBeVisible();
      await page.getByLabel('Novel ID on reader platform (optional)').fill('novel-9');
      await expect(page.getByText(NO_SUPPORT)).toBeVisible();
      await expect(page.getByRole('button', { name: 'Fetch snapshot' })).toBeDisabled();

      // The publishing settings open by themselves while the admin destination is on.
      await page.goto(`${studio.origin}/settings/app`);
      const admin = page.getByTestId('admin-connection');
      await admin.getByRole('button', { name: 'Test connection' }).click();
      await expect(admin.getByText('Tal Mosk Admin test service is ready.').first()).toBeVisible();

      await page.goto(`${studio.origin}/projects/${id}/publishing`);
      await expect(page.getByText(HEADLINES)).toBeVisible();
      await page.getByLabel('Novel ID on reader platform (optional)').fill('novel-9');
      await expect(page.getByText(NO_SUPPORT)).toHaveCount(0);
      await page.getByRole('button', { name: 'Fetch snapshot' }).click();
      await expect(page.getByText('Target novel snapshot fetched from Admin.')).toBeVisible();
      await expect(page.getByLabel('Target metadata').getByText('Harbour')).toBeVisible();
    } finally {
      await service.stop();
    }
  });

  test('a novel id without a snapshot asks before an unmapped import; declining sends nothing', async ({ page }) => {
    test.skip(!adminServiceAvailable(), 'the admin test service runner is built with the test tree');
    const TOKEN = 'publishing-e2e-admin-token-77c2';
    const service = await startAdminService(TOKEN);
    try {
      await openPublishing(page, 'Unmapped', {
        studio: holder.keyStudio!,
        prefs: { adminBaseUrl: service.baseUrl, enabledPublishingDestinations: ADMIN_ENABLED },
        adminToken: TOKEN,
      });
      await expect(page.getByText(HEADLINES)).toBeVisible();
      await page.getByLabel('Novel ID on reader platform (optional)').fill('novel-x');
      await expect(page.getByText('Fetch remote chapters to fill the Mapped column before you send.')).toBeVisible();
      await page.getByRole('button', { name: 'Send for publication' }).click();
      const question = page.getByRole('dialog');
      await expect(question).toContainText('Proceed without mappings?');
      await expect(question).toContainText('No order-matched Admin chapters for this target novel.');
      await question.getByRole('button', { name: 'Cancel' }).click();
      await expect(page.getByText('No export sent yet. Send a package to track import status here.')).toBeVisible();
      await expect(page.getByText(/Import accepted/)).toHaveCount(0);
    } finally {
      await service.stop();
    }
  });
});

test('exports EPUB through the folder dialog stand-in, and a cancelled dialog says so', async ({ page }) => {
  await openPublishing(page, 'Export Book', {
    prefs: { enabledPublishingDestinations: ['export-fpub-local', 'export-epub-local'], defaultPublishingDestination: 'export-epub-local' },
  });
  await expect(page.getByText(HEADLINES)).toBeVisible();
  await expect(page.getByText('2 chapters selected for export.')).toBeVisible();
  const out = join(holder.desktop!.home, 'exports');
  mkdirSync(out, { recursive: true });
  holder.desktop!.answerNextDialog(out);
  await page.getByRole('button', { name: 'Export to folder' }).click();
  const saved = page.getByText(/^Export EPUB saved to /);
  await expect(saved).toBeVisible();
  const path = (await saved.textContent())!.replace(/^Export EPUB saved to /, '').replace(/\.$/, '');
  expect(path.startsWith(out)).toBe(true);
  expect(path.endsWith('.epub')).toBe(true);
  expect(existsSync(path)).toBe(true);
  const bytes = readFileSync(path);
  expect(bytes.subarray(0, 2).toString('latin1')).toBe('PK');
  expect(bytes.subarray(30, 38).toString('latin1')).toBe('mimetype');
  await expect(page.getByText('Exported 2 of 2 selected chapters.')).toBeVisible();

  await page.getByRole('checkbox', { name: 'Include Chapter 2' }).uncheck();
  await expect(page.getByText('1 chapter selected for export.')).toBeVisible();
  holder.desktop!.answerNextDialog('');
  await page.getByRole('button', { name: 'Export to folder' }).click();
  await expect(page.getByText('Export cancelled.')).toBeVisible();
});
