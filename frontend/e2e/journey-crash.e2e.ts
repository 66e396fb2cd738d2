// The writer's road survives a crash, in Debian's Chromium against the real
// studio: a chapter long enough for two slices is produced from the editor
// against the mock provider on 127.0.0.1 as the local model server; the studio
// is killed (SIGKILL) while the mock holds the second slice's reply, started
// again on the same folders, and the run is resumed from the editor. The mock
// sees the first slice once only, exactly one pending chapter proposal
// appears, and every JSON file of the project still parses.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { mockProviderAvailable, startMockProvider, type RunningMockProvider } from './support/mockProvider';
import { addToLibrary, invokeFromPage } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const MODEL = 'mock-crash-model';
const PROJECT_ID = 'delta-1';

// Two paragraphs, each too long to share a slice with the other under a 500-token window.
const SENTENCES = [
  'The delta woke slowly under a low grey sky.',
  'Fishermen dragged their boats across the wet mud.',
  'A bell rang twice from the ferry landing.',
  'Children ran between the drying racks, laughing at the herons.',
  'Old Tun counted the boats and frowned at the empty mooring.',
  'Smoke from the cooking fires drifted over the water.',
  'Nobody spoke of the flood that had come in the night.',
];
const paragraph = (word: string) => [word, ...SENTENCES, ...SENTENCES].join(' ');
const SOURCE = [paragraph('Alpha'), paragraph('Bravo')].join('\n\n');

const BURMESE = [
  'မြစ်ဝကျွန်းပေါ်သည် မိုးညိုသော ကောင်းကင်အောက်တွင် ဖြည်းဖြည်း နိုးထလာသည်။',
  'တံငါသည်များက စိုစွတ်သော ရွှံ့ပေါ်မှ လှေများကို ဆွဲတင်ကြသည်။',
  'ကူးတို့ဆိပ်မှ ခေါင်းလောင်းသံ နှစ်ကြိမ် မြည်လာသည်။',
  'ကလေးများသည် ငါးခြောက်စင်များကြားတွင် ပြေးလွှားရင်း ငှက်များကို ရယ်မောကြသည်။',
  'ဦးထွန်းသည် လှေများကို ရေတွက်ပြီး လွတ်နေသော ဆိပ်ခံကို ကြည့်ကာ မျက်မှောင်ကြုတ်သည်။',
];
/** The Burmese answer to slice `n`, marked with its number. */
const sliceReply = (n: number) => [`(${n === 1 ? '၁' : '၂'})`, ...BURMESE].join(' ');

const holder: { desktop?: TestDesktop; studio?: RunningStudio; mock?: RunningMockProvider; folder?: string } = {};

test.skip(!mockProviderAvailable(), 'the mock provider runner is built with the test tree');

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  // The first slice answered at once; the second held until the studio is gone; the second again for the resumed run.
  holder.mock = await startMockProvider({ data: [{ id: MODEL }] }, [
    { reply: sliceReply(1) },
    { reply: 'never delivered', held: true },
    { reply: sliceReply(2) },
  ]);
  const folder = join(holder.desktop.projectsRoot, 'Delta');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: PROJECT_ID, name: 'Delta', language_from: 'English', language_to: 'Burmese' }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify([{ id: 'c1', title: 'Chapter 1: The Delta', original: SOURCE, translated: '' }], null, 2));
  writeFileSync(
    join(folder, 'settings.json'),
    JSON.stringify(
      {
        providerProfileId: 'local:v1',
        localServerHost: holder.mock.host,
        localServerPort: holder.mock.port,
        activeLocalModelId: MODEL,
        modelId: MODEL,
        probedContextWindowTokens: 500,
        captureSummaryBeforeTranslate: false,
        providerRetry: { maxAttempts: 1 },
      },
      null,
      2,
    ),
  );
  holder.folder = folder;
  holder.studio = await startStudio({ env: holder.desktop.keptDataEnv() });
});

test.afterAll(async () => {
  await holder.studio?.stop();
  const violations = await holder.mock?.stop();
  holder.desktop?.remove();
  expect(violations ?? '').toBe('');
});

async function openEditor(page: Page) {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await page.goto(`${studio.origin}/projects/${PROJECT_ID}/chapters?chapter=c1&rail=chapters`);
  await expect(page.getByTestId('editor-pane')).toBeVisible();
}

/** The slice each chat completion request asks for, in arrival order. */
async function slicesAsked(): Promise<number[]> {
  const completions = (await holder.mock!.requests()).filter((request) => request.path.startsWith('/v1/chat/completions'));
  return completions.map((request) => {
    const asked = /Chapter 1, segment (\d+)\./.exec(request.body);
    return asked ? Number(asked[1]) : 0;
  });
}

/** Every JSON file under the folder, read and parsed; a half-written one fails the parse. */
function parseEveryJsonFile(folder: string): string[] {
  const parsed: string[] = [];
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !entry.name.endsWith('.json')) continue;
    const path = join(entry.parentPath, entry.name);
    expect(() => JSON.parse(readFileSync(path, 'utf8')), path).not.toThrow();
    parsed.push(path);
  }
  return parsed;
}

test('a chapter production killed during its second slice is resumed from the editor to one proposal', async ({ page }) => {
  test.setTimeout(180_000);
  await page.goto(holder.studio!.launchUrl);
  await addToLibrary(page, PROJECT_ID, 'Delta', holder.folder!);
  await openEditor(page);
  await page.getByTestId('editor-pane').getByRole('button', { name: 'Translate', exact: true }).click();
  await expect(page.getByRole('button', { name: 'Translating…', exact: true })).toBeVisible();

  // The first slice is answered; the studio dies while the mock holds the second.
  await expect.poll(slicesAsked, { timeout: 60_000 }).toEqual([1, 2]);
  await holder.studio!.kill();
  parseEveryJsonFile(holder.folder!);

  holder.studio = await startStudio({ env: holder.desktop!.keptDataEnv() });
  await openEditor(page);
  const unfinished = page.getByTestId('unfinished-run');
  await expect(unfinished).toContainText('The last translation of this chapter stopped before it finished.', { timeout: 30_000 });
  await unfinished.getByRole('button', { name: 'Resume translation', exact: true }).click();

  const card = page.getByTestId('proposal-card');
  await expect(card.getByTestId('proposal-text')).toContainText(sliceReply(1), { timeout: 60_000 });
  await expect(card.getByTestId('proposal-text')).toContainText(sliceReply(2));
  await expect(page.getByTestId('unfinished-run')).toHaveCount(0);

  // The first slice went to the model once; only the lost second one was asked again.
  expect(await slicesAsked()).toEqual([1, 2, 2]);
  const listed = await invokeFromPage(page, 'chat_list_chat_proposals_command', { projectPath: holder.folder });
  const proposals = (listed.body.value?.['proposals'] as { kind?: string; status?: string; chapterId?: string }[] | undefined) ?? [];
  const pending = proposals.filter((p) => p.kind === 'chapter' && p.status !== 'promoted' && p.status !== 'dismissed');
  expect(pending).toHaveLength(1);
  expect(pending[0]?.chapterId).toBe('c1');
  expect(parseEveryJsonFile(holder.folder!).length).toBeGreaterThan(0);

  // Opened again, the chapter offers nothing to resume: the run is over.
  await openEditor(page);
  await expect(page.getByTestId('proposal-card')).toBeVisible({ timeout: 30_000 });
  await expect(page.getByTestId('unfinished-run')).toHaveCount(0);
});
