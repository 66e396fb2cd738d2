// The chapter editor in Debian's Chromium against the real studio and its
// fake provider: Translate runs through the supervisor hand-off and a design
// session, leaves one pending proposal, and accepting it writes the chapter;
// "Keep current & dismiss" leaves the chapter as it was.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTestDesktop, type TestDesktop } from './support/desktop';
import { addToLibrary, invokeFromPage } from './support/page';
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

async function openEditor(page: Page, chapterId: string) {
  const studio = holder.studio!;
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, 'mill-1', 'Millrace', holder.folder!);
  await page.goto(`${studio.origin}/projects/mill-1/chapters?chapter=${chapterId}&rail=chapters`);
  await expect(page.getByTestId('editor-pane')).toBeVisible();
}

/** The chapter as the studio's chapter store holds it on disk (opening moved it to the split store). */
async function chapterOnDisk(page: Page, id: string) {
  const answer = await invokeFromPage(page, 'load_chapter_bodies', { projectPath: holder.folder, chapterIds: [id] });
  return (answer.body.value?.['chapters'] as { id: string; translated: string }[] | undefined)?.[0];
}

test('Translate leaves a pending proposal; accepting it writes the chapter', async ({ page }) => {
  await openEditor(page, 'c1');
  await page.getByRole('button', { name: 'Translate' }).click();
  const card = page.getByTestId('proposal-card');
  await expect(card.getByTestId('proposal-text')).toHaveText(BURMESE, { timeout: 60_000 });
  await card.getByRole('button', { name: 'Accept translation' }).click();
  await expect(page.getByTestId('proposal-card')).toHaveCount(0);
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
  await page.getByRole('button', { name: 'Translate' }).click();
  const card = page.getByTestId('proposal-card');
  await expect(card.getByTestId('proposal-text')).toHaveText(BURMESE, { timeout: 60_000 });
  await card.getByRole('button', { name: 'Keep current & dismiss' }).click();
  await expect(page.getByTestId('proposal-card')).toHaveCount(0);
  expect((await chapterOnDisk(page, 'c2'))?.translated).toBe('');
});
