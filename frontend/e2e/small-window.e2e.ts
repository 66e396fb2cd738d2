// Long runs against a local model server with a small window, in Debian's
// Chromium against the real studio. The local server is the mock provider on
// 127.0.0.1 reporting `n_ctx` 4096 on /v1/models; it refuses any chat request
// whose prompt needs more tokens than that, as a llama.cpp server does. A
// chapter of about 13,000 characters goes to it as the segments the editor
// announced, one request each, while the page shows "segment k of n" and the
// wait; a batch over a chapter whose translation proposal waits and a chapter
// whose translation was accepted starts neither; accepting a German World
// entry costs the one model call of its fill.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { mockProviderAvailable, startMockProvider, type MockRequest, type RunningMockProvider } from './support/mockProvider';
import { addToLibrary, invokeFromPage } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const WINDOW = 4096;
const MODELS = { data: [{ id: 'mock-4k', meta: { n_ctx: WINDOW } }] };

// ---- a chapter of varied prose, and its German --------------------------------------------------------------------

const EN_WHO = ['Elizabeth', 'Jane', 'Mrs. Bennet', 'Mr. Bingley', 'Charlotte Lucas', 'Mr. Darcy', 'Kitty', 'Lydia', 'Mary', 'Sir William', 'Mrs. Long', 'Miss Bingley'];
const DE_WHO = ['Elizabeth', 'Jane', 'Frau Bennet', 'Herr Bingley', 'Charlotte Lucas', 'Herr Darcy', 'Kitty', 'Lydia', 'Mary', 'Sir William', 'Frau Long', 'Fräulein Bingley'];
const EN_DID = ['walked slowly towards', 'spoke warmly of', 'looked doubtfully at', 'laughed quietly about', 'wrote a long letter about', 'thought for a while of', 'turned away from', 'waited patiently near', 'argued gently about', 'sang a short song near', 'danced twice beside', 'smiled politely at', 'complained bitterly about', 'read aloud beside', 'hurried anxiously past', 'sketched a picture of', 'quarrelled briefly over', 'lingered alone by', 'made enquiries about', 'whispered secrets near', 'pretended not to notice', 'praised the beauty of', 'grew tired of', 'dreamed at night of'];
const DE_DID = ['ging langsam zu', 'sprach herzlich über', 'blickte zweifelnd auf', 'lachte leise über', 'schrieb einen langen Brief über', 'dachte eine Weile an', 'wandte sich ab von', 'wartete geduldig bei', 'stritt sanft über', 'sang ein kurzes Lied bei', 'tanzte zweimal neben', 'lächelte höflich über', 'beklagte sich bitter über', 'las laut vor neben', 'eilte ängstlich vorbei an', 'zeichnete ein Bild von', 'zankte sich kurz um', 'verweilte allein bei', 'erkundigte sich nach', 'flüsterte Geheimnisse bei', 'tat so, als bemerke sie nicht', 'lobte die Schönheit von', 'wurde müde von', 'träumte nachts von'];
const EN_WHEN = ['before the rain began', 'while the others played cards', 'as the candles burned low', 'after supper was over', 'when the carriage arrived', 'without saying a word more', 'with more feeling than she showed', 'long after the music stopped', 'on a grey Tuesday morning', 'during the long dinner', 'once the letters had come', 'until the clock struck eleven', 'since nobody else would', 'whenever the wind turned cold', 'though her mother objected', 'as Sunday drew near'];
const DE_WHEN = ['bevor der Regen einsetzte', 'während die anderen Karten spielten', 'als die Kerzen herunterbrannten', 'nachdem das Abendessen vorbei war', 'als die Kutsche ankam', 'ohne ein weiteres Wort', 'mit mehr Gefühl, als sie zeigte', 'lange nachdem die Musik verstummt war', 'an einem grauen Dienstagmorgen', 'während des langen Essens', 'sobald die Briefe gekommen waren', 'bis die Uhr elf schlug', 'weil niemand sonst es wollte', 'sooft der Wind kalt wurde', 'obwohl ihre Mutter widersprach', 'als der Sonntag näher rückte'];
const EN_A = ['rose', 'apple', 'cherry', 'oak', 'winter', 'summer', 'autumn', 'spring', 'stone', 'water', 'silver', 'gold', 'feather', 'lace', 'silk', 'linen', 'tea', 'wine', 'moss', 'candle'];
const DE_A = ['Rosen', 'Apfel', 'Kirsch', 'Eichen', 'Winter', 'Sommer', 'Herbst', 'Frühlings', 'Stein', 'Wasser', 'Silber', 'Gold', 'Feder', 'Spitzen', 'Seiden', 'Leinen', 'Tee', 'Wein', 'Moos', 'Kerzen'];
const EN_B = ['garden', 'tree', 'basket', 'table', 'house', 'path', 'fountain', 'hat', 'ribbon', 'box', 'jug', 'window', 'coat', 'chair', 'plate', 'arch', 'mirror', 'bell', 'lamp', 'curtain'];
const DE_B = ['garten', 'baum', 'korb', 'tisch', 'haus', 'weg', 'brunnen', 'hut', 'band', 'schachtel', 'krug', 'fenster', 'mantel', 'stuhl', 'teller', 'bogen', 'spiegel', 'glocke', 'leuchter', 'vorhang'];
/** Thing n (below 400): one of 400 compounds, each once; a German compound is one word, as the reply's variety needs. */
const thing = (n: number): { en: string; de: string } => {
  const a = n % 20;
  const b = (Math.floor(n / 20) + n) % 20;
  return { en: `the ${EN_A[a]} ${EN_B[b]}`, de: `${DE_A[a]}${DE_B[b]}` };
};
/** Sentence i in both languages: each names two things no other sentence names, so no sentence comes twice. */
function sentence(i: number): { en: string; de: string } {
  const who = i % 12;
  const did = (i * 7 + Math.floor(i / 48)) % 24;
  const when = (i * 5 + Math.floor(i / 48)) % 16;
  const one = thing(2 * i);
  const two = thing(2 * i + 1);
  return {
    en: `${EN_WHO[who]} ${EN_DID[did]} ${one.en} and ${two.en} ${EN_WHEN[when]}.`,
    de: `${DE_WHO[who]} ${DE_DID[did]} ${one.de} und ${two.de}, ${DE_WHEN[when]}.`,
  };
}

/** Paragraphs of four sentences until the chapter holds about 13,000 characters. */
function chapter(): { en: string[]; de: string[] } {
  const en: string[] = [];
  const de: string[] = [];
  for (let p = 0; en.join('\n\n').length < 13_000; p += 1) {
    const four = [0, 1, 2, 3].map((k) => sentence(p * 4 + k));
    en.push(four.map((s) => s.en).join(' '));
    de.push(four.map((s) => s.de).join(' '));
  }
  return { en, de };
}

/** The studio's token estimate of a text (ASCII here: four characters a token). */
const tokens = (text: string) => (text.trim() ? Math.max(1, Math.ceil(text.trim().length / 4)) : 0);

/** The paragraph groups the studio cuts for this window: paragraphs packed in order within 35 per cent of it. */
function segmentsOf(paragraphs: readonly string[], window: number): number[][] {
  const budget = Math.max(256, Math.floor(window * 0.35));
  const groups: number[][] = [];
  let used = 0;
  paragraphs.forEach((paragraph, index) => {
    const cost = tokens(paragraph);
    if (groups.length > 0 && used + cost <= budget) {
      groups.at(-1)!.push(index);
      used += cost;
    } else {
      groups.push([index]);
      used = cost;
    }
  });
  return groups;
}

/** The tokens a chat request needs in the server's window: its messages (4 each for framing) and its answer room. */
function requestTokens(request: MockRequest): number {
  const body = JSON.parse(request.body) as { messages: { content: string }[]; max_tokens?: number };
  return body.messages.reduce((sum, message) => sum + tokens(message.content) + 4, 0) + (body.max_tokens ?? 0);
}

const chatRequests = async (mock: RunningMockProvider) => (await mock.requests()).filter((request) => request.path === '/v1/chat/completions');

// ---- the studio and its projects ------------------------------------------------------------------------------------

const holder: { desktop?: TestDesktop; studio?: RunningStudio } = {};

test.skip(!mockProviderAvailable(), 'the mock provider runner is built with the test tree');

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

/** An English → German project on the mock local server, listed in the library and opened at `section`. */
async function openProject(page: Page, mock: RunningMockProvider, id: string, chapters: unknown[], section: string): Promise<string> {
  const folder = join(holder.desktop!.projectsRoot, id);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id, name: id, language_from: 'English', language_to: 'German' }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify(chapters, null, 2));
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ aiProvider: 'local', localServerHost: '127.0.0.1', localServerPort: mock.port }, null, 2));
  const studio = holder.studio!;
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, id, id, folder);
  await page.goto(`${studio.origin}/projects/${id}/${section}`);
  return folder;
}

test('a 13,000-character chapter goes to a 4k model as the segments the editor announced, each within the window', async ({ page }) => {
  const text = chapter();
  const groups = segmentsOf(text.en, WINDOW);
  const source = text.en.join('\n\n');
  expect(source.length).toBeGreaterThanOrEqual(13_000);
  expect(groups.length).toBe(3);
  const replies = groups.map((group) => ({ reply: group.map((index) => text.de[index]).join('\n\n'), held: true }));
  const mock = await startMockProvider(MODELS, replies);
  try {
    await openProject(page, mock, 'Longbourn', [{ id: 'c6', title: 'Chapter 6', original: source, translated: '' }], 'chapters?chapter=c6&rail=chapters');
    const editor = page.getByTestId('editor-pane');
    await expect(editor).toBeVisible();
    // The plan is made from the window the local server reports.
    await expect(editor.getByTestId('source-guard')).toHaveText(
      'Chapter source exceeds one-shot limits for the active provider context window. Translate will run in 3 automatic segments.',
      { timeout: 30_000 },
    );
    await editor.getByRole('button', { name: 'Translate', exact: true }).click();

    // Each slice's request is out in turn; meanwhile the page names the slice and the wait.
    for (let k = 1; k <= groups.length; k += 1) {
      await expect.poll(async () => (await chatRequests(mock)).length, { timeout: 60_000 }).toBeGreaterThanOrEqual(k);
      expect((await chatRequests(mock)).length).toBe(k);
      await expect(page.getByTestId('editor-progress-segment')).toHaveText(` · segment ${k} of 3`);
      await expect(page.getByTestId('editor-progress-stage')).toHaveText('Waiting for model');
      await expect(page.getByTestId('editor-progress-seconds')).toHaveText(/^ · \d+ s$/);
      await expect(page.getByRole('progressbar', { name: `Translating: segment ${k} of 3` })).toBeInViewport();
      if (k === 2) await page.screenshot({ path: test.info().outputPath('editor-segment-2-of-3.png') });
      mock.release();
    }
    await expect(page.getByTestId('proposal-text')).toHaveText(text.de.join('\n\n'), { timeout: 60_000 });
    // In a smaller window the proposal the writer decides on stays in view, with its decision; the feedback forms follow it.
    await page.setViewportSize({ width: 1100, height: 800 });
    const compare = page.getByTestId('compare-pane');
    await expect(compare.getByRole('button', { name: 'Accept translation', exact: true })).toBeInViewport();
    await expect(compare.getByTestId('source-target-view')).toBeInViewport();
    await page.screenshot({ path: test.info().outputPath('editor-proposal-1100x800.png') });

    const sent = await chatRequests(mock);
    expect(sent).toHaveLength(3);
    sent.forEach((request, k) => {
      const user = (JSON.parse(request.body) as { messages: { role: string; content: string }[] }).messages.at(-1)!.content;
      // Each request carries its own slice: its first and last paragraph, and not the next slice's first.
      const group = groups[k]!;
      expect(user).toContain(text.en[group[0]!]);
      expect(user).toContain(text.en[group.at(-1)!]);
      if (k + 1 < groups.length) expect(user).not.toContain(text.en[groups[k + 1]![0]!]);
      // The prompt and the answer room it asks for fit the window together, so the answer is never cut short.
      expect(requestTokens(request)).toBeLessThanOrEqual(WINDOW);
    });
  } finally {
    expect(await mock.stop()).toBe('');
  }
});

test('a batch over a chapter whose translation proposal waits and a chapter already translated starts neither', async ({ page }) => {
  const mock = await startMockProvider(MODELS);
  try {
    const folder = await openProject(
      page,
      mock,
      'Netherfield',
      [
        { id: 'c1', title: 'Chapter 1', original: sentence(0).en, translated: sentence(0).de },
        { id: 'c2', title: 'Chapter 2', original: sentence(1).en, translated: '' },
      ],
      'batch',
    );
    const saved = await invokeFromPage(page, 'chat_save_chapter_proposal_command', {
      projectPath: folder,
      chapterId: 'c2',
      sourceText: sentence(1).en,
      suggestedText: sentence(1).de,
      rationale: 'Translated in the editor, not yet reviewed.',
      productionTask: 'translate',
    });
    expect(saved.body.ok).toBe(true);
    await page.reload();
    const pane = page.getByTestId('batch-pane');
    await expect(pane).toBeVisible();
    await pane.getByRole('checkbox', { name: 'Select Chapter 1', exact: true }).check();
    await pane.getByRole('checkbox', { name: 'Select Chapter 2', exact: true }).check();
    await expect(pane.getByTestId('batch-selection-note')).toContainText('Selection: 1 already translated · 1 waiting for review.');
    await expect(pane.getByRole('checkbox', { name: 'Translate already translated chapters again', exact: true })).not.toBeChecked();

    await pane.getByRole('button', { name: 'Translate', exact: true }).click();
    await expect(pane.getByTestId('batch-message')).toHaveText(
      'Batch translate started no chapter. Skipped 2 chapter(s): Chapter 2 (a translation proposal waits for review); Chapter 1 (already translated).',
      { timeout: 30_000 },
    );
    await expect(pane.getByTestId('batch-summary')).toContainText('0 completed · 0 failed · 0 with warnings · 2 skipped');
    // The proposal that waits is decided first: Translate is no longer the primary action.
    await expect(pane.getByRole('button', { name: 'Translate', exact: true })).not.toHaveClass(/\bbtn-primary\b/);
    await page.screenshot({ path: test.info().outputPath('batch-skipped.png') });
    expect(await chatRequests(mock)).toHaveLength(0);
    await expect(pane.getByTestId('batch-job')).toHaveCount(0);
    const listed = (await invokeFromPage(page, 'chat_list_chat_proposals_command', { projectPath: folder })).body as {
      value?: { proposals?: { chapterId?: string; status?: string }[] };
    };
    const open = (listed.value?.proposals ?? []).filter((proposal) => proposal.status !== 'promoted' && proposal.status !== 'dismissed');
    expect(open.map((proposal) => proposal.chapterId)).toEqual(['c2']);
  } finally {
    expect(await mock.stop()).toBe('');
  }
});

test('accepting a German World entry costs the one model call of its fill', async ({ page }) => {
  const extraction = JSON.stringify({
    proposals: [
      { canonicalName: 'Mr. Bennet', type: 'character', sourceQuote: 'Mr. Bennet was among the earliest', confidence: 'inferred', content: { source: { description: 'A gentleman of Longbourn, father of five daughters.' } } },
    ],
  });
  const fill = JSON.stringify({ patch: { naming: { targetForms: ['Herr Bennet'] }, content: { target: { description: 'Ein Herr aus Longbourn, Vater von fünf Töchtern.' } } } });
  const mock = await startMockProvider(MODELS, [{ reply: extraction }, { reply: fill }]);
  try {
    const folder = await openProject(
      page,
      mock,
      'Meryton',
      [{ id: 'c2', title: 'Chapter 2', original: 'Mr. Bennet was among the earliest of those who waited on Mr. Bingley.', translated: '' }],
      'world',
    );
    await page.getByRole('tab', { name: 'Proposals', exact: true }).click();
    await page.getByRole('button', { name: 'Run extraction', exact: true }).click();
    const rows = page.getByRole('list', { name: 'Extraction proposals', exact: true }).getByRole('listitem');
    await expect(rows).toHaveCount(1, { timeout: 30_000 });
    expect(await chatRequests(mock)).toHaveLength(1);

    await rows.filter({ hasText: 'Mr. Bennet' }).getByRole('button', { name: 'Accept', exact: true }).click();
    await expect(rows).toHaveCount(0, { timeout: 30_000 });
    const world = JSON.parse(readFileSync(join(folder, 'world-bible.json'), 'utf8')) as { entries: { canonicalName: string; naming?: { targetForms?: string[] } }[] };
    expect(world.entries.map((entry) => [entry.canonicalName, entry.naming?.targetForms])).toEqual([['Mr. Bennet', ['Herr Bennet']]]);
    // The extraction and the fill: no repair pass asked for a "non-Latin" German name.
    expect(await chatRequests(mock)).toHaveLength(2);
  } finally {
    expect(await mock.stop()).toBe('');
  }
});
