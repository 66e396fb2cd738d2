import { describe, expect, it } from 'vitest';
import { pairParagraphs, pairingSummary } from './paragraphPairs';

describe('source beside translation', () => {
  it.each([
    ['One.\n\nTwo.', 'Eins.\n\nZwei.', [['One.', 'Eins.'], ['Two.', 'Zwei.']], '2 paragraphs · source beside translation'],
    ['One.\n\nTwo.\n\nThree.', 'Eins.', [['One.', 'Eins.'], ['Two.', ''], ['Three.', '']], '3 paragraphs in the source, 1 paragraph in the translation — check for merged or missing paragraphs'],
    ['One.', 'Eins.\n\n\n\nZwei.', [['One.', 'Eins.'], ['', 'Zwei.']], '1 paragraph in the source, 2 paragraphs in the translation — check for merged or missing paragraphs'],
    ['', '', [], '0 paragraphs · source beside translation'],
  ])('%j beside %j', (source, target, rows, summary) => {
    const pairing = pairParagraphs(source, target);
    expect(pairing.rows.map((row) => [row.source, row.target])).toEqual(rows);
    expect(pairingSummary(pairing)).toBe(summary);
  });
});
