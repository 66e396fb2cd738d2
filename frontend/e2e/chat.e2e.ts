// The Literary Assistant pane in Debian's Chromium against the real studio,
// its fake provider and the mock provider as a local server: a turn passes
// the supervisor hand-off and its reply streams in and is stored; threads
// are made and renamed; a reply can be stopped, and the stop is said in the
// footer; the "@" and "/" menus; requests the page carries out itself;
// production runs reviewed in the chat's compare dialog; captured proposals
// saved, previewed and promoted; the side rail.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { mockProviderAvailable, startMockProvider, type RunningMockProvider } from './support/mockProvider';
import { addToLibrary, invokeFromPage, recordCommands, toastWith } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const REPLY = 'The river is the spine of this book; keep its name the same in every chapter.';
const STYLE_REPLY = [
  'The register drifts between chapters.',
  '',
  'Here is the JSON proposal:',
  '```json',
  '{"kind":"style","field":"toneRegister","suggestedText":"Calm and formal narration.","rationale":"Chapter 1 sets a formal register."}',
  '```',
].join('\n');
const DELTAS = ['The mill ', 'stands ', 'by the river.'];
/** A model's world extraction answer for the chapter of the "World" project. */
const EXTRACTION_ANSWER = JSON.stringify({
  proposals: [
    { canonicalName: 'Lan', type: 'character', sourceQuote: 'Lan waited at the gate', confidence: 'inferred', content: { source: { description: 'A girl who waits at the city gate.' } } },
    { canonicalName: 'Mira', type: 'character', sourceQuote: 'Mira waved from the ferry', confidence: 'inferred', content: { source: { description: 'A girl on the ferry.' } } },
  ],
});
const BURMESE = 'မြစ်သည် စက်ရုံကို ဖြတ်ကျော်စီးဆင်းသွားသည်။';
const holder: {
  desktop?: TestDesktop;
  studio?: RunningStudio;
  mock?: RunningMockProvider;
  /** Holds the world extraction's answer while a translation review opens. */
  reviewsMock?: RunningMockProvider;
  folder?: string;
  folders: Record<string, string>;
} = { folders: {} };

const CHAPTERS = [
  { id: 'c1', title: 'The Mill', original: 'The river ran past the mill.', translated: '' },
  { id: 'c2', title: 'The Ford', original: 'They crossed at dawn.', translated: '' },
  { id: 'c3', title: 'The Bridge', original: 'A bridge was built.', translated: '' },
];

function makeProject(id: string, name: string, settings: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  const folder = join(holder.desktop!.projectsRoot, name);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id, name, language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify(CHAPTERS, null, 2));
  writeFileSync(join(folder, 'settings.json'), JSON.stringify(settings, null, 2));
  for (const [file, value] of Object.entries(extra)) writeFileSync(join(folder, file), JSON.stringify(value, null, 2));
  holder.folders[id] = folder;
  return folder;
}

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
  makeProject('props-1', 'Proposals', { useFakeProvider: true, fakeProviderResponse: STYLE_REPLY });
  makeProject('produce-1', 'Production', { useFakeProvider: true, fakeProviderResponse: BURMESE });
  makeProject('memory-1', 'Memory', { useFakeProvider: true, fakeProviderResponse: REPLY }, {
    'summaries.json': [{ chapterId: 'c1', summary: 'The mill by the river.' }, { chapterId: 'c2', summary: 'The ford.' }],
  });
  makeProject('world-1', 'World', { useFakeProvider: true, fakeProviderResponse: EXTRACTION_ANSWER }, {
    'chapters.json': [{ id: 'c1', title: 'The Gate', original: 'Lan waited at the gate. Mira waved from the ferry.', translated: '' }],
  });
  if (mockProviderAvailable()) {
    holder.mock = await startMockProvider({ data: [{ id: 'mock-model' }] }, [DELTAS, DELTAS, DELTAS]);
    makeProject('stream-1', 'Streamed', { aiProvider: 'local', localServerHost: '127.0.0.1', localServerPort: holder.mock.port });
    holder.reviewsMock = await startMockProvider({ data: [{ id: 'mock-model' }] }, [{ reply: EXTRACTION_ANSWER, held: true }, { reply: BURMESE }]);
    makeProject('reviews-1', 'Reviews', { aiProvider: 'local', localServerHost: '127.0.0.1', localServerPort: holder.reviewsMock.port }, {
      'chapters.json': [{ id: 'c1', title: 'The Gate', original: 'Lan waited at the gate. Mira waved from the ferry.', translated: '' }],
    });
  }
});

test.afterAll(async () => {
  await holder.studio?.stop();
  await holder.mock?.stop();
  await holder.reviewsMock?.stop();
  holder.desktop?.remove();
});

async function openChat(page: Page, projectId = 'river-1', name = 'Riverbank') {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, projectId, name, projectId === 'river-1' ? holder.folder! : holder.folders[projectId]!);
  await page.goto(`${studio.origin}/projects/${projectId}/chat`);
  await expect(page.getByTestId('chat-pane')).toBeVisible();
}

test('a turn streams a reply that is stored; a thread is renamed and kept across a reload', async ({ page }) => {
  await openChat(page);
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByLabel('Message', { exact: true }).fill('What holds this book together?');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const messages = page.getByTestId('chat-messages');
  await expect(messages.locator('[data-role="assistant"]').last()).toHaveText(REPLY, { timeout: 20_000 });
  await expect(messages.locator('[data-streaming="true"]')).toHaveCount(0);
  await expect(messages.locator('[data-role="user"]')).toHaveText(['What holds this book together?']);

  await page.getByRole('button', { name: 'Rename', exact: true }).click();
  await page.getByLabel('Thread title', { exact: true }).fill('River notes');
  await page.getByRole('button', { name: 'Continue', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'River notes', exact: true })).toBeVisible();
  await page.reload();
  await expect(page.getByRole('heading', { name: 'River notes', exact: true })).toBeVisible();
  await expect(page.getByTestId('chat-messages').locator('[data-role="assistant"]')).toHaveText([REPLY]);
});

test('Stop ends a reply the provider still holds, and the footer says so', async ({ page }) => {
  await openChat(page);
  await page.getByLabel('Message', { exact: true }).fill('Summarise the first chapter, please.');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const stop = page.getByRole('button', { name: 'Stop', exact: true });
  await expect(stop).toBeVisible();
  // Stop needs the run's id, which the turn's first report names: a press before it is kept until then.
  const aborted = page.waitForRequest((request) => request.postData()?.includes('chat_abort_message') === true);
  await stop.click();
  await aborted;
  await expect(page.getByTestId('chat-footer')).toContainText('Chat response stopped — partial reply saved to this thread.');
  await expect(page.getByRole('button', { name: 'Send', exact: true })).toBeVisible();
});

test('"@" attaches a chapter and "/" lists skills by category; a plain translate request sends no consult', async ({ page }) => {
  await openChat(page);
  const sent = recordCommands(page);
  await page.getByRole('button', { name: 'New', exact: true }).click();
  const input = page.getByLabel('Message', { exact: true });
  await input.fill('see @');
  const mentions = page.getByTestId('mention-menu');
  await expect(mentions.getByRole('region', { name: 'Chapters', exact: true }).getByRole('option')).toHaveCount(1);
  await mentions.getByRole('option').first().click();
  await expect(input).toHaveValue('see @Chapter 1 ');
  await expect(page.getByTestId('chip-chapter')).toHaveText(/Chapter 1/);

  await input.fill('/');
  const skills = page.getByTestId('slash-menu');
  await expect(skills.getByRole('region', { name: 'Proofread', exact: true })).toBeVisible();
  await expect(skills.getByRole('region', { name: 'World', exact: true })).toBeVisible();
  await input.press('Escape');
  await expect(input).toHaveValue('');

  await input.fill('translate chapter 1');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(toastWith(page, 'Translation queued for “Chapter 1” — review in compare when ready.')).toBeVisible();
  const review = page.getByTestId('production-compare');
  await expect(review.getByRole('heading', { name: 'Translation review', exact: true })).toBeVisible({ timeout: 60_000 });
  await review.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(toastWith(page, 'Cancelled production run (“Chapter 1”).')).toBeVisible();
  expect(sent.some((call) => call.cmd === 'chat_send_message_stream')).toBe(false);

  await input.fill('how do I translate chapter 1?');
  // Toasts of the finished run may cover the composer.
  await page.getByRole('button', { name: 'Send', exact: true }).dispatchEvent('click');
  await expect(page.getByTestId('chat-messages').locator('[data-role="assistant"]').last()).toHaveText(REPLY, { timeout: 20_000 });
  const consult = sent.find((call) => call.cmd === 'chat_send_message_stream');
  expect(consult?.args['contextChapterIds']).toEqual(['c1']);
});

/** The chapter as the studio's chapter store holds it on disk. */
async function chapterOnDisk(page: Page, folder: string, id: string) {
  const answer = await invokeFromPage(page, 'load_chapter_bodies', { projectPath: folder, chapterIds: [id] });
  return (answer.body.value?.['chapters'] as { id: string; translated: string }[] | undefined)?.[0];
}

async function pendingChapterProposals(page: Page, folder: string) {
  const listed = (await invokeFromPage(page, 'chat_list_chat_proposals_command', { projectPath: folder })).body as {
    value?: { proposals?: { chapterId?: string; status?: string; kind?: string; proposalSource?: string }[] };
  };
  return (listed.value?.proposals ?? []).filter((p) => p.kind === 'chapter' && p.status !== 'promoted' && p.status !== 'dismissed');
}

test('a translate request runs production; its review accepts one chapter and keeps the draft of another', async ({ page }) => {
  const folder = holder.folders['produce-1']!;
  await openChat(page, 'produce-1', 'Production');
  const sent = recordCommands(page);
  await page.getByRole('button', { name: 'New', exact: true }).click();
  const input = page.getByLabel('Message', { exact: true });
  const footer = page.getByTestId('chat-footer');
  const review = page.getByTestId('production-compare');

  // A revise needs a draft: chapter 3 has neither a translation nor a proposal.
  await input.fill('revise chapter 3');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(footer).toContainText('No attached chapters have a saved translation or pending Assistant/Batch chapter proposal to revise.');
  await expect(input).toHaveValue('revise chapter 3');

  await input.fill('translate chapter 1');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(toastWith(page, 'Translation queued for “The Mill” — review in compare when ready.')).toBeVisible();
  await expect(review.getByRole('heading', { name: 'Translation review', exact: true })).toBeVisible({ timeout: 60_000 });
  await expect(review.getByTestId('production-chapter')).toHaveText('The Mill');
  await expect(review.getByTestId('diff-summary')).toHaveText('1 added');
  await expect(review.getByRole('region', { name: 'Revision compare', exact: true })).toContainText(BURMESE);
  // What the run drew on, with links to the modules that fill a gap.
  const used = review.getByTestId('context-used');
  await expect(used.getByTestId('context-used-detail')).toContainText('No world terms matched');
  await expect(used.getByRole('button', { name: 'Open World', exact: true })).toBeVisible();
  const handoff = sent.find((call) => call.cmd === 'dispatch_supervisor_handoff_command');
  expect(JSON.stringify(handoff?.args)).toContain('chatProductionActions');
  expect((await pendingChapterProposals(page, folder)).map((p) => [p.chapterId, p.proposalSource])).toEqual([['c1', 'Assistant']]);
  await review.getByRole('button', { name: 'Accept translation', exact: true }).click();
  await expect(toastWith(page, 'Accepted translation for “The Mill”.')).toBeVisible();
  await expect(review).toHaveCount(0);
  await expect.poll(async () => (await chapterOnDisk(page, folder, 'c1'))?.translated).toBe(BURMESE);
  expect(await pendingChapterProposals(page, folder)).toEqual([]);

  await input.fill('translate chapter 2');
  await page.getByRole('button', { name: 'Send', exact: true }).dispatchEvent('click');
  await expect(review.getByRole('heading', { name: 'Translation review', exact: true })).toBeVisible({ timeout: 60_000 });
  await review.getByRole('button', { name: 'Keep draft', exact: true }).click();
  await expect(toastWith(page, 'Skipped translation for “The Ford”.')).toBeVisible();
  await expect(review).toHaveCount(0);
  expect((await chapterOnDisk(page, folder, 'c2'))?.translated).toBe('');
  // Keeping the draft leaves the proposal for later review.
  expect((await pendingChapterProposals(page, folder)).map((p) => p.chapterId)).toEqual(['c2']);

  // The accepted chapter can now be revised; the review says so.
  await input.fill('revise chapter 1');
  await page.getByRole('button', { name: 'Send', exact: true }).dispatchEvent('click');
  await expect(review.getByRole('heading', { name: 'Revision review', exact: true })).toBeVisible({ timeout: 60_000 });
  await expect(review.getByRole('button', { name: 'Accept revision', exact: true })).toBeVisible();
  expect(sent.some((call) => call.cmd === 'chat_send_message_stream')).toBe(false);
});

test('a world extraction request reviews each queued proposal: one accepted into the World Bible, one rejected', async ({ page }) => {
  const folder = holder.folders['world-1']!;
  await openChat(page, 'world-1', 'World');
  const sent = recordCommands(page);
  await page.getByRole('button', { name: 'New', exact: true }).click();
  const input = page.getByLabel('Message', { exact: true });
  const review = page.getByTestId('world-extraction-review');
  await input.fill('extract world names from chapter 1');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(review.getByRole('heading', { name: 'World extraction', exact: true })).toBeVisible({ timeout: 60_000 });
  // The queue lists the newest first: either name may come first.
  const line = review.getByTestId('world-review-line');
  await expect(line).toHaveText(/^(Lan|Mira) · Light review \(1 of 2\)$/);
  const first = (await line.textContent())!.split(' · ')[0]!;
  const second = first === 'Lan' ? 'Mira' : 'Lan';
  await expect(review.getByRole('region', { name: 'Revision compare', exact: true })).toContainText(first === 'Lan' ? 'A girl who waits at the city gate.' : 'A girl on the ferry.');
  expect(JSON.stringify(sent.find((call) => call.cmd === 'dispatch_supervisor_handoff_command')?.args)).toContain('worldExtractionLaunch');
  // Each decision has the page read the review issues and the pending World count again.
  const refreshes = () => sent.filter((call) => call.cmd === 'list_review_issues').length;
  const before = refreshes();
  await review.getByRole('button', { name: 'Accept entry', exact: true }).click();
  await expect(toastWith(page, `Added “${first}” to World Bible.`)).toBeVisible();
  await expect(line).toHaveText(`${second} · Light review (2 of 2)`);
  await expect.poll(refreshes).toBe(before + 1);
  await review.getByRole('button', { name: 'Reject proposal', exact: true }).click();
  await expect(review).toHaveCount(0);
  await expect.poll(refreshes).toBe(before + 2);
  const world = () => JSON.parse(readFileSync(join(folder, 'world-bible.json'), 'utf8')) as { entries: { canonicalName: string }[] };
  await expect.poll(() => world().entries.map((entry) => entry.canonicalName)).toEqual([first]);
  const pending = (await invokeFromPage(page, 'list_world_extraction_proposals', { projectId: 'world-1', status: 'pending', detail: false })).body;
  expect(JSON.stringify(pending)).not.toContain(second);
  expect(sent.some((call) => call.cmd === 'chat_send_message_stream')).toBe(false);
});

test('a captured style proposal is hidden from the reply, saved, previewed and promoted', async ({ page }) => {
  await openChat(page, 'props-1', 'Proposals');
  const sent = recordCommands(page);
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByLabel('Message', { exact: true }).fill('Is the tone consistent?');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const reply = page.getByTestId('chat-messages').locator('[data-role="assistant"]').last();
  await expect(reply.getByRole('button', { name: 'Save style proposal', exact: true })).toBeVisible({ timeout: 20_000 });
  await expect(reply).not.toContainText('Here is the JSON proposal');
  await expect(reply).not.toContainText('```');
  await reply.getByRole('button', { name: 'Preview promote', exact: true }).click();
  const overlay = page.getByTestId('promote-overlay');
  await expect(overlay.getByTestId('promote-after')).toContainText('Calm and formal narration.');
  await overlay.getByRole('button', { name: 'Promote proposal', exact: true }).click();
  await expect(toastWith(page, 'Proposal promoted into the project.')).toBeVisible();
  await expect(overlay).toHaveCount(0);
  const bible = JSON.parse(readFileSync(join(holder.folders['props-1']!, 'style-bible.json'), 'utf8')) as Record<string, unknown>;
  expect(JSON.stringify(bible['toneRegister'])).toContain('Calm and formal narration.');
  expect(sent.filter((call) => call.cmd === 'complete_tier1_proposal_promote_command')).toHaveLength(1);
  // The reply leads to the module its proposal changed.
  await reply.getByRole('button', { name: 'Open Style Bible', exact: true }).click();
  await expect(page).toHaveURL(/\/projects\/props-1\/style-bible/);
});

test('a delete-memory request asks, drops the summary and records the helper turn', async ({ page }) => {
  await openChat(page, 'memory-1', 'Memory');
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByLabel('Message', { exact: true }).fill('delete memory for chapter 1');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(page.getByRole('dialog')).toContainText('Delete 1 chapter summary record for “The Mill”?');
  await page.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(toastWith(page, 'Deleted 1 summary record(s) for 1 chapter.')).toBeVisible();
  await expect(page.getByTestId('chat-messages').locator('[data-role="assistant"]').last()).toHaveText('Deleted 1 summary record(s) for 1 chapter.');
  await expect
    .poll(() => (JSON.parse(readFileSync(join(holder.folders['memory-1']!, 'summaries.json'), 'utf8')) as { chapterId: string }[]).map((s) => s.chapterId))
    .toEqual(['c2']);
});

test('the drawer shows below 1100 px and the rail from 1100 px', async ({ page }) => {
  await openChat(page);
  await page.setViewportSize({ width: 1099, height: 800 });
  await expect(page.getByTestId('chat-drawer')).toBeVisible();
  await expect(page.getByTestId('chat-rail')).toBeHidden();
  await page.setViewportSize({ width: 1100, height: 800 });
  await expect(page.getByTestId('chat-rail')).toBeVisible();
  await expect(page.getByTestId('chat-drawer')).toBeHidden();
});

test.describe('streamed from the local mock provider', () => {
  test.skip(!mockProviderAvailable(), 'the mock provider runner is not built');

  test('chunks stream into one bubble, the stored reply replaces it once, and a section switch keeps it', async ({ page }) => {
    await openChat(page, 'stream-1', 'Streamed');
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await page.getByLabel('Message', { exact: true }).fill('Where is the mill?');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    const messages = page.getByTestId('chat-messages');
    const streaming = messages.locator('[data-streaming="true"]');
    holder.mock!.release(1);
    await expect(streaming).toHaveText(DELTAS[0]!.trim(), { timeout: 20_000 });
    await page.getByRole('tab', { name: 'Dashboard', exact: true }).click();
    await expect(page.getByTestId('chat-pane')).toBeHidden();
    await page.getByRole('tab', { name: 'Assistant', exact: true }).click();
    await expect(streaming).toHaveText(DELTAS[0]!.trim());
    // The other deltas, the finishing chunk and the end marker.
    holder.mock!.release(DELTAS.length + 1);
    await expect(streaming).toHaveCount(0, { timeout: 20_000 });
    await expect(messages.locator('[data-role="assistant"]')).toHaveText([DELTAS.join('')]);
  });

  test('Stop after the first chunk aborts that run and the partial reply is kept', async ({ page }) => {
    await openChat(page, 'stream-1', 'Streamed');
    const sent = recordCommands(page);
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await page.getByLabel('Message', { exact: true }).fill('Tell me about the ford.');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    holder.mock!.release(1);
    await expect(page.getByTestId('chat-messages').locator('[data-streaming="true"]')).toHaveText(DELTAS[0]!.trim(), { timeout: 20_000 });
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await expect(page.getByTestId('chat-footer')).toContainText('Chat response stopped — partial reply saved to this thread.');
    const abort = sent.find((call) => call.cmd === 'chat_abort_message');
    expect(typeof abort?.args['runId']).toBe('string');
    holder.mock!.open();
  });
});

test.describe('reviews over the local mock provider', () => {
  test.skip(!mockProviderAvailable(), 'the mock provider runner is not built');

  test('a world review closes an open translation review, and its accept refreshes the World queue kept open elsewhere', async ({ page }) => {
    const mock = holder.reviewsMock!;
    await openChat(page, 'reviews-1', 'Reviews');
    // The World module's queue, loaded before anything was extracted, stays mounted while the chat works.
    const openWorld = async () => {
      await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('button', { name: 'Modules', exact: true }).click();
      await page.getByRole('menuitem', { name: 'World', exact: true }).click();
    };
    await openWorld();
    await page.getByRole('tab', { name: 'Proposals', exact: true }).click();
    await expect(page.getByRole('tab', { name: 'Pending (0)', exact: true })).toBeVisible();
    await page.getByRole('tab', { name: 'Assistant', exact: true }).click();

    await page.getByRole('button', { name: 'New', exact: true }).click();
    const input = page.getByLabel('Message', { exact: true });
    await input.fill('@');
    await page.getByTestId('mention-menu').getByRole('option').first().click();
    await input.fill('extract world names from chapter 1');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    // The extraction waits at the provider while a translation of the chapter is reviewed.
    await expect.poll(async () => (await mock.requests()).filter((request) => request.path === '/v1/chat/completions').length, { timeout: 20_000 }).toBe(1);
    await page.getByTestId('chat-rail').getByRole('button', { name: 'Translate attached chapters', exact: true }).click();
    const translation = page.getByTestId('production-compare');
    await expect(translation.getByRole('heading', { name: 'Translation review', exact: true })).toBeVisible({ timeout: 60_000 });

    mock.release(1);
    const review = page.getByTestId('world-extraction-review');
    await expect(review.getByRole('heading', { name: 'World extraction', exact: true })).toBeVisible({ timeout: 60_000 });
    await expect(translation).toHaveCount(0);
    await expect(page.getByRole('dialog')).toHaveCount(1);
    // The closed review's proposal waits for later, as after its own Close.
    expect((await pendingChapterProposals(page, holder.folders['reviews-1']!)).map((p) => p.chapterId)).toEqual(['c1']);

    const first = (await review.getByTestId('world-review-line').textContent())!.split(' · ')[0]!;
    await review.getByRole('button', { name: 'Accept entry', exact: true }).click();
    await expect(toastWith(page, `Added “${first}” to World Bible.`)).toBeVisible();
    await review.getByRole('button', { name: 'Close', exact: true }).click();
    await expect(toastWith(page, 'Cancelled world extraction review.')).toBeVisible();
    await openWorld();
    await expect(page.getByRole('tab', { name: 'Pending (1)', exact: true })).toBeVisible();
  });
});

test('a run deep link opens its own thread with a prepared message, once', async ({ page }) => {
  await openChat(page);
  const studio = holder.studio!;
  await page.goto(`${studio.origin}/projects/river-1/chat?attachRunId=run-42`);
  await expect(page.getByRole('heading', { name: 'Run run-42', exact: true })).toBeVisible();
  await expect(page.getByLabel('Message', { exact: true })).toHaveValue(/^Help me understand this production run\.\nRun id: run-42\n/);
  await expect(page).not.toHaveURL(/attachRunId/);
  await page.goto(`${studio.origin}/projects/river-1/chat?attachRunId=run-42`);
  await expect(page.getByRole('heading', { name: 'Run run-42', exact: true })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Run run-42', exact: true })).toHaveCount(1);
});
