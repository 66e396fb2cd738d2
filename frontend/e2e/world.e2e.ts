// The World module in Debian's Chromium against the real studio: entries
// added, filtered, paged, sorted and deleted through the autosave; "Record
// change" writes the entry with its change record; the naming notes edit the
// prompt memory; an extraction against the mock provider as the project's
// local server queues proposals that are accepted into world-bible.json or
// rejected.
import { expect, test, type Page } from '@playwright/test';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { mockProviderAvailable, startMockProvider } from './support/mockProvider';
import { addToLibrary, invokeFromPage } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio } = {};

/** What a model answers for the chapter below: two people, each with the sentence that names them. */
const EXTRACTION_ANSWER = JSON.stringify({
  proposals: [
    { canonicalName: 'Lan', type: 'character', sourceQuote: 'Lan waited at the gate', confidence: 'inferred', content: { source: { description: 'A girl who waits at the city gate.' } } },
    { canonicalName: 'Mira', type: 'character', sourceQuote: 'Mira waved from the ferry', confidence: 'inferred', content: { source: { description: 'A girl on the ferry.' } } },
  ],
});
/** The accept's fill of the entry's Burmese name and description. */
const FILL_ANSWER = JSON.stringify({ patch: { naming: { targetForms: ['လန်း'] }, content: { target: { description: 'မြို့တံခါးဝတွင် စောင့်သော မိန်းကလေး' } } } });

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

const readWorld = (folder: string) => JSON.parse(readFileSync(join(folder, 'world-bible.json'), 'utf8')) as { promptMemory: string; entries: { id: string; type: string; canonicalName: string }[] };

async function openWorld(page: Page, name: string, entries: unknown[] = [], files: Record<string, unknown> = {}, to = 'Burmese'): Promise<string> {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  expect((await invokeFromPage(page, 'save_project', { data: { path: '', name, from: 'English', to } })).body.ok).toBe(true);
  const folder = join(holder.desktop!.projectsRoot, name);
  if (entries.length > 0) writeFileSync(join(folder, 'world-bible.json'), JSON.stringify({ ...readWorld(folder), entries }, null, 2));
  for (const [file, value] of Object.entries(files)) writeFileSync(join(folder, file), JSON.stringify(value, null, 2));
  const id = String(JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')).id);
  await addToLibrary(page, id, name, folder);
  await page.goto(`${studio.origin}/projects/${id}/world`);
  await expect(page.getByRole('heading', { name: 'World Bible', exact: true, level: 1 })).toBeVisible();
  return folder;
}

const seeded = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    id: `seed-${i}`,
    type: i % 2 === 0 ? 'deity' : 'character',
    canonicalName: `Name ${String(i).padStart(2, '0')}`,
    naming: { sourceForms: [`Name ${String(i).padStart(2, '0')}`], targetForms: [] },
  }));

test('add, filter "Lore", page, sort and delete entries, saved by the autosave', async ({ page }) => {
  const folder = await openWorld(page, 'Lore', seeded(24));
  const list = page.getByRole('list', { name: 'World entries', exact: true });
  await expect(page.getByTestId('world-entry-count')).toHaveText('24 entries');
  await expect(list.getByRole('listitem')).toHaveCount(20);
  await page.getByRole('button', { name: 'Next', exact: true }).click();
  await expect(page.getByRole('navigation', { name: 'World entry pages', exact: true })).toContainText('Page 2 of 2');
  await expect(list.getByRole('listitem')).toHaveCount(4);

  await page.getByLabel('Filter by type', { exact: true }).selectOption('lore');
  await expect(page.getByTestId('world-entry-count')).toHaveText('12 entries');
  await expect(list).not.toContainText('Character');

  await page.getByRole('button', { name: 'Ascending order', exact: true }).click();
  await expect(list.getByRole('listitem').first()).toContainText('Name 22');

  await page.getByRole('button', { name: 'Add entry', exact: true }).first().click();
  await expect.poll(() => readWorld(folder).entries.length).toBe(25);
  // Under "Lore" a new entry is a location, which the Lore filter does not list.
  expect(readWorld(folder).entries.at(-1)).toMatchObject({ type: 'location', canonicalName: 'New entry' });

  await list.getByRole('button', { name: /Name 22/ }).click();
  await page.getByRole('button', { name: 'Delete entry', exact: true }).click();
  await expect(page.getByRole('dialog')).toContainText('Delete “Name 22” from the world bible?');
  await page.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect.poll(() => readWorld(folder).entries.some((item) => item.id === 'seed-22')).toBe(false);
});

test('"Record change" writes the entry with its change record; Cancel undoes the draft', async ({ page }) => {
  const folder = await openWorld(page, 'Record', seeded(1));
  await page.getByRole('button', { name: /Name 00/ }).click();
  await page.getByLabel('Target forms (Burmese, comma-separated)', { exact: true }).fill('နတ်');
  await page.getByLabel('Target forms (Burmese, comma-separated)', { exact: true }).blur();
  await expect(page.getByTestId('world-draft-notice')).toHaveCount(0);
  await page.getByLabel('Confidence', { exact: true }).selectOption('confirmed');
  await expect(page.getByTestId('world-draft-notice')).toContainText('Draft edit — click Record change to audit and save to disk, or Cancel to undo these field changes.');
  await page.getByRole('button', { name: 'Record change', exact: true }).click();
  await page.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect.poll(() => ((readWorld(folder) as unknown as { changeRecords?: unknown[] }).changeRecords ?? []).length).toBe(1);
  expect(readWorld(folder).entries.find((item) => item.id === 'seed-0')).toMatchObject({ confidence: 'confirmed' });
  await expect(page.getByRole('alertdialog')).toContainText('Change recorded');
  await page.getByRole('button', { name: 'OK', exact: true }).click();
  await expect(page.getByTestId('world-draft-notice')).toHaveCount(0);

  await page.getByLabel('Confidence', { exact: true }).selectOption('deprecated');
  await page.getByRole('button', { name: 'Cancel', exact: true }).click();
  await expect(page.getByLabel('Confidence', { exact: true })).toHaveValue('confirmed');
});

test('the naming notes edit the prompt memory; the Proposals tab shows the empty queue', async ({ page }) => {
  const folder = await openWorld(page, 'Notes');
  await page.getByRole('textbox', { name: /^World naming notes/ }).fill('Keep "U" before elder names.');
  await expect.poll(() => readWorld(folder).promptMemory).toBe('Keep "U" before elder names.');
  await page.getByRole('tab', { name: 'Proposals', exact: true }).click();
  await expect(page.getByTestId('proposals-empty')).toHaveText('No extraction proposals');
  await expect(page.getByText(/is not available yet/)).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Accept', exact: true })).toHaveCount(0);
});

test('an extraction from one chapter queues proposals; Accept writes the entry, Reject drops the row', async ({ page }) => {
  test.skip(!mockProviderAvailable(), 'the mock provider runner is built with the test tree');
  const mock = await startMockProvider({ data: [{ id: 'mock-model' }] }, [{ reply: EXTRACTION_ANSWER }, { reply: FILL_ANSWER }]);
  try {
    const folder = await openWorld(page, 'Extract', [], {
      'chapters.json': [{ id: 'c1', title: 'The Gate', original: 'Lan waited at the gate. Mira waved from the ferry.', translated: '' }],
      'settings.json': { aiProvider: 'local', localServerHost: '127.0.0.1', localServerPort: mock.port },
    });
    await page.reload();
    await page.getByRole('tab', { name: 'Proposals', exact: true }).click();
    await expect(page.getByLabel('Chapter for extraction', { exact: true })).toHaveValue('c1');
    await page.getByRole('button', { name: 'Run extraction', exact: true }).click();
    await expect(page.getByTestId('world-proposals-notice')).toHaveText(/^Queued 2 new proposals\./, { timeout: 30_000 });
    const rows = page.getByRole('list', { name: 'Extraction proposals', exact: true }).getByRole('listitem');
    await expect(rows).toHaveCount(2);
    await expect(page.getByRole('tab', { name: 'Pending (2)', exact: true })).toBeVisible();

    await rows.filter({ has: page.getByTestId('proposal-name').filter({ hasText: /^Lan$/ }) }).getByRole('button', { name: 'Accept', exact: true }).click();
    await expect(page.getByTestId('world-proposals-notice')).toHaveText(/^Added “Lan” to your World Bible\./);
    await expect.poll(() => readWorld(folder).entries.map((entry) => entry.canonicalName)).toEqual(['Lan']);
    await rows.filter({ has: page.getByTestId('proposal-name').filter({ hasText: /^Mira$/ }) }).getByRole('button', { name: 'Reject', exact: true }).click();
    await expect(rows).toHaveCount(0);
    await expect(page.getByTestId('proposals-empty')).toHaveText('No extraction proposals');
    await page.getByRole('tab', { name: 'Bible', exact: true }).click();
    await expect(page.getByRole('list', { name: 'World entries', exact: true })).toContainText('Lan');
    expect(readWorld(folder).entries.map((entry) => entry.canonicalName)).toEqual(['Lan']);
  } finally {
    expect(await mock.stop()).toBe('');
  }
});

/** Chapter 1 in English and in German, and a model's extraction of it that leaves out the optional target names. */
const LONGBOURN = {
  original: '"My dear Mr. Bennet," said his lady to him one day, "have you heard that Netherfield Park is let at last?"',
  translated: '„Mein lieber Herr Bennet“, sagte seine Frau eines Tages zu ihm, „hast du gehört, dass Netherfield Park endlich vermietet ist?“',
};
const LONGBOURN_EXTRACTION = JSON.stringify({
  proposals: [
    { canonicalName: 'Mr. Bennet', type: 'character', sourceQuote: 'My dear Mr. Bennet', confidence: 'inferred', content: { source: { description: 'A gentleman of Longbourn.' } } },
    { canonicalName: 'Netherfield Park', type: 'location', sourceQuote: 'Netherfield Park is let at last', confidence: 'inferred', content: { source: { description: 'An estate near Meryton.' } } },
  ],
});
const germanFill = (form: string, description: string) => JSON.stringify({ patch: { naming: { targetForms: [form] }, content: { target: { description } } } });

test('a German chapter queues the person and the place it names; the counts agree with the rows', async ({ page }) => {
  test.skip(!mockProviderAvailable(), 'the mock provider runner is built with the test tree');
  await page.setViewportSize({ width: 1400, height: 900 });
  // Three extraction rounds (the draft names both, the answer gives no German names), then one fill each.
  const mock = await startMockProvider({ data: [{ id: 'mock-model' }] }, [
    { reply: LONGBOURN_EXTRACTION },
    { reply: LONGBOURN_EXTRACTION },
    { reply: LONGBOURN_EXTRACTION },
    { reply: germanFill('Herr Bennet', 'Ein Landedelmann aus Longbourn.') },
    { reply: germanFill('Netherfield Park', 'Ein Landsitz bei Meryton.') },
  ]);
  const chatCalls = async () => (await mock.requests()).filter((request) => request.path === '/v1/chat/completions').length;
  try {
    const folder = await openWorld(page, 'Longbourn', [], {
      'chapters.json': [{ id: 'c1', title: 'Chapter 1', ...LONGBOURN }],
      'settings.json': { aiProvider: 'local', localServerHost: '127.0.0.1', localServerPort: mock.port },
    }, 'German');
    await page.reload();
    await page.getByRole('tab', { name: 'Proposals', exact: true }).click();
    await page.getByRole('button', { name: 'Run extraction', exact: true }).click();
    await expect(page.getByTestId('world-proposals-notice')).toHaveText(/^Queued 2 new proposals\./, { timeout: 60_000 });
    const rows = page.getByRole('list', { name: 'Extraction proposals', exact: true }).getByRole('listitem');
    await expect(rows).toHaveCount(2);
    await expect(page.getByRole('heading', { name: 'Extraction queue (2)', exact: true })).toBeVisible();
    await expect(page.getByRole('tab', { name: 'Pending (2)', exact: true })).toHaveAttribute('aria-selected', 'true');
    await expect(page.getByRole('tab', { name: 'Blocked (0)', exact: true })).toBeVisible();
    await expect(page.getByText(/review blocked rows/)).toHaveCount(0);
    expect(await chatCalls()).toBe(5);
    await page.screenshot({ path: test.info().outputPath('world-german-queue.png') });

    await rows.filter({ has: page.getByTestId('proposal-name').filter({ hasText: /^Netherfield Park$/ }) }).getByRole('button', { name: 'Accept', exact: true }).click();
    await expect(page.getByTestId('world-proposals-notice')).toHaveText('Added “Netherfield Park” to your World Bible.');
    await expect(page.getByRole('heading', { name: 'Extraction queue (1)', exact: true })).toBeVisible();
    await expect(page.getByRole('tab', { name: 'Pending (1)', exact: true })).toBeVisible();
    const world = JSON.parse(readFileSync(join(folder, 'world-bible.json'), 'utf8')) as { entries: { canonicalName: string; naming?: { targetForms?: string[] } }[] };
    expect(world.entries.map((entry) => [entry.canonicalName, entry.naming?.targetForms])).toEqual([['Netherfield Park', ['Netherfield Park']]]);
    expect(await chatCalls()).toBe(5);
  } finally {
    expect(await mock.stop()).toBe('');
  }
});

test('a Burmese chapter queues the person and blocks the place left in Latin letters, with the reason', async ({ page }) => {
  test.skip(!mockProviderAvailable(), 'the mock provider runner is built with the test tree');
  await page.setViewportSize({ width: 1400, height: 900 });
  const burmeseFill = (form: string, description: string) => JSON.stringify({ patch: { naming: { targetForms: [form] }, content: { target: { description } } } });
  const latinPlace = { reply: burmeseFill('Netherfield Park', 'မယ်ရီတန်အနီးရှိ မြေကွက်ကြီး။') };
  const mock = await startMockProvider({ data: [{ id: 'mock-model' }] }, [
    { reply: LONGBOURN_EXTRACTION },
    { reply: LONGBOURN_EXTRACTION },
    { reply: LONGBOURN_EXTRACTION },
    { reply: burmeseFill('မစ္စတာ ဘဲနက်', 'လောင်းဘုန်မှ မြေရှင်လူကြီး။') },
    latinPlace,
    latinPlace,
    latinPlace,
  ]);
  try {
    await openWorld(page, 'Longbourn Burmese', [], {
      'chapters.json': [{ id: 'c1', title: 'Chapter 1', original: LONGBOURN.original, translated: '"ချစ်လှစွာသော မစ္စတာ ဘဲနက်" ဟု သူ၏ဇနီးက တစ်နေ့ ပြောသည်။' }],
      'settings.json': { aiProvider: 'local', localServerHost: '127.0.0.1', localServerPort: mock.port },
    });
    await page.reload();
    await page.getByRole('tab', { name: 'Proposals', exact: true }).click();
    await page.getByRole('button', { name: 'Run extraction', exact: true }).click();
    await expect(page.getByTestId('world-proposals-notice')).toHaveText(/^Queued 2 new proposals\./, { timeout: 60_000 });
    const rows = page.getByRole('list', { name: 'Extraction proposals', exact: true }).getByRole('listitem');
    await expect(page.getByRole('heading', { name: 'Extraction queue (1)', exact: true })).toBeVisible();
    await expect(page.getByRole('tab', { name: 'Pending (1)', exact: true })).toHaveAttribute('aria-selected', 'true');
    await expect(page.getByRole('tab', { name: 'Blocked (1)', exact: true })).toBeVisible();
    await expect(rows).toHaveCount(1);
    await expect(rows.getByTestId('proposal-name')).toHaveText('Mr. Bennet');

    await page.getByRole('button', { name: 'Open Blocked tab', exact: true }).click();
    await expect(page.getByRole('tab', { name: 'Blocked (1)', exact: true })).toHaveAttribute('aria-selected', 'true');
    await expect(rows.getByTestId('proposal-name')).toHaveText('Netherfield Park');
    await expect(rows).toContainText('Target form "Netherfield Park" for "Netherfield Park" looks like English script, not Burmese.');
    await expect(page.getByRole('heading', { name: 'Extraction queue (1)', exact: true })).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('world-burmese-blocked.png') });
    expect((await mock.requests()).filter((request) => request.path === '/v1/chat/completions')).toHaveLength(7);
  } finally {
    expect(await mock.stop()).toBe('');
  }
});
