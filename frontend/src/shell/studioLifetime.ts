// The end of the studio as the page sees it: the saves that must reach the
// disk before it stops, the quit itself, and whether it has stopped (the
// root view then shows that instead of a screen that can no longer work).
//
// Quitting goes: the user confirms "Quit Tal Mosk Studio?", every pending
// save the screens registered is written, then the shell's window close ends
// the studio through its one exit path. The reply to close may be lost with
// the connection, which is no failure: the studio is ending either way.

import { useSyncExternalStore } from 'react';

export const QUIT_QUESTION = 'Quit Tal Mosk Studio?';
export const QUIT_TITLE = 'Quit';

type PendingSave = () => Promise<unknown>;

const pendingSaves = new Set<PendingSave>();
const stoppedListeners = new Set<() => void>();
let stopped = false;

/** Registers a save to write before the studio stops; the answer removes it again. */
export function registerPendingSave(save: PendingSave): () => void {
  pendingSaves.add(save);
  return () => pendingSaves.delete(save);
}

/** Writes every registered pending save; a failing one does not keep the others (or the quit) back. */
export async function flushPendingSaves(): Promise<void> {
  const saves = [...pendingSaves];
  pendingSaves.clear();
  await Promise.allSettled(saves.map((save) => save()));
}

function markStopped() {
  stopped = true;
  for (const listener of stoppedListeners) listener();
}

/** For tests: a studio that is running, with no save pending. */
export function resetStudioLifetimeForTests(): void {
  pendingSaves.clear();
  stopped = false;
}

/** Whether the studio has been quit from this page. */
export function useStudioStopped(): boolean {
  return useSyncExternalStore(
    (listener) => {
      stoppedListeners.add(listener);
      return () => stoppedListeners.delete(listener);
    },
    () => stopped,
  );
}

/** Asks, writes what is pending and ends the studio; false when the user kept it running. */
export async function quitStudio(close: () => Promise<void>, confirm: (message: string, title: string) => Promise<boolean>): Promise<boolean> {
  if (!(await confirm(QUIT_QUESTION, QUIT_TITLE))) return false;
  await flushPendingSaves();
  await close().catch(() => undefined);
  markStopped();
  return true;
}
