// The Literary Assistant on the chapter the writer names, in Debian's
// Chromium against the real studio and the mock provider playing a
// tool-calling local model (tests/support/mock_tool_model.hpp): a new thread
// leaves the last thread's chip behind and the chapter a question names is
// the one read; a model that asks to read in every round still answers once,
// and says so; a stopped reply keeps its mark across a studio restart, and
// while it streamed the stage line said the model was answering; a turn that
// gave no answer is still said after a restart, and Retry asks the same
// question again.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { mockProviderAvailable, startMockProvider, type MockRequest, type RunningMockProvider } from './support/mockProvider';
import { addToLibrary, toastWith } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const OPENINGS = [
  'Eliza Hartley watched the rain bead on the vicarage window.',
  'The ferryman at Lambton refused coins minted before the flood.',
  'Netherfield Park stood empty for the third winter running.',
];
const CHAPTERS = OPENINGS.map((opening, index) => ({
  id: `c${index + 1}`,
  title: `Chapter ${index + 1}`,
  original: `${opening} The day went on without anyone noticing.`,
  translated: '',
}));
const IDS = CHAPTERS.map((chapter) => chapter.id);
/** How the model answers once it has read a chapter's source (support/mock_tool_model.cpp). */
const quoteOf = (opening: string) => `The chapter opens: "${opening}"`;
const READ_LIMIT = 'The Assistant asked to read more than one turn allows; this answer uses what it had read by then. Ask about one chapter at a time for a fuller answer.';
const DELTAS = ['The ford ', 'is shallow ', 'at dawn.'];
const RETRY_DELTAS = ['Mr Collins ', 'wrote it.'];
/** What a turn without a chapter says when its model kept asking to read and never answered. */
const GAVE_UP =
  'The Assistant kept asking to read more of the project and gave no answer. Ask about one chapter at a time, or attach the chapter you mean with @.';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; mocks: Record<string, RunningMockProvider>; folders: Record<string, string> } = {
  mocks: {},
  folders: {},
};

function makeProject(id: string, name: string, mock: RunningMockProvider) {
  const folder = holder.folders[id] ?? join(holder.desktop!.projectsRoot, name);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id, name, language_from: 'en', language_to: 'de' }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify(CHAPTERS, null, 2));
  writeFileSync(
    join(folder, 'settings.json'),
    JSON.stringify({ aiProvider: 'local', localServerHost: '127.0.0.1', localServerPort: mock.port, activeLocalModelId: 'llama-3' }, null, 2),
  );
  holder.folders[id] = folder;
}

test.skip(!mockProviderAvailable(), 'the mock provider runner is not built');

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.keptDataEnv() });
  const models = { data: [{ id: 'llama-3' }] };
  holder.mocks['meryton-1'] = await startMockProvider(models, [], { chapterIds: IDS });
  holder.mocks['lambton-1'] = await startMockProvider(models, [], { chapterIds: IDS, alwaysCallTools: true });
  holder.mocks['pemberley-1'] = await startMockProvider(models, [DELTAS]);
  // A model that never stops asking to read, and the one the writer moves to before the retry.
  holder.mocks['longbourn-1'] = await startMockProvider(models, [], { chapterIds: IDS, neverAnswers: true });
  holder.mocks['netherfield-1'] = await startMockProvider(models, [RETRY_DELTAS]);
  makeProject('meryton-1', 'Meryton', holder.mocks['meryton-1']);
  makeProject('lambton-1', 'Lambton', holder.mocks['lambton-1']);
  makeProject('pemberley-1', 'Pemberley', holder.mocks['pemberley-1']);
  makeProject('longbourn-1', 'Longbourn', holder.mocks['longbourn-1']);
});

test.afterAll(async () => {
  await holder.studio?.stop();
  const violations = await Promise.all(Object.values(holder.mocks).map((mock) => mock.stop()));
  holder.desktop?.remove();
  expect(violations.filter(Boolean)).toEqual([]);
});

async function openChat(page: Page, projectId: string, name: string) {
  const studio = holder.studio!;
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, projectId, name, holder.folders[projectId]!);
  await page.goto(`${studio.origin}/projects/${projectId}/chat`);
  await expect(page.getByTestId('chat-pane')).toBeVisible();
}

/** The chat completions the model was asked since `from`, as the messages' texts. */
async function asked(mock: RunningMockProvider, from: number): Promise<{ all: MockRequest[]; texts: string[] }> {
  const all = (await mock.requests()).filter((request) => request.path === '/v1/chat/completions');
  const texts = all.slice(from).map((request) =>
    (JSON.parse(request.body) as { messages: { content: string }[] }).messages.map((message) => message.content).join('\n'),
  );
  return { all, texts };
}

const completions = async (mock: RunningMockProvider) => (await asked(mock, 0)).all.length;

test('a new thread leaves the last chip behind, and the chapter a question names is the one read', async ({ page }) => {
  const mock = holder.mocks['meryton-1']!;
  await openChat(page, 'meryton-1', 'Meryton');
  await page.getByRole('button', { name: 'New', exact: true }).click();
  const input = page.getByLabel('Message', { exact: true });
  const messages = page.getByTestId('chat-messages');
  await input.fill('@');
  await page.getByTestId('mention-menu').getByRole('option', { name: /Chapter 1/ }).click();
  await expect(page.getByTestId('chip-chapter')).toHaveText(/Chapter 1/);
  await input.fill('How is the irony of @Chapter 1 built?');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(messages.locator('[data-role="assistant"]')).toHaveText([quoteOf(OPENINGS[0]!)], { timeout: 30_000 });
  // In its own thread the chip is still what the next question will carry.
  await expect(page.getByTestId('chip-chapter')).toHaveText(/Chapter 1/);
  // The turn has ended (New waits for that).
  await expect(page.getByRole('button', { name: 'Send', exact: true })).toBeVisible();

  await page.getByRole('button', { name: 'New', exact: true }).click();
  await expect(page.getByTestId('chip-chapter')).toHaveCount(0);
  const before = await completions(mock);
  await input.fill('What happens at the start of chapter 3?');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(messages.locator('[data-role="assistant"]')).toHaveText([quoteOf(OPENINGS[2]!)], { timeout: 30_000 });
  await expect(messages.locator('[data-role="user"]')).toHaveText(['What happens at the start of chapter 3?']);

  const [first] = (await asked(mock, before)).texts;
  expect(first).toContain(OPENINGS[2]);
  expect(first).not.toContain(OPENINGS[0]);
  expect(first!.split('\n').filter((line) => line.startsWith('Suggested chapter ids (hints only): '))).toEqual(['Suggested chapter ids (hints only): c3']);
});

test('a model that asks to read in every round answers once from what it read, and says so', async ({ page }) => {
  await openChat(page, 'lambton-1', 'Lambton');
  await page.getByRole('button', { name: 'New', exact: true }).click();
  const question = 'Which coins does the ferryman refuse in chapter 2?';
  await page.getByLabel('Message', { exact: true }).fill(question);
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const messages = page.getByTestId('chat-messages');
  await expect(messages.locator('[data-role="assistant"]')).toHaveText([quoteOf(OPENINGS[1]!)], { timeout: 60_000 });
  await expect(toastWith(page, READ_LIMIT)).toBeVisible();
  await expect(messages.locator('[data-role="user"]')).toHaveText([question]);
  await page.reload();
  await expect(page.getByTestId('chat-messages').locator('[data-role="user"]')).toHaveText([question]);
  await expect(page.getByTestId('chat-messages').locator('[data-role="assistant"]')).toHaveText([quoteOf(OPENINGS[1]!)]);
});

test('a stopped reply is still marked Stopped after the studio restarts', async ({ page }) => {
  const mock = holder.mocks['pemberley-1']!;
  await openChat(page, 'pemberley-1', 'Pemberley');
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByLabel('Message', { exact: true }).fill('Tell me about the ford.');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  mock.release(1);
  const messages = page.getByTestId('chat-messages');
  await expect(messages.locator('[data-streaming="true"]')).toHaveText(DELTAS[0]!.trim(), { timeout: 30_000 });
  // Words have arrived: the model is no longer waited for.
  await expect(page.getByTestId('chat-composer-hint')).toHaveText('Consult — answering.');
  await page.getByRole('button', { name: 'Stop', exact: true }).click();
  await expect(page.getByTestId('chat-footer')).toContainText('Chat response stopped — partial reply saved to this thread.');
  await expect(messages.locator('[data-role="assistant"]').getByTestId('chat-stopped')).toHaveText('Stopped');
  mock.open();

  await holder.studio!.stop();
  holder.studio = await startStudio({ env: holder.desktop!.keptDataEnv() });
  await openChat(page, 'pemberley-1', 'Pemberley');
  const reopened = page.getByTestId('chat-messages').locator('[data-role="assistant"]');
  await expect(reopened).toHaveCount(1);
  await expect(reopened.getByTestId('chat-stopped')).toHaveText('Stopped');
});

test('a turn that gave no answer is still said after a restart, and Retry asks the same question again', async ({ page }) => {
  await openChat(page, 'longbourn-1', 'Longbourn');
  await page.getByRole('button', { name: 'New', exact: true }).click();
  const question = 'What does the letter from Kent say?';
  await page.getByLabel('Message', { exact: true }).fill(question);
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const card = page.getByTestId('chat-messages').getByTestId('chat-no-answer');
  await expect(card).toHaveText(`The Assistant gave no answer${GAVE_UP}Retry`, { timeout: 60_000 });
  // Said once, as what happened: no check card beside it and no internal code.
  await expect(page.getByText('Assistant translation check', { exact: true })).toHaveCount(0);
  await expect(page.getByText('chat.response.empty')).toHaveCount(0);
  await page.screenshot({ path: test.info().outputPath('no-answer.png') });

  // The studio restarts on the same data, the writer having moved the project to a model that answers.
  await holder.studio!.stop();
  const mock = holder.mocks['netherfield-1']!;
  mock.open();
  makeProject('longbourn-1', 'Longbourn', mock);
  holder.studio = await startStudio({ env: holder.desktop!.keptDataEnv() });
  await openChat(page, 'longbourn-1', 'Longbourn');
  const messages = page.getByTestId('chat-messages');
  await expect(messages.locator('[data-role="user"]')).toHaveText([question]);
  await expect(card).toHaveText(`The Assistant gave no answer${GAVE_UP}Retry`);
  await page.screenshot({ path: test.info().outputPath('no-answer-after-restart.png') });

  await card.getByRole('button', { name: 'Retry', exact: true }).click();
  await expect(messages.locator('[data-role="assistant"]').last()).toHaveText(RETRY_DELTAS.join(''), { timeout: 30_000 });
  // The question stands once, the record of the first try stays without a retry, and the model is asked the question.
  await expect(messages.locator('[data-role="user"]')).toHaveText([question]);
  await expect(card).toHaveText(`The Assistant gave no answer${GAVE_UP}`);
  const { texts } = await asked(mock, 0);
  expect(texts).toHaveLength(1);
  expect(texts[0]).toContain(question);
  expect(texts[0]).not.toContain(GAVE_UP);
  await page.screenshot({ path: test.info().outputPath('no-answer-retried.png') });
});
