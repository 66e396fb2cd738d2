// The Style module in Debian's Chromium against the real studio: presets and
// modifiers written to disk by the autosave, the custom preset's template,
// the bible scaffold notice, the gold-sample warehouse on a fixture file and
// the style interview. A warehouse row's text renders as text, never markup.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { addToLibrary, invokeFromPage } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; warehouse?: string } = {};

// The warehouse's version-1 tables, written as the curators' tooling would.
function writeWarehouse(path: string) {
  const sql = `
CREATE TABLE warehouse_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO warehouse_meta (key, value) VALUES ('schema', '1');
CREATE TABLE gold_sample_records (
  id TEXT PRIMARY KEY, pair_id TEXT NOT NULL, kind TEXT NOT NULL, label TEXT NOT NULL, text TEXT NOT NULL,
  source_text TEXT, ref_id TEXT NOT NULL, row_ref TEXT NOT NULL, license_note TEXT NOT NULL DEFAULT '',
  editorial_status TEXT NOT NULL DEFAULT 'candidate', quality_score INTEGER NOT NULL DEFAULT 5,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE gold_sample_genres (
  record_id TEXT NOT NULL REFERENCES gold_sample_records(id) ON DELETE CASCADE, genre_id TEXT NOT NULL,
  PRIMARY KEY (record_id, genre_id));
INSERT INTO gold_sample_records (id, pair_id, kind, label, text, ref_id, row_ref, editorial_status, quality_score, created_at, updated_at)
VALUES ('gs-1', 'en-mm-literary', 'narration', 'Rain at dusk', 'မိုးရွာနေသည်။ <b>not markup</b>', 'ref', 'row', 'curated', 9, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
-- Two thousand more of lower quality, each of words picked by its number
-- (English, Burmese and Thai), and last in the order the one keeper of the
-- lighthouse: a search for it is answered from the pair's text index.
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 2001),
words(list) AS (SELECT json('["harbour","lantern","tide","snow","river","မိုး","ရွာ","နေသည်","ฝน","ตก","หนัก","gate","ash","willow","quiet"]'))
INSERT INTO gold_sample_records (id, pair_id, kind, label, text, ref_id, row_ref, editorial_status, quality_score, created_at, updated_at)
SELECT 'gs-' || i, 'en-mm-literary', 'narration', 'Sample ' || i,
       json_extract(list, '$[' || (i % 15) || ']') || ' ' || json_extract(list, '$[' || (i * 7 % 15) || ']') || ' ' ||
       json_extract(list, '$[' || (i * 11 % 15) || ']') || ' ' || i,
       'ref', 'row', 'curated', 2 + i % 6, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'
FROM n, words;
INSERT INTO gold_sample_records (id, pair_id, kind, label, text, ref_id, row_ref, editorial_status, quality_score, created_at, updated_at)
VALUES ('gs-keeper', 'en-mm-literary', 'narration', 'Lighthouse keeper', 'The keeper climbed to the lamp.', 'ref', 'row', 'curated', 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
`;
  execFileSync('sqlite3', [path], { input: sql });
}

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.warehouse = mkdtempSync(join(tmpdir(), 'tal-mosk-gold-'));
  writeWarehouse(join(holder.warehouse, 'gold-samples.db'));
  holder.studio = await startStudio({ env: { ...holder.desktop.env, GOLD_SAMPLE_DB_PATH: join(holder.warehouse, 'gold-samples.db') } });
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
  if (holder.warehouse) rmSync(holder.warehouse, { recursive: true, force: true });
});

const readJson = (folder: string, file: string) => JSON.parse(readFileSync(join(folder, file), 'utf8')) as Record<string, unknown>;

/** A new project from English (to Burmese unless `to` says otherwise) made by the studio's own command, listed and opened on its Style module. */
async function openNewProject(page: Page, name: string, prepare?: (folder: string) => void, to = 'Burmese'): Promise<string> {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  const made = await invokeFromPage(page, 'save_project', { data: { path: '', name, from: 'English', to } });
  expect(made.body.ok).toBe(true);
  const folder = join(holder.desktop!.projectsRoot, name);
  prepare?.(folder);
  const id = String(readJson(folder, 'project.json')['id']);
  await addToLibrary(page, id, name, folder);
  await page.goto(`${studio.origin}/projects/${id}/style-bible`);
  await expect(page.getByRole('heading', { name: 'Style Bible', exact: true, level: 1 })).toBeVisible();
  return folder;
}

test('the preset radio rewrites the voice sections and the World prompt memory; modifiers stop at two', async ({ page }) => {
  const folder = await openNewProject(page, 'Presets');
  const presets = page.getByRole('radiogroup', { name: 'Genre preset', exact: true });
  await expect(presets.getByRole('radio')).toHaveCount(12);
  await expect(presets.getByRole('radio').first()).toContainText('Literal');
  await expect(presets.getByRole('radio').last()).toContainText('Custom');
  for (const genre of ['Romance', 'Mystery / Crime', 'Fantasy (High / Epic)', 'Web Novel / Light Novel', 'Young Adult (YA)']) {
    await expect(presets.getByRole('radio', { name: new RegExp(`^${genre.replace(/[()/]/g, '\\$&')}`) })).toBeVisible();
  }

  await presets.getByRole('radio', { name: /^Romance/ }).click();
  await expect
    .poll(() => readJson(folder, 'style-bible.json')['genreReaderExperience'])
    .toBe('Preset: Romance / Drama.\nWarm, intimate Burmese with clear emotional beats');
  expect(String(readJson(folder, 'world-bible.json')['promptMemory'])).toMatch(/^## World bible workspace — Romance \/ drama\n/);
  expect(readJson(folder, 'settings.json')['style']).toBe('romance');

  const modifiers = page.getByRole('group', { name: 'Style modifiers', exact: true });
  await modifiers.getByRole('checkbox', { name: /^Dark \/ Gritty/ }).click();
  await expect(modifiers.getByRole('checkbox', { name: /^Lighthearted \/ Playful/ })).toBeDisabled();
  await modifiers.getByRole('checkbox', { name: /^Poetic \/ Lyrical/ }).click();
  await expect(modifiers.getByRole('checkbox', { name: /^Technical \/ Precise/ })).toBeDisabled();
  await expect.poll(() => readJson(folder, 'settings.json')['styleModifiers']).toEqual(['dark_gritty', 'poetic_lyrical']);
});

test('Custom with a blank custom style stores the custom-style template', async ({ page }) => {
  const folder = await openNewProject(page, 'Custom', (at) => {
    const settings = readJson(at, 'settings.json');
    writeFileSync(join(at, 'settings.json'), JSON.stringify({ ...settings, style: 'literary', customStyle: '' }, null, 2));
  });
  await page.getByRole('radiogroup', { name: 'Genre preset', exact: true }).getByRole('radio', { name: /^Custom/ }).click();
  await expect.poll(() => String(readJson(folder, 'settings.json')['customStyle'])).toMatch(/^Project:\n<Novel title \/ arc name>\n\nGenre \/ Reader Experience:/);
  expect(readJson(folder, 'settings.json')['style']).toBe('custom');
});

test('the scaffold notice appears when a bible empties and fills only what is empty', async ({ page }) => {
  const folder = await openNewProject(page, 'Scaffold');
  const worldBefore = readJson(folder, 'world-bible.json')['promptMemory'];
  // A new project's only Style Bible content is its three Do Not rules: clearing them empties it.
  const doNot = page.getByRole('textbox', { name: 'Do Not', exact: true });
  await doNot.fill('');
  await doNot.blur();
  await expect(page.getByTestId('scaffold-notice')).toContainText('Style Bible is still empty. Apply the project scaffold to fill starter sections and world checklist text.');
  await expect.poll(() => readJson(folder, 'style-bible.json')['doNotRules']).toEqual([]);
  await page.getByRole('button', { name: 'Apply bible scaffold', exact: true }).click();
  await expect(page.getByRole('dialog')).toContainText('Apply the default bible scaffold to empty sections of Style Bible? Existing content will not be overwritten.');
  await page.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(page.getByRole('alertdialog')).toContainText('Applied scaffold to Style Bible.');
  await page.getByRole('button', { name: 'OK', exact: true }).click();
  expect((readJson(folder, 'style-bible.json')['doNotRules'] as string[]).length).toBe(3);
  expect(readJson(folder, 'world-bible.json')['promptMemory']).toBe(worldBefore);
  await expect(page.getByTestId('scaffold-notice')).toHaveCount(0);
});

test('"Suggest from source" reads the chapters the page lists before it loads their texts', async ({ page }) => {
  const scenes = [
    'She kissed him under the lanterns and promised to wait for his letters.',
    'The detective lit a cigarette and studied the body on the cold floor.',
    'Her heart raced when he took her hand at the harvest dance.',
    'Rain hammered the inn while the lovers argued about the wedding.',
  ];
  await openNewProject(page, 'Lantern', (at) => {
    const chapters = Array.from({ length: 12 }, (_, i) => ({
      id: `c${i + 1}`,
      title: `Chapter ${i + 1}`,
      original: [0, 1, 2].map((n) => scenes[(i + n) % scenes.length]).join('\n\n'),
      translated: '',
    }));
    writeFileSync(join(at, 'chapters.json'), JSON.stringify(chapters, null, 2));
  });
  const setup = page.getByRole('region', { name: 'Genre & preset setup', exact: true });
  await expect(setup.getByRole('button', { name: 'Suggest from source', exact: true })).toBeEnabled();
  await expect(setup.getByText('Import or add source text in at least one chapter before suggesting a style.')).toHaveCount(0);
  await setup.getByRole('button', { name: 'Suggest from source', exact: true }).click();
  await expect(setup.getByRole('button', { name: 'Apply suggestion', exact: true })).toBeVisible();
  await expect(setup.getByText(/^Confidence: /)).toBeVisible();
});

test('a German project names German on its Style, World and Book detail screens', async ({ page }) => {
  await page.setViewportSize({ width: 1400, height: 900 });
  const shot = (name: string) => page.screenshot({ path: join(test.info().outputDir, `german-${name}.png`) });
  const folder = await openNewProject(
    page,
    'Die Flut',
    (at) => {
      const entries = [{ id: 'vel', type: 'location', canonicalName: 'Vel', naming: { sourceForms: ['Vel'], targetForms: [] } }];
      writeFileSync(join(at, 'world-bible.json'), JSON.stringify({ ...readJson(at, 'world-bible.json'), entries }, null, 2));
    },
    'German',
  );
  expect(readJson(folder, 'style-bible.json')['doNotRules']).toContain('Do not echo long spans of English source in German output.');
  await expect(page.getByTestId('prose-voice-intro')).toHaveText('How narration, speech, and inner thought should read in German.');
  await expect(page.getByTestId('gold-samples-intro')).toHaveText('German reference lines for narration, dialogue, and register.');
  await expect(page.getByTestId('gold-samples-empty')).toHaveText('Add a labeled German line the translator should imitate.');
  await shot('style');

  const origin = holder.studio!.origin;
  const id = String(readJson(folder, 'project.json')['id']);
  await page.goto(`${origin}/projects/${id}/world`);
  await page.getByRole('button', { name: /Vel/ }).click();
  await expect(page.getByLabel('Target forms (German, comma-separated)', { exact: true })).toBeVisible();
  // The untouched workspace scaffold is a greyed hint, not notes.
  const notes = page.getByRole('textbox', { name: /^World naming notes/ });
  await expect(notes).toHaveValue('');
  await expect(notes).toHaveAttribute('placeholder', /### Locations/);
  await shot('world');

  // The second title's label is relabelled with the other Book detail fields' work; the summary names the pair.
  await page.goto(`${origin}/projects/${id}/books`);
  await expect(page.getByRole('list', { name: 'Book summary', exact: true })).toContainText('English → German');
  await shot('books');
});

test('the warehouse lists its rows as text and "Add" appends a sample', async ({ page }) => {
  const folder = await openNewProject(page, 'Warehouse');
  await page.getByRole('button', { name: 'Browse warehouse', exact: true }).click();
  const rows = page.getByRole('list', { name: 'Warehouse rows', exact: true });
  await expect(rows).toContainText('Rain at dusk');
  await expect(rows.locator('b')).toHaveCount(0);
  await page.getByRole('button', { name: 'Add Rain at dusk to gold samples', exact: true }).click();
  await expect(page.getByRole('textbox', { name: 'Gold sample 1 kind', exact: true })).toHaveValue('Rain at dusk');
  await expect
    .poll(() => readJson(folder, 'style-bible.json')['goldSamples'])
    .toEqual([{ label: 'Rain at dusk', text: 'မိုးရွာနေသည်။ <b>not markup</b>' }]);
});

test('a search of the warehouse that is being prepared shows progress and answers by itself', async ({ page }) => {
  const shot = (name: string) => page.screenshot({ path: join(test.info().outputDir, `warehouse-${name}.png`) });
  await page.setViewportSize({ width: 1400, height: 900 });
  await openNewProject(page, 'Lighthouse');
  await page.getByRole('button', { name: 'Browse warehouse', exact: true }).click();
  const rows = page.getByRole('list', { name: 'Warehouse rows', exact: true });
  await expect(rows).toContainText('Rain at dusk');
  await page.getByRole('searchbox', { name: 'Search warehouse', exact: true }).fill('lighthouse');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  const preparing = page.getByRole('status', { name: 'Search being prepared', exact: true });
  await expect(preparing).toBeVisible();
  await shot('preparing');
  await expect(page.getByRole('button', { name: 'Add Lighthouse keeper to gold samples', exact: true })).toBeVisible();
  await expect(preparing).toBeHidden();
  await expect(rows.getByRole('listitem')).toHaveCount(1);
  await shot('answered');
});

test('the style interview asks its first question and can be cancelled', async ({ page }) => {
  await openNewProject(page, 'Interview');
  await page.getByRole('button', { name: 'Start style interview', exact: true }).click();
  await expect(page.getByRole('button', { name: 'Next', exact: true })).toBeDisabled();
  await page.getByRole('button', { name: 'Cancel', exact: true }).click();
  await expect(page.getByRole('button', { name: 'Start style interview', exact: true })).toBeVisible();
});
