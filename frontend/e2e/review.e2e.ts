// The Review Center in Debian's Chromium against the real studio: issues
// seeded by the harness review of an English draft for a Burmese chapter; a
// blocked issue is accepted only with an override note; a filtered bulk
// accept asks for one note; the filters survive a section switch; integrity
// issues are pinned and read-only; chips, selection, context and Discuss.
import { expect, test } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { addToLibrary, invokeFromPage, toastsOverControls } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const holder: { desktop?: TestDesktop; studio?: RunningStudio; folder?: string; damFolder?: string } = {};

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  const folder = join(holder.desktop.projectsRoot, 'Weir');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'weir-1', name: 'Weir', language_from: 'en', language_to: 'mm' }, null, 2));
  const chapters = [1, 2, 3].map((n) => ({ id: `c${n}`, title: `Chapter ${n}`, original: `The weir held on day ${n}.`, translated: '' }));
  writeFileSync(join(folder, 'chapters.json'), JSON.stringify(chapters, null, 2));
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ useFakeProvider: true }, null, 2));
  holder.folder = folder;
  // A second project whose metadata names no target language: the scan reports a blocking finding.
  const dam = join(holder.desktop.projectsRoot, 'Dam');
  mkdirSync(dam, { recursive: true });
  writeFileSync(join(dam, 'project.json'), JSON.stringify({ id: 'dam-1', name: 'Dam', language_from: 'en' }, null, 2));
  writeFileSync(join(dam, 'chapters.json'), JSON.stringify([1, 2].map((n) => ({ id: `d${n}`, title: `Dam ${n}`, original: `The dam rose on day ${n}.`, translated: '' })), null, 2));
  writeFileSync(join(dam, 'settings.json'), JSON.stringify({ useFakeProvider: true }, null, 2));
  holder.damFolder = dam;
});

test.afterAll(async () => {
  await holder.studio?.stop();
  holder.desktop?.remove();
});

test('blocked issues need an override note, alone or in a filtered bulk accept; filters survive a section switch', async ({ page }) => {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, 'weir-1', 'Weir', holder.folder!);
  for (const n of [1, 2, 3]) {
    await invokeFromPage(page, 'sync_harness_review_for_chapter', {
      projectPath: holder.folder,
      projectId: 'weir-1',
      chapterId: `c${n}`,
      sourceText: `The weir held on day ${n}.`,
      draftText: `The weir held on day ${n}, still in English.`,
    });
  }
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(`${studio.origin}/projects/weir-1/review`);
  const center = page.getByTestId('review-center');
  const blocked = center.getByTestId('review-issue').and(page.locator('[data-severity="blocked"]'));
  await expect(blocked.first()).toBeVisible();
  const before = await blocked.count();
  // At the writer's window size no notice lies over the Review Center's controls.
  await page.screenshot({ path: test.info().outputPath('review-center.png') });
  expect(await toastsOverControls(page)).toEqual([]);

  // The chapters have neither a translation nor a pending proposal: nothing to rerun.
  await blocked.first().getByRole('button', { name: 'Rerun checks', exact: true }).click();
  const noDraft = page.getByRole('alertdialog', { name: 'No draft', exact: true });
  await expect(noDraft).toContainText('Add draft or pending proposal text before rerunning review checks.');
  await noDraft.getByRole('button', { name: 'OK', exact: true }).click();

  await blocked.first().getByRole('button', { name: 'Accept', exact: true }).click();
  const refusal = page.getByRole('alertdialog', { name: 'Override required', exact: true });
  await expect(refusal).toContainText('Accepting a blocking issue requires an override note.');
  await refusal.getByRole('button', { name: 'OK', exact: true }).click();
  await blocked.first().getByLabel('Override note', { exact: true }).fill('Checked by hand.');
  await blocked.first().getByRole('button', { name: 'Accept', exact: true }).click();
  await expect(blocked).toHaveCount(before - 1);

  await center.getByRole('combobox', { name: 'Severity', exact: true }).selectOption('blocked');
  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: 'Dashboard', exact: true }).click();
  await page.getByRole('navigation', { name: 'Project sections', exact: true }).getByRole('tab', { name: /^Review/ }).click();
  await expect(page.getByTestId('review-center').getByRole('combobox', { name: 'Severity', exact: true })).toHaveValue('blocked');

  if (before > 1) {
    await page.getByTestId('review-center').getByRole('button', { name: 'Accept filtered', exact: true }).click();
    const prompt = page.getByRole('dialog', { name: 'Override required', exact: true });
    await expect(prompt).toContainText('Blocking issues in the filtered list require an override note before bulk accept.');
    await prompt.getByRole('textbox').fill('All seeded by hand.');
    await prompt.getByRole('button', { name: 'Continue', exact: true }).click();
    await expect(page.getByTestId('review-center').getByTestId('review-issue')).toHaveCount(0);
  }
  const listed = await invokeFromPage(page, 'list_review_issues', { projectId: 'weir-1' });
  const issues = (listed.body.value?.['issues'] as { severity: string; lifecycle: string }[] | undefined) ?? [];
  expect(issues.filter((issue) => issue.severity === 'blocked' && issue.lifecycle === 'accepted').length).toBe(before);
});

test('integrity issues are pinned and read-only; chips filter, a selection is accepted with one note, context and Discuss', async ({ page }) => {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await addToLibrary(page, 'dam-1', 'Dam', holder.damFolder!);
  for (const n of [1, 2]) {
    await invokeFromPage(page, 'sync_harness_review_for_chapter', {
      projectPath: holder.damFolder,
      projectId: 'dam-1',
      chapterId: `d${n}`,
      sourceText: `The dam rose on day ${n}.`,
      draftText: `The dam rose on day ${n}, still in English.`,
    });
  }
  await page.goto(`${studio.origin}/projects/dam-1/review`);
  const center = page.getByTestId('review-center');
  const issues = center.getByTestId('review-issue');
  await expect(issues.first()).toBeVisible();

  // The scan's finding comes first, marked and without actions.
  const pinned = issues.first();
  await expect(pinned).toHaveAttribute('data-issue-id', /^integrity:finding:/);
  await expect(pinned).toContainText('Project integrity');
  await expect(pinned).toContainText('project_target_language_missing');
  await expect(pinned.getByRole('button', { name: 'Accept', exact: true })).toHaveCount(0);
  await expect(pinned.getByRole('checkbox')).toHaveCount(0);

  // The "Blocked" chip shows open blocked issues; the integrity issue stays pinned among them.
  const blockedChip = center.getByTestId('review-chip-blocked-reviews');
  await expect(blockedChip).toContainText(/^Blocked · \d+ issues?$/);
  await center.getByRole('combobox', { name: 'Severity', exact: true }).selectOption('info');
  await blockedChip.click();
  await expect(center.getByRole('combobox', { name: 'Severity', exact: true })).toHaveValue('blocked');
  const blockedStored = center.locator('[data-testid="review-issue"][data-severity="blocked"]:not([data-issue-id^="integrity:"])');
  const count = await blockedStored.count();
  expect(count).toBeGreaterThan(1);

  // Context shows the chapter's source excerpt.
  await blockedStored.first().getByRole('button', { name: 'Context', exact: true }).click();
  await expect(blockedStored.first().getByTestId('review-context')).toContainText('Source excerpt:');

  // Two selected blocked issues need one override note, then both are accepted.
  await blockedStored.nth(0).getByRole('checkbox').check();
  await blockedStored.nth(1).getByRole('checkbox').check();
  await expect(center.getByTestId('review-selected')).toHaveText('2 selected');
  await center.getByRole('group', { name: 'Selection actions', exact: true }).getByRole('button', { name: 'Accept', exact: true }).click();
  const prompt = page.getByRole('dialog', { name: 'Override required', exact: true });
  await expect(prompt).toContainText('Blocking issues require an override note before bulk accept.');
  await prompt.getByRole('textbox').fill('Both read by hand.');
  await prompt.getByRole('button', { name: 'Continue', exact: true }).click();
  await expect(blockedStored).toHaveCount(count - 2);
  await expect(center.getByTestId('review-selected')).toHaveCount(0);
  const listed = await invokeFromPage(page, 'list_review_issues', { projectId: 'dam-1' });
  const stored = (listed.body.value?.['issues'] as { severity: string; lifecycle: string }[] | undefined) ?? [];
  expect(stored.filter((issue) => issue.lifecycle === 'accepted').length).toBe(2);

  // Discuss opens the assistant on the issue.
  await center.getByRole('combobox', { name: 'Lifecycle', exact: true }).selectOption('all');
  await center.locator('[data-testid="review-issue"]:not([data-issue-id^="integrity:"])').first().getByRole('button', { name: 'Discuss', exact: true }).click();
  await expect(page).toHaveURL(/\/projects\/dam-1\/chat\?.*issueId=/);
});

test('the window width picks the full page, the stacked page or the compact panel, and a resize keeps what was typed', async ({ page }) => {
  const studio = holder.studio!;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(studio.launchUrl);
  await addToLibrary(page, 'weir-1', 'Weir', holder.folder!);
  await invokeFromPage(page, 'sync_harness_review_for_chapter', {
    projectPath: holder.folder,
    projectId: 'weir-1',
    chapterId: 'c3',
    sourceText: 'The weir held on day 3.',
    draftText: 'The weir held on day 3, again in English.',
  });
  await page.goto(`${studio.origin}/projects/weir-1/review`);
  const center = page.getByTestId('review-center');
  await center.getByRole('combobox', { name: 'Lifecycle', exact: true }).selectOption('open');
  await center.getByRole('combobox', { name: 'Severity', exact: true }).selectOption('blocked');
  const blocked = center.locator('[data-testid="review-issue"][data-severity="blocked"]').first();
  await expect(blocked).toBeVisible();
  await blocked.getByLabel('Override note', { exact: true }).fill('Read it twice.');

  const lead = 'Source alignment, glossary policy, and translation quality findings.';
  const hint = 'Filter by glossary, world, style, and provider issue families.';
  const cases: Array<{ width: number; layout: string; heading: 1 | 2; framed: boolean; inCard: boolean; lead: boolean }> = [
    { width: 961, layout: 'full', heading: 1, framed: true, inCard: false, lead: true },
    { width: 960, layout: 'stacked', heading: 2, framed: false, inCard: true, lead: true },
    { width: 481, layout: 'stacked', heading: 2, framed: false, inCard: true, lead: true },
    { width: 480, layout: 'compact', heading: 2, framed: true, inCard: false, lead: false },
  ];
  for (const item of cases) {
    await page.setViewportSize({ width: item.width, height: 800 });
    await expect(center, `${item.width}px`).toHaveAttribute('data-layout', item.layout);
    await expect(center.getByRole('heading', { name: 'Review Center', exact: true, level: item.heading })).toBeVisible();
    expect(await center.evaluate((node) => node.classList.contains('card'))).toBe(item.framed);
    expect(await center.evaluate((node) => node.parentElement?.classList.contains('card') ?? false)).toBe(item.inCard);
    // The lead in the wider layouts, the filter hint in its place in the compact one.
    const [shown, absent] = item.lead ? [center.getByTestId('review-lead'), center.getByTestId('review-filter-hint')] : [center.getByTestId('review-filter-hint'), center.getByTestId('review-lead')];
    await expect(shown).toHaveText(item.lead ? lead : hint);
    await expect(absent).toHaveCount(0);
    // Every layout keeps the filters, the actions and the note being typed.
    await expect(center.getByRole('combobox', { name: 'Severity', exact: true })).toHaveValue('blocked');
    await expect(blocked.getByLabel('Override note', { exact: true })).toHaveValue('Read it twice.');
    await expect(blocked.getByRole('button', { name: 'Accept', exact: true })).toBeVisible();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow, `${item.width}px: no sideways scroll`).toBeLessThanOrEqual(0);
  }
});
