// What the writer is told in the chapter editor stays true, in Debian's
// Chromium against the real studio and its fake provider on a German novel
// whose German text leaves out the chapter heading (so the checks flag it): a
// chapter's notice shows on that chapter only; a proposal's check toast and
// its "saved for compare" toast leave once it is accepted; keeping a chapter
// that had no draft says the proposal was dismissed, and the proposal's checks
// go with it; the notification badge counts what its panel lists; no toast is
// left over the page that says the studio stopped.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { openChapterEditor, railRow, toastsWith } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const GERMAN = 'Es ist eine allgemein anerkannte Wahrheit, dass ein Junggeselle eine Frau braucht.';
const holder: { desktop?: TestDesktop; studio?: RunningStudio; folder?: string } = {};

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  const folder = join(holder.desktop.projectsRoot, 'Longbourn');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'long-1', name: 'Longbourn', language_from: 'en', language_to: 'de' }, null, 2));
  const chapters = [1, 2, 3, 4].map((n) => ({
    id: `c${n}`,
    title: `Chapter ${n}`,
    original: `Chapter ${n}\n\nIt is a truth universally acknowledged that a single man must be in want of a wife.`,
    translated: '',
  }));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify(chapters, null, 2));
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ useFakeProvider: true, fakeProviderResponse: GERMAN }, null, 2));
  holder.folder = folder;
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

const openEditor = (page: Page, chapterId: string) =>
  openChapterEditor(page, holder.studio!, { id: 'long-1', name: 'Longbourn', folder: holder.folder! }, chapterId);

/** Translates the open chapter and waits for its proposal, whose missing heading the checks flag. */
async function translateToProposal(page: Page) {
  await page.getByTestId('editor-pane').getByRole('button', { name: 'Translate', exact: true }).click();
  await expect(page.getByTestId('proposal-card').getByTestId('proposal-text')).toHaveText(GERMAN, { timeout: 60_000 });
  await expect(toastsWith(page, 'Translation checks')).toHaveCount(1);
}

/** The items of the notification panel that read `text`, read with the panel open. */
async function feedItems(page: Page, text: RegExp): Promise<number> {
  const button = page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('button', { name: /^Notifications/ });
  await button.click();
  const panel = page.getByRole('dialog', { name: 'Notification history', exact: true });
  await expect(panel).toBeVisible();
  const count = await panel.getByTestId('feed-item').filter({ hasText: text }).count();
  await button.click();
  await expect(panel).toHaveCount(0);
  return count;
}

const checksTab = (page: Page) => page.getByTestId('editor-right-rail').getByRole('tab', { name: /^Checks/ });

test('an accepted chapter\'s notice and its run\'s toasts do not follow the writer to another chapter', async ({ page }) => {
  await openEditor(page, 'c1');
  await translateToProposal(page);
  expect(await feedItems(page, /saved as chapter proposal/)).toBe(1);
  expect(await feedItems(page, /Translation checks/)).toBe(1);
  await page.getByTestId('proposal-card').getByRole('button', { name: 'Accept translation', exact: true }).dispatchEvent('click');
  await expect(page.getByTestId('editor-notice')).toHaveText('Accepted translation.');
  // What the run said about its proposal is no longer true once the proposal is accepted.
  await expect(toastsWith(page, 'Translation checks')).toHaveCount(0);
  expect(await feedItems(page, /saved as chapter proposal/)).toBe(0);
  expect(await feedItems(page, /Translation checks/)).toBe(0);

  await railRow(page, 'Chapter 3').click();
  await expect(page).toHaveURL(/chapter=c3/);
  await expect(page.getByTestId('translation-text')).toHaveValue('');
  await expect(page.getByTestId('editor-notice')).toHaveCount(0);
  await page.screenshot({ path: test.info().outputPath('another-chapter.png') });
});

test('keeping a chapter that had no draft dismisses the proposal, and its checks go with it', async ({ page }) => {
  await openEditor(page, 'c2');
  await translateToProposal(page);
  await checksTab(page).click();
  await expect(checksTab(page)).toHaveText('Checks (1)');
  const checks = page.getByTestId('rail-checks');
  // The finding reads as a sentence; its code and severity follow in small print.
  await expect(checks.locator('.notification-harness-issue__meta')).toHaveText('H_OUT_CHAPTER_HEADING · warning');

  await page.getByTestId('proposal-card').getByRole('button', { name: 'Keep current & dismiss', exact: true }).dispatchEvent('click');
  await expect(page.getByTestId('proposal-card')).toHaveCount(0);
  await expect(page.getByTestId('editor-notice')).toHaveText('Dismissed the proposal.');
  await expect(toastsWith(page, 'Translation checks')).toHaveCount(0);
  await expect(checks.getByTestId('checks-empty')).toBeVisible();
  await expect(checksTab(page)).toHaveText('Checks');
  await expect(checks.getByRole('button', { name: 'Accept issues', exact: true })).toHaveCount(0);
  // Nor does the chapter's next step still point at findings that are gone.
  await expect(toastsWith(page, 'Review needed')).toHaveCount(0);
  await page.screenshot({ path: test.info().outputPath('dismissed-no-draft.png') });
});

/** Opens the notification panel, checks that the badge counts exactly the items it lists, and closes it. */
async function expectBadgeCountsPanel(page: Page, shot?: string) {
  const sections = page.getByRole('navigation', { name: 'Project sections', exact: true });
  const button = sections.getByRole('button', { name: /^Notifications/ });
  const count = Number(await sections.locator('.notification-feed-menu-count').textContent());
  expect(count).toBeGreaterThan(0);
  await expect(button).toHaveAccessibleName(`Notifications, ${count} items`);
  await button.click();
  const panel = page.getByRole('dialog', { name: 'Notification history', exact: true });
  await expect(panel.getByTestId('feed-item')).toHaveCount(count);
  await expect(panel.getByText('No notifications yet.', { exact: true })).toHaveCount(0);
  if (shot) await page.screenshot({ path: test.info().outputPath(shot) });
  await button.click();
  await expect(panel).toHaveCount(0);
}

test('the notification badge counts the items its panel lists, on the screen of the run and on another', async ({ page }) => {
  await openEditor(page, 'c3');
  await translateToProposal(page);
  await expectBadgeCountsPanel(page, 'notification-panel.png');

  // A check toast belongs to the screen it was raised on: Batch does not carry it; the panel still lists it.
  const sections = page.getByRole('navigation', { name: 'Project sections', exact: true });
  await sections.getByRole('tab', { name: 'Batch', exact: true }).click();
  await expect(page).toHaveURL(/\/batch/);
  await expect(toastsWith(page, 'Translation checks')).toHaveCount(0);
  expect(await feedItems(page, /Translation checks/)).toBe(1);
  await expectBadgeCountsPanel(page);
});

test('no toast is left over the page that says the studio stopped', async ({ page }) => {
  await openEditor(page, 'c4');
  // The new proposal's check toast is on screen when the writer quits.
  await translateToProposal(page);
  const titleBar = page.locator('.title-bar');
  await titleBar.getByRole('button', { name: 'Close', exact: true }).click();
  await page.getByRole('dialog', { name: 'Quit', exact: true }).getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(page.getByTestId('studio-stopped')).toContainText('Tal Mosk Studio has stopped');
  await expect(page.getByTestId('toast')).toHaveCount(0);
  await page.screenshot({ path: test.info().outputPath('studio-stopped.png') });
});
