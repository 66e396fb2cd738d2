// The chapter editor in Debian's Chromium against the real studio and its
// fake provider: the prompt preview; Translate runs through the supervisor
// hand-off and a design session, leaves one pending proposal shown as a diff,
// and accepting it writes the chapter; "Keep current & dismiss" leaves the
// chapter as it was; a pinned design note is carried by the next revise, whose
// session then takes the compare's added note and retry and ends when kept; the
// right rail's glossary reaches the World Bible file and its checks move
// review issues.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { invokeFromPage, openChapterEditor, railRow, recordCommands, toastsOverControls, toastsWith } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const BURMESE = 'မြစ်သည် စက်ရုံကို ဖြတ်ကျော်စီးဆင်းသွားသည်။';
const holder: { desktop?: TestDesktop; studio?: RunningStudio; folder?: string } = {};

test.beforeAll(async () => {
  holder.desktop = makeTestDesktop();
  holder.studio = await startStudio({ env: holder.desktop.env });
  const folder = join(holder.desktop.projectsRoot, 'Millrace');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ id: 'mill-1', name: 'Millrace', language_from: 'en', language_to: 'mm' }, null, 2));
  writeFileSync(
    join(folder, 'chapters.json'),
    JSON.stringify(
      [
        { id: 'c1', title: 'Chapter 1', original: 'The river ran past the mill.', translated: '' },
        { id: 'c2', title: 'Chapter 2', original: 'The miller slept.', translated: '' },
        { id: 'c3', title: 'Chapter 3', original: 'Rain fell on the roof.', translated: BURMESE },
        { id: 'c4', title: 'Chapter 4', original: 'Morning came slowly.', translated: '' },
        { id: 'c5', title: 'Chapter 5', original: 'The wheel turned.', translated: '' },
        { id: 'c6', title: 'Chapter 6', original: 'The stream sang.', translated: BURMESE },
      ],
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

const openEditor = (page: Page, chapterId: string) =>
  openChapterEditor(page, holder.studio!, { id: 'mill-1', name: 'Millrace', folder: holder.folder! }, chapterId);

/** The chapter as the studio's chapter store holds it on disk (opening moved it to the split store). */
async function chapterOnDisk(page: Page, id: string) {
  const answer = await invokeFromPage(page, 'load_chapter_bodies', { projectPath: holder.folder, chapterIds: [id] });
  return (answer.body.value?.['chapters'] as { id: string; translated: string }[] | undefined)?.[0];
}

/** Pins a design note on the first `end` characters of the translation through the popover. */
async function pinNote(page: Page, end: number, note: string) {
  const field = page.getByTestId('translation-text');
  await field.evaluate((element: HTMLTextAreaElement, to) => {
    element.focus();
    element.setSelectionRange(0, to);
  }, end);
  await field.dispatchEvent('mouseup');
  await page.getByRole('button', { name: 'Add design note on selected target text', exact: true }).click();
  const popover = page.getByTestId('design-note-popover');
  await popover.getByRole('checkbox').uncheck();
  await popover.getByLabel('Harmonize note', { exact: true }).fill(note);
  await popover.getByRole('button', { name: 'Save note', exact: true }).click();
}

test('Translate leaves a pending proposal; accepting it writes the chapter', async ({ page }) => {
  await openEditor(page, 'c1');
  // The chapter's next step is announced once, and taken back while the translation runs.
  const nextStep = toastsWith(page, 'Ready to translate');
  await expect(nextStep).toHaveCount(1);
  await expect(nextStep).toContainText('Saves as a proposal until you accept.');
  await page.getByTestId('editor-pane').getByRole('button', { name: 'Translate', exact: true }).click();
  await expect(page.getByRole('button', { name: 'Translating…', exact: true })).toBeVisible();
  await expect(nextStep).toHaveCount(0);
  await expect(page.getByTestId('editor-progress-stage')).not.toBeEmpty();
  const card = page.getByTestId('proposal-card');
  await expect(card.getByTestId('proposal-text')).toHaveText(BURMESE, { timeout: 60_000 });
  // A first translation is read source beside target, paragraph by paragraph.
  await expect(card.getByTestId('source-target-summary')).toHaveText('1 paragraph · source beside translation');
  await expect(card.getByTestId('source-target-row')).toHaveText([`The river ran past the mill.${BURMESE}`]);
  // No notice lies over the editor's controls at the writer's window size, and a waiting translation is not offered again.
  await expect(page.getByTestId('editor-pane').getByRole('button', { name: 'Translate', exact: true })).toBeDisabled();
  await expect(toastsWith(page, 'Ready to translate')).toHaveCount(0);
  await page.screenshot({ path: test.info().outputPath('editor-after-translate.png') });
  expect(await toastsOverControls(page)).toEqual([]);
  expect(await page.locator('.notification-toast').count()).toBeLessThanOrEqual(3);
  await card.getByRole('button', { name: 'Accept translation', exact: true }).click();
  await expect(page.getByTestId('proposal-card')).toHaveCount(0);
  // The chapter had no translation: what was accepted is its first, not a revision.
  await expect(page.getByTestId('editor-notice')).toHaveText('Accepted translation.');
  await expect(page.getByTestId('translation-text')).toHaveValue(BURMESE);
  await expect.poll(async () => (await chapterOnDisk(page, 'c1'))?.translated).toBe(BURMESE);
  const listed = (await invokeFromPage(page, 'chat_list_chat_proposals_command', { projectPath: holder.folder })).body as {
    value?: { proposals?: { status?: string; kind?: string }[] };
  };
  const waiting = (listed.value?.proposals ?? []).filter((p) => p.kind === 'chapter' && p.status !== 'promoted' && p.status !== 'dismissed');
  expect(waiting).toEqual([]);
});

test('"Keep current & dismiss" leaves the chapter untouched', async ({ page }) => {
  await openEditor(page, 'c2');
  await page.getByTestId('editor-pane').getByRole('button', { name: 'Translate', exact: true }).click();
  const card = page.getByTestId('proposal-card');
  await expect(card.getByTestId('proposal-text')).toHaveText(BURMESE, { timeout: 60_000 });
  const pending = (await invokeFromPage(page, 'chat_list_chat_proposals_command', { projectPath: holder.folder })).body as {
    value?: { proposals?: { id: string; status?: string; chapterId?: string; kind?: string }[] };
  };
  const pendingId = (pending.value?.proposals ?? []).find((p) => p.chapterId === 'c2' && p.kind === 'chapter')?.id;
  expect(pendingId).toBeTruthy();

  // What the run drew on; a gap leads to the module that fills it.
  const used = card.getByTestId('context-used');
  await expect(used.getByTestId('context-used-detail')).toHaveText(
    'English → Burmese (literary fiction) · Custom · No world terms matched · No prior chapter memory included',
  );
  await used.getByRole('button', { name: 'Open World', exact: true }).dispatchEvent('click');
  await expect(page).toHaveURL(/\/projects\/mill-1\/world/);
  await page.goto(`${holder.studio!.origin}/projects/mill-1/chapters?chapter=c2&rail=chapters`);
  await expect(card.getByTestId('proposal-text')).toHaveText(BURMESE);
  // Toasts of the finished run may cover the pane's buttons.
  await card.getByRole('button', { name: 'Keep current & dismiss', exact: true }).dispatchEvent('click');
  await expect(page.getByTestId('proposal-card')).toHaveCount(0);
  expect((await chapterOnDisk(page, 'c2'))?.translated).toBe('');

  // A link to the dismissed proposal returns to the plain editor address.
  await page.goto(`${holder.studio!.origin}/projects/mill-1/chapters?chapter=c2&rail=chapters&chapterProposal=${encodeURIComponent(`sqlite:pending_proposals:${pendingId}`)}`);
  await expect(page).not.toHaveURL(/chapterProposal=/);
  await expect(page).toHaveURL(/chapter=c2/);
});

test('"Preview" shows both compiled prompts, the revision one with the placeholder draft', async ({ page }) => {
  await openEditor(page, 'c4');
  await page.getByRole('button', { name: 'Preview', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Prompt Preview', exact: true });
  await expect(dialog).toBeVisible({ timeout: 30_000 });
  const text = dialog.getByTestId('prompt-preview-text');
  await expect(text).toContainText('System Prompt\n=============\n');
  await expect(text).toContainText('User Prompt\n===========\n');
  await expect(text).toContainText('Debug\n=====\n');
  await dialog.getByRole('tab', { name: 'Revision Prompt', exact: true }).click();
  await expect(text).toContainText('Revision System Prompt\n======================\n');
  await expect(text).toContainText('Revision User Prompt\n====================\n');
  await expect(text).toContainText('[Draft translation will be inserted here after first pass.]');
  await dialog.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(dialog).toHaveCount(0);
});

test('a pinned design note gives "Revise 1" and the revise carries it', async ({ page }) => {
  await openEditor(page, 'c3');
  await pinNote(page, 8, 'Keep the river voice calm.');
  await expect(page.getByTestId('editor-notice')).toHaveText('Saved design note on selected target text.');
  // A second note, dismissed from the rail, says so and leaves the first.
  await pinNote(page, 4, 'A note to drop.');
  const rail = page.getByTestId('editor-right-rail');
  await rail.getByRole('tab', { name: 'Notes (2)', exact: true }).click();
  const notes = rail.getByTestId('rail-notes').locator('.rail-note');
  await expect(notes).toHaveCount(2);
  await notes.filter({ hasText: 'A note to drop.' }).getByRole('button', { name: 'Dismiss', exact: true }).click();
  await expect(page.getByTestId('editor-notice')).toHaveText('Dismissed design note.');
  await expect(notes).toHaveCount(1);
  const revise = page.getByRole('button', { name: 'Revise 1', exact: true });
  await expect(revise).toBeVisible();
  const listed = await invokeFromPage(page, 'list_design_anchors_command', { projectId: 'mill-1', chapterId: 'c3' });
  const anchors = ((listed.body.value?.['result'] as { anchors?: { id: string; status: string }[] } | undefined)?.anchors ?? []);
  expect(anchors.map((anchor) => anchor.status).sort()).toEqual(['dismissed', 'open']);
  await revise.click();
  await expect(page.getByTestId('compare-pane')).toBeVisible({ timeout: 60_000 });
  await expect
    .poll(async () => {
      const after = await invokeFromPage(page, 'list_design_anchors_command', { projectId: 'mill-1', chapterId: 'c3' });
      return ((after.body.value?.['result'] as { anchors?: { status: string }[] } | undefined)?.anchors ?? []).map((anchor) => anchor.status).sort();
    })
    .toEqual(['dismissed', 'proposed']);
  await expect(page.getByRole('button', { name: 'Revise', exact: true })).toBeVisible();
});

test('the compare\'s feedback: a design note from a diff excerpt, and a kept proposal\'s note steers the next revise', async ({ page }) => {
  const sent = recordCommands(page);
  await openEditor(page, 'c4');
  await page.getByTestId('editor-pane').getByRole('button', { name: 'Translate', exact: true }).click();
  const pane = page.getByTestId('compare-pane');
  await expect(page.getByTestId('proposal-text')).toHaveText(BURMESE, { timeout: 60_000 });

  // Releasing the mouse over a selection of the proposed translation (read beside its source) fills the excerpt.
  const diff = pane.locator('.compare-diff');
  const picked = await diff.getByTestId('source-target-row').first().locator('td').nth(1).evaluate((element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    return window.getSelection()!.toString().trim();
  });
  expect(picked).toContain(BURMESE.slice(0, 6));
  await diff.dispatchEvent('mouseup');
  await expect(pane.getByLabel('Excerpt', { exact: true })).toHaveValue(picked);
  const add = pane.getByRole('button', { name: 'Add design note', exact: true });
  await expect(add).toBeDisabled();
  await pane.getByLabel('Instruction', { exact: true }).fill('Keep the river voice calm.');
  await add.dispatchEvent('click');
  await expect(page.getByTestId('editor-notice')).toHaveText('Added design note from compare.');
  const listed = await invokeFromPage(page, 'list_design_anchors_command', { projectId: 'mill-1', chapterId: 'c4' });
  const anchors = (listed.body.value?.['result'] as { anchors?: { intent: string; status: string; instruction: string }[] } | undefined)?.anchors ?? [];
  expect(anchors).toMatchObject([{ intent: 'tone_anchor', status: 'open', instruction: 'Keep the river voice calm.' }]);

  await pane.getByRole('textbox', { name: 'Compare feedback (optional)', exact: true }).fill('Shorter sentences, please.');
  await pane.getByRole('button', { name: 'Keep current & dismiss', exact: true }).dispatchEvent('click');
  await expect(page.getByTestId('proposal-card')).toHaveCount(0);
  // The chapter had no draft to keep: the proposal was dismissed.
  await expect(page.getByTestId('editor-notice')).toHaveText('Dismissed the proposal.');

  await page.getByTestId('translation-text').fill(BURMESE);
  // Toasts of the finished run may cover the toolbar.
  await page.getByRole('button', { name: 'Revise 1', exact: true }).dispatchEvent('click');
  await expect(page.getByTestId('compare-pane')).toBeVisible({ timeout: 60_000 });
  const started = sent.filter((item) => item.cmd === 'start_design_session_command').at(-1);
  expect(started?.args).toMatchObject({ goalAim: 'Shorter sentences, please.', anchorIds: [expect.any(String)] });
});

test('the session a note was revised under takes the compare\'s note and retry, and ends when the proposal is kept', async ({ page }) => {
  const sent = recordCommands(page);
  await openEditor(page, 'c6');
  await pinNote(page, 8, 'Keep the stream voice light.');
  await page.getByRole('button', { name: 'Revise 1', exact: true }).click();
  const pane = page.getByTestId('compare-pane');
  await expect(pane).toBeVisible({ timeout: 60_000 });
  await expect(page.getByTestId('editor-notice')).toHaveText(/Design revise finished with 0 open notes/);
  const start = sent.filter((item) => item.cmd === 'start_design_session_command').at(-1)!;
  expect((start.args['productionActRequest'] as { task?: string }).task).toBe('revise');
  const session = async () => {
    const started = await invokeFromPage(page, 'list_supervisor_runs_command', { projectId: 'mill-1', limit: 5 });
    const runs = (started.body.value?.['runs'] as { scope?: { chapterId?: string; childRunId?: string } }[] | undefined) ?? [];
    const id = runs.find((run) => run.scope?.chapterId === 'c6' && run.scope.childRunId)?.scope?.childRunId ?? '';
    const read = await invokeFromPage(page, 'get_design_session_command', { sessionId: id });
    return { id, state: (read.body.value?.['result'] as { state?: Record<string, any> } | undefined)?.state ?? {} };
  };
  const first = await session();
  expect(first.state['status']).toBe('interrupted');
  const stored = async () => {
    const listed = (await invokeFromPage(page, 'chat_list_chat_proposals_command', { projectPath: holder.folder })).body as {
      value?: { proposals?: { id: string; chapterId?: string; updatedAt?: string }[] };
    };
    return (listed.value?.proposals ?? []).filter((proposal) => proposal.chapterId === 'c6');
  };
  const proposed = await stored();
  expect(proposed).toHaveLength(1);

  // A note added at the compare runs the waiting session again under it, handed to the supervisor first.
  const before = sent.length;
  await pane.getByLabel('Excerpt', { exact: true }).fill(BURMESE.slice(0, 6));
  await pane.getByLabel('Instruction', { exact: true }).fill('Warmer register.');
  await pane.getByRole('button', { name: 'Add design note', exact: true }).dispatchEvent('click');
  await expect.poll(() => sent.filter((item) => item.cmd === 'resume_design_session_command').length, { timeout: 30_000 }).toBe(1);
  await expect(page.getByTestId('editor-notice')).toHaveText(/Design revise finished with 0 open notes/, { timeout: 60_000 });
  const afterNote = sent.slice(before).map((item) => item.cmd);
  expect(afterNote.indexOf('dispatch_supervisor_handoff_command')).toBeLessThan(afterNote.indexOf('resume_design_session_command'));
  expect(afterNote).not.toContain('start_design_session_command');
  const noted = sent.find((item) => item.cmd === 'resume_design_session_command')!;
  expect(noted.args).toMatchObject({ sessionId: first.id, command: { type: 'add_anchor_note', note: 'Warmer register.', anchorId: expect.any(String) } });
  // The rerun saved its proposal in place of the one on screen, under the same id.
  const rewritten = await stored();
  expect(rewritten.map((proposal) => proposal.id)).toEqual([proposed[0]!.id]);
  const second = await session();
  expect(second.state['status']).toBe('interrupted');
  expect(second.state['goal']['anchorIds']).toContain((noted.args['command'] as { anchorId: string }).anchorId);
  expect(second.state['qualitySignals']).toEqual(expect.arrayContaining([expect.objectContaining({ source: 'user_note', message: 'Warmer register.' })]));

  // A compare revision retries the same session on the proposal's text.
  await pane.getByRole('button', { name: 'Request revision', exact: true }).dispatchEvent('click');
  await expect.poll(() => sent.filter((item) => item.cmd === 'resume_design_session_command').length, { timeout: 60_000 }).toBe(2);
  expect(sent.filter((item) => item.cmd === 'resume_design_session_command')[1]!.args).toEqual({
    sessionId: first.id,
    command: { type: 'retry', reviseDraftOverride: BURMESE },
  });
  await expect(page.getByRole('button', { name: 'Revise', exact: true })).toBeEnabled({ timeout: 60_000 });
  await expect(pane).toBeVisible();
  expect(sent.filter((item) => item.cmd === 'start_design_session_command')).toHaveLength(1);

  // Keeping the proposal ends the session as kept.
  await pane.getByRole('button', { name: 'Keep current & dismiss', exact: true }).dispatchEvent('click');
  await expect(page.getByTestId('proposal-card')).toHaveCount(0);
  await expect.poll(async () => (await session()).state['status']).toBe('completed');
  expect(sent.filter((item) => item.cmd === 'resume_design_session_command').at(-1)!.args['command']).toMatchObject({ type: 'keep_current' });
});

test('the Assistant\'s context revise is a preview: minimized or closed, the rail\'s chip opens it again', async ({ page }) => {
  await openEditor(page, 'c5');
  const saved = await invokeFromPage(page, 'chat_save_chapter_proposal_command', {
    projectPath: holder.folder,
    chapterId: 'c5',
    sourceText: 'The wheel turned.',
    suggestedText: BURMESE,
    rationale: 'Context revise from the Assistant.',
    productionTask: 'revise',
    reviseOrigin: 'context_consult',
  });
  expect(saved.body.ok).toBe(true);
  await page.reload();
  const pane = page.getByTestId('compare-pane');
  await expect(pane).toBeVisible({ timeout: 30_000 });
  await expect(page.getByTestId('proposal-text')).toHaveText(BURMESE);
  await expect(pane.getByRole('button')).toHaveText(['Minimize', 'Close']);
  await expect(pane.getByRole('textbox', { name: 'Compare feedback (optional)', exact: true })).toHaveCount(0);

  const chip = railRow(page, 'Chapter 5').getByRole('button', { name: 'Revise preview', exact: true });
  for (const [button, notice] of [
    ['Minimize', 'Minimized revise preview — use the sidebar chip to reopen.'],
    ['Close', 'Closed revise preview.'],
  ] as const) {
    await pane.getByRole('button', { name: button, exact: true }).dispatchEvent('click');
    await expect(page.getByTestId('editor-notice')).toHaveText(notice);
    await expect(page.getByTestId('proposal-card')).toHaveCount(0);
    await chip.dispatchEvent('click');
    await expect(page).toHaveURL(/chapterProposal=/);
    await expect(pane).toBeVisible();
  }
  // Neither decided anything: the proposal still waits.
  const listed = (await invokeFromPage(page, 'chat_list_chat_proposals_command', { projectPath: holder.folder })).body as {
    value?: { proposals?: { chapterId?: string; status?: string; reviseOrigin?: string }[] };
  };
  expect((listed.value?.proposals ?? []).filter((proposal) => proposal.chapterId === 'c5')).toMatchObject([{ status: 'pending_human_promote', reviseOrigin: 'context_consult' }]);
});

test('the rail: an added term reaches the World Bible file; seeded checks are accepted', async ({ page }) => {
  await openEditor(page, 'c5');
  await invokeFromPage(page, 'sync_harness_review_for_chapter', {
    projectPath: holder.folder,
    projectId: 'mill-1',
    chapterId: 'c5',
    sourceText: 'The wheel turned.',
    draftText: 'The wheel turned in English.',
  });
  await page.reload();
  const rail = page.getByTestId('editor-right-rail');
  const checks = rail.getByRole('tab', { name: /^Checks \(\d+\)$/ });
  await expect(checks).toBeVisible();
  await checks.click();
  await rail.getByRole('button', { name: 'Accept issues', exact: true }).click();
  // A blocked check is accepted only with an override note.
  const prompt = page.getByRole('dialog', { name: 'Accept issues', exact: true });
  await expect(prompt.or(page.getByTestId('editor-notice'))).toBeVisible();
  if (await prompt.isVisible()) {
    await prompt.getByRole('textbox').fill('Seeded English draft, checked by hand.');
    await prompt.getByRole('button', { name: 'Continue', exact: true }).click();
  }
  await expect(rail.getByRole('tab', { name: 'Checks', exact: true })).toBeVisible();
  await expect(page.getByTestId('editor-notice')).toHaveText('Accepted open harness issues for this chapter.');

  await rail.getByTestId('glossary-toggle').click();
  await rail.getByRole('tab', { name: 'Terms (0)', exact: true }).click();
  await rail.getByRole('button', { name: 'Add', exact: true }).click();
  await rail.getByLabel('Original text', { exact: true }).fill('millwheel');
  await rail.getByLabel('Translation', { exact: true }).fill('ရေရဟတ်');
  await rail.getByRole('button', { name: 'Add Term', exact: true }).click();
  await expect(rail.getByRole('tab', { name: 'Terms (1)', exact: true })).toBeVisible();
  await expect.poll(() => readFileSync(join(holder.folder!, 'world-bible.json'), 'utf8'), { timeout: 15_000 }).toContain('millwheel');
});

test('the dashboard lists pending proposals, previews, dismisses one and clears the rest', async ({ page }) => {
  await openEditor(page, 'c1');
  for (const [field, text] of [
    ['tone', 'Use plain past tense'],
    ['dialogue', 'Short spoken lines'],
    ['narration', 'Quiet narration'],
  ]) {
    await invokeFromPage(page, 'chat_save_style_proposal_command', { projectPath: holder.folder, patch: { field, suggestedText: text, applyMode: 'replace' } });
  }
  await page.goto(`${holder.studio!.origin}/projects/mill-1/dashboard`);
  // The dashboard keeps its pending proposals folded until asked.
  await page.getByTestId('pending-proposals-fold').locator('summary').click();
  const panel = page.getByTestId('pending-proposals');
  const rows = panel.getByTestId('pending-proposal-row');
  await expect(rows.filter({ hasText: 'Use plain past tense' })).toHaveCount(1);
  const before = await rows.count();

  await rows.filter({ hasText: 'Use plain past tense' }).getByRole('button', { name: 'Preview', exact: true }).click();
  const preview = panel.getByRole('region', { name: 'Promote preview', exact: true });
  await expect(preview.getByRole('region', { name: 'Revision compare', exact: true })).toContainText('Use plain past tense');
  await preview.getByRole('button', { name: 'Close', exact: true }).click();

  await rows.filter({ hasText: 'Short spoken lines' }).getByRole('button', { name: 'Dismiss', exact: true }).click();
  await page.getByRole('dialog', { name: 'Dismiss proposal', exact: true }).getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(rows).toHaveCount(before - 1);

  await panel.getByRole('button', { name: 'Clear pending proposals', exact: true }).click();
  await page.getByRole('dialog', { name: 'Clear pending proposals', exact: true }).getByRole('button', { name: 'Confirm', exact: true }).click();
  await expect(rows).toHaveCount(0);
  await expect(panel).toContainText('No pending proposals');
});

test('Book Management\'s "Start translating" opens the first untranslated chapter and translates it', async ({ page }) => {
  await openEditor(page, 'c1');
  await page.goto(`${holder.studio!.origin}/projects/mill-1/books`);
  const after = page.getByTestId('after-import');
  await expect(after.getByRole('button', { name: 'Start translating', exact: true })).toBeEnabled({ timeout: 30_000 });
  await after.getByRole('button', { name: 'Start translating', exact: true }).click();
  await expect(page).toHaveURL(/\/projects\/mill-1\/chapters\?.*chapter=c2/);
  await expect(page).toHaveURL(/rail=chapters/);
  await expect(page.getByTestId('proposal-card').getByTestId('proposal-text')).toHaveText(BURMESE, { timeout: 60_000 });
});

test('a chapter saved elsewhere is never written back: the stale edit is refused with a reload notice', async ({ page }) => {
  await openEditor(page, 'c4');
  const field = page.getByTestId('translation-text');
  await field.fill('First draft of chapter four.');
  await expect.poll(async () => (await chapterOnDisk(page, 'c4'))?.translated, { timeout: 30_000 }).toBe('First draft of chapter four.');

  // Another tab or client saves chapter four after this page read it.
  writeFileSync(join(holder.folder!, 'chapters', 'content', 'c4', 'translated.md'), 'Saved in another tab.');

  // Editing another chapter here writes that chapter alone.
  await railRow(page, 'Chapter 5').click();
  await field.fill('Chapter five, edited.');
  await expect.poll(async () => (await chapterOnDisk(page, 'c5'))?.translated, { timeout: 30_000 }).toBe('Chapter five, edited.');
  expect((await chapterOnDisk(page, 'c4'))?.translated).toBe('Saved in another tab.');

  // Editing chapter four from the text this page read is refused; the other save stays.
  await railRow(page, 'Chapter 4').click();
  await field.fill('First draft of chapter four, edited again.');
  const refused = page.getByRole('alert', { name: 'Save refused', exact: true });
  await expect(refused).toContainText('Chapter "Chapter 4" changed elsewhere — reload it; nothing was saved.', { timeout: 30_000 });
  await expect(refused.getByLabel('Your unsaved text of “Chapter 4”')).toHaveValue('First draft of chapter four, edited again.');
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.screenshot({ path: test.info().outputPath('changed-elsewhere.png') });
  expect((await chapterOnDisk(page, 'c4'))?.translated).toBe('Saved in another tab.');
});
