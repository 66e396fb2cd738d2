// The operations of the page's own window, behind the custom title bar.
//
// In a browser tab the shell has no native window to act on and answers
// these as harmless no-ops; the page calls them all the same.

import type { InvokeFn } from './bridge';

export const MAIN_WINDOW_LABEL = 'main';

export interface WindowControls {
  minimize(): Promise<void>;
  /** Toggles maximisation. */
  maximize(): Promise<void>;
  startDragging(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
}

export function createWindowControls(invoke: InvokeFn): WindowControls {
  const run = async (operation: string) => {
    await invoke(`plugin:window|${operation}`, { label: MAIN_WINDOW_LABEL });
  };
  return {
    minimize: () => run('minimize'),
    maximize: () => run('toggle_maximize'),
    startDragging: () => run('start_dragging'),
    close: () => run('close'),
    isMaximized: async () => (await invoke('plugin:window|is_maximized', { label: MAIN_WINDOW_LABEL })) === true,
  };
}
