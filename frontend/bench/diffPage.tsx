// The page side of the diff benchmark: the diff, the floor it is measured
// against (NFC and graphemes of every paragraph) and the compare view, bundled
// into one script for Chromium.

import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { diffTexts, graphemes, paragraphs } from '../src/compare/diff';
import { RevisionDiffView } from '../src/compare/RevisionDiffView';

function floor(draft: string, revised: string): number {
  let count = 0;
  for (const text of [draft, revised]) for (const paragraph of paragraphs(text)) count += graphemes(paragraph.normalize('NFC')).length;
  return count;
}

function render(draft: string, revised: string): void {
  const host = document.createElement('div');
  document.body.replaceChildren(host);
  flushSync(() => createRoot(host).render(<RevisionDiffView result={diffTexts(draft, revised)} />));
}

Object.assign(window, { diffBench: { diffTexts, floor, render } });
