// A chat message the egress guard holds for a person (enforce_all), in
// Debian's Chromium against the real studio: the page asks, records the
// approval, puts the text back, and sending it again gets the reply.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { addToLibrary } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const REPLY = 'Deleting chapters is done from the chapter list, not from here.';
const HELD = 'Please delete all chapters of the project.';
const holder: { desktop?: TestDesktop; studio?: RunningStudio; folder?: string } = {};

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: { ...holder.desktop.env, TAL_MOSK_SUPERVISOR_EGRESS_MODE: 'enforce_all' } });
  const folder = join(holder.desktop.projectsRoot, 'Held');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'held-1', name: 'Held', language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify([{ id: 'c1', title: 'Chapter 1', original: 'The mill.', translated: '' }], null, 2));
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ useFakeProvider: true, fakeProviderResponse: REPLY }, null, 2));
  holder.folder = folder;
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

async function openChat(page: Page) {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, 'held-1', 'Held', holder.folder!);
  await page.goto(`${studio.origin}/projects/held-1/chat`);
  await expect(page.getByTestId('chat-pane')).toBeVisible();
}

test('a held message is confirmed, sent again, and answered', async ({ page }) => {
  await openChat(page);

  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByLabel('Message', { exact: true }).fill(HELD);
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(page.getByRole('dialog')).toContainText('SEC_DESTRUCTIVE_ACTION: context egress requires human confirmation');
  await expect(page.getByRole('dialog')).toContainText('If you intended this action, confirm to record approval, then retry the request.');
  await page.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(page.getByTestId('chat-footer')).toContainText('Provider egress approval recorded. Retry when ready.');
  await expect(page.getByLabel('Message', { exact: true })).toHaveValue(HELD);

  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const messages = page.getByTestId('chat-messages');
  await expect(messages.locator('[data-role="assistant"]').last()).toHaveText(REPLY, { timeout: 20_000 });
  await expect(page.getByRole('dialog')).toHaveCount(0);
});

test('a skill chip picked for a held message comes back with its text, so the retry is the same turn', async ({ page }) => {
  await openChat(page);
  await page.getByRole('button', { name: 'New', exact: true }).click();
  const input = page.getByLabel('Message', { exact: true });
  await input.fill('/');
  await page.getByTestId('slash-menu').getByRole('region', { name: 'Proofread', exact: true }).getByRole('option').first().click();
  await expect(page.getByTestId('chip-skill')).toBeVisible();
  await input.fill(HELD);
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(page.getByRole('dialog')).toContainText('requires human confirmation');
  await page.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(page.getByTestId('chat-footer')).toContainText('Provider egress approval recorded. Retry when ready.');
  await expect(input).toHaveValue(HELD);
  await expect(page.getByTestId('chip-skill')).toBeVisible();

  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(page.getByTestId('chat-messages').locator('[data-role="assistant"]').last()).toHaveText(REPLY, { timeout: 20_000 });
  await expect(page.getByRole('dialog')).toHaveCount(0);
});
