// The project page in Debian's Chromium against the real studio: not found,
// sections and tabs, the dashboard's setup card with its dismissal saved by
// the autosave, the command palette, and the backups dialog with its
// command's refusals.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { addToLibrary, invokeFromPage, railRow, toastWith } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';


const holder: { desktop?: TestDesktop; studio?: RunningStudio; folder?: string; long?: string } = {};

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  // The fake provider answers after 3 s, so a running translate can be watched from another section.
  holder.studio = await startStudio({ env: { ...holder.desktop.env, TAL_MOSK_FAKE_PROVIDER_DELAY_MS: '3000' } });
  const folder = join(holder.desktop.projectsRoot, 'Bare');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'bare-1', name: 'Bare', language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), '[]');
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ style: 'custom' }, null, 2));
  mkdirSync(join(folder, '.tal-mosk', 'backups'), { recursive: true });
  writeFileSync(join(folder, '.tal-mosk', 'backups', 'settings.json-1700000000000.bak'), JSON.stringify({ style: 'literary' }));
  holder.folder = folder;
  const long = join(holder.desktop.projectsRoot, 'Long');
  mkdirSync(long, { recursive: true });
  writeFileSync(join(long, 'project.json'), JSON.stringify({ id: 'long-1', name: 'Long', language_from: 'en', language_to: 'mm' }, null, 2));
  const chapters = Array.from({ length: 80 }, (_, i) => ({
    id: `c${i + 1}`,
    title: `Chapter ${i + 1}`,
    original: Array.from({ length: 40 }, (_, p) => `Paragraph ${p + 1} of chapter ${i + 1}: the river kept its course past the mill.`).join('\n\n'),
    translated: '',
  }));
  writeFileSync(join(long, 'chapters.json'), JSON.stringify(chapters, null, 2));
  writeFileSync(join(long, 'settings.json'), JSON.stringify({ useFakeProvider: true }, null, 2));
  holder.long = long;
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

async function openProject(page: Page, path = '', id = 'bare-1') {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  if (id === 'bare-1') await addToLibrary(page, 'bare-1', 'Bare', holder.folder!);
  else await addToLibrary(page, 'long-1', 'Long', holder.long!);
  await page.goto(`${studio.origin}/projects/${id}${path}`);
}

test('an unknown project says it is not in the library', async ({ page }) => {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await page.goto(`${studio.origin}/projects/nowhere`);
  await expect(page.getByTestId('project-not-found')).toHaveText('Project not found in App Home library.');
  await page.getByRole('button', { name: 'Back to App Home', exact: true }).click();
  await expect(page).toHaveURL(`${studio.origin}/home`);
});

test('runs and unknown children show the dashboard with the full layout tabs', async ({ page }) => {
  for (const path of ['/runs', '/nope', '/nope/deeper']) {
    await openProject(page, path);
    await expect(page.getByTestId('project-dashboard')).toBeVisible();
    await expect(page.getByText('Not Found', { exact: true })).toHaveCount(0);
  }
  const tabs = page.getByRole('navigation', { name: 'Project sections', exact: true });
  // The full layout's strip in its order, then the Modules menu.
  await expect(tabs.getByRole('tab')).toHaveText(['Dashboard', 'Book Management', 'Editor', 'Assistant', 'Batch', 'Review']);
  await expect(tabs.getByRole('button', { name: 'Modules', exact: true })).toBeVisible();
  await tabs.getByRole('tab', { name: 'Batch', exact: true }).click();
  await expect(page.getByTestId('batch-pane')).toBeVisible();
});

test('a bare project shows its setup; the dismissal is saved and survives a reload', async ({ page }) => {
  await openProject(page);
  const setup = page.getByTestId('project-setup');
  await expect(setup).toContainText('0/4 steps complete');
  await expect(page.getByTestId('continue-card')).toContainText('Connect provider');
  // A book without one accepted chapter has nothing to publish: no checklist, nothing called ready.
  const readiness = page.getByTestId('publishing-readiness');
  await expect(readiness).toContainText('No chapter has an accepted translation yet — accept one before building a package or handing off.');
  await expect(readiness.locator('li')).toHaveCount(0);
  await expect(page.getByTestId('project-dashboard').getByText(/\bReady\b/)).toHaveCount(0);
  await setup.getByRole('button', { name: 'Dismiss project setup', exact: true }).click();
  await expect(setup).toHaveCount(0);
  await expect.poll(() => JSON.parse(readFileSync(join(holder.folder!, 'settings.json'), 'utf8'))['setupProgressDismissed']).toBe(true);
  await page.reload();
  await expect(page.getByTestId('project-dashboard')).toBeVisible();
  await expect(page.getByTestId('project-setup')).toHaveCount(0);
});

test('Ctrl+K opens the palette and runs a command; a second Ctrl+K closes it', async ({ page }) => {
  await openProject(page);
  await expect(page.getByTestId('project-dashboard')).toBeVisible();
  const palette = page.getByRole('dialog', { name: 'Command palette', exact: true });
  // Pressed again only while the palette is not shown: a second press would close it.
  await expect(async () => {
    if (!(await palette.isVisible())) await page.keyboard.press('Control+k');
    await expect(palette).toBeVisible({ timeout: 2000 });
  }).toPass();
  await page.keyboard.press('Control+k');
  await expect(palette).toHaveCount(0);
  await page.keyboard.press('Control+k');
  await palette.getByPlaceholder('Search commands, chapters, review issues…', { exact: true }).fill('world bible');
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(/\/projects\/bare-1\/world/);
  // "Return to last tab" leads back to the section shown before this one.
  await page.keyboard.press('Control+k');
  await expect(palette.getByRole('option', { name: 'Return to last tab', exact: true })).toBeVisible();
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(new RegExp(`/projects/bare-1(\\?|$)`));
  await expect(page.getByTestId('project-dashboard')).toBeVisible();
});

test('the backups dialog restores a chosen backup; the command refuses what lies outside the backups', async ({ page }) => {
  // Three backups within one second, newer than those the earlier saves kept.
  const second = Math.floor(Date.now() / 1000) * 1000;
  for (const ms of [second + 100, second + 400, second + 800]) {
    writeFileSync(join(holder.folder!, '.tal-mosk', 'backups', `settings.json-${ms}.bak`), JSON.stringify({ style: 'literary' }));
  }
  await openProject(page, '/books');
  await page.locator('summary', { hasText: /^Backups$/ }).click();
  await page.getByRole('button', { name: 'Manage backups', exact: true }).click();
  const dialog = page.getByTestId('backups-dialog');
  const settings = dialog.getByRole('region', { name: 'settings.json', exact: true });
  await expect(settings.getByRole('button', { name: 'Restore', exact: true }).first()).toBeVisible();
  // Backups of the same second are told apart by their order in time. The project's own saves on opening may fall in
  // another shared second, so the three of this test's second are among the numbered ones.
  const labels = await settings.locator('li > span').allTextContents();
  expect(labels.filter((label) => / \(\d\)$/.test(label)).map((label) => label.slice(-4))).toEqual(expect.arrayContaining([' (1)', ' (2)', ' (3)']));
  expect(new Set(labels).size).toBe(labels.length);
  await settings.getByRole('button', { name: 'Restore', exact: true }).first().click();
  await page.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(page.getByRole('alertdialog')).toContainText('Restored settings.json from settings.json-');
  await page.getByRole('button', { name: 'OK', exact: true }).click();

  const outside = await invokeFromPage(page, 'restore_project_backup_from_path_command', {
    projectPath: holder.folder,
    relativePath: 'settings.json',
    backupPath: join(holder.folder!, 'project.json'),
  });
  expect(outside.body).toMatchObject({ ok: false, error: 'relative path escapes project folder' });
  const missing = join(holder.folder!, '.tal-mosk', 'backups', 'settings.json-1.bak');
  const gone = await invokeFromPage(page, 'restore_project_backup_from_path_command', { projectPath: holder.folder, relativePath: 'settings.json', backupPath: missing });
  expect(gone.body).toMatchObject({ ok: false, error: `Backup file not found: ${missing}` });
});

test('a toast never covers a modal dialog: its buttons take the click while the toast waits under the scrim', async ({ page }) => {
  // A small window puts the dialog's foot where the toasts stack.
  await page.setViewportSize({ width: 600, height: 560 });
  await openProject(page, '/books');
  const toast = toastWith(page, 'Translate — segment 2 of 5.');
  await expect(async () => {
    await invokeFromPage(page, 'plugin:event|emit', {
      event: 'native-chapter-production-progress',
      payload: { projectId: 'bare-1', runId: 'r-modal', task: 'translate', phase: 'segment', segmentIndex: 1, segmentTotal: 5, status: 'running' },
    });
    await expect(toast).toBeVisible({ timeout: 1000 });
  }).toPass();
  await page.locator('summary', { hasText: /^Backups$/ }).click();
  await page.getByRole('button', { name: 'Manage backups', exact: true }).click();
  const dialog = page.getByTestId('backups-dialog');
  const close = dialog.getByRole('button', { name: 'Close', exact: true });
  await expect(close).toBeVisible();
  // Where the toast lies, the pointer reaches the dialog or its scrim, never the toast.
  const box = (await toast.boundingBox())!;
  const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x!, y!)?.closest('.notification-toast-stack, .app-dialog-overlay, .app-dialog-content')?.className ?? '', [box.x + box.width / 2, box.y + box.height / 2]);
  expect(hit).toMatch(/app-dialog/);
  // A plain click: it fails when another element would receive it.
  await close.click({ timeout: 5000 });
  await expect(dialog).toHaveCount(0);
  await expect(toast).toBeVisible();
  await toast.getByRole('button', { name: 'Dismiss notification', exact: true }).click();
  await expect(toast).toHaveCount(0);
});

test('a production progress event of the open project shows its line; another project’s shows nothing', async ({ page }) => {
  await openProject(page);
  await expect(page.getByTestId('project-dashboard')).toBeVisible();
  const emit = (payload: Record<string, unknown>) =>
    invokeFromPage(page, 'plugin:event|emit', { event: 'native-chapter-production-progress', payload });
  // The page subscribes as it mounts; emit until the line shows, as an event sent before that is not replayed.
  await expect(async () => {
    await emit({ projectId: 'bare-1', runId: 'r1', task: 'translate', phase: 'segment', segmentIndex: 1, segmentTotal: 5, status: 'running' });
    await expect(toastWith(page, 'Translate — segment 2 of 5.')).toBeVisible({ timeout: 1000 });
  }).toPass();
  // Events arrive in order: once the later own event shows, the other project's has been seen and dropped.
  await emit({ projectId: 'other-project', runId: 'r0', task: 'translate', phase: 'segment', segmentIndex: 0, segmentTotal: 3, status: 'running' });
  await emit({ projectId: 'bare-1', runId: 'r1', task: 'translate', phase: 'segment', segmentIndex: 2, segmentTotal: 5, status: 'running' });
  await expect(toastWith(page, 'Translate — segment 3 of 5.')).toBeVisible();
  await expect(page.getByText('Translate — segment 1 of 3.')).toHaveCount(0);
});

test('Ctrl+P opens the editor\'s prompt preview; the palette focuses the glossary and reveals the chapter checks', async ({ page }) => {
  await openProject(page, '', 'long-1');
  await expect(page.getByTestId('project-dashboard')).toBeVisible();
  // The frame listens for the shortcut once it has mounted: a press before that reaches no one, so press until the
  // editor is asked for.
  await expect(async () => {
    await page.keyboard.press('Control+p');
    await expect(page).toHaveURL(/\/projects\/long-1\/chapters/, { timeout: 5000 });
  }).toPass();
  const preview = page.getByRole('dialog', { name: 'Prompt Preview', exact: true });
  await expect(preview).toBeVisible({ timeout: 30_000 });
  await expect(preview.getByTestId('prompt-preview-text')).toContainText('System Prompt');
  await preview.getByRole('button', { name: 'Close', exact: true }).click();

  const rail = page.getByTestId('editor-right-rail');
  const palette = page.getByRole('dialog', { name: 'Command palette', exact: true });
  await page.keyboard.press('Control+k');
  await palette.getByPlaceholder('Search commands, chapters, review issues…', { exact: true }).fill('focus glossary');
  await page.keyboard.press('Enter');
  await expect(rail.locator('details').first()).toHaveAttribute('open', '');
  await page.keyboard.press('Control+k');
  await palette.getByPlaceholder('Search commands, chapters, review issues…', { exact: true }).fill('open chapter checks');
  await page.keyboard.press('Enter');
  await expect(rail.getByRole('tab', { name: /^Checks/ })).toHaveAttribute('aria-selected', 'true');
  await expect(rail.getByTestId('checks-empty')).toContainText('No open translation checks');
});

test('editor → World → editor brings back the chapter, the rail and where both were scrolled', async ({ page }) => {
  // A short window, so that the page itself scrolls as well as the rail.
  await page.setViewportSize({ width: 1280, height: 400 });
  await openProject(page, '/chapters?chapter=c70&rail=chapters', 'long-1');
  const workspace = page.locator('.project-pane[data-section="workspace"]');
  const railScroll = workspace.locator('.chapter-rail-scroll');
  await expect(workspace.getByRole('heading', { name: 'Chapter 70', exact: true })).toBeVisible();
  await railScroll.evaluate((element) => element.scrollTo({ top: 900 }));
  const shell = page.locator('main.page-shell');
  await shell.evaluate((element) => element.scrollTo({ top: 300 }));
  await expect.poll(() => shell.evaluate((element) => element.scrollTop)).toBeGreaterThan(200);
  const railTop = await railScroll.evaluate((element) => element.scrollTop);
  const pageTop = await shell.evaluate((element) => element.scrollTop);
  expect(railTop).toBeGreaterThan(800);

  // The palette leaves the page where it is (a click on the tab strip would first scroll up to it).
  await page.keyboard.press('Control+k');
  await page.getByPlaceholder('Search commands, chapters, review issues…', { exact: true }).fill('open world bible');
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(/\/projects\/long-1\/world/);
  await expect(workspace).toBeHidden();

  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: /^Editor/ }).click();
  await expect(page).toHaveURL(/\/projects\/long-1\/chapters\?(?=.*chapter=c70)(?=.*rail=chapters)/);
  await expect(workspace.getByRole('heading', { name: 'Chapter 70', exact: true })).toBeVisible();
  await expect.poll(() => railScroll.evaluate((element) => element.scrollTop)).toBe(railTop);
  await expect.poll(() => shell.evaluate((element) => element.scrollTop)).toBe(pageTop);
  // The rail's rows follow the restored position.
  await expect(railRow(railScroll, 'Chapter 30')).toBeVisible();
});

test('a running translate stays in view from another section, leads back to its chapter, and leaves when it ends', async ({ page }) => {
  await openProject(page, '/chapters?chapter=c2&rail=chapters', 'long-1');
  const workspace = page.locator('.project-pane[data-section="workspace"]');
  await expect(workspace.getByRole('heading', { name: 'Chapter 2', exact: true })).toBeVisible();
  await workspace.getByRole('button', { name: 'Translate', exact: true }).click();
  const running = toastWith(page, /^Translating/);
  await expect(running).toBeVisible();
  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: 'Dashboard', exact: true }).click();
  await expect(page.getByTestId('project-dashboard')).toBeVisible();
  await expect(running).toBeVisible();
  await running.getByRole('button', { name: 'Open chapter', exact: true }).click();
  await expect(page).toHaveURL(/\/projects\/long-1\/chapters\?(?=.*chapter=c2)/);
  await expect(running).toHaveCount(0, { timeout: 60_000 });
});
