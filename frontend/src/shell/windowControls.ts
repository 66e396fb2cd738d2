// The operations of the page's own window, behind the custom title bar.
//
// In a browser tab the shell has no native window to act on: it answers the
// state-changing operations as harmless no-ops and says the window can be
// neither minimised nor maximised, so the title bar leaves those buttons
// out. Close ends the studio itself (the title bar asks first).

import type { InvokeFn } from './bridge';

export const MAIN_WINDOW_LABEL = 'main';

export interface WindowControls {
  minimize(): Promise<void>;
  /** Toggles maximisation. */
  maximize(): Promise<void>;
  startDragging(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  /** Whether the window can be minimised and maximised at all. */
  canResize(): Promise<{ minimizable: boolean; maximizable: boolean }>;
}

export function createWindowControls(invoke: InvokeFn): WindowControls {
  const run = async (operation: string) => {
    await invoke(`plugin:window|${operation}`, { label: MAIN_WINDOW_LABEL });
  };
  const ask = async (operation: string) => (await invoke(`plugin:window|${operation}`, { label: MAIN_WINDOW_LABEL })) === true;
  return {
    minimize: () => run('minimize'),
    maximize: () => run('toggle_maximize'),
    startDragging: () => run('start_dragging'),
    close: () => run('close'),
    isMaximized: () => ask('is_maximized'),
    canResize: async () => {
      const [minimizable, maximizable] = await Promise.all([ask('is_minimizable'), ask('is_maximizable')]);
      return { minimizable, maximizable };
    },
  };
}
