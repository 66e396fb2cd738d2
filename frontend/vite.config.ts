// Build and unit-test configuration of the page.
//
// The page is served from the studio's own loopback origin at "/", so asset
// addresses are absolute: a reload on a deep route such as /projects/x/chapters
// must still find /assets/…, not a path relative to the route.
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

const repoRoot = fileURLToPath(new URL('..', import.meta.url));

export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
  },
  server: {
    // The command list is read from the shared table under src/shell.
    fs: { allow: [repoRoot] },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
