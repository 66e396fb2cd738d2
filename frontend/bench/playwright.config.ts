// Browser benchmarks: the browser tests' set-up (Debian's Chromium, the real
// studio), over the *.bench.ts files of this folder. Run by scripts/bench.sh,
// never by the tests.
import { defineConfig } from '@playwright/test';
import base from '../playwright.config';

export default defineConfig({ ...base, testDir: '.', testMatch: '**/*.bench.ts', timeout: 600_000 });
