// Files an export offers the browser to save. Where the studio can show no
// save dialog, an export writes its file into the project's export folder
// and its reply carries `download` {url, fileName}: an address of the shell,
// behind the same token as every command, served once. The page hands it to
// the browser as an ordinary download.

export interface BrowserDownload {
  url: string;
  fileName: string;
}

/** The reply's offered download, or null when it offers none. */
export function downloadOf(reply: unknown): BrowserDownload | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const offer = (reply as { download?: unknown }).download;
  if (typeof offer !== 'object' || offer === null) return null;
  const { url, fileName } = offer as { url?: unknown; fileName?: unknown };
  // Only the shell's own download addresses: a reply never sends the browser elsewhere.
  if (typeof url !== 'string' || !url.startsWith('/__shell/download/') || typeof fileName !== 'string' || !fileName) return null;
  return { url, fileName };
}

/** Starts the browser's download of the offer (the address can be fetched once). */
export function startBrowserDownload(download: BrowserDownload, doc: Document = document): void {
  const link = doc.createElement('a');
  link.href = download.url;
  link.download = download.fileName;
  link.hidden = true;
  doc.body.append(link);
  link.click();
  link.remove();
}

/** The sentence that tells the writer the browser is saving the file. */
export const downloadingText = (download: BrowserDownload) => `Downloading ${download.fileName} in the browser.`;
