// The studio's main screens as a writer meets them, in Debian's Chromium
// against the real studio: under axe-core's default rules (every impact
// counted) at a writer's window size, App Home, App settings, Provider
// settings with a connected local server, the command palette and the eleven
// project screens of a German and a Burmese novel (chapters half translated, a
// chapter draft waiting in the editor, review findings of the language checks,
// style and world proposals, a World Bible, an Assistant thread); on the
// Burmese novel's screens no Burmese text stands under another language or in
// a font that lacks its letters; and the dashboard's summary on one screen,
// across the width of a wide window.
import { expect, test, type Page } from '@playwright/test';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { axeViolations } from './support/axe';
import { unmarkedMyanmarText } from './support/scriptLang';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { connectLocalServerCard, mockProviderAvailable, startMockProvider, type RunningMockProvider } from './support/mockProvider';
import { addToLibrary, invokeFromPage } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; mock?: RunningMockProvider } = {};

// Sentences of a novel in English, German and Burmese; each chapter takes its own run of them.
const ENGLISH = [
  'The ferry left before the fog had lifted from the river.',
  'Anna counted the coins twice and still came up one short.',
  'Behind the mill the old road turned to mud after every rain.',
  'Her brother had promised to write, and for a year he did.',
  'Nobody in the village remembered who planted the lime trees.',
  'The schoolmaster read the letter aloud, slowly, as if it were a sermon.',
  'At dusk the lamps along the quay came on one after another.',
  'She kept the key on a string around her neck, even in her sleep.',
  'The harvest was late that year, and the prices were worse.',
  'Somewhere upstream a dog barked at the passing barges.',
  'Paul stood at the window and watched the snow cover the yard.',
  'The inn smelled of smoke, wet wool and cabbage soup.',
  'No one answered when she knocked at the baker’s door.',
];
const GERMAN = [
  'Die Fähre legte ab, bevor sich der Nebel über dem Fluss gehoben hatte.',
  'Anna zählte die Münzen zweimal und kam doch auf eine zu wenig.',
  'Hinter der Mühle wurde der alte Weg nach jedem Regen zu Schlamm.',
  'Ihr Bruder hatte versprochen zu schreiben, und ein Jahr lang tat er es.',
  'Niemand im Dorf wusste noch, wer die Linden gepflanzt hatte.',
  'Der Lehrer las den Brief langsam vor, als wäre er eine Predigt.',
];
const BURMESE = [
  'မြူခိုးမကွဲမီ ကူးတို့သင်္ဘော ထွက်ခွာသွားသည်။',
  'အန်နာသည် အကြွေစေ့များကို နှစ်ကြိမ်ရေတွက်သော်လည်း တစ်စေ့ လိုနေဆဲဖြစ်သည်။',
  'ကြိတ်ဆုံနောက်ဘက်ရှိ လမ်းဟောင်းသည် မိုးရွာတိုင်း ရွှံ့ဗွက်ဖြစ်သွားသည်။',
  'သူမ၏အစ်ကိုသည် စာရေးမည်ဟု ကတိပေးခဲ့ပြီး တစ်နှစ်လုံး ရေးခဲ့သည်။',
];

const paragraphs = (pool: readonly string[], chapter: number, count: number) =>
  Array.from({ length: count }, (_, i) => pool[(chapter * 3 + i * 5) % pool.length]).join(' ');

interface Novel {
  id: string;
  name: string;
  to: 'German' | 'Burmese';
  folder: string;
  chapters: number;
  translated: number;
  /** A draft the Burmese or German checks flag, for the Review Center. */
  flaggedDraft: string;
  /** The book's title in the target language, the target form of the World Bible's Anna, and whether translated chapters carry a translated title. */
  titleMy?: string;
  annaTarget?: string;
  translatedTitles?: boolean;
  /** An Assistant turn about a chapter, shown on the Assistant screen. */
  chatTurn?: { user: string; assistant: string };
  threadId?: string;
}

const NOVELS: Novel[] = [
  { id: '', name: 'Uferweg', to: 'German', folder: '', chapters: 12, translated: 4, flaggedDraft: 'The ferry left before the fog had lifted.' },
  {
    id: '',
    name: 'Ferry Town',
    to: 'Burmese',
    folder: '',
    chapters: 20,
    translated: 6,
    flaggedDraft: 'Chapter 2\n\nThe ferry left before the fog had lifted.',
    titleMy: 'ကူးတို့မြို့',
    annaTarget: 'အန်နာ',
    translatedTitles: true,
    chatTurn: {
      user: 'How do I carry the irony of the opening of @Chapter 1 into Burmese?',
      assistant: 'Keep the plain report of the first line: မြူခိုးမကွဲမီ ကူးတို့သင်္ဘော ထွက်ခွာသွားသည်။ The irony lies in what it leaves out.',
    },
  },
];

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  if (mockProviderAvailable()) holder.mock = await startMockProvider({ data: [{ id: 'qwen2.5-7b', meta: { n_ctx_train: 32768 } }, { id: 'llama-3.2-3b' }] });
});

test.afterAll(async () => {
  await holder.studio?.stop();
  if (holder.mock) expect(await holder.mock.stop()).toBe('');
  holder.desktop?.remove();
});

const readJson = (folder: string, file: string) => JSON.parse(readFileSync(join(folder, file), 'utf8')) as Record<string, unknown>;

/** The novel made by the studio's own command, filled with its chapters, a World Bible and waiting proposals, and listed. */
async function makeNovel(page: Page, novel: Novel) {
  const made = await invokeFromPage(page, 'save_project', { data: { path: '', name: novel.name, from: 'English', to: novel.to } });
  expect(made.body.ok).toBe(true);
  novel.folder = join(holder.desktop!.projectsRoot, novel.name);
  novel.id = String(readJson(novel.folder, 'project.json')['id']);
  if (novel.titleMy) writeFileSync(join(novel.folder, 'project.json'), JSON.stringify({ ...readJson(novel.folder, 'project.json'), titleMy: novel.titleMy }, null, 2));
  const target = novel.to === 'German' ? GERMAN : BURMESE;
  const chapters = Array.from({ length: novel.chapters }, (_, i) => ({
    id: `ch-${i + 1}`,
    title: novel.to === 'German' ? `Kapitel ${i + 1}` : `Chapter ${i + 1}`,
    original: Array.from({ length: 12 }, (_, p) => paragraphs(ENGLISH, i + p, 4)).join('\n\n'),
    translated: i < novel.translated ? paragraphs(target, i, 3) : '',
    ...(novel.translatedTitles && i < novel.translated ? { titleMy: `အခန်း (${String(i + 1).replace(/\d/g, (d) => String.fromCharCode(0x1040 + Number(d)))})` } : {}),
  }));
  writeFileSync(join(novel.folder, 'chapters.json'), JSON.stringify(chapters, null, 2));
  const world = readJson(novel.folder, 'world-bible.json');
  const entries = [
    { id: 'w-anna', type: 'character', canonicalName: 'Anna', naming: { sourceForms: ['Anna'], targetForms: novel.annaTarget ? [novel.annaTarget] : [] }, description: 'Counts coins at the ferry.' },
    { id: 'w-mill', type: 'location', canonicalName: 'The mill', naming: { sourceForms: ['The mill'], targetForms: [] }, description: 'Beside the old road.' },
    { id: 'w-quay', type: 'location', canonicalName: 'The quay', naming: { sourceForms: ['The quay'], targetForms: [] } },
  ];
  writeFileSync(join(novel.folder, 'world-bible.json'), JSON.stringify({ ...world, entries }, null, 2));
  await addToLibrary(page, novel.id, novel.name, novel.folder);
  // Opening the project moves its chapters into the studio's store before proposals name them.
  await page.goto(`${holder.studio!.origin}/projects/${novel.id}`);
  await expect(page.getByTestId('project-dashboard')).toBeVisible();
  const draftChapter = chapters[novel.translated]!;
  const saved = await invokeFromPage(page, 'chat_save_chapter_proposal_command', {
    projectPath: novel.folder,
    chapterId: draftChapter.id,
    sourceText: draftChapter.original,
    // A whole chapter's draft, longer than the compare shows at once.
    suggestedText: Array.from({ length: 12 }, (_, p) => paragraphs(target, novel.translated + p, 3)).join('\n\n'),
    rationale: 'First draft of the chapter.',
    productionTask: 'translate',
    qualityState: 'warning',
    harnessWarningCount: 1,
  });
  expect(saved.body.ok).toBe(true);
  expect(
    (await invokeFromPage(page, 'chat_save_style_proposal_command', { projectPath: novel.folder, patch: { field: 'toneRegister', suggestedText: 'Plain and unhurried.', rationale: 'The narrator never hurries.' } })).body.ok,
  ).toBe(true);
  await invokeFromPage(page, 'sync_harness_review_for_chapter', {
    projectPath: novel.folder,
    projectId: novel.id,
    chapterId: 'ch-2',
    // The source opens with its heading, so the target's heading check reads the draft's.
    sourceText: `Chapter 2\n\n${chapters[1]!.original}`,
    draftText: novel.flaggedDraft,
  });
  if (novel.chatTurn) {
    const thread = await invokeFromPage(page, 'create_chat_thread', { projectId: novel.id, projectType: 'translation', title: 'The opening' });
    expect(thread.body.ok).toBe(true);
    novel.threadId = String((thread.body.value as { thread: { id: string } }).thread.id);
    const turn = await invokeFromPage(page, 'chat_record_module_helper_turn_command', {
      projectPath: novel.folder,
      projectId: novel.id,
      threadId: novel.threadId,
      userContent: novel.chatTurn.user,
      assistantContent: novel.chatTurn.assistant,
    });
    expect(turn.body.ok).toBe(true);
  }
}

async function settle(page: Page) {
  await expect(page.locator('.loading-row')).toHaveCount(0);
  await expect(page.locator('h1').first()).toBeVisible();
}

async function expectNoViolations(page: Page, screen: string) {
  await page.screenshot({ path: test.info().outputPath(`${screen}.png`), fullPage: false });
  expect.soft(await axeViolations(page), screen).toEqual([]);
}

test('App Home, App settings and Provider settings with a connected local server have no axe violation', async ({ page }) => {
  test.setTimeout(300_000);
  await page.setViewportSize({ width: 1400, height: 900 });
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await makeNovel(page, NOVELS[0]!);
  await page.goto(`${studio.origin}/home`);
  await settle(page);
  await expectNoViolations(page, 'app-home');
  await page.goto(`${studio.origin}/settings/app`);
  await settle(page);
  await expectNoViolations(page, 'app-settings');
  await page.goto(`${studio.origin}/settings/providers`);
  await settle(page);
  if (holder.mock) {
    await page.getByRole('button', { name: /Local LLM server/ }).click();
    const card = await connectLocalServerCard(page, holder.mock);
    await expect(card.getByRole('list', { name: 'Local models', exact: true }).getByRole('listitem')).toHaveCount(2);
  }
  await expectNoViolations(page, 'provider-settings');
});

for (const index of [0, 1]) {
  test(`the project screens of a ${index === 0 ? 'German' : 'Burmese'} novel have no axe violation`, async ({ page }) => {
    // Twelve screens read in full by axe on the sanitizer build: minutes on a busy machine.
    test.setTimeout(900_000);
    await page.setViewportSize({ width: 1400, height: 900 });
    const studio = holder.studio!;
    const novel = NOVELS[index]!;
    await page.goto(studio.launchUrl);
    await expect(page).toHaveURL(`${studio.origin}/home`);
    if (!novel.folder) await makeNovel(page, novel);
    const base = `${studio.origin}/projects/${novel.id}`;
    const listed = (await invokeFromPage(page, 'chat_list_chat_proposals_command', { projectPath: novel.folder })).body.value as { proposals?: { id: string; kind?: string }[] };
    const draft = listed.proposals?.find((proposal) => proposal.kind === 'chapter');
    expect(draft).toBeTruthy();
    const draftChapter = `ch-${novel.translated + 1}`;
    const screens: [string, string][] = [
      ['dashboard', ''],
      ['book-management', '/books'],
      ['editor', `/chapters?chapter=${draftChapter}&rail=chapters&chapterProposal=${encodeURIComponent(`sqlite:pending_proposals:${draft!.id}`)}`],
      ['assistant', novel.threadId ? `/chat?threadId=${novel.threadId}` : '/chat'],
      ['batch', '/batch'],
      ['review', '/review'],
      ['style-bible', '/style-bible'],
      ['world', '/world'],
      ['memory', '/memory'],
      ['publishing', '/publishing'],
    ];
    for (const [screen, path] of screens) {
      await page.goto(`${base}${path}`);
      await settle(page);
      await expect(page.locator('.project-panes > :not([hidden])').first()).toBeVisible();
      if (screen === 'editor') await expect(page.getByTestId('proposal-card')).toBeVisible();
      if (screen === 'review') await expect(page.getByTestId('review-issue').first()).toBeVisible();
      await expectNoViolations(page, `${novel.to.toLowerCase()}-${screen}`);
      // Burmese text is marked Burmese and drawn in a Myanmar font, on every screen.
      if (novel.to === 'Burmese') expect.soft(await unmarkedMyanmarText(page), screen).toEqual([]);
    }
    await page.keyboard.press('Control+k');
    await expect(page.getByRole('dialog', { name: 'Command palette', exact: true })).toBeVisible();
    await expectNoViolations(page, `${novel.to.toLowerCase()}-command-palette`);
  });
}

test('the dashboard shows its summary on one screen with its details folded, and a wide window gives it the width', async ({ page }) => {
  test.setTimeout(300_000);
  await page.setViewportSize({ width: 1400, height: 900 });
  const studio = holder.studio!;
  const novel = NOVELS[0]!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  if (!novel.folder) await makeNovel(page, novel);
  await page.goto(`${studio.origin}/projects/${novel.id}`);
  const dashboard = page.getByTestId('project-dashboard');
  await expect(dashboard.getByTestId('continue-card')).toBeVisible();
  await expect(page.locator('.loading-row')).toHaveCount(0);
  await expect(dashboard.getByTestId('batch-fold')).not.toHaveAttribute('open', '');
  await expect(dashboard.getByTestId('pending-proposals-fold')).not.toHaveAttribute('open', '');
  // Nothing of the summary lies below the window: the page does not scroll.
  const shell = page.locator('main.page-shell');
  await expect.poll(() => shell.evaluate((element) => element.scrollHeight - element.clientHeight)).toBeLessThanOrEqual(0);
  for (const part of [dashboard.getByTestId('continue-card'), dashboard.getByTestId('project-setup'), dashboard.getByRole('region', { name: 'Book summary', exact: true })]) {
    await expect(part).toBeInViewport({ ratio: 1 });
  }
  // A folded card opens on demand, and its rows name the chapter by its title and the time in local words.
  await dashboard.getByTestId('pending-proposals-fold').locator('summary').click();
  const chapterRow = dashboard.getByTestId('pending-proposal-row').filter({ has: page.getByText('chapter', { exact: true }) });
  await expect(chapterRow).toContainText('Kapitel 5: ');
  await expect(chapterRow).not.toContainText('ch-5');
  await expect(chapterRow).not.toContainText(/\d{13}/);
  await expect(dashboard.getByTestId('pending-proposal-row').filter({ hasText: 'Tone / register: Plain and unhurried.' })).toHaveCount(1);

  // At 1920 × 1080 the page scrolls at the window's edge and the dashboard takes the width.
  await page.setViewportSize({ width: 1920, height: 1080 });
  await expect.poll(() => shell.evaluate((element) => Math.round(element.getBoundingClientRect().right))).toBe(1920);
  await expect.poll(async () => (await dashboard.boundingBox())?.width ?? 0).toBeGreaterThan(1800);
});
