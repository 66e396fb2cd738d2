// Browser tests: Debian's Chromium against the real studio binary, which the
// tests start themselves on a temporary data folder (see e2e/support).
// No browser is ever downloaded.
import { createRequire } from 'node:module';
import { availableParallelism } from 'node:os';
import { dirname, join } from 'node:path';
import { defineConfig } from '@playwright/test';

// Spec files run side by side, each with the studios it starts itself (the
// tests of one file share theirs and run in order). A quarter of the cores:
// every worker drives a sanitizer studio and a Chromium of its own, several
// processes busy at once, and the suite's length is set by its longest spec
// files; on 8 cores four workers took a third more CPU than two for a run
// only 20 s shorter (docs/build-cost.md). TAL_MOSK_E2E_WORKERS sets the count.
const workers = Number(process.env['TAL_MOSK_E2E_WORKERS']) || Math.max(1, Math.floor(availableParallelism() / 4));

// Chromium in headless mode still builds each window's browser interface, and
// it preloads the address bar's suggestion popup as a page of its own: a
// renderer process per test that the tests never see, about a quarter of the
// browser's CPU time in this suite. Those two features are turned off. Chromium
// keeps only the last --disable-features it is given, so the list Playwright
// passes for its own reasons is read from Playwright and extended, not
// replaced.
const require = createRequire(import.meta.url);
const playwrightSwitches = join(dirname(require.resolve('playwright-core/package.json')),
  'lib/server/chromium/chromiumSwitches.js');
const { chromiumSwitches } = require(playwrightSwitches) as {
  chromiumSwitches: (assistantMode?: boolean) => string[];
};
const playwrightDisabledFeatures = chromiumSwitches(false).find((flag) => flag.startsWith('--disable-features='));
if (playwrightDisabledFeatures === undefined) {
  throw new Error(`Playwright no longer passes --disable-features (${playwrightSwitches}): review playwright.config.ts.`);
}
const UNUSED_BROWSER_INTERFACE = ['WebUIOmniboxPopup', 'WebUIOmniboxAimPopup'];

export default defineConfig({
  testDir: 'e2e',
  testMatch: '**/*.e2e.ts',
  fullyParallel: false,
  workers,
  retries: 0,
  forbidOnly: Boolean(process.env['CI']),
  reporter: [['list']],
  timeout: 120_000,
  // The studio under test is the sanitizer build; on a busy machine one of its answers can take seconds.
  expect: { timeout: 15_000 },
  use: {
    browserName: 'chromium',
    headless: true,
    launchOptions: {
      executablePath: process.env['TAL_MOSK_CHROMIUM'] ?? '/usr/bin/chromium',
      ignoreDefaultArgs: [playwrightDisabledFeatures],
      args: [
        `${playwrightDisabledFeatures},${UNUSED_BROWSER_INTERFACE.join(',')}`,
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
    trace: 'off',
    screenshot: 'off',
    video: 'off',
  },
});
