// The Memory module in Debian's Chromium against the real studio, with the
// mock provider runner as the project's local server: a captured summary
// reaches summaries.json, a raw summary is split into its notes on blur, and
// a purge asks first and empties only its own field.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { mockProviderAvailable, startMockProvider, type RunningMockProvider } from './support/mockProvider';
import { addToLibrary } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; mock?: RunningMockProvider; folder?: string } = {};

const CHAPTERS = [
  { id: 'c1', title: 'The Mill', original: 'The river ran past the mill.', translated: 'မြစ်သည် ကြိတ်ဆုံကို ဖြတ်စီးသည်။' },
  { id: 'c2', title: 'The Ford', original: 'They crossed at dawn.', translated: '' },
];

test.beforeAll(async () => {
  test.skip(!mockProviderAvailable(), 'the mock provider runner is built with the test tree');
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  holder.mock = await startMockProvider({ data: [{ id: 'mock-model' }] }, [{ reply: 'Continuity:\n- The mill stands by the river\nStyle:\n- Calm, short sentences' }]);
  const folder = join(holder.desktop.projectsRoot, 'Memory');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'mem-1', name: 'Memory', language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify(CHAPTERS, null, 2));
  writeFileSync(
    join(folder, 'settings.json'),
    JSON.stringify({ style: 'custom', aiProvider: 'local', localServerHost: '127.0.0.1', localServerPort: holder.mock.port }, null, 2),
  );
  writeFileSync(join(folder, 'summaries.json'), '[]');
  holder.folder = folder;
});

test.afterAll(async () => {
  await holder.studio?.stop();
  if (holder.mock) expect(await holder.mock.stop()).toBe('');
  holder.desktop?.remove();
});

type Stored = { id: string; chapterId: string; text: string; continuityMemory?: string; styleMemory?: string };
const stored = () => JSON.parse(readFileSync(join(holder.folder!, 'summaries.json'), 'utf8')) as Stored[];

async function openMemory(page: Page, chapter: string) {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, 'mem-1', 'Memory', holder.folder!);
  await page.goto(`${studio.origin}/projects/mem-1/memory?chapter=${chapter}`);
  await expect(page.getByTestId('memory-module')).toBeVisible();
}

test('capture, split on blur, and purge of the style memory', async ({ page }) => {
  await openMemory(page, 'c2');
  const memory = page.getByTestId('memory-module');
  // A chapter without translation cannot be captured.
  await expect(memory.getByTestId('memory-no-translation')).toContainText('Translate or accept a proposal for this chapter before capture or preview');
  await expect(memory.getByRole('button', { name: 'Capture translation summary', exact: true })).toBeDisabled();
  await expect(memory.getByTestId('memory-stats')).toHaveText('No chapter summaries stored yet.');

  await page.goto(`${holder.studio!.origin}/projects/mem-1/memory?chapter=c1`);
  await expect(memory.getByRole('region', { name: 'Chapter summaries', exact: true }).getByTestId('memory-empty')).toHaveText('No summary saved');
  await memory.getByRole('button', { name: 'Capture translation summary', exact: true }).click();
  await expect(memory.getByTestId('memory-notice')).toContainText('Captured AI chapter summary.');
  await expect.poll(() => stored().length).toBe(1);
  expect(stored()[0]).toMatchObject({ chapterId: 'c1', continuityMemory: '- The mill stands by the river', styleMemory: '- Calm, short sentences' });

  const raw = memory.getByRole('textbox', { name: 'Raw summary', exact: true });
  await raw.fill('Continuity:\n- The bridge burns\nStyle:\n- Long sentences');
  await raw.blur();
  await expect(memory.getByRole('textbox', { name: 'Continuity memory', exact: true })).toHaveValue('- The bridge burns');
  await expect.poll(() => stored()[0]?.styleMemory).toBe('- Long sentences');
  expect(stored()[0]).toMatchObject({ continuityMemory: '- The bridge burns', text: 'Continuity:\n- The bridge burns\nStyle:\n- Long sentences' });

  await page.getByRole('tab', { name: 'Style', exact: true }).click();
  await expect(page).toHaveURL(/memoryTab=style/);
  await expect(memory.getByRole('textbox', { name: 'Style memory', exact: true })).toHaveValue('- Long sentences');
  await memory.getByRole('button', { name: 'Purge project', exact: true }).click();
  const ask = page.getByRole('dialog');
  await expect(ask).toContainText('Purge style memory for the whole project? Raw summary text will stay.');
  await ask.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(memory.getByRole('textbox', { name: 'Style memory', exact: true })).toHaveValue('');
  await expect.poll(() => stored()[0]?.styleMemory).toBe('');
  expect(stored()[0]).toMatchObject({ continuityMemory: '- The bridge burns', text: 'Continuity:\n- The bridge burns\nStyle:\n- Long sentences' });
});
