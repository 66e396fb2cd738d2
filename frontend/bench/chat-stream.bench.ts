// A long streamed chat reply painted into a long thread and into a short
// one: the 4,000 deltas of the mock provider's scripted completion are let
// go at once, and the page's time from the first painted chunk to the last
// painted delta is compared between a thread of 400 stored messages and one
// of 2 (stored bubbles must not render again per delta), with the longest
// main-thread task of each run (deltas are folded into one render per frame).
// One reply paints in a few frames, so how the chunks happen to fall into
// frames swings a single figure by a frame either way: the threads take turns
// for several replies and their medians are compared.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from '../e2e/support/desktop';
import { mockProviderAvailable, startMockProvider, type RunningMockProvider } from '../e2e/support/mockProvider';
import { addToLibrary, invokeFromPage } from '../e2e/support/page';
import { startStudio, type RunningStudio } from '../e2e/support/studio';

const DELTA_COUNT = 4000;
// Distinct words: a reply of a few words said over and over is refused as
// degenerate by the provider layer, and the turn would fail after streaming.
const DELTAS = Array.from({ length: DELTA_COUNT }, (_, i) => `w${i} `);
const REPLY_LENGTH = DELTAS.join('').trim().length;
const PROJECT_ID = 'bench-stream';
const MAX_RATIO = 1.3;
const MAX_TASK_MS = 50;
const ROUNDS = 5;

const holder: { desktop?: TestDesktop; studio?: RunningStudio; mock?: RunningMockProvider; folder?: string } = {};

test.skip(!mockProviderAvailable(), 'build the test tree first (scripts/build.sh test): the bench needs tal-mosk-mock-provider');

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.mock = await startMockProvider({ data: [{ id: 'mock-model' }] }, Array.from({ length: 2 * ROUNDS }, () => DELTAS));
  holder.studio = await startStudio({ env: holder.desktop.env });
  const folder = join(holder.desktop.projectsRoot, 'Bench');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: PROJECT_ID, name: 'Bench', language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify([{ id: 'c1', title: 'One', original: 'Text.', translated: '' }], null, 2));
  writeFileSync(
    join(folder, 'settings.json'),
    JSON.stringify({ aiProvider: 'local', localServerHost: '127.0.0.1', localServerPort: holder.mock.port }, null, 2),
  );
  holder.folder = folder;
});

test.afterAll(async () => {
  await holder.studio?.stop();
  await holder.mock?.stop();
  holder.desktop?.remove();
});

async function threadWith(page: Page, pairs: number): Promise<string> {
  const created = await invokeFromPage(page, 'create_chat_thread', { projectId: PROJECT_ID, projectType: 'translation', title: `Bench ${pairs * 2}` });
  const threadId = String((created.body.value?.['thread'] as Record<string, unknown>)['id']);
  for (let i = 0; i < pairs; i += 1) {
    await invokeFromPage(page, 'chat_record_module_helper_turn_command', {
      projectPath: holder.folder,
      projectId: PROJECT_ID,
      threadId,
      userContent: `Question ${i}: how does chapter one open?`,
      assistantContent: `Answer ${i}: it opens at the mill, with the river in view and the ford behind it.`,
    });
  }
  return threadId;
}

/** Sends one turn, lets every chunk go, and measures the streamed bubble in the page. */
async function measure(page: Page, threadId: string): Promise<{ paintMs: number; longestTaskMs: number }> {
  await page.goto(`${holder.studio!.origin}/projects/${PROJECT_ID}/chat?threadId=${threadId}`);
  await expect(page.getByTestId('chat-pane')).toBeVisible();
  await page.evaluate((expected) => {
    const probe = { first: 0, last: 0, tasks: [] as [number, number][] };
    (window as unknown as { __chatBench: typeof probe }).__chatBench = probe;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) probe.tasks.push([entry.startTime, entry.duration]);
    }).observe({ type: 'longtask', buffered: false });
    const tick = () => {
      const bubble = document.querySelector('[data-streaming="true"]');
      const length = bubble?.textContent?.replace('…', '').trim().length ?? 0;
      if (length > 0 && !probe.first) probe.first = performance.now();
      if (length >= expected) {
        probe.last = performance.now();
        return;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, REPLY_LENGTH);
  const answered = page.waitForResponse((response) => {
    if (!response.url().endsWith('/__shell/invoke')) return false;
    return (JSON.parse(response.request().postData() ?? '{}') as { cmd?: string }).cmd === 'chat_send_message_stream';
  }, { timeout: 240_000 });
  await page.getByLabel('Message').fill('Write the long answer.');
  await page.getByRole('button', { name: 'Send' }).click();
  holder.mock!.release(DELTA_COUNT + 2);
  await page.waitForFunction(() => (window as unknown as { __chatBench: { last: number } }).__chatBench.last > 0, undefined, { timeout: 240_000 });
  await expect(page.getByTestId('chat-messages').locator('[data-streaming="true"]')).toHaveCount(0, { timeout: 60_000 });
  // A turn that failed after its deltas were painted measures nothing.
  const outcome = (await (await answered).json()) as { value?: { result?: { ok?: boolean; error?: string } } };
  expect(outcome.value?.result?.error ?? '', 'the streamed turn must succeed').toBe('');
  const probe = await page.evaluate(() => (window as unknown as { __chatBench: { first: number; last: number; tasks: [number, number][] } }).__chatBench);
  // The tasks that overlap the stream's painting, from its first chunk to its last delta.
  const during = probe.tasks.filter(([start, duration]) => start + duration >= probe.first && start <= probe.last).map(([, duration]) => duration);
  console.log(`  long tasks while streaming: ${during.map((ms) => ms.toFixed(0)).join(', ') || 'none'}`);
  return { paintMs: probe.last - probe.first, longestTaskMs: Math.max(0, ...during) };
}

test('a 4,000-delta reply paints as fast into 400 stored messages as into 2', async ({ page }) => {
  await page.goto(holder.studio!.launchUrl);
  await addToLibrary(page, PROJECT_ID, 'Bench', holder.folder!);
  const long = await threadWith(page, 200);
  const short = await threadWith(page, 1);
  const intoLong: number[] = [];
  const intoShort: number[] = [];
  let longestTaskMs = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [threadId, paints] of [[long, intoLong], [short, intoShort]] as const) {
      const run = await measure(page, threadId);
      paints.push(run.paintMs);
      longestTaskMs = Math.max(longestTaskMs, run.longestTaskMs);
    }
  }
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
  const ratio = median(intoLong) / Math.max(1, median(intoShort));
  const shown = (values: number[]) => values.map((ms) => ms.toFixed(0)).join('/');
  console.log(
    `chat stream: ${DELTA_COUNT} deltas, first chunk to last delta painted (median of ${ROUNDS}): 400 messages ${median(intoLong).toFixed(0)} ms ` +
      `(${shown(intoLong)}), 2 messages ${median(intoShort).toFixed(0)} ms (${shown(intoShort)}), ratio ${ratio.toFixed(2)} (goal ≤ ${MAX_RATIO}); ` +
      `longest task ${longestTaskMs.toFixed(0)} ms (goal ≤ ${MAX_TASK_MS})`,
  );
  expect(ratio).toBeLessThanOrEqual(MAX_RATIO);
  expect(longestTaskMs).toBeLessThanOrEqual(MAX_TASK_MS);
});
