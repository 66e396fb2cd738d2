// A genre preset and up to two style modifiers suggested from the source
// chapters without a model: word patterns scored over a sample of the source,
// weighted by the project's declared genre and its World Bible entry types.
// The pattern tables are data/genre_patterns.json.

import patterns from './data/genre_patterns.json';
import {
  GENRE_PRESET_IDS,
  STYLE_MODIFIERS,
  isGenreSupported,
  modifierBody,
  resolvePresetId,
  selectModifiers,
} from './stylePresets';

export interface GenreDetectionChapter {
  id: string;
  title?: string;
  sourceText?: string;
  /** A chapter whose source is known to exist though its text was not loaded (a catalog project). */
  hasSource?: boolean;
}

export interface GenreDetectionInput {
  chapters: readonly GenreDetectionChapter[];
  acceptedChapterCount?: number;
  languageTo?: string;
  localePairId?: string;
  currentStyleId?: string;
  projectGenre?: string;
  styleBibleGenre?: string;
  worldEntryTypes?: readonly string[];
}

export type GenreConfidence = 'low' | 'medium' | 'high';

export interface GenreEvidence {
  chapterId: string;
  signal: string;
  excerpt: string;
}

export interface GenreSuggestion {
  presetId: string;
  modifierIds: string[];
  confidence: GenreConfidence;
  rationale: string;
  evidence: GenreEvidence[];
  generatedAt: string;
  source: 'deterministic';
}

const escape = (word: string) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Whole-word, case-insensitive; a word that starts or ends with a quotation
 * mark still needs no letter or digit beside it. */
const wordPattern = (words: readonly string[]): RegExp | null =>
  words.length === 0 ? null : new RegExp(`(?<![\\p{L}\\p{N}_])(?:${words.map(escape).join('|')})(?![\\p{L}\\p{N}_])`, 'giu');

interface PatternPair {
  first: RegExp | null;
  second: RegExp | null;
}

const compile = (table: Record<string, string[][]>): Map<string, PatternPair> =>
  new Map(Object.entries(table).map(([id, [first = [], second = []]]) => [id, { first: wordPattern(first), second: wordPattern(second) }]));

const GENRE_PATTERNS = compile(patterns.genres);
const MODIFIER_PATTERNS = compile(patterns.modifiers);
const METADATA = patterns.metadata.map((row) => ({ preset: row.preset, pattern: new RegExp(row.pattern, 'i') }));

const countMatches = (pattern: RegExp | null, text: string): number => (pattern ? (text.match(pattern)?.length ?? 0) : 0);
const score = (pair: PatternPair, text: string) => countMatches(pair.first, text) + countMatches(pair.second, text);

interface Slice {
  id: string;
  title: string;
  text: string;
}

/**
 * The chapters whose source the detection reads: the first three with
 * source, and the middle one once five chapters are accepted. Only their
 * texts need to be loaded.
 */
export function sampledChapters<C extends GenreDetectionChapter>(chapters: readonly C[], acceptedChapterCount = 0): C[] {
  const withSource = chapters.filter((chapter) => chapter.hasSource === true || (chapter.sourceText ?? '').trim() !== '');
  const picked = withSource.slice(0, 3);
  if (acceptedChapterCount >= 5 && withSource.length > 4) {
    const middle = withSource[Math.floor(withSource.length / 2)]!;
    if (!picked.includes(middle)) picked.push(middle);
  }
  return picked;
}

function takeSample(input: GenreDetectionInput): { sample: string; slices: Slice[] } {
  const picked = sampledChapters(input.chapters, input.acceptedChapterCount ?? 0);
  let sample = '';
  const slices: Slice[] = [];
  for (const chapter of picked) {
    const left = patterns.sampleBudget - sample.length;
    if (left <= 0) break;
    const text = (chapter.sourceText ?? '').slice(0, left);
    sample += `${text}\n`;
    slices.push({ id: chapter.id, title: chapter.title ?? '', text });
  }
  return { sample, slices };
}

function excerptAt(text: string, pattern: RegExp | null): string {
  if (!pattern) return '';
  pattern.lastIndex = 0;
  const match = pattern.exec(text);
  pattern.lastIndex = 0;
  if (!match) return '';
  const start = Math.max(0, match.index - patterns.excerptBefore);
  return text.slice(start, match.index + patterns.excerptAfter).replace(/\s+/g, ' ').trim();
}

function collectEvidence(slices: readonly Slice[]): GenreEvidence[] {
  const evidence: GenreEvidence[] = [];
  for (const slice of slices) {
    for (const genre of GENRE_PRESET_IDS) {
      if (evidence.length >= patterns.evidenceLimit) return evidence;
      const pair = GENRE_PATTERNS.get(genre)!;
      if (score(pair, slice.text) === 0) continue;
      evidence.push({ chapterId: slice.id, signal: genre.replaceAll('_', ' '), excerpt: excerptAt(slice.text, pair.first) });
    }
  }
  return evidence;
}

const maxScore = (scores: ReadonlyMap<string, number>) => Math.max(...scores.values());

function pickModifiers(sample: string, pairId: string, languageTo: string): string[] {
  if (sample.trim() === '') return [];
  const scored = STYLE_MODIFIERS.map((modifier) => ({ id: modifier.id, score: score(MODIFIER_PATTERNS.get(modifier.id)!, sample) }))
    .filter((row) => row.score > 0 && modifierBody(row.id, pairId, languageTo) !== undefined)
    .sort((a, b) => b.score - a.score);
  const kept: string[] = [];
  for (const row of scored) {
    if (kept.length >= 2) break;
    const modifier = STYLE_MODIFIERS.find((m) => m.id === row.id)!;
    if (kept.some((id) => modifier.conflicts.includes(id))) continue;
    kept.push(row.id);
  }
  return selectModifiers(kept, pairId, languageTo);
}

export function suggestGenre(input: GenreDetectionInput, now: Date = new Date()): GenreSuggestion {
  const pairId = input.localePairId ?? '';
  const languageTo = input.languageTo ?? '';
  const { sample, slices } = takeSample(input);

  const scores = new Map<string, number>(GENRE_PRESET_IDS.map((genre) => [genre, score(GENRE_PATTERNS.get(genre)!, sample)]));
  const evidence = collectEvidence(slices);
  const before = maxScore(scores);

  for (const declared of [input.projectGenre, input.styleBibleGenre]) {
    if (!declared) continue;
    for (const row of METADATA) {
      if (row.pattern.test(declared)) scores.set(row.preset, scores.get(row.preset)! + patterns.metadataWeight);
    }
  }
  for (const type of input.worldEntryTypes ?? []) {
    const lower = type.toLowerCase();
    for (const row of patterns.worldTypes) {
      if (row.words.some((word) => lower.includes(word))) scores.set(row.preset, scores.get(row.preset)! + patterns.worldTypeWeight);
    }
  }
  const boosted = maxScore(scores) > before;

  const ranked = [...GENRE_PRESET_IDS].sort((a, b) => scores.get(b)! - scores.get(a)!);
  const top = scores.get(ranked[0]!)!;
  const runnerUp = scores.get(ranked[1]!)!;
  let pick: string;
  const current = input.currentStyleId ? resolvePresetId(input.currentStyleId) : undefined;
  if (top <= 0 && current && GENRE_PRESET_IDS.includes(current) && isGenreSupported(current, pairId)) pick = current;
  else pick = isGenreSupported(ranked[0] ?? 'literary', pairId) ? (ranked[0] ?? 'literary') : 'literary';

  const modifierIds = pickModifiers(sample, pairId, languageTo);

  const length = sample.length;
  let confidence: GenreConfidence;
  if ((length < 400 && !boosted) || top <= 0) confidence = 'low';
  else if ((boosted && top >= 12) || (top >= 6 && top >= 1.6 * runnerUp)) confidence = 'high';
  else if (top >= 2 && top >= 1.25 * runnerUp) confidence = 'medium';
  else confidence = 'low';

  const genreText = pick.replaceAll('_', ' ');
  const modifierText = modifierIds.length > 0 ? ` with ${modifierIds.map((id) => id.replaceAll('_', ' ')).join(' and ')}` : '';
  const rationale =
    confidence === 'low'
      ? boosted
        ? `Project metadata points toward ${genreText}${modifierText}, but source samples are thin — review before applying.`
        : `Source signals are weak or mixed — ${genreText}${modifierText} is a tentative match.`
      : `Source chapters show recurring ${genreText} cues${modifierText}.`;

  const mapped = resolvePresetId(pick);
  const presetId = isGenreSupported(mapped, pairId) ? mapped : isGenreSupported('literary', pairId) ? 'literary' : mapped;

  return { presetId, modifierIds, confidence, rationale, evidence, generatedAt: now.toISOString(), source: 'deterministic' };
}
