// The Batch screen in Debian's Chromium against the real studio and its fake
// provider: two chapters selected in the rail are added to the queue,
// "Translate" runs both through the production routine, each leaves a
// pending batch proposal, and the review dialog applies one and moves on. A
// job left "running" is recovered when the screen opens; cancel and clear
// history ask first and report their counts. A batch left running on the
// Batch screen shows its progress in the dashboard's compact panel.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { mockProviderAvailable, startMockProvider } from './support/mockProvider';
import { addToLibrary, invokeFromPage, toastsOverControls } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const BURMESE = 'မြစ်သည် စက်ရုံကို ဖြတ်ကျော်စီးဆင်းသွားသည်။';
const holder: { desktop?: TestDesktop; studio?: RunningStudio; folder?: string } = {};

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  const folder = join(holder.desktop.projectsRoot, 'Weir');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'weir-1', name: 'Weir', language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(
    join(folder, 'chapters.json'),
    JSON.stringify(
      [1, 2, 3, 4, 5].map((n) => ({ id: `c${n}`, title: `Chapter ${n}`, original: `The weir held on day ${n}.`, translated: '' })),
      null,
      2,
    ),
  );
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ useFakeProvider: true, fakeProviderResponse: BURMESE }, null, 2));
  holder.folder = folder;
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

async function openBatch(page: Page) {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, 'weir-1', 'Weir', holder.folder!);
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(`${studio.origin}/projects/weir-1/batch`);
  await expect(page.getByTestId('batch-pane')).toBeVisible();
}

const pendingBatchProposals = async (page: Page) => {
  const listed = (await invokeFromPage(page, 'chat_list_chat_proposals_command', { projectPath: holder.folder })).body as {
    value?: { proposals?: { status?: string; kind?: string; chapterId?: string; proposalSource?: string }[] };
  };
  return (listed.value?.proposals ?? [])
    .filter((p) => p.kind === 'chapter' && p.status !== 'promoted' && p.status !== 'dismissed' && p.proposalSource === 'Batch')
    .map((p) => p.chapterId)
    .sort();
};

test('two queued chapters are produced, each leaving a pending proposal; the review dialog applies one', async ({ page }) => {
  await openBatch(page);
  const pane = page.getByTestId('batch-pane');
  await pane.getByRole('checkbox', { name: 'Select Chapter 2', exact: true }).check();
  await pane.getByRole('checkbox', { name: 'Select Chapter 1', exact: true }).check();
  await pane.getByRole('button', { name: 'Add to queue', exact: true }).click();
  await expect(pane.getByTestId('batch-message')).toHaveText('Added 2 chapter(s) to the batch queue.');
  await expect(pane.getByTestId('batch-job')).toHaveCount(2);
  await expect(pane.getByTestId('batch-job').locator('.batch-job-title')).toHaveText(['Chapter 1', 'Chapter 2']);
  await expect(pane.getByTestId('batch-job-status')).toHaveText(['queued', 'queued']);

  await pane.getByRole('button', { name: 'Translate', exact: true }).click();
  // While it runs, the progress is in view beside the chapter list and no notice lies over a control.
  await expect(pane.getByRole('progressbar', { name: 'Batch progress', exact: true })).toBeInViewport();
  await page.screenshot({ path: test.info().outputPath('batch-running.png') });
  expect(await toastsOverControls(page)).toEqual([]);
  await expect(pane.getByTestId('batch-message')).toHaveText(
    'Batch translate finished: 2 saved as proposals, 0 failed. Open Review proposal to compare.',
    { timeout: 120_000 },
  );
  await expect(pane.getByTestId('batch-job-status')).toHaveText(['completed', 'completed']);
  expect(await pendingBatchProposals(page)).toEqual(['c1', 'c2']);
  await expect(pane.getByTestId('batch-summary')).toContainText('2 completed · 0 failed · 0 with warnings');
  // At a smaller window the panel and the job list stay in view beside the chapter list.
  await page.setViewportSize({ width: 1100, height: 800 });
  await expect(pane.getByTestId('batch-counts')).toBeInViewport();
  await expect(pane.getByTestId('batch-job').last()).toBeInViewport();
  await page.setViewportSize({ width: 1400, height: 900 });

  // Each job's design session trace: the node timeline with its slots, and the batch entry surface.
  const firstJob = pane.getByTestId('batch-job').first();
  await firstJob.getByRole('button', { name: 'Trace', exact: true }).dispatchEvent('click');
  const trace = firstJob.getByTestId('design-trace');
  await expect(trace).toContainText('· batch · iteration');
  await expect(trace.getByTestId('design-trace-timeline')).toContainText('Human gate · interrupt_compare');
  await expect(trace.getByRole('region', { name: 'Run performance', exact: true })).toContainText('Total');
  await firstJob.getByRole('button', { name: 'Trace', exact: true }).dispatchEvent('click');
  await expect(firstJob.getByTestId('design-trace')).toHaveCount(0);

  await pane.getByRole('button', { name: 'Review proposal (2)', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Batch review proposal', exact: true });
  // The selection comes first, in the order it was made.
  await expect(dialog.getByTestId('batch-review-caption')).toHaveText('Chapter 2 · 1 of 2');
  await expect(dialog.getByTestId('source-target-view')).toContainText('The weir held on day 2.');
  await dialog.getByRole('button', { name: 'Apply to chapter', exact: true }).click();
  await expect(dialog.getByTestId('batch-review-caption')).toContainText('Chapter 1', { timeout: 20_000 });
  await expect(pane.getByTestId('batch-message')).toHaveText('Applied proposal to “Chapter 2”.');
  expect(await pendingBatchProposals(page)).toEqual(['c1']);
  await dialog.getByRole('button', { name: 'Close', exact: true }).click();

  // Clearing the history dismisses the remaining batch proposal.
  // The run's toasts may sit over the button; the click goes to the button itself.
  await pane.getByRole('button', { name: 'Clear queue history', exact: true }).dispatchEvent('click');
  const confirm = page.getByRole('dialog', { name: 'Clear queue history', exact: true });
  await expect(confirm).toContainText('Remove 2 completed, cancelled, and failed job(s) from the list? Queued and running jobs stay.');
  await confirm.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(pane.getByTestId('batch-message')).toHaveText('Removed 2 job(s) from queue history. Cleared 1 batch review proposal(s).');
  await expect(pane.getByTestId('batch-job')).toHaveCount(0);
  expect(await pendingBatchProposals(page)).toEqual([]);
});

test('a job left running is recovered when the Batch screen opens; cancel asks and counts', async ({ page }) => {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, 'weir-1', 'Weir', holder.folder!);
  await page.goto(`${studio.origin}/projects/weir-1`);
  await expect(page.getByTestId('project-dashboard')).toBeVisible();
  // Two jobs made through the command surface, one of them left "running".
  const prepared = (await invokeFromPage(page, 'queue_prepare_batch', {
    payload: { projectId: 'weir-1', task: 'translate', chapters: [{ chapterId: 'c3', sourceText: 'Day 3.' }, { chapterId: 'c4', sourceText: 'Day 4.' }] },
  })).body as { value?: { jobs?: Record<string, unknown>[] } };
  const jobs = prepared.value?.jobs ?? [];
  expect(jobs).toHaveLength(2);
  for (const job of jobs) await invokeFromPage(page, 'upsert_queue_job', { job: job['chapterId'] === 'c3' ? { ...job, status: 'running' } : job });

  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: 'Batch', exact: true }).click();
  const pane = page.getByTestId('batch-pane');
  await expect(pane.getByTestId('batch-message')).toHaveText('1 batch job(s) were stuck in running — reset to queued. Retry or cancel the queue.');
  await expect(pane.getByTestId('batch-job-status')).toHaveText(['queued', 'queued']);

  await pane.getByRole('button', { name: 'Cancel queue', exact: true }).click();
  const confirm = page.getByRole('dialog', { name: 'Cancel queue', exact: true });
  await expect(confirm).toContainText('Remove 2 queued job(s) from SQLite? Running jobs are not stopped.');
  await confirm.getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(pane.getByTestId('batch-message')).toHaveText('Cancelled 2 queued job(s).');
  await expect(pane.getByTestId('batch-job-status')).toHaveText(['cancelled', 'cancelled']);
});

test('with the local server unreachable neither a batch nor a chat translate starts; the notice leads to the settings', async ({ page }) => {
  const studio = holder.studio!;
  const folder = join(holder.desktop!.projectsRoot, 'Dry');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'dry-1', name: 'Dry', language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify([{ id: 'd1', title: 'Chapter 1', original: 'Dust.', translated: '' }], null, 2));
  // Port 9 (discard) has no listener on the test machine: the server check is refused.
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ providerProfileId: 'local:v1', localServerHost: '127.0.0.1', localServerPort: 9 }, null, 2));
  const sent: string[] = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/__shell/invoke')) sent.push((JSON.parse(request.postData() ?? '{}') as { cmd?: string }).cmd ?? '');
  });
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, 'dry-1', 'Dry', folder);
  await page.goto(`${studio.origin}/projects/dry-1/batch`);
  const notReady = 'Local translation server is not reachable. Check host and port in project settings, or switch to API mode.';
  const actions = page.getByTestId('batch-actions');
  const providerNotice = actions.getByRole('alert');
  await expect(providerNotice).toContainText('Provider error');
  await expect(providerNotice).toContainText(notReady);
  await expect(actions.getByRole('button', { name: 'Translate', exact: true })).toBeDisabled();

  await page.goto(`${studio.origin}/projects/dry-1/chat`);
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByLabel('Message', { exact: true }).fill('translate chapter 1');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const footer = page.getByTestId('chat-footer');
  await expect(footer).toContainText(notReady);
  expect(sent).not.toContain('dispatch_supervisor_handoff_command');
  expect(sent).not.toContain('begin_batch_queue_run');
  await footer.getByRole('button', { name: 'Check provider settings', exact: true }).click();
  await expect(page).toHaveURL(/\/projects\/dry-1\/settings/);
});

test('a batch started on the Batch screen shows its progress in the dashboard\'s compact panel until it ends', async ({ page }) => {
  test.skip(!mockProviderAvailable(), 'the mock provider runner is built with the test tree');
  const studio = holder.studio!;
  // The chapter's translation is held by the local server until the test lets it go.
  const mock = await startMockProvider({ data: [{ id: 'mock-model' }] }, [{ reply: BURMESE, held: true }]);
  try {
    const folder = join(holder.desktop!.projectsRoot, 'Sluice');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'sluice-1', name: 'Sluice', language_from: 'en', language_to: 'mm' }, null, 2));
    writeFileSync(join(folder, 'chapters.json'), JSON.stringify([{ id: 's1', title: 'Chapter 1', original: 'The sluice opened.', translated: '' }], null, 2));
    writeFileSync(
      join(folder, 'settings.json'),
      JSON.stringify(
        { providerProfileId: 'local:v1', localServerHost: mock.host, localServerPort: mock.port, activeLocalModelId: 'mock-model', modelId: 'mock-model', captureSummaryBeforeTranslate: false, providerRetry: { maxAttempts: 1 } },
        null,
        2,
      ),
    );
    await page.goto(studio.launchUrl);
    await expect(page).toHaveURL(`${studio.origin}/home`);
    await addToLibrary(page, 'sluice-1', 'Sluice', folder);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(`${studio.origin}/projects/sluice-1/batch`);
    const pane = page.getByTestId('batch-pane');
    await pane.getByRole('checkbox', { name: 'Select Chapter 1', exact: true }).check();
    await pane.getByRole('button', { name: 'Translate', exact: true }).click();
    await expect(pane.getByTestId('batch-counts')).toContainText('Running Chapter 1');

    // Leaving the Batch section keeps the run: the dashboard's compact panel shows where it stands.
    await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: 'Dashboard', exact: true }).click();
    const compact = page.getByTestId('batch-compact');
    await expect(compact.getByRole('progressbar', { name: 'Batch progress', exact: true })).toBeInViewport();
    await expect(compact.getByTestId('batch-counts')).toHaveText('1 selected · 1 active · 1 total · 0/1 processed (0%) · Running Chapter 1');
    await expect(compact.getByTestId('batch-job-status')).toHaveText(['running']);
    await expect(compact.getByRole('button', { name: 'Stop batch', exact: true })).toBeEnabled();
    await expect(compact.getByRole('button', { name: 'Translate', exact: true })).toBeDisabled();
    await page.screenshot({ path: test.info().outputPath('batch-compact-running.png') });
    expect(await toastsOverControls(page)).toEqual([]);

    mock.open();
    await expect(compact.getByTestId('batch-message')).toHaveText(
      'Batch translate finished: 1 saved as proposals, 0 failed. Open Review proposal to compare.',
      { timeout: 120_000 },
    );
    await expect(compact.getByTestId('batch-job-status')).toHaveText(['completed']);
    await expect(compact.getByRole('button', { name: 'Review proposal', exact: true }).first()).toBeEnabled();
  } finally {
    await mock.stop();
  }
});
