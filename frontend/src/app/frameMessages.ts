// Fixed texts of the frame that several screens show.

export const FOLDER_NOT_FOUND_MESSAGE = 'Folder not found at the saved path. Use Browse to open from a new location.';

export const WORKER_NOT_RESPONDING_MESSAGE =
  'Backend worker is not responding. Restart the app or check that the Node worker bundle is installed.';

/** "Restore failed: <message>", with "Unknown error" for a blank message. */
export function restoreFailedMessage(message: string | null | undefined): string {
  const text = message?.trim() ?? '';
  return `Restore failed: ${text === '' ? 'Unknown error' : text}`;
}
