// A throwaway desktop for browser tests that open dialogs or write into the
// user's folders: a home, data and config folder of the test's own, and the
// zenity stand-in (bin/zenity) on the studio's PATH with a display set, its
// answers queued in a file.
import { appendFileSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export interface TestDesktop {
  home: string;
  /** The default projects folder of this home. */
  projectsRoot: string;
  env: Record<string, string>;
  /** The desktop's environment with a data folder of its own, so a studio started again finds what the last one kept. */
  keptDataEnv(): Record<string, string>;
  /** Queues the answer of the next folder or file dialog ('' cancels it). */
  answerNextDialog(answer: string): void;
  remove(): void;
}

export function makeTestDesktop(): TestDesktop {
  const home = mkdtempSync(join(tmpdir(), 'tal-mosk-home-'));
  const config = join(home, '.config');
  mkdirSync(config, { recursive: true });
  const answers = join(home, 'dialog-answers');
  writeFileSync(answers, '');
  const bin = fileURLToPath(new URL('./bin', import.meta.url));
  return {
    home,
    projectsRoot: join(home, 'Documents', 'Tal Mosk Studio', 'TalMoskProjects'),
    env: {
      HOME: home,
      XDG_CONFIG_HOME: config,
      DISPLAY: ':99',
      PATH: `${bin}:${process.env['PATH'] ?? '/usr/bin:/bin'}`,
      TAL_MOSK_E2E_DIALOG_ANSWERS: answers,
    },
    keptDataEnv() {
      const data = join(home, 'data');
      mkdirSync(data, { recursive: true });
      return { ...this.env, XDG_DATA_HOME: data };
    },
    answerNextDialog(answer: string) {
      appendFileSync(answers, `${answer}\n`);
    },
    remove() {
      rmSync(home, { recursive: true, force: true });
    },
  };
}
