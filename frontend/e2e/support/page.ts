// Calls made from inside a test's page, with the page's own cookie and
// origin, for setting up what a test needs without the screens it is not about.
import { expect, type Locator, type Page } from '@playwright/test';

export interface InvokeAnswer {
  status: number;
  body: { ok: boolean; value?: Record<string, unknown>; error?: string };
}

/** Runs a command through POST /__shell/invoke from inside the page. */
export function invokeFromPage(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<InvokeAnswer> {
  return page.evaluate(
    async ({ cmd, args }) => {
      const response = await fetch('/__shell/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      });
      return { status: response.status, body: (await response.json()) as InvokeAnswer['body'] };
    },
    { cmd, args },
  );
}

/** Lists a project folder in the App Home library. */
export async function addToLibrary(page: Page, projectId: string, displayName: string, path: string, extra: Record<string, unknown> = {}) {
  await invokeFromPage(page, 'upsert_project_library_entry', {
    entry: { projectId, displayName, path, projectType: 'translation', pinned: false, archived: false, missingPath: false, ...extra },
  });
}

/** Opens a project of the library in the chapter editor on `chapterId`, at the writer's window size. */
export async function openChapterEditor(
  page: Page,
  studio: { launchUrl: string; origin: string },
  project: { id: string; name: string; folder: string },
  chapterId: string,
) {
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await addToLibrary(page, project.id, project.name, project.folder);
  await page.goto(`${studio.origin}/projects/${project.id}/chapters?chapter=${chapterId}&rail=chapters`);
  await expect(page.getByTestId('editor-pane')).toBeVisible();
}

/** The whole of a text, as a pattern: `hasText` with it matches only an element reading exactly that. */
export function wholeText(text: string): RegExp {
  return new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
}

/**
 * The newest toast whose title or message reads exactly `text` (or matches the pattern). Toasts of the same text can
 * stand side by side (the stack holds the newest first), so this names the newest of them.
 */
export function toastWith(page: Page, text: string | RegExp) {
  return toastsWith(page, text).first();
}

/** Every toast on screen whose title or message reads exactly `text` (or matches the pattern). */
export function toastsWith(page: Page, text: string | RegExp) {
  const line = page.getByTestId('toast-line').filter({ hasText: typeof text === 'string' ? wholeText(text) : text });
  return page.getByTestId('toast').filter({ has: line });
}

export interface SentCommand {
  cmd: string;
  args: Record<string, unknown>;
}

/** The commands the page sends from now on, in order, with their arguments. */
export function recordCommands(page: Page): SentCommand[] {
  const sent: SentCommand[] = [];
  page.on('request', (request) => {
    if (!request.url().endsWith('/__shell/invoke')) return;
    const body = JSON.parse(request.postData() ?? '{}') as { cmd?: string; args?: Record<string, unknown> };
    if (body.cmd) sent.push({ cmd: body.cmd, args: body.args ?? {} });
  });
  return sent;
}

/**
 * The toasts on screen that lie over a control of the page: each pair as "<toast text> × <control name>", compared by
 * their bounding boxes (none when every toast keeps to its own room).
 */
export function toastsOverControls(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    // The part of an element a reader can see: its box cut by every scrolling or clipping box around it.
    const shown = (element: Element) => {
      const box = element.getBoundingClientRect();
      let { left, top, right, bottom } = box;
      for (let parent = element.parentElement; parent; parent = parent.parentElement) {
        if (getComputedStyle(parent).overflow === 'visible') continue;
        const clip = parent.getBoundingClientRect();
        left = Math.max(left, clip.left);
        top = Math.max(top, clip.top);
        right = Math.min(right, clip.right);
        bottom = Math.min(bottom, clip.bottom);
      }
      return right > left && bottom > top ? new DOMRect(left, top, right - left, bottom - top) : null;
    };
    const overlaps = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const controls = [...document.querySelectorAll('button, a[href], input, select, textarea, [role="button"]')].filter(
      (element) => !element.closest('.notification-toast-stack'),
    );
    const pairs: string[] = [];
    for (const toast of document.querySelectorAll('.notification-toast')) {
      const toastBox = shown(toast);
      if (!toastBox) continue;
      for (const control of controls) {
        const box = shown(control);
        if (box && overlaps(toastBox, box)) {
          pairs.push(`${(toast.textContent ?? '').trim().slice(0, 60)} × ${(control.getAttribute('aria-label') ?? control.textContent ?? '').trim().slice(0, 40)}`);
        }
      }
    }
    return pairs;
  });
}

/** The chapter rail's row of the chapter titled exactly `title`. */
export function railRow(scope: Page | Locator, title: string) {
  return scope.getByTestId('chapter-rail-row').and(scope.getByTitle(title, { exact: true }));
}

/** The Book Management catalog's row of the chapter titled exactly `title` (by its selection box). */
export function catalogRow(scope: Page | Locator, title: string) {
  const page = 'goto' in scope ? scope : scope.page();
  return scope.getByTestId('catalog-row').filter({ has: page.getByRole('checkbox', { name: `Select ${title}`, exact: true }) });
}
