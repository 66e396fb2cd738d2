// Starts the admin publication test service (tests/support) on 127.0.0.1
// through its small runner. Resolves with its base URL; stop() closes its
// input, which ends it.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export interface RunningAdminService {
  baseUrl: string;
  stop(): Promise<void>;
}

export function adminServiceBinary(): string {
  return process.env['TAL_MOSK_ADMIN_PUBLICATION_BIN']
    ?? fileURLToPath(new URL('../../../build/test/tests/tal-mosk-admin-publication', import.meta.url));
}

export const adminServiceAvailable = () => existsSync(adminServiceBinary());

export function startAdminService(token: string): Promise<RunningAdminService> {
  const child = spawn(adminServiceBinary(), [token], { stdio: ['pipe', 'pipe', 'inherit'] });
  const stop = () =>
    new Promise<void>((done) => {
      child.once('exit', () => done());
      child.stdin?.end();
    });
  return new Promise((done, fail) => {
    child.once('error', fail);
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const match = /^Admin test service: (http:\/\/127\.0\.0\.1:\d+)$/.exec(line.trim());
      if (match) done({ baseUrl: match[1]!, stop });
    });
  });
}
