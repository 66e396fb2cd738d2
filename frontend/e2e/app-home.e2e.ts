// App Home in Debian's Chromium against the real studio: the library on a
// fresh start, the new-project wizard, pin, archive, restore and delete, the
// recent list, importing a project folder and opening old projects. Each
// group runs one studio on a throwaway home whose folder dialogs answer
// through the zenity stand-in.
import { expect, test, type Page } from '@playwright/test';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { invokeFromPage, recordCommands } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';


const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8')) as Record<string, unknown>;

/** A project folder as another machine of the studio would have left it. */
function writeProjectFolder(folder: string, project: Record<string, unknown>, files: Record<string, unknown> = {}) {
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ created_at: '2024-01-01T00:00:00.000Z', ...project }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), '[]');
  for (const [name, value] of Object.entries(files)) writeFileSync(join(folder, name), typeof value === 'string' ? value : JSON.stringify(value));
}

async function openHome(page: Page, studio: RunningStudio) {
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  // Skip the first-run layout question so it does not push the list down.
  const skip = page.getByRole('button', { name: 'Skip for now' });
  if (await skip.isVisible()) await skip.click();
}

function useDesktopStudio() {
  const holder: { desktop?: TestDesktop; studio?: RunningStudio } = {};
  test.beforeAll(async () => {
    holder.desktop = makeTestDesktop();
    holder.studio = await startStudio({ env: holder.desktop.env });
  });
  test.afterAll(async () => {
    await holder.studio?.stop();
    holder.desktop?.remove();
  });
  return () => ({ desktop: holder.desktop!, studio: holder.studio! });
}

test.describe('a new library', () => {
  const running = useDesktopStudio();

  test('a fresh studio shows the empty library and the studio card', async ({ page }) => {
    await openHome(page, running().studio);
    await expect(page.getByTestId('library-empty')).toContainText('No projects yet');
    await expect(page.getByTestId('studio-card')).toContainText('Translation Studio');
    await expect(page.getByTestId('project-count')).toHaveText('0 projects');
  });

  test('the wizard creates a project with its genre and provider, or with the global defaults', async ({ page }) => {
    const { studio, desktop } = running();
    await openHome(page, studio);
    await page.getByRole('button', { name: 'New translation project' }).click();
    const wizard = page.getByTestId('new-project-wizard');
    await expect(wizard.getByRole('button', { name: 'Next' })).toBeDisabled();
    await wizard.getByLabel('Project name').fill('   ');
    await expect(wizard.getByRole('button', { name: 'Next' })).toBeDisabled();
    await wizard.getByLabel('Project name').fill('River Song');
    await wizard.getByRole('button', { name: 'Next' }).click();
    await expect(wizard.getByRole('radiogroup', { name: 'Genre preset' })).toBeVisible();
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByRole('button', { name: 'Create project' }).click();
    await expect(page).toHaveURL(/\/projects\/[^/]+$/);
    const folder = join(desktop.projectsRoot, readdirSync(desktop.projectsRoot)[0]!);
    const project = readJson(join(folder, 'project.json'));
    expect(page.url()).toContain(`/projects/${String(project['id'])}`);
    expect(project['genre']).toBe('Literary / Contemporary Fiction');
    const settings = readJson(join(folder, 'settings.json'));
    expect(settings).toMatchObject({ style: 'literary', providerProfileId: 'gemini:v1' });
    const library = (await invokeFromPage(page, 'list_project_library')).body;
    const entry = (library.value?.['entries'] as Record<string, unknown>[]).find((row) => row['projectId'] === project['id']);
    expect(entry?.['lastOpenedAt']).toEqual(expect.any(String));

    await openHome(page, studio);
    await page.getByRole('button', { name: 'New Project' }).click();
    await wizard.getByLabel('Project name').fill('Second Tide');
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByRole('button', { name: 'Skip — use global defaults' }).click();
    await expect(page).toHaveURL(/\/projects\/[^/]+$/);
    const second = readJson(join(desktop.projectsRoot, 'Second Tide', 'settings.json'));
    expect(second['providerProfileId']).toBe('hybrid:v1');
  });

  test('pin, archive, restore and delete a project inside the projects folder', async ({ page }) => {
    const { studio, desktop } = running();
    await openHome(page, studio);
    const card = page.getByTestId('project-card').filter({ hasText: 'Second Tide' });
    await card.getByRole('button', { name: 'Pin project' }).click();
    await expect(card.getByRole('button', { name: 'Unpin project' })).toBeVisible();
    await expect(page.getByTestId('filter-count-pinned')).toHaveText('1');

    await card.getByRole('button', { name: 'Archive Second Tide' }).click();
    await expect(page.getByRole('dialog')).toContainText(
      'Archive "Second Tide"? It will move to Archived and disappear from your main library. Project files stay on disk.',
    );
    await page.getByRole('button', { name: 'Confirm' }).click();
    await expect(page.getByTestId('app-home-notice')).toHaveText('Archived Second Tide.');
    await expect(page.getByTestId('filter-count-pinned')).toHaveText('0');
    await page.getByRole('button', { name: /^Archived/ }).click();
    await page.getByRole('button', { name: 'Restore Second Tide to library' }).click();
    await expect(page.getByTestId('app-home-notice')).toHaveText('Restored Second Tide to your library.');
    await page.getByRole('button', { name: /^All Projects/ }).click();
    await expect(card.getByRole('button', { name: 'Pin project' })).toBeVisible();

    await card.getByRole('button', { name: 'Delete Second Tide' }).click();
    await expect(page.getByRole('dialog')).toContainText('remove its project folder from your Tal Mosk Studio folder');
    await page.getByRole('button', { name: 'Confirm' }).click();
    await expect(page.getByTestId('app-home-notice')).toHaveText('Removed Second Tide from your library. Project folder deleted.');
    expect(existsSync(join(desktop.projectsRoot, 'Second Tide'))).toBe(false);
  });

  test('a project outside the projects folder keeps its files; a missing one cannot open', async ({ page }) => {
    const { studio, desktop } = running();
    await openHome(page, studio);
    const outside = join(desktop.home, 'elsewhere', 'Outer');
    writeProjectFolder(outside, { id: 'outer-1', name: 'Outer', language_from: 'en', language_to: 'mm' });
    const base = { projectType: 'translation', pinned: false, archived: false, lastOpenedAt: '2024-02-01T00:00:00.000Z' };
    await invokeFromPage(page, 'upsert_project_library_entry', { entry: { ...base, projectId: 'outer-1', displayName: 'Outer', path: outside, missingPath: false } });
    await invokeFromPage(page, 'upsert_project_library_entry', {
      entry: { ...base, projectId: 'gone-1', displayName: 'Gone', path: join(desktop.home, 'gone'), missingPath: true },
    });
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect(page.getByRole('button', { name: 'Gone (path missing)' })).toBeDisabled();
    await page.getByRole('button', { name: 'Delete Gone' }).click();
    await expect(page.getByRole('dialog')).toContainText('The project folder is already missing.');
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Delete Outer' }).click();
    await expect(page.getByRole('dialog')).toContainText(`Project files at ${outside} will stay on disk.`);
    await page.getByRole('button', { name: 'Confirm' }).click();
    await expect(page.getByTestId('app-home-notice')).toHaveText(/^Removed Outer from your library\./);
    expect(existsSync(join(outside, 'project.json'))).toBe(true);
  });

  test('"Recently opened" lists twelve, newest first', async ({ page }) => {
    const { studio, desktop } = running();
    await openHome(page, studio);
    // Opened in 2030, so they sort above the projects the earlier tests opened today.
    for (let i = 0; i < 14; i += 1) {
      const opened = i < 13 ? new Date(Date.UTC(2030, 0, 1 + i)).toISOString() : null;
      await invokeFromPage(page, 'upsert_project_library_entry', {
        entry: {
          projectId: `recent-${i}`,
          displayName: `Recent ${String(i).padStart(2, '0')}`,
          path: join(desktop.home, `recent-${i}`),
          projectType: 'translation',
          pinned: false,
          archived: false,
          missingPath: false,
          ...(opened ? { lastOpenedAt: opened } : {}),
        },
      });
    }
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByRole('button', { name: /^Recently opened/ }).click();
    await expect(page.getByTestId('filter-count-recent')).toHaveText('12');
    await expect(page.getByTestId('project-count')).toHaveText('12 projects');
    const names = await page.getByTestId('project-card').locator('.app-home-card-name').allTextContents();
    expect(names.slice(0, 2)).toEqual(['Recent 12', 'Recent 11']);
    expect(names).not.toContain('Recent 13');
  });
});

test.describe('importing and opening projects', () => {
  const running = useDesktopStudio();

  test('a project folder is copied and listed; a parent of two is refused; a second import asks first', async ({ page }) => {
    const { studio, desktop } = running();
    await openHome(page, studio);
    const source = join(desktop.home, 'incoming', 'Harbor');
    writeProjectFolder(source, { id: 'harbor-1', name: 'Harbor', language_from: 'en', language_to: 'mm' });
    desktop.answerNextDialog(source);
    await page.getByRole('button', { name: 'Add project folder…' }).click();
    await expect(page.getByTestId('app-home-notice')).toHaveText('Copied Harbor into your Tal Mosk Studio folder and added it to your library.');
    await expect(page.getByTestId('project-card').filter({ hasText: 'Harbor' })).toBeVisible();
    expect(existsSync(join(desktop.projectsRoot, 'Harbor', 'project.json'))).toBe(true);

    writeProjectFolder(join(desktop.home, 'shelf', 'One'), { id: 'one', name: 'One' });
    writeProjectFolder(join(desktop.home, 'shelf', 'Two'), { id: 'two', name: 'Two' });
    desktop.answerNextDialog(join(desktop.home, 'shelf'));
    await page.getByRole('button', { name: 'Add project folder…' }).click();
    await expect(page.getByTestId('app-home-notice')).toContainText('Choose one Studio project folder');

    desktop.answerNextDialog(source);
    await page.getByRole('button', { name: 'Add project folder…' }).click();
    await expect(page.getByRole('dialog')).toContainText('A project named "Harbor" already exists in your Tal Mosk Studio folder.');
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByTestId('app-home-notice')).toHaveText('Import cancelled — existing project was kept.');
    expect(existsSync(join(desktop.projectsRoot, 'Harbor', 'project.json'))).toBe(true);
  });

  test('opening an old project folds its glossary into the World Bible once', async ({ page }) => {
    const { studio, desktop } = running();
    await openHome(page, studio);
    const source = join(desktop.home, 'incoming', 'Legacy');
    writeProjectFolder(source, { id: 'legacy-1', name: 'Legacy', language_from: 'en', language_to: 'MY' }, {
      'terms.json': [{ id: 't1', original: 'Inn', translated: 'တည်းခိုခန်း' }],
      'characters.json': [{ id: 'k1', original: 'Mara', translated: 'မာရာ', gender: 'female' }],
    });
    desktop.answerNextDialog(source);
    await page.getByRole('button', { name: 'Add project folder…' }).click();
    await expect(page.getByTestId('app-home-notice')).toContainText('Legacy');
    const copy = join(desktop.projectsRoot, 'Legacy');
    const world = readJson(join(copy, 'world-bible.json'));
    expect((world['entries'] as { id: string }[]).map((entry) => entry.id)).toEqual(['t1', 'k1']);
    expect(readFileSync(join(copy, 'terms.json'), 'utf8')).toBe('[]');
    expect(readFileSync(join(copy, 'characters.json'), 'utf8')).toBe('[]');
    expect(readJson(join(copy, 'project.json'))['language_to']).toBe('mm');

    const before = ['world-bible.json', 'project.json', 'terms.json'].map((name) => readFileSync(join(copy, name), 'utf8'));
    await openHome(page, studio);
    await page.getByRole('button', { name: 'Open Legacy' }).click();
    await expect(page).toHaveURL(/\/projects\/legacy-1\//);
    const after = ['world-bible.json', 'project.json', 'terms.json'].map((name) => readFileSync(join(copy, name), 'utf8'));
    expect(after[0]).toBe(before[0]);
    expect(JSON.parse(after[1]!)['worldEntitiesMigratedAt']).toBe(JSON.parse(before[1]!)['worldEntitiesMigratedAt']);
    expect(after[2]).toBe(before[2]);
  });

  test("App Home's Open goes to the project page at once and runs the open there, once", async ({ page }) => {
    const { studio } = running();
    await openHome(page, studio);
    const sent = recordCommands(page);
    await page.getByRole('button', { name: 'Open Harbor' }).click();
    await expect(page).toHaveURL(/\/projects\/harbor-1\//);
    // The open's library refresh asks for the project's health, and the page asks again once the open is done.
    await expect.poll(() => sent.filter((command) => command.cmd === 'compute_project_health').length).toBe(2);
    expect(sent.filter((command) => command.cmd === 'migrate_project_settings_secrets')).toHaveLength(1);
    const fullLoads = sent.filter((command) => command.cmd === 'load_project_workspace' && command.args['firstChapters'] === undefined);
    expect(fullLoads).toHaveLength(1);
    await expect(page.getByRole('status').filter({ hasText: 'Loading project…' })).toHaveCount(0);
  });

  test('an unreadable project.json keeps App Home with its message', async ({ page }) => {
    const { studio, desktop } = running();
    await openHome(page, studio);
    const broken = join(desktop.projectsRoot, 'Broken');
    mkdirSync(broken, { recursive: true });
    writeFileSync(join(broken, 'project.json'), '{ not json');
    await invokeFromPage(page, 'upsert_project_library_entry', {
      entry: { projectId: 'broken-1', displayName: 'Broken', path: broken, projectType: 'translation', pinned: false, archived: false, missingPath: false },
    });
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByRole('button', { name: 'Open Broken' }).click();
    await expect(page.getByTestId('app-home-notice')).toHaveText(
      'Could not open that project. Check that project.json and chapter files are readable.',
    );
    await expect(page).toHaveURL(`${studio.origin}/home`);
  });
});
