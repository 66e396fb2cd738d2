// Browser tests: Debian's Chromium against the real studio binary, which the
// tests start themselves on a temporary data folder (see e2e/support).
// No browser is ever downloaded.
import { availableParallelism } from 'node:os';
import { defineConfig } from '@playwright/test';

// Spec files run side by side, each with the studios it starts itself (the
// tests of one file share theirs and run in order). Half the cores: every
// worker drives a sanitizer studio and a Chromium of its own.
// TAL_MOSK_E2E_WORKERS sets the count.
const workers = Number(process.env['TAL_MOSK_E2E_WORKERS']) || Math.max(1, Math.floor(availableParallelism() / 2));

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
      args: [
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
