import { describe, expect, it } from 'vitest';
import { addGoldSample, compareNoteAnchor, excerptToAnchor, goldSampleLabel, relocateAnchorWithState, selectionToAnchor } from './anchors';

const text = 'First paragraph here.\n\nThe river ran past the old mill at dawn.';

describe('selection to anchor', () => {
  it('gives no anchor across a blank line, and coordinates inside one paragraph', () => {
    expect(selectionToAnchor(text, 5, 30)).toBeNull();
    const start = text.indexOf('river');
    expect(selectionToAnchor(text, start, start + 5)).toEqual({ paragraphIndex: 1, startInParagraph: 4, endInParagraph: 9, excerpt: 'river' });
    expect(selectionToAnchor(text, 3, 3)).toBeNull();
  });
});

describe('relocation', () => {
  const start = text.indexOf('old mill');
  const anchor = selectionToAnchor(text, start, start + 'old mill'.length)!;

  it('pins an unchanged note', () => {
    expect(relocateAnchorWithState(text, anchor)).toMatchObject({ method: 'coords', state: 'pinned', confidence: 1 });
  });

  it('relocates by excerpt after a word was inserted before it', () => {
    const edited = text.replace('river', 'wide river');
    const found = relocateAnchorWithState(edited, anchor)!;
    expect(found).toMatchObject({ method: 'excerpt', state: 'relocated', confidence: 0.9 });
    expect(edited.slice(found.start, found.end)).toBe('old mill');
  });

  it('finds slightly edited words by fuzzy match, never a three-grapheme excerpt', () => {
    const edited = text.replace('the old mill at dawn', 'the olde mill at dawn');
    const long = selectionToAnchor(text, text.indexOf('old mill at'), text.indexOf('old mill at') + 'old mill at'.length)!;
    const found = relocateAnchorWithState(edited, long)!;
    expect(found.method).toBe('fuzzy');
    expect(found.confidence).toBeGreaterThanOrEqual(0.82);
    expect(found.confidence).toBeLessThanOrEqual(0.88);
    const short = selectionToAnchor(text, text.indexOf('old'), text.indexOf('old') + 3)!;
    const moved = 'Nothing here.\n\nAnother line entirely with odl.';
    expect(relocateAnchorWithState(moved, short)?.method).not.toBe('fuzzy');
  });

  it('takes the occurrence nearest the stored offset', () => {
    const twice = 'mill and more words and then mill again';
    const at = twice.lastIndexOf('mill');
    const note = { paragraphIndex: 0, startInParagraph: at, endInParagraph: at + 4, excerpt: 'mill' };
    const shifted = `x ${twice}`;
    expect(relocateAnchorWithState(shifted, note)).toMatchObject({ method: 'excerpt', start: at + 2 });
  });

  it('turns a free excerpt into coordinates', () => {
    expect(excerptToAnchor(text, 'past the')).toMatchObject({ paragraphIndex: 1, excerpt: 'past the' });
    expect(excerptToAnchor(text, 'absent words here')).toBeNull();
  });
});

describe('gold samples', () => {
  it('cuts a long label and replaces a sample of the same label', () => {
    expect(goldSampleLabel({ intent: 'tone_anchor', instruction: 'x'.repeat(200) })).toBe(`${'x'.repeat(119)}…`);
    expect(goldSampleLabel({ intent: 'gold_exemplar', instruction: ' ' })).toBe('Gold exemplar');
    const bible = { goldSamples: [{ label: 'Warm', text: 'a' }] };
    expect(addGoldSample(bible, { label: ' Warm ', text: 'a' })).toBe(bible);
    expect(addGoldSample(bible, { label: 'Warm', text: 'b' }).goldSamples).toEqual([{ label: 'Warm', text: 'b' }]);
    expect(addGoldSample(bible, { label: 'Cold', text: 'c' }).goldSamples).toHaveLength(2);
  });
});

describe('compareNoteAnchor', () => {
  const draft = 'The mill stood by the river.\n\nThe miller slept late.';
  const revised = 'The mill stood by the river.\n\nThe old miller slept until noon.';
  it.each([
    ['a blank instruction', 'slept late', '  ', { ok: false, error: 'Add a short harmonize instruction.' }],
    ['a blank excerpt', ' ', 'Keep it plain.', { ok: false, error: 'Select or paste an excerpt from the compare diff.' }],
    ['an excerpt in neither text', 'zebra crossing at dawn', 'Keep it plain.', { ok: false, error: 'Select or paste an excerpt from the compare diff.' }],
  ])('refuses %s', (_, excerpt, instruction, expected) => {
    expect(compareNoteAnchor(draft, revised, excerpt, instruction)).toEqual(expected);
  });

  it('finds the excerpt in the draft first, else in the revised text', () => {
    expect(compareNoteAnchor(draft, revised, 'slept late', ' Keep it plain. ')).toMatchObject({
      ok: true,
      instruction: 'Keep it plain.',
      anchor: { paragraphIndex: 1, excerpt: 'slept late' },
    });
    expect(compareNoteAnchor(draft, revised, 'until noon', 'Keep it plain.')).toMatchObject({ ok: true, anchor: { paragraphIndex: 1, excerpt: 'until noon' } });
  });
});
