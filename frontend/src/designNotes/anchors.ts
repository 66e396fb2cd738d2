// Design notes pinned on a chapter's target text: how a selection becomes
// paragraph coordinates, how a stored note is found again after the text
// changed (by coordinates, by its excerpt, or by fuzzy matching over
// graphemes), the intents and their hints, and the Style Bible gold sample a
// note's excerpt can become. Pure.

import { graphemes } from '../compare/diff';

export const MIN_FUZZY_GRAPHEMES = 4;
export const MIN_FUZZY_SIMILARITY = 0.82;
export const MAX_OPEN_DESIGN_ANCHORS = 5;
const GOLD_LABEL_LIMIT = 120;

export type DesignIntent = 'tone_anchor' | 'particle_rhythm' | 'honorific_register' | 'term_voice' | 'anti_pattern' | 'gold_exemplar';

export const DESIGN_INTENTS: ReadonlyArray<{ id: DesignIntent; label: string; hint: string }> = [
  { id: 'tone_anchor', label: 'Tone exemplar', hint: 'Harmonize register for this voice elsewhere in scope.' },
  { id: 'particle_rhythm', label: 'Particle rhythm', hint: 'Match target-language particle habits in similar lines.' },
  { id: 'honorific_register', label: 'Honorific register', hint: 'Keep formality level consistent for this speaker.' },
  { id: 'term_voice', label: 'Term voice', hint: 'Align system, UI, or narration voice with this block.' },
  { id: 'anti_pattern', label: 'Anti-pattern', hint: 'Flag source-like or awkward phrasing to search and smooth.' },
  { id: 'gold_exemplar', label: 'Gold exemplar', hint: 'Style reference — excerpt can be saved to Style Bible gold samples.' },
];

export const intentLabel = (intent: string): string => DESIGN_INTENTS.find((item) => item.id === intent)?.label ?? intent;

export interface ParagraphSpan {
  paragraphIndex: number;
  text: string;
  spanStart: number;
  spanEnd: number;
}

export interface AnchorSelection {
  paragraphIndex: number;
  startInParagraph: number;
  endInParagraph: number;
  excerpt: string;
}

export interface Relocation {
  method: 'coords' | 'excerpt' | 'fuzzy';
  start: number;
  end: number;
  liveExcerpt: string;
  confidence: number;
}

export function paragraphSpans(text: string): ParagraphSpan[] {
  const spans: ParagraphSpan[] = [];
  const separator = /\n{2,}/g;
  let from = 0;
  const pieces: Array<[number, number]> = [];
  for (let match = separator.exec(text); match; match = separator.exec(text)) {
    pieces.push([from, match.index]);
    from = match.index + match[0].length;
  }
  pieces.push([from, text.length]);
  for (const [start, end] of pieces) {
    const raw = text.slice(start, end);
    const trimmed = raw.trim();
    if (!trimmed) continue;
    const spanStart = start + raw.indexOf(trimmed);
    spans.push({ paragraphIndex: spans.length, text: trimmed, spanStart, spanEnd: spanStart + trimmed.length });
  }
  return spans;
}

export function selectionToAnchor(text: string, start: number, end: number): AnchorSelection | null {
  if (end <= start) return null;
  const touched = paragraphSpans(text).filter((span) => start < span.spanEnd && end > span.spanStart);
  if (touched.length !== 1) return null;
  const span = touched[0] as ParagraphSpan;
  const from = Math.max(start, span.spanStart);
  const to = Math.min(end, span.spanEnd);
  if (to <= from) return null;
  const excerpt = text.slice(from, to);
  if (!excerpt.trim()) return null;
  return { paragraphIndex: span.paragraphIndex, startInParagraph: from - span.spanStart, endInParagraph: to - span.spanStart, excerpt };
}

export function anchorToRange(text: string, anchor: AnchorSelection): { start: number; end: number } | null {
  const span = paragraphSpans(text)[anchor.paragraphIndex];
  if (!span) return null;
  if (!(anchor.startInParagraph >= 0 && anchor.startInParagraph < anchor.endInParagraph && anchor.endInParagraph <= span.text.length)) return null;
  return { start: span.spanStart + anchor.startInParagraph, end: span.spanStart + anchor.endInParagraph };
}

const fuzzyForm = (text: string): string[] => graphemes(text.normalize('NFC').replace(/\s+/g, ' '));

/** 1 − edit distance ÷ the longer length, over graphemes. */
export function similarity(a: string, b: string): number {
  const ga = fuzzyForm(a);
  const gb = fuzzyForm(b);
  if (ga.length === 0 || gb.length === 0) return 0;
  let previous = Array.from({ length: gb.length + 1 }, (_, j) => j);
  for (let i = 1; i <= ga.length; i += 1) {
    const current = [i];
    for (let j = 1; j <= gb.length; j += 1) {
      current[j] = Math.min((previous[j] as number) + 1, (current[j - 1] as number) + 1, (previous[j - 1] as number) + (ga[i - 1] === gb[j - 1] ? 0 : 1));
    }
    previous = current;
  }
  return 1 - (previous[gb.length] as number) / Math.max(ga.length, gb.length);
}

function inOneParagraph(spans: ParagraphSpan[], start: number, end: number): ParagraphSpan | null {
  return spans.find((span) => start >= span.spanStart && end <= span.spanEnd) ?? null;
}

export function relocateAnchor(text: string, anchor: AnchorSelection): Relocation | null {
  const excerpt = anchor.excerpt.trim();
  if (!text.trim() || !excerpt) return null;
  const spans = paragraphSpans(text);
  let byCoords: Relocation | null = null;
  const range = anchorToRange(text, anchor);
  if (range) {
    const liveExcerpt = text.slice(range.start, range.end);
    byCoords = { method: 'coords', ...range, liveExcerpt, confidence: liveExcerpt === anchor.excerpt ? 1 : 0.95 };
    if (byCoords.confidence === 1) return byCoords;
  }
  let best: { start: number; score: number } | null = null;
  for (let at = text.indexOf(excerpt); at >= 0; at = text.indexOf(excerpt, at + 1)) {
    const span = inOneParagraph(spans, at, at + excerpt.length);
    const score = span ? 1000 - Math.abs(at - span.spanStart - anchor.startInParagraph) : 0;
    if (!best || score > best.score) best = { start: at, score };
  }
  if (best) return { method: 'excerpt', start: best.start, end: best.start + excerpt.length, liveExcerpt: excerpt, confidence: 0.9 };
  const n = graphemes(excerpt).length;
  if (n >= MIN_FUZZY_GRAPHEMES) {
    const own = spans[anchor.paragraphIndex];
    const searched = own ? [own] : spans;
    let found: { start: number; end: number; score: number; similarity: number } | null = null;
    for (const span of searched) {
      const units = graphemes(span.text);
      const offsets: number[] = [0];
      for (const unit of units) offsets.push((offsets[offsets.length - 1] as number) + unit.length);
      const anchorGrapheme = offsets.findIndex((offset) => offset >= anchor.startInParagraph);
      const minLength = Math.max(MIN_FUZZY_GRAPHEMES, Math.floor(0.75 * n));
      const maxLength = Math.min(units.length, Math.ceil(1.35 * n));
      for (let length = minLength; length <= maxLength; length += 1) {
        for (let start = 0; start + length <= units.length; start += 1) {
          const window = units.slice(start, start + length).join('');
          const sim = similarity(window, excerpt);
          if (sim < MIN_FUZZY_SIMILARITY) continue;
          const ownParagraph = span === own;
          const distance = Math.abs(start - (anchorGrapheme < 0 ? units.length : anchorGrapheme));
          const score = sim + (ownParagraph ? 0.05 + Math.max(0, 0.05 - distance / 500) : 0);
          if (!found || score > found.score) {
            found = { start: span.spanStart + (offsets[start] as number), end: span.spanStart + (offsets[start + length] as number), score, similarity: sim };
          }
        }
      }
    }
    if (found) return { method: 'fuzzy', start: found.start, end: found.end, liveExcerpt: text.slice(found.start, found.end), confidence: Math.min(0.88, found.similarity) };
  }
  return byCoords;
}

export function relocateAnchorWithState(text: string, anchor: AnchorSelection): (Relocation & { state: 'pinned' | 'relocated' }) | null {
  const found = relocateAnchor(text, anchor);
  if (!found) return null;
  return { ...found, state: found.method === 'coords' && found.liveExcerpt === anchor.excerpt ? 'pinned' : 'relocated' };
}

export function excerptToAnchor(text: string, excerpt: string, hint?: { paragraphIndex?: number }): AnchorSelection | null {
  const found = relocateAnchor(text, { paragraphIndex: hint?.paragraphIndex ?? 0, startInParagraph: 0, endInParagraph: 0, excerpt });
  return found ? selectionToAnchor(text, found.start, found.end) : null;
}

/** A note from a compare: the instruction is required and the excerpt must be
 * found in the draft, else in the revised text. */
export function compareNoteAnchor(
  draft: string,
  revised: string,
  excerpt: string,
  instruction: string,
): { ok: true; anchor: AnchorSelection; instruction: string } | { ok: false; error: string } {
  if (instruction.trim() === '') return { ok: false, error: 'Add a short harmonize instruction.' };
  const wanted = excerpt.trim();
  const anchor = wanted ? (excerptToAnchor(draft, wanted) ?? excerptToAnchor(revised, wanted)) : null;
  if (!anchor) return { ok: false, error: 'Select or paste an excerpt from the compare diff.' };
  return { ok: true, anchor, instruction: instruction.trim() };
}

export function goldSampleLabel(note: { intent: string; instruction: string }): string {
  const instruction = note.instruction.trim();
  if (!instruction) return intentLabel(note.intent);
  if (instruction.length <= GOLD_LABEL_LIMIT) return instruction;
  return `${instruction.slice(0, GOLD_LABEL_LIMIT - 1).trimEnd()}…`;
}

export interface GoldSample {
  label: string;
  text: string;
}

/** Adds a gold sample to a Style Bible, replacing one of the same label; the same object back when nothing changes. */
export function addGoldSample<B extends { goldSamples?: unknown }>(styleBible: B, sample: GoldSample): B {
  const label = sample.label.trim();
  const text = sample.text.trim();
  if (!label || !text) return styleBible;
  const samples = Array.isArray(styleBible.goldSamples) ? (styleBible.goldSamples as GoldSample[]) : [];
  const at = samples.findIndex((item) => typeof item?.label === 'string' && item.label.trim() === label);
  if (at >= 0) {
    if ((samples[at] as GoldSample).text === text) return styleBible;
    return { ...styleBible, goldSamples: samples.map((item, index) => (index === at ? { ...item, label, text } : item)) };
  }
  return { ...styleBible, goldSamples: [...samples, { label, text }] };
}
