// Browser benchmarks: the browser tests' settings, over bench/ (run by
// scripts/bench.sh against the release studio, never by the tests).
import { defineConfig } from '@playwright/test';
import base from './playwright.config';

export default defineConfig({
  ...base,
  testDir: 'bench',
  testMatch: '**/*.bench.ts',
  timeout: 600_000,
});
