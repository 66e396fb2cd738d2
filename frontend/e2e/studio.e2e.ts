// The page in Debian's Chromium against the real studio: it loads under the
// content security policy, reaches commands and events through the shell,
// keeps its session across a reload, and the shell refuses what it must.
import { expect, test as base, type ConsoleMessage, type Page } from '@playwright/test';
import { rawPost } from './support/rawRequest';
import { invokeFromPage } from './support/page';
import { startStudio, type RunningStudio } from './support/studio';

const test = base.extend<{ consoleMessages: string[] }, { studio: RunningStudio }>({
  studio: [
    async ({}, use) => {
      const studio = await startStudio();
      await use(studio);
      await studio.stop();
    },
    { scope: 'worker' },
  ],
  consoleMessages: async ({ page }, use) => {
    const messages: string[] = [];
    page.on('console', (message: ConsoleMessage) => messages.push(`${message.type()}: ${message.text()}`));
    page.on('pageerror', (error) => messages.push(`pageerror: ${error.message}`));
    await use(messages);
  },
});


/**
 * The studio's start-up health check may still hold the main worker when the
 * page first loads (a slower build takes longer to start it): ask again
 * until it is idle.
 */
async function expectMainWorkerIdle(page: Page) {
  await expect(async () => {
    const reply = await invokeFromPage(page, 'get_backend_worker_status');
    expect(reply.body).toMatchObject({ ok: true, value: { busy: false } });
  }).toPass();
}

async function openStudio(page: Page, studio: RunningStudio) {
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await expectMainWorkerIdle(page);
}

const cspViolations = (messages: string[]) =>
  messages.filter((text) => /content security policy|refused to (load|execute|apply|connect)/i.test(text));

test('the page loads under the content security policy without a violation', async ({ page, studio, consoleMessages }) => {
  const response = await page.goto(studio.launchUrl);
  expect(response?.status()).toBe(200);
  const policy = (await response?.headerValue('content-security-policy')) ?? '';
  expect(policy).toContain("script-src 'self'");
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await expect(page).toHaveTitle('Tal Mosk Studio');
  await expect(page.locator('.title-bar-title')).toHaveText('Tal Mosk Studio');
  await expectMainWorkerIdle(page);
  // The style sheet applied: the body takes the page background token.
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(background).toBe('rgb(245, 241, 235)');
  expect(cspViolations(consoleMessages)).toEqual([]);
});

test('a command round-trips from a click to the back end and back', async ({ page, studio }) => {
  await openStudio(page, studio);
  await expect(page.getByTestId('library-empty')).toContainText('No projects yet');
  const answered = page.waitForResponse((r) => r.url().endsWith('/__shell/invoke') && r.request().postData()?.includes('list_project_library') === true);
  await page.getByRole('button', { name: 'Refresh', exact: true }).click();
  const reply = (await (await answered).json()) as { ok: boolean; value: Record<string, unknown> };
  expect(reply.ok).toBe(true);
  expect(reply.value['entries']).toEqual([]);
  await expect(page.getByTestId('project-count')).toHaveText('0 projects');
});

test('an event sent through the shell reaches the listening page', async ({ page, studio }) => {
  await openStudio(page, studio);
  // Subscribe from inside the page as its bridge does: the event stream, then the listen registration.
  const received = page.evaluate(
    () =>
      new Promise<string>((resolve, reject) => {
        const stream = new EventSource('/__shell/events', { withCredentials: true });
        stream.addEventListener('native-chapter-production-progress', (message) => {
          stream.close();
          resolve((message as MessageEvent<string>).data);
        });
        stream.addEventListener('open', () => {
          void fetch('/__shell/invoke', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ cmd: 'plugin:event|listen', args: { event: 'native-chapter-production-progress', target: { kind: 'Any' }, handler: 1 } }),
          }).then((response) => {
            document.body.dataset['listening'] = response.ok ? 'true' : 'false';
          }, reject);
        });
      }),
  );
  await expect(page.locator('body')).toHaveAttribute('data-listening', 'true');
  const payload = { projectId: 'p-e2e', runId: 'run-1', status: 'running', step: 'draft' };
  const sent = await rawPost(
    studio.port,
    '/__shell/invoke',
    { Host: `127.0.0.1:${studio.port}`, 'Content-Type': 'application/json', 'X-Tal-Mosk-Token': studio.token },
    JSON.stringify({ cmd: 'plugin:event|emit', args: { event: 'native-chapter-production-progress', payload } }),
  );
  expect(sent.status).toBe(200);
  expect(await received).toContain('"runId":"run-1"');
});

test('a reload keeps the session', async ({ page, studio }) => {
  await openStudio(page, studio);
  await page.reload();
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await expectMainWorkerIdle(page);
  const reply = await invokeFromPage(page, 'get_backend_worker_status');
  expect(reply.status).toBe(200);
  expect(reply.body).toMatchObject({ ok: true });
  // A deep route loads the page and its assets too.
  await page.goto(`${studio.origin}/settings/app`);
  await expect(page.getByRole('heading', { name: 'App settings', exact: true, level: 1 })).toBeVisible();
});

test.describe('the shell refuses', () => {
  const body = JSON.stringify({ cmd: 'get_backend_worker_status', args: {} });

  const cases: { name: string; headers: (s: RunningStudio) => Record<string, string> }[] = [
    { name: 'an invoke without the token', headers: (s) => ({ Host: `127.0.0.1:${s.port}` }) },
    {
      name: 'an invoke with a wrong token',
      headers: (s) => ({ Host: `127.0.0.1:${s.port}`, 'X-Tal-Mosk-Token': '0'.repeat(64) }),
    },
    {
      name: 'an invoke from a foreign origin',
      headers: (s) => ({ Host: `127.0.0.1:${s.port}`, 'X-Tal-Mosk-Token': s.token, Origin: 'http://evil.example' }),
    },
    {
      name: 'an invoke with a wrong Host',
      headers: (s) => ({ Host: `evil.example:${s.port}`, 'X-Tal-Mosk-Token': s.token }),
    },
  ];

  for (const { name, headers } of cases) {
    test(name, async ({ studio }) => {
      const reply = await rawPost(studio.port, '/__shell/invoke', { 'Content-Type': 'application/json', ...headers(studio) }, body);
      expect(reply.status).toBe(403);
      expect(JSON.parse(reply.body)).toMatchObject({ ok: false, error: expect.any(String) });
      expect(reply.headers['access-control-allow-origin']).toBeUndefined();
    });
  }

  test('the same invoke with the token, the right Host and the own origin passes', async ({ studio }) => {
    const reply = await rawPost(
      studio.port,
      '/__shell/invoke',
      { 'Content-Type': 'application/json', Host: `127.0.0.1:${studio.port}`, 'X-Tal-Mosk-Token': studio.token, Origin: studio.origin },
      body,
    );
    expect(reply.status).toBe(200);
    expect(JSON.parse(reply.body)).toMatchObject({ ok: true });
  });

  test('names outside the permission table', async ({ page, studio }) => {
    await openStudio(page, studio);
    for (const name of ['no_such_command', 'ai_auto_extract', 'plugin:window|set_title']) {
      const reply = await invokeFromPage(page, name);
      expect(reply.body, name).toEqual({ ok: false, error: `Command ${name} not allowed by ACL` });
    }
  });
});
