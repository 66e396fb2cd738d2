import { describe, expect, it, vi } from 'vitest';
import { BUILTIN_PUBLISH_DESTINATIONS } from '../../catalogs/publishingDestinations';
import {
  escapeHtml,
  exportBlockedMessage,
  exportChapterArgs,
  exportDestinations,
  exportReplyText,
  initialDestination,
  presetOfDestination,
  previewBlocks,
  previewChapter,
  previewDocument,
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

describe('the preview document', () => {
  it.each([
    ['***', '<hr class="scene-break" />'],
    ['—~_-*', '<hr class="scene-break" />'],
    ['* * *', '<p>* * *</p>'],
    ['**', '<p>**</p>'],
    ['He said "go" & <left>\nat once.', '<p>He said &quot;go&quot; &amp; &lt;left&gt; at once.</p>'],
    ["it's", "<p>it's</p>"],
  ])('block %j', (part, html) => {
    expect(previewBlocks(part)).toEqual([html]);
  });

  it('is the fixed HTML5 frame with the escaped title and the blocks', () => {
    const doc = previewDocument('A < B & C', 'First para.\r\n\r\n\r\n***  \n\nSecond\npara.');
    expect(doc).toBe(
      [
        '<!DOCTYPE html>',
        '<html lang="en">',
        '  <head>',
        '    <meta charset="utf-8" />',
        '    <meta name="viewport" content="width=device-width, initial-scale=1" />',
        '    <style>',
        '      body { font-family: Georgia, serif; line-height: 1.7; margin: 0; padding: 1rem; color: #1a1a1a; }',
        '      h1 { font-size: 1.35rem; margin: 0 0 1rem; }',
        '      .scene-break { border: none; border-top: 1px solid #c9c9c9; margin: 1.25rem auto; width: 3rem; }',
        '    </style>',
        '  </head>',
        '  <body>',
        '    <article>',
        '      <h1>A &lt; B &amp; C</h1>',
        '      <p>First para.</p>',
        '      <hr class="scene-break" />',
        '      <p>Second para.</p>',
        '    </article>',
        '  </body>',
        '</html>',
      ].join('\n'),
    );
    expect(escapeHtml('&<>"\'')).toBe('&amp;&lt;&gt;&quot;\'');
  });

  it('previews the first included chapter that has a translation', () => {
    const chapters = [
      { id: 'a', title: 'A', translated: '' },
      { id: 'b', title: 'B', translated: 'text' },
      { id: 'c', title: 'C', translated: 'text' },
    ];
    expect(previewChapter(chapters, new Set(['a', 'b', 'c']))?.id).toBe('b');
    expect(previewChapter(chapters, new Set(['c']))?.id).toBe('c');
    expect(previewChapter(chapters, new Set(['a']))).toBeUndefined();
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
