// A translation read beside its source: the two texts cut into paragraphs
// (blank-line separated, as the diff cuts them) and paired in order, the
// longer side's extra paragraphs against an empty cell. Pure.

import { paragraphs } from './diff';

export interface ParagraphPair {
  source: string;
  target: string;
}

export interface ParagraphPairing {
  rows: ParagraphPair[];
  sourceCount: number;
  targetCount: number;
}

export function pairParagraphs(source: string, target: string): ParagraphPairing {
  const from = paragraphs(source);
  const to = paragraphs(target);
  const rows = Array.from({ length: Math.max(from.length, to.length) }, (_, index) => ({ source: from[index] ?? '', target: to[index] ?? '' }));
  return { rows, sourceCount: from.length, targetCount: to.length };
}

/** The line under the pairs: how many paragraphs each side has, and a warning when they differ. */
export function pairingSummary({ sourceCount, targetCount }: ParagraphPairing): string {
  const count = (n: number) => `${n} paragraph${n === 1 ? '' : 's'}`;
  return sourceCount === targetCount
    ? `${count(sourceCount)} · source beside translation`
    : `${count(sourceCount)} in the source, ${count(targetCount)} in the translation — check for merged or missing paragraphs`;
}
