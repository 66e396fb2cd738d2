import { describe, expect, it, vi } from 'vitest';
import { BUILTIN_PUBLISH_DESTINATIONS } from '../../catalogs/publishingDestinations';
import {
  exportBlockedMessage,
  exportChapterArgs,
  exportDestinations,
  exportReplyText,
  initialDestination,
  otherFolderFormats,
  presetOfDestination,
  previewArgs,
  previewChapter,
  previewReplyOf,
  selectedForExportText,
  untranslatedCount,
} from './digitalExport';
import { SETTLE_TIMING, latestOnlyRunner } from './packageBuilds';

describe('digital export options', () => {
  it.each([
    ['export-fpub-local', undefined],
    ['static-site-export', 'webnovel'],
    ['export-markdown-local', 'simple_markdown'],
    ['export-epub-local', 'epub'],
    ['export-docx-local', 'docx_manuscript'],
    ['export-reader-json-local', 'mobile_reader'],
    ['something-new', 'webnovel'],
  ])('%s uses preset %s', (destination, preset) => {
    expect(presetOfDestination(destination)).toBe(preset);
  });

  it('offers enabled folder destinations, the default first when it is one', () => {
    const only = exportDestinations(BUILTIN_PUBLISH_DESTINATIONS, ['export-fpub-local', 'tal-mosk-admin']);
    expect(only.map((d) => d.id)).toEqual(['export-fpub-local']);
    const two = exportDestinations(BUILTIN_PUBLISH_DESTINATIONS, ['export-epub-local', 'export-fpub-local']);
    expect(initialDestination(two, 'export-epub-local')).toBe('export-epub-local');
    expect(initialDestination(two, 'tal-mosk-admin')).toBe('export-fpub-local');
    expect(initialDestination([], 'x')).toBe('export-fpub-local');
  });

  it.each([
    [{ packageBlocked: true, integrityBlocked: true, includedCount: 0 }, 'Include at least one chapter in the package preview before exporting.'],
    [{ packageBlocked: true, integrityBlocked: true, includedCount: 2 }, 'Resolve integrity issues before export.'],
    [{ packageBlocked: true, integrityBlocked: false, includedCount: 2 }, 'Fix publication package validation issues before export.'],
    [{ packageBlocked: false, integrityBlocked: false, includedCount: 2 }, null],
  ])('blocked %j', (state, message) => {
    expect(exportBlockedMessage(state)).toBe(message);
  });

  it('sends chapter ids only when some are left out, and reads the reply', () => {
    const chapters = [
      { id: 'a', title: 'One', titleMy: ' ', original: 'o', translated: 't' },
      { id: 'b', title: 'Two', titleMy: 'နှစ်' },
    ];
    expect(exportChapterArgs(chapters, new Set(['a', 'b']))).toEqual({
      studioChapters: [
        { id: 'a', title: 'One', original: 'o', translated: 't' },
        { id: 'b', title: 'Two', titleMy: 'နှစ်', original: '', translated: '' },
      ],
    });
    expect(exportChapterArgs(chapters, new Set(['b'])).chapterIds).toEqual(['b']);
    expect(exportChapterArgs(chapters, new Set()).chapterIds).toEqual([]);
    expect(selectedForExportText(1)).toBe('1 chapter selected for export.');
    expect(selectedForExportText(20, 13)).toBe('20 chapters selected for export. 13 have no accepted translation and will be left out.');
    expect(untranslatedCount(chapters, new Set(['a', 'b']))).toBe(1);
    expect(exportReplyText({ success: true, primaryPath: '/out/book.epub' }, 'Export EPUB')).toEqual({ ok: true, text: 'Export EPUB saved to /out/book.epub.' });
    const partial = { success: true, primaryPath: '/b.epub', exportedChapterCount: 7, selectedChapterCount: 20, summary: 'Exported 7 of 20 selected chapters (13 have no accepted translation).' };
    expect(exportReplyText(partial, 'Export EPUB')).toEqual({ ok: true, text: 'Export EPUB saved to /b.epub.', summary: partial.summary, partial: true });
    expect(exportReplyText({ success: true }, undefined)).toEqual({ ok: true, text: 'Export saved to the selected folder.' });
    expect(exportReplyText({ success: false }, 'x')).toEqual({ ok: false, text: 'Export failed.' });
    expect(exportReplyText({ success: false, error: 'disk full' }, 'x')).toEqual({ ok: false, text: 'disk full' });
  });
});

describe('the preview', () => {
  it('previews the first included chapter that has a translation, as the page holds it', () => {
    const chapters = [
      { id: 'a', title: 'A', translated: '' },
      { id: 'b', title: 'B', titleMy: 'Be', translated: 'text' },
      { id: 'c', title: 'C', translated: 'text' },
    ];
    expect(previewChapter(chapters, new Set(['a', 'b', 'c']))?.id).toBe('b');
    expect(previewChapter(chapters, new Set(['c']))?.id).toBe('c');
    expect(previewChapter(chapters, new Set(['a']))).toBeUndefined();
    expect(previewArgs('/p', chapters[1]!)).toEqual({
      projectPath: '/p',
      chapterId: 'b',
      studioChapters: [{ id: 'b', title: 'B', titleMy: 'Be', original: '', translated: 'text' }],
    });
  });

  it.each([
    [{ success: true, title: 'Kapitel 1', document: '<!DOCTYPE html>' }, { ok: true, title: 'Kapitel 1', document: '<!DOCTYPE html>' }],
    [{ success: false, error: ' No chapter. ' }, { ok: false, error: 'No chapter.' }],
    [{ success: true, title: 'x' }, { ok: false, error: 'The preview could not be built.' }],
    [null, { ok: false, error: 'The preview could not be built.' }],
  ])('reads the reply %j', (reply, read) => {
    expect(previewReplyOf(reply)).toEqual(read);
  });

  it('names the folder formats App settings can still turn on', () => {
    expect(otherFolderFormats(BUILTIN_PUBLISH_DESTINATIONS, ['export-fpub-local']).map((d) => d.id)).toEqual([
      'static-site-export',
      'export-markdown-local',
      'export-epub-local',
      'export-docx-local',
      'export-reader-json-local',
    ]);
    const folderIds = BUILTIN_PUBLISH_DESTINATIONS.map((d) => d.id);
    expect(otherFolderFormats(BUILTIN_PUBLISH_DESTINATIONS, folderIds)).toEqual([]);
  });
});

describe('an export without a folder dialog', () => {
  it('says where it was saved and which file the browser downloads; only shell addresses are followed', () => {
    const reply = { success: true, primaryPath: '/p/exports/book.epub', download: { url: '/__shell/download/abc', fileName: 'book.epub' } };
    expect(exportReplyText(reply, 'Export EPUB')).toEqual({
      ok: true,
      text: 'Export EPUB saved to /p/exports/book.epub. Downloading book.epub in the browser.',
      download: { url: '/__shell/download/abc', fileName: 'book.epub' },
    });
    const elsewhere = { ...reply, download: { url: 'https://example.com/x', fileName: 'book.epub' } };
    expect(exportReplyText(elsewhere, 'Export EPUB').download).toBeUndefined();
    const unoffered = { success: true, primaryPath: '/p/exports', downloadError: 'The export was saved, but it could not be offered for download: disk full' };
    expect(exportReplyText(unoffered, 'Export Markdown bundle')).toEqual({
      ok: true,
      text: 'Export Markdown bundle saved to /p/exports.',
      downloadError: unoffered.downloadError,
    });
  });
});

describe('package builds that supersede each other', () => {
  it('runs at most one and keeps one waiting: ten requests in a row send two builds, only the newest reply lands', async () => {
    const releases: (() => void)[] = [];
    const run = vi.fn((n: number) => new Promise<number>((resolve) => releases.push(() => resolve(n))));
    const runner = latestOnlyRunner(run);
    const replies = Array.from({ length: 10 }, (_, i) => runner.request(i));
    expect(run).toHaveBeenCalledTimes(1);
    releases[0]!();
    await vi.waitFor(() => expect(run).toHaveBeenCalledTimes(2));
    expect(run.mock.calls[1]).toEqual([9]);
    releases[1]!();
    expect(await Promise.all(replies)).toEqual([null, null, null, null, null, null, null, null, null, 9]);
  });

  it('settles a run of requests: a build that ends while they keep coming waits until they stop', async () => {
    vi.useFakeTimers();
    try {
      const releases: (() => void)[] = [];
      const run = vi.fn((n: number) => new Promise<number>((resolve) => releases.push(() => resolve(n))));
      const runner = latestOnlyRunner(run, { quietMs: (lastRunMs) => lastRunMs * 2, now: () => Date.now() });
      const replies = [runner.request(0)];
      expect(run).toHaveBeenCalledTimes(1);
      for (let n = 1; n < 10; n += 1) {
        await vi.advanceTimersByTimeAsync(20);
        replies.push(runner.request(n));
        // The first build takes 50 ms and ends in the middle of the run.
        if (n === 2) {
          await vi.advanceTimersByTimeAsync(10);
          releases[0]!();
        }
      }
      await vi.advanceTimersByTimeAsync(99);
      expect(run).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(run.mock.calls.map(([n]) => n)).toEqual([0, 9]);
      releases[1]!();
      expect(await Promise.all(replies)).toEqual([null, null, null, null, null, null, null, null, null, 9]);
      // A request after a quiet time starts at once.
      await vi.advanceTimersByTimeAsync(500);
      const alone = runner.request(10);
      expect(run).toHaveBeenCalledTimes(3);
      releases[2]!();
      await expect(alone).resolves.toBe(10);
      expect(SETTLE_TIMING.quietMs(20)).toBe(30);
      expect(SETTLE_TIMING.quietMs(400)).toBe(120);
      expect(SETTLE_TIMING.quietMs(5000)).toBe(250);
    } finally {
      vi.useRealTimers();
    }
  });

  it('hands a failure of the newest request on, and drops a superseded one', async () => {
    let calls = 0;
    const runner = latestOnlyRunner(async (n: number) => {
      calls += 1;
      if (n === 1) throw new Error('first failed');
      if (n === 3) throw new Error('newest failed');
      return n;
    });
    const first = runner.request(1);
    const second = runner.request(2);
    const third = runner.request(3);
    await expect(first).resolves.toBeNull();
    await expect(second).resolves.toBeNull();
    await expect(third).rejects.toThrow('newest failed');
    expect(calls).toBe(2);
    await expect(runner.request(4)).resolves.toBe(4);
  });
});
