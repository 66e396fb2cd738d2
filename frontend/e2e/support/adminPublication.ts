// Starts the admin publication test service (tests/support) on 127.0.0.1
// through its small runner, with the novels a test gives it. Resolves with
// its base URL; stop() closes its input, which ends it.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

export interface AdminNovel {
  novel: { id: string } & Record<string, unknown>;
  chapters: { adminChapterId: string; title: string; order: number }[];
}

export function startAdminService(token: string, novels: readonly AdminNovel[] = []): Promise<RunningAdminService> {
  const folder = novels.length > 0 ? mkdtempSync(join(tmpdir(), 'tal-mosk-admin-')) : null;
  const args = [token];
  if (folder) {
    writeFileSync(join(folder, 'novels.json'), JSON.stringify(novels));
    args.push(join(folder, 'novels.json'));
  }
  const child = spawn(adminServiceBinary(), args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const stop = () =>
    new Promise<void>((done) => {
      child.once('exit', () => {
        if (folder) rmSync(folder, { recursive: true, force: true });
        done();
      });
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
