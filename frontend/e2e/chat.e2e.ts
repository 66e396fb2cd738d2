// The Literary Assistant pane in Debian's Chromium against the real studio
// and its fake provider: a turn passes the supervisor hand-off and its reply
// streams in and is stored; threads are made and renamed; a reply held by the
// provider can be stopped, and the stop is said in the footer.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { addToLibrary } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const REPLY = 'The river is the spine of this book; keep its name the same in every chapter.';
const holder: { desktop?: TestDesktop; studio?: RunningStudio; folder?: string } = {};

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  // The fake provider waits before it answers, so a turn can be stopped while it waits.
  holder.studio = await startStudio({ env: { ...holder.desktop.env, TAL_MOSK_FAKE_PROVIDER_DELAY_MS: '1500' } });
  const folder = join(holder.desktop.projectsRoot, 'Riverbank');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'river-1', name: 'Riverbank', language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(
    join(folder, 'chapters.json'),
    JSON.stringify([{ id: 'c1', title: 'Chapter 1', original: 'The river ran past the mill.', translated: '' }], null, 2),
  );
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
  await addToLibrary(page, 'river-1', 'Riverbank', holder.folder!);
  await page.goto(`${studio.origin}/projects/river-1/chat`);
  await expect(page.getByTestId('chat-pane')).toBeVisible();
}

test('a turn streams a reply that is stored; a thread is renamed and kept across a reload', async ({ page }) => {
  await openChat(page);
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByLabel('Message').fill('What holds this book together?');
  await page.getByRole('button', { name: 'Send' }).click();
  const messages = page.getByTestId('chat-messages');
  await expect(messages.locator('[data-role="assistant"]').last()).toHaveText(REPLY, { timeout: 20_000 });
  await expect(messages.locator('[data-streaming="true"]')).toHaveCount(0);
  await expect(messages.locator('[data-role="user"]')).toHaveText(['What holds this book together?']);

  await page.getByRole('button', { name: 'Rename' }).click();
  await page.getByLabel('Thread title').fill('River notes');
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page.getByRole('heading', { name: 'River notes' })).toBeVisible();
  await page.reload();
  await expect(page.getByRole('heading', { name: 'River notes' })).toBeVisible();
  await expect(page.getByTestId('chat-messages').locator('[data-role="assistant"]')).toHaveText([REPLY]);
});

test('Stop ends a reply the provider still holds, and the footer says so', async ({ page }) => {
  await openChat(page);
  await page.getByLabel('Message').fill('Summarise the first chapter, please.');
  await page.getByRole('button', { name: 'Send' }).click();
  const stop = page.getByRole('button', { name: 'Stop' });
  await expect(stop).toBeVisible();
  // The turn's first progress report names its run; Stop needs that id.
  const aborted = page.waitForRequest((request) => request.postData()?.includes('chat_abort_message') === true);
  await expect(async () => {
    await stop.click({ timeout: 500 });
    await aborted;
  }).toPass({ timeout: 10_000 });
  await expect(page.getByTestId('chat-footer')).toHaveText('Chat response stopped — partial reply saved to this thread.');
  await expect(page.getByRole('button', { name: 'Send' })).toBeVisible();
});
