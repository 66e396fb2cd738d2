// Starts the strict mock provider server (tests/support) as a local server on
// 127.0.0.1 through its small runner, answering GET /v1/models with a fixed
// reply, and with the streamed chat completions scripted for it, each chunk
// held until release() lets it go; once those are used up, a tool-calling
// model answers when one is asked for. Resolves with its address; stop()
// closes its input, which ends it.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { expect, type Locator, type Page } from '@playwright/test';

export interface RunningMockProvider {
  host: string;
  port: number;
  /** Lets the next `count` held chunks of the scripted completions go, in order. */
  release(count?: number): void;
  /** Lets every held chunk go, now and later. */
  open(): void;
  /** Every request the server received so far, in arrival order. */
  requests(): Promise<MockRequest[]>;
  /** Ends the server; resolves with the violations it recorded (empty when every request followed the rules). */
  stop(): Promise<string>;
}

export function mockProviderBinary(): string {
  return process.env['TAL_MOSK_MOCK_PROVIDER_BIN']
    ?? fileURLToPath(new URL('../../../build/test/tests/tal-mosk-mock-provider', import.meta.url));
}

export const mockProviderAvailable = () => existsSync(mockProviderBinary());

/** One request as the server received it. */
export interface MockRequest {
  method: string;
  path: string;
  headers: [string, string][];
  body: string;
}

/** A scripted completion: its content deltas, or those with reasoning deltas sent first, or one plain (not streamed) reply (held as one chunk when `held`). */
export type ScriptedCompletion = string[] | { deltas: string[]; reasoning?: string[] } | { reply: string; held?: boolean };

/**
 * A local model that reads the book through the studio's tools
 * (tests/support/mock_tool_model.hpp): it calls `read_chapter` for the chapter
 * the question names ("Chapter <n>" is the n-th id) and answers by quoting the
 * read's first sentence; `alwaysCallTools` makes it call the tool in every
 * round that offers it, `neverAnswers` even in a round that offers none (so
 * the turn ends without an answer).
 */
export interface ToolModel {
  chapterIds: string[];
  alwaysCallTools?: boolean;
  neverAnswers?: boolean;
  refuseTools?: boolean;
}

export function startMockProvider(modelsReply: unknown, completions: readonly ScriptedCompletion[] = [], toolModel?: ToolModel): Promise<RunningMockProvider> {
  const folder = mkdtempSync(join(tmpdir(), 'tal-mosk-mock-'));
  const replyFile = join(folder, 'models.json');
  writeFileSync(replyFile, JSON.stringify(modelsReply));
  if (completions.length > 0) writeFileSync(join(folder, 'completions.json'), JSON.stringify(completions));
  if (toolModel) writeFileSync(join(folder, 'tool-model.json'), JSON.stringify(toolModel));
  const child = spawn(mockProviderBinary(), [replyFile], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr?.setEncoding('utf8').on('data', (chunk: string) => (stderr += chunk));
  const stop = () =>
    new Promise<string>((done) => {
      child.once('exit', () => {
        rmSync(folder, { recursive: true, force: true });
        done(stderr.trim());
      });
      child.stdin?.end();
    });
  const dumped = new Map<string, () => void>();
  let dumps = 0;
  const requests = () =>
    new Promise<MockRequest[]>((done) => {
      const file = join(folder, `requests-${++dumps}.json`);
      dumped.set(file, () => done(JSON.parse(readFileSync(file, 'utf8')) as MockRequest[]));
      child.stdin?.write(`dump ${file}\n`);
    });
  return new Promise((done, fail) => {
    child.once('error', fail);
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const written = /^Dumped (.+)$/.exec(line.trim());
      if (written) {
        dumped.get(written[1]!)?.();
        dumped.delete(written[1]!);
        return;
      }
      const match = /^Mock provider: http:\/\/127\.0\.0\.1:(\d+)$/.exec(line.trim());
      if (match) {
        done({
          host: '127.0.0.1',
          port: Number(match[1]),
          release: (count = 1) => child.stdin?.write(`release ${count}\n`),
          open: () => child.stdin?.write('open\n'),
          requests,
          stop,
        });
      }
    });
  });
}

/**
 * Connects the local server card found within `within` to the mock server and waits for its "Connected" line. The card
 * may already have checked the address as it changed (then it disconnects and connects again).
 */
export async function connectLocalServerCard(within: Page | Locator, mock: Pick<RunningMockProvider, 'host' | 'port'>) {
  const card = within.getByTestId('provider-setup-local');
  await card.getByLabel('Host', { exact: true }).fill(mock.host);
  await card.getByLabel('Port', { exact: true }).fill(String(mock.port));
  const disconnect = card.getByRole('button', { name: 'Disconnect', exact: true });
  const connect = card.getByRole('button', { name: 'Connect', exact: true });
  await expect(async () => {
    if (await disconnect.isVisible()) await disconnect.click();
    await connect.click({ timeout: 1000 });
  }).toPass();
  await expect(card.getByTestId('server-message')).toHaveText(/^Connected to llama\.cpp-compatible server\./);
  return card;
}
