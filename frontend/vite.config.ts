// Build and unit-test configuration of the page.
//
// The page is served from the studio's own loopback origin at "/", so asset
// addresses are absolute: a reload on a deep route such as /projects/x/chapters
// must still find /assets/…, not a path relative to the route.
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { configDefaults, defineConfig } from 'vitest/config';
import { commandTableModule } from './tools/commandTableModule';

const repoRoot = fileURLToPath(new URL('..', import.meta.url));
const frontendRoot = fileURLToPath(new URL('.', import.meta.url));

// The studio's command table, shared with the back end. The page's build
// names its path here and nowhere else.
const COMMAND_TABLE_FILE = `${repoRoot}src/shell/commands/commands.tsv`;

const TEST_FILES = ['src/**/*.test.{ts,tsx}', 'tools/**/*.test.ts'];

// Test files that replace a module with `vi.mock` or `vi.doMock`. A module
// graph shared with other files would hand the replacement to them (or the
// real module to the mocking file), so each of these gets a fresh one.
const MOCKING_TEST_FILES = ['src', 'tools']
  .flatMap((folder) => readdirSync(`${frontendRoot}${folder}`, { recursive: true, encoding: 'utf8' }).map((file) => `${folder}/${file}`))
  .filter((file) => /\.test\.tsx?$/.test(file) && /\bvi\.(?:mock|doMock)\(/.test(readFileSync(`${frontendRoot}${file}`, 'utf8')));

export default defineConfig({
  base: '/',
  plugins: [
    commandTableModule({
      table: COMMAND_TABLE_FILE,
      output: `${frontendRoot}generated/commandTable.ts`,
      parser: `${frontendRoot}src/shell/commandTable`,
    }),
    react(),
  ],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
  },
  test: {
    environment: 'node',
    // A worker runs file after file in one process and one module graph (a
    // jsdom file still gets a fresh document): a process and a module graph
    // for every file cost far more than the tests themselves. What a file may
    // leave behind is put back by vitest.setup.ts and by the options below;
    // files that mock a module get a fresh graph each (the second project).
    // Every worker loads the graph itself: two threads cost about 40 % more
    // CPU than one for a fifth less wall time, four half as much again for
    // under a second less (docs/build-cost.md).
    pool: 'threads',
    maxWorkers: 2,
    isolate: false,
    setupFiles: ['./vitest.setup.ts'],
    restoreMocks: true,
    unstubGlobals: true,
    unstubEnvs: true,
    projects: [
      { extends: true, test: { name: 'shared', include: TEST_FILES, exclude: [...configDefaults.exclude, ...MOCKING_TEST_FILES] } },
      { extends: true, test: { name: 'isolated', include: MOCKING_TEST_FILES, isolate: true } },
    ],
  },
});
