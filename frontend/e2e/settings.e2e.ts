// The provider and app settings pages against the real studio. Provider
// calls can only reach 127.0.0.1: the studio's proxy variables point at a
// closed loopback port, and the local server is the mock provider server.
// Keys are saved into a throwaway Secret Service, never the user's own.
import { expect, test, type Page } from '@playwright/test';
import { fileURLToPath } from 'node:url';
import { adminServiceAvailable, startAdminService } from './support/adminPublication';
import { connectLocalServerCard, mockProviderAvailable, startMockProvider } from './support/mockProvider';
import { useStudioForTests, type RunningStudio, type StudioOptions } from './support/studio';

const CLOSED_PROXY = 'http://127.0.0.1:9';
const OFFLINE: Record<string, string> = {
  http_proxy: CLOSED_PROXY,
  https_proxy: CLOSED_PROXY,
  HTTPS_PROXY: CLOSED_PROXY,
  ALL_PROXY: CLOSED_PROXY,
  all_proxy: CLOSED_PROXY,
  no_proxy: '127.0.0.1,localhost',
  NO_PROXY: '127.0.0.1,localhost',
};
const KEYRING_WRAPPER = ['bash', fileURLToPath(new URL('../../tests/secrets/run_keyring_test.sh', import.meta.url))];

const PROVIDER_SETTINGS_KEY = 'tal-mosk-global-provider-settings';
const APP_PREFERENCES_KEY = 'tal-mosk-app-preferences';

/** A studio for the block's tests whose provider calls cannot leave 127.0.0.1. */
const withStudio = (options: StudioOptions) => useStudioForTests({ ...options, env: { ...OFFLINE, ...options.env } });

async function open(page: Page, studio: RunningStudio, path: string) {
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await page.goto(`${studio.origin}${path}`);
}

const stored = (page: Page, key: string) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null') as Record<string, unknown> | null, key);
const allStorage = (page: Page) => page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));

test.describe('provider settings', () => {
  const studio = withStudio({});

  test('lists the four profiles and keeps the choice as the global provider settings', async ({ page }) => {
    await open(page, studio(), '/settings/providers');
    const profiles = page.locator('.provider-catalog-item');
    await expect(profiles).toHaveCount(4);
    await expect(profiles.locator('.provider-catalog-item__label')).toHaveText(['OpenAI API', 'Google Gemini', 'Local LLM server', 'Hybrid (local + API)']);
    await page.getByRole('button', { name: /Google Gemini/ }).click();
    await expect(page.getByRole('button', { name: /Google Gemini/ })).toHaveAttribute('aria-pressed', 'true');
    await expect.poll(async () => (await stored(page, PROVIDER_SETTINGS_KEY))?.['providerProfileId']).toBe('gemini:v1');
    expect((await stored(page, PROVIDER_SETTINGS_KEY))?.['modelId']).toBe('gemini-2.5-flash');
    await expect(page.getByRole('list', { name: 'Context sharing', exact: true })).toContainText('Cloud providers (OpenAI, Gemini, or hybrid when a cloud key is saved) receive book content over the internet.');
  });

  test('a fresh start reports the unreachable local server once, in the Local server card only', async ({ page }) => {
    await open(page, studio(), '/settings/providers');
    const local = page.getByTestId('provider-setup-local');
    const cloud = page.getByTestId('provider-setup-cloud');
    // The card is the provider settings: its sentence does not send the writer there.
    const sentence = 'Could not reach the provider — verify mode, keys, and local server.';
    await expect(local.getByTestId('connection-status-local').getByRole('definition')).toHaveText(sentence);
    await expect(page.getByText(sentence, { exact: true })).toHaveCount(1);
    await expect(page.getByText(/Failed to connect|Couldn't connect/)).toHaveCount(0);
    await expect(cloud).toBeVisible();
    await expect(cloud.getByText(/local server|localhost|8080|unreachable/i)).toHaveCount(0);
    // The cloud card's logo sits beside its title, as the local card's title sits on the left.
    const logo = await cloud.locator('.card-head .provider-logo').first().boundingBox();
    const title = await cloud.getByRole('heading', { name: 'Cloud API', exact: true }).boundingBox();
    expect(logo && title && title.x - (logo.x + logo.width)).toBeLessThan(24);
  });

  test('Connect imports the models of a llama.cpp-compatible server on 127.0.0.1', async ({ page }) => {
    test.skip(!mockProviderAvailable(), 'the mock provider runner is built with the test tree');
    await open(page, studio(), '/settings/providers');
    const mock = await startMockProvider({ data: [{ id: 'qwen2.5-7b', meta: { n_ctx_train: 32768 } }, { id: 'llama-3.2-3b' }] });
    try {
      await page.getByRole('button', { name: /Local LLM server/ }).click();
      const card = await connectLocalServerCard(page, mock);
      await expect(card.getByTestId('server-message')).toHaveText(/^Connected to llama\.cpp-compatible server\. Found 2 models\./);
      await expect.poll(async () => (await stored(page, PROVIDER_SETTINGS_KEY))?.['localServerContextWindowTokens']).toBe(32768);
      const saved = await stored(page, PROVIDER_SETTINGS_KEY);
      expect((saved?.['models'] as { id: string }[]).map((m) => m.id)).toEqual(['qwen2.5-7b', 'llama-3.2-3b']);
    } finally {
      expect(await mock.stop()).toBe('');
    }
  });
});

test.describe('keys in a throwaway Secret Service', () => {
  const studio = withStudio({ wrapper: KEYRING_WRAPPER });
  const KEY = 'sk-e2e-typed-5f1c9a';

  test('a saved key leaves only its reference in storage and "Remove key" clears it', async ({ page }) => {
    await open(page, studio(), '/settings/providers');
    await page.getByRole('button', { name: /OpenAI API/ }).click();
    const cloud = page.getByTestId('provider-setup-cloud');
    await cloud.getByLabel('OpenAI API key', { exact: true }).fill(KEY);
    await cloud.getByRole('button', { name: 'Save key', exact: true }).click();
    await expect(cloud.getByTestId('key-message')).toHaveText('API key saved on this computer. It is not written to project files.');
    await expect(cloud.getByLabel('OpenAI API key', { exact: true })).toHaveValue('');
    await expect(cloud.getByLabel('OpenAI API key', { exact: true })).toHaveAttribute('placeholder', 'Key saved on this computer — paste to replace');
    await expect.poll(async () => (await stored(page, PROVIDER_SETTINGS_KEY))?.['openaiSecretRef']).toBe('openai:default');
    expect(await allStorage(page)).not.toContain(KEY);
    expect(await page.content()).not.toContain(KEY);

    await cloud.getByRole('button', { name: 'Remove key', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm', exact: true }).click();
    await expect(cloud.getByTestId('key-message')).toHaveText('Removed keychain credential for this provider.');
    await expect.poll(async () => (await stored(page, PROVIDER_SETTINGS_KEY))?.['openaiSecretRef']).toBeNull();
    expect(studio().stderr()).not.toContain(KEY);
  });

  test('the admin integration token round-trips and is never shown', async ({ page }) => {
    const TOKEN = 'admin-e2e-token-77aa';
    await open(page, studio(), '/settings/app');
    await page.getByRole('button', { name: /^Publishing & reader export/ }).click();
    await page.getByLabel(/^Tal Mosk Admin handoff — /).check();
    await page.getByRole('button', { name: 'Save preferences', exact: true }).click();
    const admin = page.getByTestId('admin-connection');
    await admin.getByLabel('Admin integration token', { exact: true }).fill(TOKEN);
    await admin.getByRole('button', { name: 'Save token to keychain', exact: true }).click();
    await expect(admin.getByTestId('admin-notice')).toHaveText('Admin integration token saved to OS keychain.');
    await expect(admin.getByLabel('Admin integration token', { exact: true })).toHaveValue('');

    await page.reload();
    await expect(page.getByTestId('admin-connection').getByLabel('Admin integration token', { exact: true })).toHaveAttribute('placeholder', 'Token saved in OS keychain');
    expect(await allStorage(page)).not.toContain(TOKEN);
    await page.getByTestId('admin-connection').getByRole('button', { name: 'Clear token', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm', exact: true }).click();
    await expect(page.getByTestId('admin-notice')).toHaveText('Admin integration token removed from OS keychain.');
    await expect(page.getByTestId('admin-connection').getByLabel('Admin integration token', { exact: true })).toHaveAttribute('placeholder', 'Paste integration token');
    expect(studio().stderr()).not.toContain(TOKEN);
  });

  test('"Test connection" reports the admin service\'s probe, and its refusal of a wrong token', async ({ page }) => {
    test.skip(!adminServiceAvailable(), 'the admin test service runner is built with the test tree');
    const TOKEN = 'admin-e2e-probe-token-31c0';
    const service = await startAdminService(TOKEN);
    try {
      await open(page, studio(), '/settings/app');
      await page.getByRole('button', { name: /^Publishing & reader export/ }).click();
      await page.getByLabel(/^Tal Mosk Admin handoff — /).check();
      await page.getByRole('button', { name: 'Save preferences', exact: true }).click();
      const admin = page.getByTestId('admin-connection');
      await admin.getByLabel('Admin base URL', { exact: true }).fill(service.baseUrl);
      await admin.getByLabel('Admin integration token', { exact: true }).fill(TOKEN);
      await admin.getByRole('button', { name: 'Save token to keychain', exact: true }).click();
      await expect(admin.getByTestId('admin-notice')).toHaveText('Admin integration token saved to OS keychain.');
      await admin.getByRole('button', { name: 'Test connection', exact: true }).click();
      await expect(admin.getByTestId('admin-notice')).toHaveText('Tal Mosk Admin test service is ready.');
      await expect.poll(async () => (await stored(page, APP_PREFERENCES_KEY))?.['adminLastProbeOk']).toBe(true);
      expect((await stored(page, APP_PREFERENCES_KEY))?.['adminSupportsNovelSnapshot']).toBe(true);

      await admin.getByLabel('Admin integration token', { exact: true }).fill('a-wrong-token');
      await admin.getByRole('button', { name: 'Save token to keychain', exact: true }).click();
      await expect(admin.getByTestId('admin-notice')).toHaveText('Admin integration token saved to OS keychain.');
      await admin.getByRole('button', { name: 'Test connection', exact: true }).click();
      await expect(admin.getByTestId('admin-notice')).toHaveText('Admin service refused the request: 401 Unauthorized: Invalid admin token.');
      expect(studio().stderr()).not.toContain(TOKEN);
      expect(await allStorage(page)).not.toContain(TOKEN);
    } finally {
      await service.stop();
    }
  });
});

test.describe('app settings', () => {
  const studio = withStudio({ env: { TAL_MOSK_PUBLISH_DESTINATIONS: ' export-epub-local , tal-mosk-admin ' } });

  test('save and reset write the app preferences', async ({ page }) => {
    await open(page, studio(), '/settings/app');
    await page.getByRole('combobox', { name: 'Default revision mode', exact: true }).selectOption('auto');
    await page.getByRole('radio', { name: /QC desk/ }).click();
    await page.getByRole('button', { name: 'Save preferences', exact: true }).click();
    await expect(page.getByTestId('preferences-status')).toHaveText('Preferences saved.');
    expect(await stored(page, APP_PREFERENCES_KEY)).toMatchObject({ defaultRevisionMode: 'auto', workbenchMode: 'master', workbenchNavLayout: 'master' });
    await page.getByRole('button', { name: 'Reset to defaults', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm', exact: true }).click();
    await expect.poll(async () => (await stored(page, APP_PREFERENCES_KEY))?.['defaultRevisionMode']).toBe('manual');
    expect(await stored(page, APP_PREFERENCES_KEY)).toMatchObject({ workbenchMode: 'full', enabledPublishingDestinations: ['export-fpub-local'], adminBaseUrl: '' });
  });

  test('the profile and the extra-detail switch round-trip through the back end', async ({ page }) => {
    await open(page, studio(), '/settings/app');
    await page.getByLabel('Your name', { exact: true }).fill('Mya Thet');
    await page.getByLabel('Language', { exact: true }).fill('my');
    await page.getByRole('button', { name: 'Save profile', exact: true }).click();
    await expect(page.getByTestId('profile-notice')).toHaveText('Profile saved.');
    const extra = page.getByLabel('Keep extra detail on this device for troubleshooting', { exact: true });
    // The switch changes only once the question is answered.
    await extra.click();
    await page.getByRole('button', { name: 'Confirm', exact: true }).click();
    await expect(page.getByTestId('privacy-notice')).toHaveText('Extra detail saving is on.');

    await page.reload();
    await expect(page.getByLabel('Your name', { exact: true })).toHaveValue('Mya Thet');
    await expect(page.getByLabel('Language', { exact: true })).toHaveValue('my');
    await expect(page.getByLabel('Keep extra detail on this device for troubleshooting', { exact: true })).toBeChecked();
    await page.getByLabel('Keep extra detail on this device for troubleshooting', { exact: true }).click();
    await expect(page.getByTestId('privacy-notice')).toHaveText('Extra detail saving is off.');
    await page.getByRole('button', { name: 'Reset profile', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm', exact: true }).click();
    await expect(page.getByTestId('profile-notice')).toHaveText('Profile cleared.');
    await expect(page.getByLabel('Your name', { exact: true })).toHaveValue('');
  });

  test('the destinations follow TAL_MOSK_PUBLISH_DESTINATIONS', async ({ page }) => {
    await open(page, studio(), '/settings/app');
    await page.getByRole('button', { name: /^Publishing & reader export/ }).click();
    await expect(page.getByTestId('destination-list').locator('label')).toHaveText([
      'Tal Mosk Admin handoff — Probe and import staged publication packages into Tal Mosk Admin.',
      'Export EPUB — Build a minimal EPUB 3 file from accepted chapter translations.',
    ]);
  });

  test('a fresh home asks "How do you work?"; stored preferences without the flag do not', async ({ page }) => {
    await open(page, studio(), '/home');
    await expect(page.getByRole('heading', { name: 'How do you work?', exact: true })).toBeVisible();
    await page.evaluate((key) => localStorage.setItem(key, JSON.stringify({ workbenchMode: 'full' })), APP_PREFERENCES_KEY);
    await page.reload();
    await expect(page.getByRole('heading', { name: 'All Projects', exact: true, level: 1 })).toBeVisible();
    await expect(page.getByRole('heading', { name: 'How do you work?', exact: true })).toHaveCount(0);
  });
});

test.describe('app settings with the built-in destinations', () => {
  const studio = withStudio({});

  test('a destination box adds and removes its destination, and the saved list reads back', async ({ page }) => {
    await open(page, studio(), '/settings/app');
    const publishing = page.getByRole('button', { name: /^Publishing & reader export/ });
    await expect(publishing).toHaveAttribute('aria-expanded', 'false');
    await publishing.click();
    await expect(publishing).toHaveAttribute('aria-expanded', 'true');
    const fpub = page.getByLabel(/^Export FPUB package/);
    const epub = page.getByLabel(/^Export EPUB/);
    await expect(fpub).toBeChecked();
    await epub.click();
    await fpub.click();
    await expect(fpub).not.toBeChecked();
    await expect(epub).toBeChecked();
    await page.getByRole('button', { name: 'Save preferences', exact: true }).click();
    await expect.poll(async () => (await stored(page, APP_PREFERENCES_KEY))?.['enabledPublishingDestinations']).toEqual(['export-epub-local']);
    await page.reload();
    await page.getByRole('button', { name: /^Publishing & reader export/ }).click();
    await expect(epub).toBeChecked();
    await expect(fpub).not.toBeChecked();
    expect(await stored(page, APP_PREFERENCES_KEY)).toMatchObject({
      enabledPublishingDestinations: ['export-epub-local'],
      defaultPublishingDestination: 'export-epub-local',
    });

    // An empty list offers the local FPUB export, so its box reads ticked, also after a reload.
    await epub.click();
    await expect(epub).not.toBeChecked();
    await expect(fpub).toBeChecked();
    await page.getByRole('button', { name: 'Save preferences', exact: true }).click();
    await expect.poll(async () => (await stored(page, APP_PREFERENCES_KEY))?.['enabledPublishingDestinations']).toEqual([]);
    await page.reload();
    await page.getByRole('button', { name: /^Publishing & reader export/ }).click();
    await expect(fpub).toBeChecked();
    await expect(epub).not.toBeChecked();
  });

  test('every card answers from its command: no card says it is unavailable or shows an internal name', async ({ page }) => {
    await open(page, studio(), '/settings/app');
    // Both cards have answered: the privacy card's loaded sections and the profile's fields show.
    await expect(page.getByRole('heading', { name: 'On this device', exact: true })).toBeVisible();
    await expect(page.getByLabel('Your name', { exact: true })).toBeVisible();
    await expect(page.getByText('Not available in this version.')).toHaveCount(0);
    await expect(page.getByText(/_command|is not available yet/)).toHaveCount(0);
  });
});
