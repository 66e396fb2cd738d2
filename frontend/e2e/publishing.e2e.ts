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
import { addToLibrary, invokeFromPage, railRow } from './support/page';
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
  await expect(page.getByRole('heading', { name: 'Format & Export', exact: true, level: 1 })).toBeVisible();
  return folder;
}

test('credits are saved to project.json; the package preview is built; FPUB alone offers no preset or preview', async ({ page }) => {
  const folder = await openPublishing(page, 'Credits');
  await expect(page.getByTestId('package-headline')).toHaveText(HEADLINES);
  const translator = page.getByRole('textbox', { name: 'Translator', exact: true });
  await translator.fill('Ko Aung');
  await translator.blur();
  await expect(page.getByTestId('credits-notice')).toHaveText('Project metadata saved.');
  expect(JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8'))).toMatchObject({ translator: 'Ko Aung' });
  // The novel details follow the rebuilt package.
  const details = page.locator('section', { has: page.getByRole('heading', { name: 'Novel details', exact: true }) });
  await expect(details).toContainText('No cover');
  await expect(details).toContainText('Ko Aung');
  await expect(details).toContainText('Not set on this project.');
  const table = page.getByRole('table', { name: 'Export chapters', exact: true });
  await expect(table.getByRole('row', { name: /Chapter 2/ })).toContainText('Export');

  await expect(page.getByLabel('Export format', { exact: true })).toHaveValue('export-fpub-local');
  await expect(page.getByLabel('Typesetting preset', { exact: true })).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Preview chapter', exact: true })).toHaveCount(0);
});

test('with EPUB enabled the preview frame shows the chapter with its scene break, as text', async ({ page }) => {
  await openPublishing(page, 'Epub', {
    prefs: { enabledPublishingDestinations: ['export-fpub-local', 'export-epub-local'], defaultPublishingDestination: 'export-epub-local' },
  });
  await expect(page.getByLabel('Typesetting preset', { exact: true })).toHaveValue('epub');
  await page.getByRole('button', { name: 'Preview chapter', exact: true }).click();
  const frame = page.frameLocator('iframe[title="Export preview: Chapter 1"]');
  await expect(frame.getByRole('heading', { name: 'Chapter 1', exact: true })).toBeVisible();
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
  await expect(page.getByTestId('package-headline')).toHaveText(HEADLINES);
  let builds = 0;
  page.on('request', (request) => {
    if (request.url().endsWith('/__shell/invoke') && (request.postData() ?? '').includes('"build_publication_package_command"')) builds += 1;
  });
  await page.evaluate(() => {
    for (const box of document.querySelectorAll<HTMLInputElement>('input[aria-label^="Include Chapter"]')) box.click();
  });
  await expect(page.getByTestId('include-none')).toHaveText('Select at least one chapter to include, or use Include all, before handoff.');
  await expect(page.getByTestId('package-headline')).toHaveText(HEADLINES);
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
  await expect(page.getByTestId('review-handoff-blocked')).toHaveText('Open blocked review issues on 1 chapter — fix, accept, or ignore in Review before handoff.');
  const center = page.getByTestId('review-center');
  const sections = page.getByRole('navigation', { name: 'Project sections', exact: true });

  await page.getByRole('button', { name: 'Open Review (blocked)', exact: true }).click();
  await expect(center.getByRole('combobox', { name: 'Severity', exact: true })).toHaveValue('blocked');
  await expect(center.getByTestId('review-chapter-filter')).toHaveCount(0);
  await expect(center.getByTestId('review-issue').first()).toBeVisible();
  await expect(center.locator('[data-testid="review-issue"]:not([data-severity="blocked"])')).toHaveCount(0);

  // The Review pane stays mounted; the next link still opens it on its own filters, not the ones left there.
  await center.getByRole('combobox', { name: 'Severity', exact: true }).selectOption('info');
  await page.goBack();
  await expect(page.getByRole('heading', { name: 'Format & Export', exact: true, level: 1 })).toBeVisible();
  await page.getByRole('button', { name: /^Chapter 2 — \d+ blocked$/ }).click();
  await expect(center.getByRole('combobox', { name: 'Severity', exact: true })).toHaveValue('blocked');
  await expect(center.getByTestId('review-chapter-filter')).toHaveText('Showing open issues for Chapter 2.');
  await expect(center.locator('[data-testid="review-issue"][data-severity="blocked"]').first()).toBeVisible();

  // The table's review link does the same for its row.
  await center.getByRole('button', { name: 'Show all chapters', exact: true }).click();
  await expect(center.getByTestId('review-chapter-filter')).toHaveCount(0);
  await page.goBack();
  await page.getByRole('table', { name: 'Export chapters', exact: true }).getByRole('row', { name: /Chapter 2/ }).getByRole('button', { name: /^blocked \(\d+\)$/ }).click();
  await expect(center.getByTestId('review-chapter-filter')).toHaveText('Showing open issues for Chapter 2.');
  await expect(center.getByRole('combobox', { name: 'Severity', exact: true })).toHaveValue('blocked');
  await expect(sections.getByRole('tab', { name: /^Review/ })).toHaveAttribute('aria-selected', 'true');
});

test('a translation edited in the editor reaches the package preview once the autosave has written it', async ({ page }) => {
  const folder = await openPublishing(page, 'Edited');
  await expect(page.getByTestId('package-headline')).toHaveText(HEADLINES);
  const words = page.getByRole('table', { name: 'Export chapters', exact: true }).getByRole('row', { name: /Chapter 2/ }).locator('td').nth(5);
  await expect(words).toHaveText('2');
  const sections = page.getByRole('navigation', { name: 'Project sections', exact: true });
  await sections.getByRole('tab', { name: /^Editor/ }).click();
  await railRow(page.getByRole('complementary', { name: 'Chapter list', exact: true }), 'Chapter 2').click();
  await page.getByRole('region', { name: 'Chapter', exact: true }).getByLabel('Translation', { exact: true }).fill('တစ် နှစ် သုံး လေး ငါး');
  // The publishing screen stays mounted meanwhile; its package is built from the chapters on disk.
  const onDisk = () => {
    const split = join(folder, 'chapters', 'content', 'c2', 'translated.md');
    return existsSync(split) ? readFileSync(split, 'utf8') : readFileSync(join(folder, 'chapters.json'), 'utf8');
  };
  await expect.poll(onDisk).toContain('တစ် နှစ် သုံး လေး ငါး');
  await sections.getByRole('button', { name: 'Modules', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Publishing', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'Format & Export', exact: true, level: 1 })).toBeVisible();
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
      await expect(page.getByTestId('package-headline')).toHaveText(HEADLINES);
      await expect(page.getByTestId('handoff-none')).toHaveText('No export sent yet. Send a package to track import status here.');
      await expect(page.getByTestId('handoff-summary')).toHaveText('Export summary: Included 3 · No linked novel — reader platform may create a new title');

      await page.getByLabel(/^Novel ID on reader platform \(optional\)/).fill('novel-7');
      await page.getByRole('button', { name: 'Fetch snapshot', exact: true }).click();
      await expect(page.getByTestId('publishing-notice')).toHaveText('Target novel snapshot fetched from Admin.');
      const metadata = page.getByLabel('Target metadata', { exact: true });
      await expect(metadata).toContainText('The <b>Far</b> Shore');
      await expect(metadata.locator('b')).toHaveCount(0);
      await expect(page.getByTestId('target-public')).toHaveText('This title is public on the reader platform — import stages changes; publish/unpublish stays there.');
      const table = page.getByRole('table', { name: 'Export chapters', exact: true });
      await expect(table.getByRole('row', { name: /Chapter 1/ })).toContainText('#1 · Chapter 1: Dawn');
      await expect(table.getByRole('row', { name: /Chapter 2/ })).toContainText('#2 · Chapter 2: Dusk');
      await expect(table.getByRole('row', { name: /Chapter 3/ }).getByTitle('Not mapped to an Admin chapter', { exact: true })).toHaveText('—');
      await expect(page.getByTestId('handoff-summary')).toHaveText('Export summary: Included 3 · Mapped 2 · Unresolved 1');

      await page.getByRole('radio', { name: 'Staged', exact: true }).check();
      await page.getByRole('button', { name: 'Send for publication', exact: true }).click();
      const question = page.getByRole('dialog');
      await expect(question).toContainText('Hand off to Tal Mosk Admin?');
      for (const line of ['Included chapters: 3', 'Target novel: novel-7', 'Mapped chapters: 2', 'Unresolved chapters: 1', 'Import visibility: staged']) {
        await expect(question).toContainText(line);
      }
      await question.getByRole('button', { name: 'Confirm', exact: true }).click();
      await expect(page.getByTestId('publishing-notice')).toHaveText('Import accepted — 1 chapter(s) created.');
      await expect(page.getByTestId('handoff-status')).toHaveText('queued');
      const status = page.getByLabel('Handoff status', { exact: true });
      await expect(status.getByTestId('handoff-import-id')).toHaveText('imp-1');
      await expect(status.getByTestId('handoff-novel-id')).toHaveText('novel-7');
      // The import's novel becomes the project's target.
      await expect.poll(() => JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')).adminTargetNovelId).toBe('novel-7');
      await expect(page.getByTestId('linked-novel-id')).toHaveText('novel-7');

      await page.getByRole('button', { name: 'Refresh status', exact: true }).click();
      await expect(page.getByTestId('publishing-notice')).toHaveText('Updated publishing status from Tal Mosk Admin.');
      await expect(page.getByTestId('handoff-status')).toHaveText('processing');

      const opened = context.waitForEvent('page');
      await page.getByRole('button', { name: 'Open reader admin', exact: true }).click();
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
      await expect(page.getByTestId('package-headline')).toHaveText(HEADLINES);
      await page.getByLabel(/^Novel ID on reader platform \(optional\)/).fill('novel-9');
      await expect(page.getByTestId('snapshot-unsupported')).toHaveText(NO_SUPPORT);
      await expect(page.getByRole('button', { name: 'Fetch snapshot', exact: true })).toBeDisabled();

      // The publishing settings open by themselves while the admin destination is on.
      await page.goto(`${studio.origin}/settings/app`);
      const admin = page.getByTestId('admin-connection');
      await admin.getByRole('button', { name: 'Test connection', exact: true }).click();
      await expect(admin.getByTestId('admin-notice')).toHaveText('Tal Mosk Admin test service is ready.');

      await page.goto(`${studio.origin}/projects/${id}/publishing`);
      await expect(page.getByTestId('package-headline')).toHaveText(HEADLINES);
      await page.getByLabel(/^Novel ID on reader platform \(optional\)/).fill('novel-9');
      await expect(page.getByTestId('snapshot-unsupported')).toHaveCount(0);
      await page.getByRole('button', { name: 'Fetch snapshot', exact: true }).click();
      await expect(page.getByTestId('publishing-notice')).toHaveText('Target novel snapshot fetched from Admin.');
      await expect(page.getByLabel('Target metadata', { exact: true })).toContainText('Harbour');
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
      await expect(page.getByTestId('package-headline')).toHaveText(HEADLINES);
      await page.getByLabel(/^Novel ID on reader platform \(optional\)/).fill('novel-x');
      await expect(page.getByTestId('snapshot-line')).toHaveText('Fetch remote chapters to fill the Mapped column before you send.');
      await page.getByRole('button', { name: 'Send for publication', exact: true }).click();
      const question = page.getByRole('dialog');
      await expect(question).toContainText('Proceed without mappings?');
      await expect(question).toContainText('No order-matched Admin chapters for this target novel.');
      await question.getByRole('button', { name: 'Cancel', exact: true }).click();
      await expect(page.getByTestId('handoff-none')).toHaveText('No export sent yet. Send a package to track import status here.');
      await expect(page.getByTestId('publishing-notice')).toHaveCount(0);
    } finally {
      await service.stop();
    }
  });
});

test('exports EPUB through the folder dialog stand-in, and a cancelled dialog says so', async ({ page }) => {
  await openPublishing(page, 'Export Book', {
    prefs: { enabledPublishingDestinations: ['export-fpub-local', 'export-epub-local'], defaultPublishingDestination: 'export-epub-local' },
  });
  await expect(page.getByTestId('package-headline')).toHaveText(HEADLINES);
  await expect(page.getByTestId('export-selection')).toHaveText('2 chapters selected for export.');
  const out = join(holder.desktop!.home, 'exports');
  mkdirSync(out, { recursive: true });
  holder.desktop!.answerNextDialog(out);
  await page.getByRole('button', { name: 'Export to folder', exact: true }).click();
  const saved = page.getByTestId('export-notice');
  await expect(saved).toHaveText(/^Export EPUB saved to .+\.$/);
  const path = (await saved.textContent())!.replace(/^Export EPUB saved to /, '').replace(/\.$/, '');
  expect(path.startsWith(out)).toBe(true);
  expect(path.endsWith('.epub')).toBe(true);
  expect(existsSync(path)).toBe(true);
  const bytes = readFileSync(path);
  expect(bytes.subarray(0, 2).toString('latin1')).toBe('PK');
  expect(bytes.subarray(30, 38).toString('latin1')).toBe('mimetype');
  await expect(page.getByTestId('export-outcome')).toHaveText('Exported 2 of 2 selected chapters.');

  await page.getByRole('checkbox', { name: 'Include Chapter 2', exact: true }).uncheck();
  await expect(page.getByTestId('export-selection')).toHaveText('1 chapter selected for export.');
  holder.desktop!.answerNextDialog('');
  await page.getByRole('button', { name: 'Export to folder', exact: true }).click();
  await expect(page.getByTestId('export-error')).toHaveText('Export cancelled.');
});
