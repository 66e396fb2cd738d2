// Whether the studio can show a desktop dialog (a file picker) right now.
// Where it cannot (no zenity, no graphical session: a studio reached from
// another machine's browser, say) the page imports through the browser's own
// file picker instead, sending the file's bytes to the same command.

import type { InvokeFn } from './bridge';

export interface NativeDialogs {
  dialogsAvailable(): Promise<boolean>;
}

export function createNativeDialogs(invoke: InvokeFn): NativeDialogs {
  return { dialogsAvailable: async () => (await invoke('plugin:dialog|available', {})) === true };
}

/** The bytes of a picked file in Base64, as the import commands take them. */
export async function fileToBase64(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  // Chunks keep the argument list of fromCharCode short on large files.
  for (let start = 0; start < bytes.length; start += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(start, start + 0x8000));
  }
  return btoa(binary);
}
