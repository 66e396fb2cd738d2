// Developer telemetry in Debian's Chromium against the real studio started
// with an export folder: the one-time privacy question is asked and
// accepted, a chat turn queues one envelope, App settings counts it and
// "Export pending stats" writes it to a file in that folder, without the
// turn's text. The question is not asked again once answered.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { addToLibrary, invokeFromPage } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const QUESTION = 'Which river does the miller fear?';
const REPLY = 'The miller fears the northern river that floods each spring.';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; exportDir?: string; folder?: string } = {};

test.beforeAll(async () => {
  const desktop = makeTestDesktop();
  holder.desktop = desktop;
  holder.exportDir = join(desktop.home, 'telemetry-export');
  mkdirSync(holder.exportDir);
  holder.studio = await startStudio({
    env: { ...desktop.env, TAL_MOSK_DEV_EXPORT_DIR: holder.exportDir, TAL_MOSK_INTERNAL_RETRIEVE: '1' },
  });
  const folder = join(desktop.projectsRoot, 'Millrace');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'mill-1', name: 'Millrace', language_from: 'en', language_to: 'mm' }));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify([{ id: 'c1', title: 'Chapter 1', original: 'The mill stood by the river.', translated: '' }]));
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ useFakeProvider: true, fakeProviderResponse: REPLY }));
  holder.folder = folder;
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

const privacyDialog = (page: Page) => page.getByRole('dialog', { name: 'Share anonymous usage stats?', exact: true });

test('the accepted privacy question lets a chat turn be exported as one envelope without its text', async ({ page }) => {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  const dialog = privacyDialog(page);
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText('not your manuscript, prompts, or API keys');
  await dialog.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(dialog).toHaveCount(0);
  await expect
    .poll(async () => (await invokeFromPage(page, 'get_dev_telemetry_settings_command')).body.value)
    .toMatchObject({ privacyAcknowledged: true, privacyNoticeRequired: false, uploadChannelEnabled: true, exportDirConfigured: true, pendingOutbox: 0 });

  await addToLibrary(page, 'mill-1', 'Millrace', holder.folder!);
  await page.goto(`${studio.origin}/projects/mill-1/chat`);
  await expect(page.getByTestId('chat-pane')).toBeVisible();
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByLabel('Message', { exact: true }).fill(QUESTION);
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const messages = page.getByTestId('chat-messages');
  await expect(messages.locator('[data-role="assistant"]').last()).toHaveText(REPLY, { timeout: 20_000 });
  await expect(messages.locator('[data-streaming="true"]')).toHaveCount(0);

  await page.goto(`${studio.origin}/settings/app`);
  const card = page.locator('.card', { has: page.getByRole('heading', { name: 'Privacy & diagnostics', exact: true }) });
  await expect(card.getByTestId('privacy-pending')).toHaveText('1 row(s) waiting to export or send.');
  // No ingest address is configured, so only the export is offered.
  await expect(card.getByRole('button', { name: 'Send pending stats', exact: true })).toHaveCount(0);
  await card.getByRole('button', { name: 'Export pending stats', exact: true }).click();
  const notice = card.getByTestId('privacy-notice');
  await expect(notice).toHaveText(/^Exported 1 row\(s\) to .+\.$/);
  const path = /^Exported 1 row\(s\) to (.+)\.$/.exec((await notice.textContent()) ?? '')![1]!;
  expect(readdirSync(holder.exportDir!).map((name) => join(holder.exportDir!, name))).toEqual([path]);
  const text = readFileSync(path, 'utf8');
  const lines = text.split('\n').filter((line) => line.length > 0);
  expect(lines).toHaveLength(1);
  const envelope = JSON.parse(lines[0]!) as Record<string, unknown>;
  expect(envelope).toMatchObject({ schema: 'tal-mosk.dev-telemetry.v1', tier: 'L1', run: { task: 'chat' } });
  // The project is named only by its salted join hash; neither the turn nor the chapter is in the line.
  for (const secret of [QUESTION, REPLY, 'Which river', 'northern river', 'The mill stood', 'Millrace', 'mill-1']) expect(text).not.toContain(secret);
  // The card reloads: nothing is waiting any more, and a second export has nothing to write.
  await expect(card.getByTestId('privacy-pending')).toHaveCount(0);
  await card.getByRole('button', { name: 'Export pending stats', exact: true }).click();
  await expect(card.getByTestId('privacy-notice')).toHaveText('Nothing pending to export.');
  expect(readdirSync(holder.exportDir!)).toHaveLength(1);

  // Answered once, the question is not asked again on a new page load: the page's own reading says so.
  await page.goto('about:blank');
  const settingsRead = page.waitForResponse((response) => response.url().endsWith('/__shell/invoke')
    && (response.request().postData() ?? '').includes('"get_dev_telemetry_settings_command"'));
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  expect(((await (await settingsRead).json()) as { value: Record<string, unknown> }).value['privacyNoticeRequired']).toBe(false);
  await expect(privacyDialog(page)).toHaveCount(0);
});
