// Build and unit-test configuration of the page.
//
// The page is served from the studio's own loopback origin at "/", so asset
// addresses are absolute: a reload on a deep route such as /projects/x/chapters
// must still find /assets/…, not a path relative to the route.
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import { commandTableModule } from './tools/commandTableModule';

const repoRoot = fileURLToPath(new URL('..', import.meta.url));
const frontendRoot = fileURLToPath(new URL('.', import.meta.url));

// The studio's command table, shared with the back end. The page's build
// names its path here and nowhere else.
const COMMAND_TABLE_FILE = `${repoRoot}src/shell/commands/commands.tsv`;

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
    // Each worker sets up its own module graph and environment again; half
    // the cores give the same wall time as one worker per core for about two
    // thirds of the CPU.
    maxWorkers: '50%',
    include: ['src/**/*.test.{ts,tsx}', 'tools/**/*.test.ts'],
    restoreMocks: true,
  },
});
