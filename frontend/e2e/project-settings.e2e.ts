// The project settings page in Debian's Chromium against the real studio:
// choosing "Local LLM server" on the mock provider's port makes the project's
// provider ready on the dashboard, and the workflow settings reach
// settings.json through the autosave with their couplings.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { mockProviderAvailable, startMockProvider } from './support/mockProvider';
import { addToLibrary } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; folder?: string } = {};

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  const folder = join(holder.desktop.projectsRoot, 'Settings');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'ps-1', name: 'Settings', language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), '[]');
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ style: 'custom', worldAutomationMode: 'queue_suggestions' }, null, 2));
  holder.folder = folder;
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

const savedSettings = () => JSON.parse(readFileSync(join(holder.folder!, 'settings.json'), 'utf8')) as Record<string, unknown>;

async function openProject(page: Page, path = '') {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, 'ps-1', 'Settings', holder.folder!);
  await page.goto(`${studio.origin}/projects/ps-1${path}`);
}

test('"Local LLM server" on the mock runner ticks "AI provider" on the dashboard', async ({ page }) => {
  test.skip(!mockProviderAvailable(), 'the mock provider runner is built with the test tree');
  const mock = await startMockProvider({ data: [{ id: 'qwen2.5-7b' }] });
  try {
    await openProject(page);
    const provider = page.getByTestId('project-setup').getByTestId('setup-step-provider');
    await expect(provider).toHaveAttribute('data-done', 'false');

    await page.goto(`${holder.studio!.origin}/projects/ps-1/settings`);
    const settings = page.getByTestId('project-settings');
    await expect(settings.getByRole('heading', { name: 'Project settings', exact: true })).toBeVisible();
    await expect(settings.getByTestId('module-page-description')).toHaveText('Models and AI for this project (Translation). App-wide preferences live in global settings.');
    await settings.getByRole('button', { name: /Local LLM server/ }).click();
    await expect(settings.getByRole('button', { name: /Local LLM server/ })).toHaveAttribute('aria-pressed', 'true');
    const card = settings.getByTestId('provider-setup-local');
    await card.getByLabel('Host', { exact: true }).fill(mock.host);
    await card.getByLabel('Port', { exact: true }).fill(String(mock.port));
    await expect(settings.getByRole('list', { name: 'Context sharing', exact: true })).toContainText('Local server mode sends prompts to the configured host on your network.');
    await expect.poll(() => savedSettings()['providerProfileId']).toBe('local:v1');
    await expect.poll(() => savedSettings()['localServerPort']).toBe(mock.port);

    await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: 'Dashboard', exact: true }).click();
    await expect(provider).toHaveAttribute('data-done', 'true');
    await expect(page.getByTestId('project-setup')).toContainText('1/4 steps complete');
  } finally {
    expect(await mock.stop()).toBe('');
  }
});

test('workflow settings are saved with their couplings; a cleared reminder stores 14', async ({ page }) => {
  await openProject(page, '/settings');
  const settings = page.getByTestId('project-settings');
  await expect(settings.getByRole('heading', { name: 'Translation workflow', exact: true })).toBeVisible();
  await settings.getByRole('radiogroup', { name: 'Revision mode', exact: true }).getByRole('radio', { name: 'Auto', exact: true }).check();
  await expect(settings.getByTestId('revision-mode-description')).toHaveText('Revise right after translate');
  const extract = settings.getByRole('checkbox', { name: 'Extract world before translate', exact: true });
  await extract.check();
  await expect(settings.getByRole('combobox', { name: /^World automation/ })).toHaveValue('translate_gate');
  await expect.poll(() => savedSettings()['worldAutomationMode']).toBe('translate_gate');
  // Unticking leaves the mode as it is.
  await extract.uncheck();
  await expect.poll(() => savedSettings()['extractBeforeTranslate']).toBe(false);
  await settings.getByRole('combobox', { name: /^World automation/ }).selectOption('manual');
  await expect(settings.getByRole('checkbox', { name: 'Fill low-risk world targets', exact: true })).toBeDisabled();
  const reminder = settings.getByLabel(/^Stale draft reminder \(days\)/);
  await reminder.fill('-4');
  await expect.poll(() => savedSettings()['proposalStaleReminderDays']).toBe(0);
  await reminder.fill('');
  await expect.poll(() => savedSettings()['proposalStaleReminderDays']).toBe(14);
  const saved = savedSettings();
  expect(saved).toMatchObject({ revisionMode: 'auto', worldAutomationMode: 'manual', extractBeforeTranslate: false, style: 'custom' });
});
