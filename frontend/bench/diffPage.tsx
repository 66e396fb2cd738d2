// The page side of the diff benchmark: the diff, the floor it is measured
// against (NFC and graphemes of every paragraph) and the compare view, bundled
// into one script for Chromium.

import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { diffTexts, graphemes, paragraphs } from '../src/compare/diff';
import { RevisionComparePane } from '../src/compare/RevisionComparePane';

function floor(draft: string, revised: string): number {
  let count = 0;
  for (const text of [draft, revised]) for (const paragraph of paragraphs(text)) count += graphemes(paragraph.normalize('NFC')).length;
  return count;
}

/** Mounts the compare pane as the editor does; the diff and its rows arrive in steps. */
function render(draft: string, revised: string): void {
  const host = document.createElement('div');
  document.body.replaceChildren(host);
  const none = () => undefined;
  flushSync(() =>
    createRoot(host).render(
      <RevisionComparePane eyebrow="Revision" title="Compare" draft={draft} revised={revised} acceptLabel="Accept" rejectLabel="Keep" onAccept={none} onReject={none} />,
    ),
  );
}

/** Whether every row of the diff is on the page. */
function painted(expectedRows: number): boolean {
  return document.querySelectorAll('.diff-row').length >= expectedRows;
}

Object.assign(window, { diffBench: { diffTexts, floor, render, painted } });
