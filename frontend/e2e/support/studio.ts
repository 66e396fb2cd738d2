// Starts the real studio for browser tests: a throwaway home, data and
// config folder (so nothing a test creates can land in the machine's own
// home, its Documents folder or its settings), any free port, no browser of
// its own. Resolves once the studio printed its ready line; stop() ends it
// with SIGTERM (its normal exit path) and removes the throwaway folders.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { test } from '@playwright/test';

export interface RunningStudio {
  /** The ready line's address, token included. */
  launchUrl: string;
  /** The page's own origin, e.g. http://127.0.0.1:43125 */
  origin: string;
  port: number;
  token: string;
  /** Everything the studio wrote to stderr so far. */
  stderr(): string;
  stop(): Promise<void>;
  /** Ends the studio at once with SIGKILL, as a crash or a power cut would, then removes the throwaway folders. */
  kill(): Promise<void>;
  /** Resolves with the exit status once the studio has ended by itself (null when a signal ended it). */
  exited(): Promise<number | null>;
}

const READY_LINE = /^Tal Mosk Studio is running at (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))$/;

export function studioBinary(): string {
  return process.env['TAL_MOSK_STUDIO_BIN']
    ?? fileURLToPath(new URL('../../../build/release/apps/tal-mosk-studio/tal-mosk-studio', import.meta.url));
}

function waitForExit(child: ChildProcess): Promise<void> {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) done();
    else child.once('exit', () => done());
  });
}

export interface StudioOptions {
  /** Extra environment of the studio. */
  env?: Record<string, string>;
  /**
   * A command that runs the studio inside it (its arguments follow), such as
   * the throwaway Secret Service of tests/secrets/run_keyring_test.sh. The
   * whole process group is stopped at the end.
   */
  wrapper?: readonly string[];
  /**
   * Starts it as a person does, without `--port`: on the port of its last run
   * (kept in its data folder) when that is free, so the page keeps its address
   * and the browser's storage of it from one run to the next.
   */
  lastPort?: boolean;
}

/** A throwaway HOME, XDG_DATA_HOME and XDG_CONFIG_HOME under one new folder. */
function throwawayHome(): { root: string; env: Record<string, string> } {
  const root = mkdtempSync(join(tmpdir(), 'tal-mosk-e2e-'));
  const env = { HOME: join(root, 'home'), XDG_DATA_HOME: join(root, 'data'), XDG_CONFIG_HOME: join(root, 'config') };
  for (const folder of Object.values(env)) mkdirSync(folder);
  return { root, env };
}

export function startStudio(options: StudioOptions = {}): Promise<RunningStudio> {
  const { root: dataHome, env: homeEnv } = throwawayHome();
  const args = options.lastPort ? ['--no-browser'] : ['--port', '0', '--no-browser'];
  const [program, ...prefix] = options.wrapper ? [...options.wrapper, studioBinary()] : [studioBinary()];
  const child = spawn(program as string, [...prefix, ...args], {
    env: { ...process.env, ...homeEnv, ...options.env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: Boolean(options.wrapper),
  });
  let stderr = '';
  child.stderr?.setEncoding('utf8').on('data', (chunk: string) => {
    stderr += chunk;
  });
  const end = async (signal: NodeJS.Signals) => {
    if (child.exitCode === null && child.signalCode === null) {
      if (options.wrapper && child.pid) process.kill(-child.pid, signal);
      else child.kill(signal);
    }
    await waitForExit(child);
    rmSync(dataHome, { recursive: true, force: true });
  };
  const exitStatus = new Promise<number | null>((done) => child.once('exit', (code) => done(code)));
  const stop = () => end('SIGTERM');
  const kill = () => end('SIGKILL');
  return new Promise((done, fail) => {
    const lines = createInterface({ input: child.stdout! });
    const onExit = (code: number | null) => {
      rmSync(dataHome, { recursive: true, force: true });
      fail(new Error(`The studio exited (${code}) before it was ready:\n${stderr}`));
    };
    child.once('exit', onExit);
    child.once('error', (error) => fail(error));
    lines.on('line', (line) => {
      const match = READY_LINE.exec(line.trim());
      if (!match) return;
      child.off('exit', onExit);
      const launchUrl = match[1] as string;
      const port = Number(match[2]);
      done({ launchUrl, origin: `http://127.0.0.1:${port}`, port, token: match[3] as string, stderr: () => stderr, stop, kill, exited: () => exitStatus });
    });
  });
}

/**
 * One studio for the tests of the enclosing describe block (or file): started
 * before the first, stopped after the last. Call the returned function inside
 * a test to reach it.
 */
export function useStudioForTests(options: StudioOptions = {}): () => RunningStudio {
  const holder: { studio?: RunningStudio } = {};
  test.beforeAll(async () => {
    holder.studio = await startStudio(options);
  });
  test.afterAll(async () => {
    await holder.studio?.stop();
  });
  return () => holder.studio!;
}
