// A writer's whole road through the studio in Debian's Chromium, each step
// through the page as a person clicks and types: the first run of App Home,
// a new English → Burmese project, a twelve-chapter Markdown manuscript
// imported through the file dialog, the local model server connected, the
// assistant asked about a chapter (one reply stopped, a style proposal
// promoted), chapter 1 produced to a proposal whose fault the Review Center
// lists, the proposal accepted, the World Bible grown by an extraction from
// chapter 1 and one accepted entry, and the chapter exported as an EPUB that
// epubcheck accepts, under its Burmese heading and with the translator
// credited; then the studio is stopped and started again on the
// same folders and the project is found as it was left. The local model server is the mock provider on
// 127.0.0.1; its answers are scripted in journey.completions.json beside
// this file and held until the test lets them go. A screenshot of each screen
// the road passes is left in the run's output folder.
import { expect, test, type BrowserContext, type Locator, type Page } from '@playwright/test';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { epubcheck } from './support/epubcheck';
import { connectLocalServerCard, mockProviderAvailable, startMockProvider, type RunningMockProvider, type ScriptedCompletion } from './support/mockProvider';
import { catalogRow, toastWith } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const SCRIPT = JSON.parse(readFileSync(new URL('./journey.completions.json', import.meta.url), 'utf8')) as {
  model: string;
  completions: ScriptedCompletion[];
};
/** The chunks of one scripted answer: its deltas, the finishing chunk and the end marker. */
const chunksOf = (deltas: readonly string[]) => deltas.length + 2;

const CHAPTER_TITLES = [
  'The Mill',
  'The Ford',
  'The Bridge',
  'The Weir',
  'The Flood',
  'The Ferry',
  'The Island',
  'The Delta',
  'The Harbor',
  'The Storm',
  'The Lighthouse',
  'The Return',
];

/** A manuscript as a writer keeps it: one Markdown file, a heading per chapter. */
function manuscript(): string {
  return CHAPTER_TITLES.map(
    (title, i) =>
      `# Chapter ${i + 1}: ${title}\n\n` +
      `Mara walked to ${title.toLowerCase()} in the grey morning. The river was high and the reeds bent under the wind. ` +
      `She counted the boats as her father had taught her, and found one missing.\n`,
  ).join('\n');
}

/** An OpenAI key the writer saves on the way: it must reach no file, no log and no model request body. */
const PLANTED_KEY = `sk-journey-${randomBytes(12).toString('hex')}`;

const holder: {
  desktop?: TestDesktop;
  studio?: RunningStudio;
  mock?: RunningMockProvider;
  /** One browser profile for the whole road, as a person keeps one. */
  browser?: BrowserContext;
  page?: Page;
  /** What the studio wrote to its log before the restart. */
  earlierLog?: string;
} = {};

test.describe.configure({ mode: 'serial' });
test.skip(!mockProviderAvailable(), 'the mock provider runner is built with the test tree');

/**
 * The studio runs inside a Secret Service of the journey's own, its keyring in
 * the data folder and unlocked with one password, so a restarted studio finds
 * the saved key again. Started without a port, as a person starts it.
 */
const KEYRING = ['dbus-run-session', '--', 'bash', '-c', 'printf "%s" "$TAL_MOSK_JOURNEY_KEYRING" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"', 'keyring'];
const startJourneyStudio = () => startStudio({ env: studioEnv(), wrapper: KEYRING, lastPort: true });

test.beforeAll(async ({ browser }) => {
  holder.desktop = makeTestDesktop();
  const runtime = join(holder.desktop.home, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  holder.desktop.env['XDG_RUNTIME_DIR'] = runtime;
  holder.desktop.env['TAL_MOSK_JOURNEY_KEYRING'] = randomBytes(16).toString('hex');
  holder.mock = await startMockProvider({ data: [{ id: SCRIPT.model }] }, SCRIPT.completions);
  holder.studio = await startJourneyStudio();
  holder.browser = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  holder.page = await holder.browser.newPage();
});

/** The desktop's folders, its data folder included, so a restarted studio finds what the last one kept. */
const studioEnv = () => ({ ...holder.desktop!.env, XDG_DATA_HOME: join(holder.desktop!.home, 'data') });

test.afterAll(async () => {
  await holder.browser?.close();
  await holder.studio?.stop();
  const violations = await holder.mock?.stop();
  holder.desktop?.remove();
  expect(violations ?? '').toBe('');
});

/**
 * A screenshot of the screen the journey has reached, in the run's output folder
 * (scripts/refresh-screenshots.sh copies them into docs/screenshots/).
 */
async function screen(page: Page, name: string) {
  await page.screenshot({ path: join(test.info().project.outputDir, 'journey-screens', `${name}.png`) });
}

/** Every file under a folder. */
function filesUnder(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    const kind = statSync(path);
    return kind.isDirectory() ? filesUnder(path) : kind.isFile() ? [path] : [];
  });
}

/** The project folder the wizard made: the only folder in the projects folder. */
function projectFolder(): string {
  const root = holder.desktop!.projectsRoot;
  return join(root, readdirSync(root)[0]!);
}

const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8')) as Record<string, unknown>;

/** Connects the local server card to the mock, whose one model the card then lists. */
async function connectLocalServer(within: Page | Locator) {
  const card = await connectLocalServerCard(within, holder.mock!);
  await expect(card.getByTestId('server-message')).toHaveText(/^Connected to llama\.cpp-compatible server\. Found 1 model\./);
}

/** Opens the studio, the project from App Home and its editor, as a person returning to it. */
async function openProjectEditor(page: Page) {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await page.getByRole('button', { name: 'Open River Mara', exact: true }).click();
  const sections = page.getByRole('navigation', { name: 'Project sections', exact: true });
  await sections.getByRole('tab', { name: /^Editor/ }).click();
  return { sections, rail: page.getByRole('complementary', { name: 'Chapter list', exact: true }) };
}

test('the road from a manuscript file to a conversation with the assistant', async () => {
  const page = holder.page!;
  const studio = holder.studio!;
  const desktop = holder.desktop!;

  // App Home on a first run asks how the writer works.
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await expect(page.getByRole('heading', { name: 'How do you work?', exact: true })).toBeVisible();
  await screen(page, 'app-home-first-run');
  await page.getByRole('button', { name: 'Translator desk', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'How do you work?', exact: true })).toHaveCount(0);
  await expect(page.getByTestId('library-empty')).toContainText('No projects yet');

  // The wizard: English → Burmese is the first direction; the project's own provider is the local server.
  await page.getByRole('button', { name: 'New translation project', exact: true }).click();
  const wizard = page.getByTestId('new-project-wizard');
  await wizard.getByLabel('Project name', { exact: true }).fill('River Mara');
  await expect(wizard.getByRole('button', { name: 'Translation direction', exact: true })).toContainText(/English/);
  await wizard.getByRole('button', { name: 'Next', exact: true }).click();
  await wizard.getByRole('button', { name: 'Next', exact: true }).click();
  await wizard.getByRole('button', { name: 'Provider profile', exact: true }).click();
  await wizard.getByRole('option', { name: /^Local LLM server/ }).click();
  await connectLocalServer(wizard);
  await screen(page, 'new-project-wizard');
  await wizard.getByRole('button', { name: 'Create project', exact: true }).click();
  await expect(page).toHaveURL(/\/projects\/[^/]+/);
  const folder = projectFolder();
  const project = readJson(join(folder, 'project.json'));
  expect(project).toMatchObject({ name: 'River Mara', language_from: 'English', language_to: 'Burmese' });
  expect(readJson(join(folder, 'settings.json'))).toMatchObject({ localServerHost: '127.0.0.1', localServerPort: holder.mock!.port });
  const projectId = String(project['id']);

  // Bulk import of the manuscript through the file dialog.
  const file = join(desktop.home, 'river-mara.md');
  writeFileSync(file, manuscript());
  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: 'Book Management', exact: true }).click();
  desktop.answerNextDialog(file);
  await page.getByRole('button', { name: 'Import chapters from file', exact: true }).click();
  await expect(page.getByTestId('structure-summary')).toContainText('12 chapters');
  await screen(page, 'book-management');
  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: /^Editor/ }).click();
  const rail = page.getByRole('complementary', { name: 'Chapter list', exact: true });
  await expect(rail.getByTestId('chapter-rail-row')).toHaveCount(12);
  const titles = await rail.getByTestId('chapter-rail-row').allTextContents();
  CHAPTER_TITLES.forEach((title, i) => expect(titles[i]).toContain(title));

  // The app's own provider settings, reached from App Home: the local server on the mock, its model listed.
  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('button', { name: 'App Home', exact: true }).click();
  await page.getByRole('button', { name: 'Provider settings', exact: true }).click();
  // An OpenAI key kept for later: saved on this computer, never in a file of the studio's.
  await page.getByRole('button', { name: /OpenAI API/ }).click();
  const cloud = page.getByTestId('provider-setup-cloud');
  await cloud.getByLabel('OpenAI API key', { exact: true }).fill(PLANTED_KEY);
  await cloud.getByRole('button', { name: 'Save key', exact: true }).click();
  await expect(cloud.getByTestId('key-message')).toHaveText('API key saved on this computer. It is not written to project files.');
  await page.getByRole('button', { name: /Local LLM server/ }).click();
  await connectLocalServer(page);
  await expect(page.getByTestId('provider-setup-local')).toContainText(SCRIPT.model);
  await screen(page, 'provider-settings');
  await page.getByRole('button', { name: 'App Home', exact: true }).click();
  await page.getByRole('button', { name: 'Open River Mara', exact: true }).click();
  await expect(page).toHaveURL(new RegExp(`/projects/${projectId}`));
  await expect(page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: /^Editor/ })).toHaveText(/12/);

  // The assistant, asked about chapter 2 through "@": the reply streams in while the mock lets it go.
  const sections = page.getByRole('navigation', { name: 'Project sections', exact: true });
  await sections.getByRole('tab', { name: 'Assistant', exact: true }).click();
  await expect(page.getByTestId('chat-pane')).toBeVisible();
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'New thread', exact: true, level: 1 })).toBeVisible();
  const input = page.getByLabel('Message', { exact: true });
  const ford = page.getByTestId('mention-menu').getByRole('option', { name: /The Ford/ });
  // The new thread's stored draft (none) can land just after the first keystrokes: type again until the menu shows.
  await expect(async () => {
    await input.fill('Is the tone of @');
    await expect(ford).toBeVisible({ timeout: 2000 });
  }).toPass();
  await ford.click();
  await expect(page.getByTestId('chip-chapter')).toHaveText(/The Ford/);
  await input.pressSequentially('consistent?');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const messages = page.getByTestId('chat-messages');
  const streaming = messages.locator('[data-streaming="true"]');
  const [styleReply, heldReply] = SCRIPT.completions as [string[], string[]];
  holder.mock!.release(1);
  await expect(streaming).toHaveText(styleReply[0]!.trim(), { timeout: 30_000 });
  holder.mock!.release(chunksOf(styleReply) - 1);
  await expect(streaming).toHaveCount(0, { timeout: 30_000 });
  const reply = messages.locator('[data-role="assistant"]').filter({ hasText: "at the centre of Mara's day." });
  await expect(reply).toHaveCount(1);
  await expect(reply).not.toContainText('```');
  await expect(messages.locator('[data-role="user"]').last()).toContainText('The Ford');
  // The writer's words keep the mention, and the model was handed the chapter it names before it answered.
  await expect(messages.locator('[data-role="user"]').last()).toContainText('Is the tone of @Chapter 2 consistent?');
  const asked = (await holder.mock!.requests()).find((request) => request.path === '/v1/chat/completions' && request.body.includes('Is the tone of'));
  expect(asked?.body).toContain('Mara walked to the ford in the grey morning.');
  await screen(page, 'assistant');

  // A second question, stopped while the mock still holds most of its reply: the partial bubble stays.
  // The first turn's progress toasts stay over the composer's corner: Enter sends, and Stop is clicked through them.
  await input.fill('What happens at the ferry?');
  await input.press('Enter');
  holder.mock!.release(1);
  await expect(streaming).toHaveText(heldReply[0]!.trim(), { timeout: 30_000 });
  await page.getByRole('button', { name: 'Stop', exact: true }).dispatchEvent('click');
  await expect(page.getByTestId('chat-footer')).toContainText('Chat response stopped');
  await expect(messages.locator('[data-role="assistant"]').last()).toContainText(heldReply[0]!.trim());
  await expect(messages.locator('[data-role="user"]').last()).toContainText('What happens at the ferry?');
  // The stopped answer's remaining chunks go, so later releases reach the answers after it.
  holder.mock!.release(chunksOf(heldReply) - 1);

  // The first reply's style proposal: saved, previewed, promoted; the Style Bible screen shows it.
  await reply.getByRole('button', { name: 'Save style proposal', exact: true }).click();
  await expect(toastWith(page, /^Proposal saved/)).toBeVisible();
  await reply.getByRole('button', { name: 'Preview promote', exact: true }).click();
  const overlay = page.getByTestId('promote-overlay');
  await expect(overlay.getByTestId('promote-after')).toContainText('Quiet, formal narration');
  await screen(page, 'promote-proposal');
  await overlay.getByRole('button', { name: 'Promote proposal', exact: true }).click();
  await expect(toastWith(page, 'Proposal promoted into the project.')).toBeVisible();
  await sections.getByRole('button', { name: 'Modules', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Style Bible', exact: true }).click();
  await expect(page.getByRole('textbox', { name: 'Tone', exact: true })).toHaveValue(/Quiet, formal narration that keeps the river close\./);
  await screen(page, 'style-bible');
  expect(JSON.stringify(readJson(join(folder, 'style-bible.json'))['toneRegister'])).toContain('Quiet, formal narration');
});

test('producing chapter 1 from the editor leaves a proposal with a flagged fault; accepting it writes the translation', async () => {
  const page = holder.page!;
  // From here on the mock answers at once.
  holder.mock!.open();
  const { sections, rail } = await openProjectEditor(page);
  await rail.getByTestId('chapter-rail-row').first().click();
  await expect(page.getByTestId('editor-pane')).toBeVisible();
  await page.getByTestId('editor-pane').getByRole('button', { name: 'Translate', exact: true }).click();
  const card = page.getByTestId('proposal-card');
  await expect(card.getByTestId('proposal-text')).toContainText('မာရာသည်', { timeout: 60_000 });
  await expect(card.getByTestId('source-target-view')).toContainText('မာရာသည်');
  await screen(page, 'editor-proposal');
  // The run's progress lines replace one another; its last one stays in the notification history.
  await sections.getByRole('button', { name: /^Notifications/ }).click();
  await expect(page.getByRole('dialog', { name: 'Notification history', exact: true })).toContainText(/Translate (—|completed)/);
  await sections.getByRole('button', { name: /^Notifications/ }).click();

  // The Review Center lists what the Burmese checks flagged: the English sentence left in the output.
  await sections.getByRole('tab', { name: /^Review/ }).click();
  const issues = page.getByTestId('review-center').getByTestId('review-issue');
  await expect(issues.first()).toBeVisible();
  await screen(page, 'review-center');
  await expect(issues.filter({ hasText: 'H_OUT_FORMAL_ENDINGS' }).filter({ hasText: 'Chapter 1: The Mill' })).toHaveCount(1);

  // Back in the editor, the proposal is accepted: the chapter holds the translation and its stage moves on.
  await sections.getByRole('tab', { name: /^Editor/ }).click();
  await rail.getByTestId('chapter-rail-row').first().click();
  await card.getByRole('button', { name: 'Accept translation', exact: true }).dispatchEvent('click');
  await expect(page.getByTestId('proposal-card')).toHaveCount(0);
  await expect(page.getByTestId('translation-text')).toHaveValue(/မာရာသည်/);
  await screen(page, 'editor');
  await sections.getByRole('tab', { name: 'Book Management', exact: true }).click();
  // The run's check warnings are still open: they hold the accepted chapter in QA, not ready for export.
  await expect(catalogRow(page, 'Chapter 1: The Mill')).toContainText('QA');
  await expect(catalogRow(page, 'Chapter 1: The Mill')).toContainText(/\d+ warnNot ready/);
  await expect(catalogRow(page, 'Chapter 2: The Ford')).toContainText('Draft');
});

test('the World Bible grows from chapter 1: an extraction queues proposals and one is accepted', async () => {
  const page = holder.page!;
  const { sections } = await openProjectEditor(page);
  await sections.getByRole('button', { name: 'Modules', exact: true }).click();
  await page.getByRole('menuitem', { name: 'World', exact: true }).click();
  await page.getByRole('tab', { name: 'Proposals', exact: true }).click();
  await page.getByLabel('Chapter for extraction', { exact: true }).selectOption({ label: 'Chapter 1: The Mill' });
  await page.getByRole('button', { name: 'Run extraction', exact: true }).click();
  await expect(page.getByTestId('world-proposals-notice')).toHaveText(/^Queued 2 new proposals\./, { timeout: 60_000 });
  const rows = page.getByRole('list', { name: 'Extraction proposals', exact: true }).getByRole('listitem');
  await expect(rows).toHaveCount(2);
  await expect(page.getByRole('tab', { name: 'Pending (2)', exact: true })).toBeVisible();
  await screen(page, 'world-proposals');
  await rows.filter({ has: page.getByTestId('proposal-name').filter({ hasText: /^Mara$/ }) }).getByRole('button', { name: 'Accept', exact: true }).click();
  await expect(page.getByTestId('world-proposals-notice')).toHaveText(/^Added “Mara” to your World Bible\./, { timeout: 30_000 });
  await expect(rows).toHaveCount(1);
  const stored = () => (readJson(join(projectFolder(), 'world-bible.json'))['entries'] as { canonicalName: string; naming?: { targetForms?: string[] } }[]) ?? [];
  await expect.poll(() => stored().map((entry) => entry.canonicalName)).toEqual(['Mara']);
  expect(stored()[0]?.naming?.targetForms).toContain('မာရာ');
  await page.getByRole('tab', { name: 'Bible', exact: true }).click();
  await expect(page.getByRole('list', { name: 'World entries', exact: true })).toContainText('Mara');
  await screen(page, 'world-bible');
});

test('the accepted chapter is exported as an EPUB that epubcheck accepts', async () => {
  const page = holder.page!;
  const studio = holder.studio!;
  const desktop = holder.desktop!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await page.getByRole('button', { name: 'App settings', exact: true }).click();
  await page.getByRole('button', { name: /^Publishing & reader export/ }).click();
  await page.getByLabel(/^Export EPUB/).check();
  await page.getByRole('button', { name: 'Save preferences', exact: true }).click();
  await expect(page.getByTestId('preferences-status')).toHaveText('Preferences saved.');
  await screen(page, 'app-settings');
  await page.goto(`${studio.origin}/home`);
  await page.getByRole('button', { name: 'Open River Mara', exact: true }).click();
  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('button', { name: 'Modules', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Publishing', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'Format & Export', exact: true, level: 1 })).toBeVisible();
  await screen(page, 'publishing');
  const translator = page.getByRole('textbox', { name: 'Translator', exact: true });
  await translator.fill('Ko Aung');
  await translator.blur();
  await expect(page.getByTestId('credits-notice')).toHaveText('Project metadata saved.');
  await page.getByLabel('Export format', { exact: true }).selectOption('export-epub-local');
  const target = join(desktop.home, 'exports');
  mkdirSync(target, { recursive: true });
  desktop.answerNextDialog(target);
  await page.getByRole('button', { name: 'Export to folder', exact: true }).click();
  await expect.poll(() => readdirSync(target).filter((name) => name.endsWith('.epub')), { timeout: 30_000 }).toHaveLength(1);
  const epub = join(target, readdirSync(target).find((name) => name.endsWith('.epub'))!);
  const checked = epubcheck(epub);
  expect(checked.output).not.toMatch(/^(ERROR|FATAL)/m);
  expect(checked.status).toBe(0);
  // The book is the translation's: chapter 1 under its Burmese heading, the translator credited by role.
  const listing = 'import sys, zipfile\nbook = zipfile.ZipFile(sys.argv[1])\nfor name in book.namelist():\n  if name.endswith((".opf", ".xhtml")): print(book.read(name).decode())';
  const parts = spawnSync('/usr/bin/python3', ['-c', listing, epub], { encoding: 'utf8' }).stdout;
  expect(parts).toContain('<h1>အခန်း ၁: စက်ရုံ</h1>');
  expect(parts).not.toContain('Chapter 1: The Mill');
  expect(parts).toContain('<dc:creator id="translator">Ko Aung</dc:creator>');
  expect(parts).toContain('<meta refines="#translator" property="role" scheme="marc:relators">trl</meta>');
});

test('after a restart on the same folders the project is as it was left', async () => {
  const page = holder.page!;
  const origin = holder.studio!.origin;
  holder.earlierLog = holder.studio!.stderr();
  await holder.studio!.stop();
  holder.studio = await startJourneyStudio();
  // The same address, so the browser keeps the page's storage: the app settings are as they were.
  expect(holder.studio.origin).toBe(origin);
  await page.goto(holder.studio.launchUrl);
  await expect(page).toHaveURL(`${origin}/home`);
  await expect(page.getByRole('button', { name: 'Open River Mara', exact: true })).toBeVisible();
  await screen(page, 'app-home');
  await expect(page.getByRole('heading', { name: 'How do you work?', exact: true })).toHaveCount(0);
  await page.getByRole('button', { name: 'App settings', exact: true }).click();
  await page.getByRole('button', { name: /^Publishing & reader export/ }).click();
  await expect(page.getByLabel(/^Export EPUB/)).toBeChecked();
  await page.goto(`${origin}/home`);
  await page.getByRole('button', { name: 'Provider settings', exact: true }).click();
  await expect(page.getByRole('button', { name: /Local LLM server/ })).toHaveAttribute('aria-pressed', 'true');
  const local = page.getByTestId('provider-setup-local');
  await expect(local.getByLabel('Host', { exact: true })).toHaveValue(holder.mock!.host);
  await expect(local.getByLabel('Port', { exact: true })).toHaveValue(String(holder.mock!.port));
  await page.getByRole('button', { name: /OpenAI API/ }).click();
  await expect(page.getByTestId('provider-setup-cloud').getByLabel('OpenAI API key', { exact: true })).toHaveAttribute('placeholder', 'Key saved on this computer — paste to replace');
  await page.getByRole('button', { name: /Local LLM server/ }).click();

  const { sections, rail } = await openProjectEditor(page);
  await expect(rail.getByTestId('chapter-rail-row')).toHaveCount(12);
  await rail.getByTestId('chapter-rail-row').first().click();
  await expect(page.getByTestId('translation-text')).toHaveValue(/မာရာသည်/);

  await sections.getByRole('tab', { name: /^Review/ }).click();
  await expect(page.getByTestId('review-center').getByTestId('review-issue').filter({ hasText: 'H_OUT_FORMAL_ENDINGS' })).toHaveCount(1);

  await sections.getByRole('tab', { name: 'Assistant', exact: true }).click();
  const messages = page.getByTestId('chat-messages');
  await expect(messages.locator('[data-role="assistant"]').filter({ hasText: "at the centre of Mara's day." })).toHaveCount(1);
  await expect(messages.locator('[data-role="user"]').filter({ hasText: 'What happens at the ferry?' })).toHaveCount(1);

  await sections.getByRole('button', { name: 'Modules', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Style Bible', exact: true }).click();
  await expect(page.getByRole('textbox', { name: 'Tone', exact: true })).toHaveValue(/Quiet, formal narration that keeps the river close\./);
  await sections.getByRole('button', { name: 'Modules', exact: true }).click();
  await page.getByRole('menuitem', { name: 'World', exact: true }).click();
  await expect(page.getByRole('list', { name: 'World entries', exact: true })).toContainText('Mara');

  // The saved key is in no file of the home (projects, data, config and exports), no log, and no request body the
  // model server received; a header may carry it only as Authorization.
  const holding = filesUnder(holder.desktop!.home).filter((file) => readFileSync(file).includes(PLANTED_KEY));
  expect(holding).toEqual([]);
  expect(holder.earlierLog + holder.studio!.stderr()).not.toContain(PLANTED_KEY);
  const requests = await holder.mock!.requests();
  expect(requests.length).toBeGreaterThan(0);
  for (const request of requests) {
    expect(request.body).not.toContain(PLANTED_KEY);
    expect(request.headers.filter(([name, value]) => name.toLowerCase() !== 'authorization' && value.includes(PLANTED_KEY))).toEqual([]);
  }
});
