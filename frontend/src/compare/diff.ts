// The difference of two texts as every compare view shows it: paragraphs,
// then sentences, then words. Literary prose here is often Burmese (no spaces
// between words, its own sentence marks), so the text is cut by the Unicode
// grapheme, sentence and word rules. Very long chapters fall back to a
// positional paragraph alignment, and long unchanged stretches collapse.
// Pure.

export type AlignOp<T> = { type: 'equal'; before: T; after: T } | { type: 'delete'; before: T } | { type: 'insert'; after: T };
export type PairedOp<T> =
  | { type: 'equal'; value: T }
  | { type: 'delete'; value: T }
  | { type: 'insert'; value: T }
  | { type: 'replace'; before: T; after: T };

export type DiffLevel = 'paragraph' | 'sentence';
export interface DiffSpan {
  type: 'equal' | 'delete' | 'insert';
  text: string;
}
export type DiffBlock =
  | { kind: 'whole'; gutter: 'minus' | 'plus'; text: string; level: DiffLevel }
  | { kind: 'inline'; gutter: 'none'; spans: DiffSpan[] }
  | { kind: 'unchanged'; text: string; level: DiffLevel }
  | { kind: 'collapsed'; id: string; paragraphs: string[] };

export interface DiffStats {
  paragraphsAdded: number;
  paragraphsRemoved: number;
  paragraphsModified: number;
  paragraphsUnchanged: number;
  identical: boolean;
  almostUnchanged: boolean;
  usedFastParagraphAlignment: boolean;
}

export interface DiffResult {
  blocks: DiffBlock[];
  stats: DiffStats;
}

export const MAX_TABLE_CELLS = 1_000_000;
export const REWRITE_RATIO = 0.5;
export const MAX_INLINE_PAIR_GRAPHEMES = 2000;
export const ALMOST_UNCHANGED_SHARE = 0.002;
export const MIN_COLLAPSE_RUN = 3;
const COLLAPSE_HASH_CHARS = 240;
const SEGMENTER_LOCALES = ['my', 'en'];

type Granularity = 'grapheme' | 'sentence' | 'word';
const segmenters = new Map<Granularity, Intl.Segmenter | null>();

/** One segmenter per granularity, made on first use; none where the runtime has no segmenter. */
function segmenterFor(granularity: Granularity): Intl.Segmenter | null {
  if (!segmenters.has(granularity)) {
    const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
    segmenters.set(granularity, Segmenter ? new Segmenter(SEGMENTER_LOCALES, { granularity }) : null);
  }
  return segmenters.get(granularity) ?? null;
}

/** Test hook: pretend the runtime has no segmenter (true) or restore it (false). */
export function setSegmenterUnavailableForTests(unavailable: boolean): void {
  segmenters.clear();
  if (unavailable) for (const granularity of ['grapheme', 'sentence', 'word'] as const) segmenters.set(granularity, null);
}

export function graphemes(text: string): string[] {
  const segmenter = segmenterFor('grapheme');
  if (!segmenter) return Array.from(text);
  const out: string[] = [];
  for (const part of segmenter.segment(text)) out.push(part.segment);
  return out;
}

const SENTENCE_FALLBACK = /(?<=[.!?\u104A\u104B])\s+|\n+/;

export function sentences(text: string): string[] {
  const trimmed = text.trim();
  if (!trimmed) return [];
  const segmenter = segmenterFor('sentence');
  if (segmenter) {
    const out: string[] = [];
    for (const part of segmenter.segment(trimmed)) {
      const sentence = part.segment.trim();
      if (sentence) out.push(sentence);
    }
    if (out.length > 0) return out;
  }
  const split = trimmed
    .split(SENTENCE_FALLBACK)
    .map((item) => item.trim())
    .filter((item) => item !== '');
  return split.length > 0 ? split : [trimmed];
}

/** Word tokens with whitespace as tokens of its own: they concatenate to the text. */
export function words(text: string): string[] {
  const segmenter = segmenterFor('word');
  if (!segmenter) return text.match(/\s+|\S+/g) ?? [];
  const out: string[] = [];
  for (const part of segmenter.segment(text)) out.push(part.segment);
  return out;
}

export function paragraphs(text: string): string[] {
  return text
    .split(/\n\s*\n/)
    .map((item) => item.trim())
    .filter((item) => item !== '');
}

const NEEDS_BLANK_COLLAPSE = /[^\S\n ]| {2}/;

export function normalForm(text: string): string {
  const trimmed = text.normalize('NFC').trim();
  // Most prose has single blanks only: the replacement would change nothing.
  return NEEDS_BLANK_COLLAPSE.test(trimmed) ? trimmed.replace(/[^\S\n]+/g, ' ') : trimmed;
}

// Scratch arrays for the tables, walks and codes of every comparison. A
// fresh typed array per sentence or word pair is a buffer outside the script
// heap, whose allocation and collection in the browser cost far more than the
// work on it; each array here is reused, grown when a larger one is needed.
// A larger one than RETAINED_CELLS is made for its one use and not kept.
const RETAINED_CELLS = 1 << 16;
const INT_SLOTS = { table: 0, first: 1, second: 2, walk: 3 } as const;
const intScratch: Int32Array[] = [new Int32Array(0), new Int32Array(0), new Int32Array(0), new Int32Array(0)];
let stepScratch = new Uint8Array(0);

function scratchInts(slot: number, length: number): Int32Array {
  const held = intScratch[slot] as Int32Array;
  if (held.length >= length) return held.subarray(0, length);
  if (length > RETAINED_CELLS) return new Int32Array(length);
  const grown = new Int32Array(Math.min(RETAINED_CELLS, Math.max(length, held.length * 2)));
  intScratch[slot] = grown;
  return grown.subarray(0, length);
}

/** Codes of the items into a scratch slot. */
function codesInto<T>(slot: number, items: readonly T[], codeOf: (item: T) => number): Int32Array {
  const out = scratchInts(slot, items.length);
  for (let index = 0; index < items.length; index += 1) out[index] = codeOf(items[index] as T);
  return out;
}

/** Longest-common-subsequence alignment, or a positional one (flagged fast) above the table limit. */
export function alignSequences<T>(a: readonly T[], b: readonly T[], key: (item: T) => string): { ops: AlignOp<T>[]; fast: boolean } {
  const n = a.length;
  const m = b.length;
  const ops: AlignOp<T>[] = [];
  if (n * m > MAX_TABLE_CELLS) {
    for (let i = 0; i < Math.max(n, m); i += 1) {
      if (i >= m) ops.push({ type: 'delete', before: a[i] as T });
      else if (i >= n) ops.push({ type: 'insert', after: b[i] as T });
      else if (key(a[i] as T) === key(b[i] as T)) ops.push({ type: 'equal', before: a[i] as T, after: b[i] as T });
      else ops.push({ type: 'delete', before: a[i] as T }, { type: 'insert', after: b[i] as T });
    }
    return { ops, fast: true };
  }
  // The table compares small integers: equal keys get one code, so a key is hashed once, not compared per cell.
  const codes = new Map<string, number>();
  const codeOf = (item: T): number => {
    const text = key(item);
    let code = codes.get(text);
    if (code === undefined) {
      code = codes.size;
      codes.set(text, code);
    }
    return code;
  };
  const count = lcsSteps(codesInto(INT_SLOTS.first, a, codeOf), codesInto(INT_SLOTS.second, b, codeOf));
  const steps = stepScratch;
  let i = 0;
  let j = 0;
  for (let index = 0; index < count; index += 1) {
    const step = steps[index];
    if (step === EQUAL) {
      ops.push({ type: 'equal', before: a[i] as T, after: b[j] as T });
      i += 1;
      j += 1;
    } else if (step === DELETE) {
      ops.push({ type: 'delete', before: a[i] as T });
      i += 1;
    } else {
      ops.push({ type: 'insert', after: b[j] as T });
      j += 1;
    }
  }
  return { ops, fast: false };
}

const EQUAL = 0;
const DELETE = 1;
const INSERT = 2;

/**
 * The table walk over integer keys, as steps (equal, delete, insert) in
 * order: from the start, an equal pair is taken, else a delete when it keeps
 * at least as long a common subsequence as an insert would. It sees only
 * typed arrays, so it runs as the same compiled code whatever is compared.
 * The steps are left in `stepScratch`; the answer is their count.
 */
function lcsSteps(ka: Int32Array, kb: Int32Array): number {
  const n = ka.length;
  const m = kb.length;
  const width = m + 1;
  const table = scratchInts(INT_SLOTS.table, (n + 1) * width);
  // Only the last row and the last column are read before they are written.
  table.fill(0, n * width, (n + 1) * width);
  for (let i = n - 1; i >= 0; i -= 1) {
    const row = i * width;
    const below = row + width;
    const key = ka[i] as number;
    table[row + m] = 0;
    for (let j = m - 1; j >= 0; j -= 1) {
      if (key === kb[j]) table[row + j] = (table[below + j + 1] as number) + 1;
      else {
        const down = table[below + j] as number;
        const right = table[row + j + 1] as number;
        table[row + j] = down >= right ? down : right;
      }
    }
  }
  if (stepScratch.length < n + m) stepScratch = new Uint8Array(Math.max(n + m, stepScratch.length * 2));
  const steps = stepScratch;
  let count = 0;
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (ka[i] === kb[j]) {
      steps[count] = EQUAL;
      i += 1;
      j += 1;
    } else if ((table[(i + 1) * width + j] as number) >= (table[i * width + j + 1] as number)) {
      steps[count] = DELETE;
      i += 1;
    } else {
      steps[count] = INSERT;
      j += 1;
    }
    count += 1;
  }
  for (; i < n; i += 1, count += 1) steps[count] = DELETE;
  for (; j < m; j += 1, count += 1) steps[count] = INSERT;
  return count;
}

/** Pairs a run of deletes with the run of inserts right after it (or the other way round) as replaces. */
export function pairOperations<T>(ops: readonly AlignOp<T>[]): PairedOp<T>[] {
  const out: PairedOp<T>[] = [];
  let index = 0;
  while (index < ops.length) {
    const op = ops[index] as AlignOp<T>;
    if (op.type === 'equal') {
      out.push({ type: 'equal', value: op.before });
      index += 1;
      continue;
    }
    let end = index;
    while (end < ops.length && (ops[end] as AlignOp<T>).type === op.type) end += 1;
    let otherEnd = end;
    const other = op.type === 'delete' ? 'insert' : 'delete';
    while (otherEnd < ops.length && (ops[otherEnd] as AlignOp<T>).type === other) otherEnd += 1;
    const first = ops.slice(index, end);
    const second = ops.slice(end, otherEnd);
    const deletes = (op.type === 'delete' ? first : second) as Array<{ type: 'delete'; before: T }>;
    const inserts = (op.type === 'delete' ? second : first) as Array<{ type: 'insert'; after: T }>;
    const paired = Math.min(deletes.length, inserts.length);
    for (let k = 0; k < paired; k += 1) out.push({ type: 'replace', before: (deletes[k] as { before: T }).before, after: (inserts[k] as { after: T }).after });
    for (let k = paired; k < deletes.length; k += 1) out.push({ type: 'delete', value: (deletes[k] as { before: T }).before });
    for (let k = paired; k < inserts.length; k += 1) out.push({ type: 'insert', value: (inserts[k] as { after: T }).after });
    index = otherEnd;
  }
  return out;
}

/**
 * The insert-and-delete distance of two sequences (|a| + |b| − 2 × LCS), by
 * the greedy diagonal walk, whose cost grows with the distance rather than
 * with |a| × |b|. Stops and answers `limit + 1` once the distance is known to
 * pass `limit`.
 */
export function indelDistance(first: readonly string[], second: readonly string[], limit = first.length + second.length): number {
  // The walk compares small integers, not strings: each distinct grapheme gets one code.
  const codes = new Map<string, number>();
  const codeOf = (item: string): number => {
    let code = codes.get(item);
    if (code === undefined) {
      code = codes.size;
      codes.set(item, code);
    }
    return code;
  };
  return codeDistance(codesInto(INT_SLOTS.first, first, codeOf), codesInto(INT_SLOTS.second, second, codeOf), limit);
}

/** The distance of two code sequences, as `indelDistance` describes it. */
function codeDistance(whole: Int32Array, other: Int32Array, limit: number): number {
  // A common head and tail never change the distance.
  let head = 0;
  while (head < whole.length && head < other.length && whole[head] === other[head]) head += 1;
  let tail = 0;
  while (tail < whole.length - head && tail < other.length - head && whole[whole.length - 1 - tail] === other[other.length - 1 - tail]) tail += 1;
  const a = whole.subarray(head, whole.length - tail);
  const b = other.subarray(head, other.length - tail);
  const n = a.length;
  const m = b.length;
  const max = Math.min(limit, n + m);
  const offset = max + 1;
  const furthest = scratchInts(INT_SLOTS.walk, 2 * max + 3).fill(0);
  for (let d = 0; d <= max; d += 1) {
    for (let k = -d; k <= d; k += 2) {
      let x: number;
      if (k === -d || (k !== d && (furthest[offset + k - 1] as number) < (furthest[offset + k + 1] as number))) x = furthest[offset + k + 1] as number;
      else x = (furthest[offset + k - 1] as number) + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x += 1;
        y += 1;
      }
      furthest[offset + k] = x;
      if (x >= n && y >= m) return d;
    }
  }
  return limit + 1;
}

// In printable ASCII every character is a grapheme of its own (no combining
// marks, joiners or CR LF pairs), so two such texts are compared by their
// character codes: the same counts and distances without segmenting them.
const PRINTABLE_ASCII = /^[\x20-\x7E]*$/;

/** Two normal forms as grapheme counts and a distance over them. */
interface GraphemePair {
  lengthA: number;
  lengthB: number;
  distance(limit: number): number;
}

function graphemePair(na: string, nb: string): GraphemePair {
  if (PRINTABLE_ASCII.test(na) && PRINTABLE_ASCII.test(nb)) {
    const units = (slot: number, text: string) => {
      const out = scratchInts(slot, text.length);
      for (let index = 0; index < text.length; index += 1) out[index] = text.charCodeAt(index);
      return out;
    };
    return {
      lengthA: na.length,
      lengthB: nb.length,
      distance: (limit) => codeDistance(units(INT_SLOTS.first, na), units(INT_SLOTS.second, nb), limit),
    };
  }
  const ga = graphemes(na);
  const gb = graphemes(nb);
  return { lengthA: ga.length, lengthB: gb.length, distance: (limit) => indelDistance(ga, gb, limit) };
}

function ratioOfGraphemes({ lengthA, lengthB, distance }: GraphemePair): number {
  const longest = Math.max(lengthA, lengthB, 1);
  if (lengthA === 0 && lengthB === 0) return 0;
  if (lengthA * lengthB > MAX_TABLE_CELLS) return Math.min(1, Math.abs(lengthA - lengthB) / longest);
  return Math.min(1, distance(lengthA + lengthB) / longest);
}

/** How much of the longer text changed, 0..1, counted in graphemes of the normal forms. */
export function changeRatio(a: string, b: string): number {
  const na = normalForm(a);
  const nb = normalForm(b);
  if (na === nb) return 0;
  return ratioOfGraphemes(graphemePair(na, nb));
}

/** Whether the change ratio passes 0.5, without counting the distance further than that. */
function isRewrite({ lengthA, lengthB, distance }: GraphemePair): boolean {
  const longest = Math.max(lengthA, lengthB, 1);
  if (lengthA === 0 && lengthB === 0) return false;
  if (lengthA * lengthB > MAX_TABLE_CELLS) return Math.abs(lengthA - lengthB) / longest > REWRITE_RATIO;
  const limit = Math.floor(longest * REWRITE_RATIO);
  // The distance is at least the length difference: no walk needed when that alone decides.
  if (Math.abs(lengthA - lengthB) > limit) return true;
  return distance(limit) > limit;
}

interface Unit {
  text: string;
  norm: string;
}
const unitsOf = (texts: string[]): Unit[] => texts.map((text) => ({ text, norm: normalForm(text) }));
const byNorm = (unit: Unit): string => unit.norm;

function diffSentences(before: string, after: string, blocks: DiffBlock[]): void {
  const { ops } = alignSequences(unitsOf(sentences(before)), unitsOf(sentences(after)), byNorm);
  for (const op of pairOperations(ops)) {
    if (op.type === 'delete') blocks.push({ kind: 'whole', gutter: 'minus', text: op.value.text, level: 'sentence' });
    else if (op.type === 'insert') blocks.push({ kind: 'whole', gutter: 'plus', text: op.value.text, level: 'sentence' });
    else if (op.type === 'equal') blocks.push({ kind: 'unchanged', text: op.value.text, level: 'sentence' });
    else if (isRewrite(graphemePair(op.before.norm, op.after.norm))) {
      blocks.push({ kind: 'whole', gutter: 'minus', text: op.before.text, level: 'sentence' });
      blocks.push({ kind: 'whole', gutter: 'plus', text: op.after.text, level: 'sentence' });
    } else {
      const spans = alignSequences(words(op.before.text), words(op.after.text), (token) => token).ops.map(
        (step): DiffSpan => (step.type === 'insert' ? { type: 'insert', text: step.after } : { type: step.type, text: step.before }),
      );
      blocks.push({ kind: 'inline', gutter: 'none', spans });
    }
  }
}

/** The collapse id: a 32-bit hash over the first 240 UTF-16 units of each paragraph, and the count. */
export function collapseId(run: readonly string[]): string {
  let hash = 0;
  for (const paragraph of run) {
    const end = Math.min(paragraph.length, COLLAPSE_HASH_CHARS);
    for (let index = 0; index < end; index += 1) hash = (Math.imul(31, hash) + paragraph.charCodeAt(index)) | 0;
  }
  return `collapsed-${Math.abs(hash)}-${run.length}`;
}

function collapse(blocks: DiffBlock[]): DiffBlock[] {
  const out: DiffBlock[] = [];
  let run: string[] = [];
  const flush = () => {
    if (run.length >= MIN_COLLAPSE_RUN) out.push({ kind: 'collapsed', id: collapseId(run), paragraphs: run });
    else for (const text of run) out.push({ kind: 'unchanged', text, level: 'paragraph' });
    run = [];
  };
  for (const block of blocks) {
    if (block.kind === 'unchanged' && block.level === 'paragraph') run.push(block.text);
    else {
      flush();
      out.push(block);
    }
  }
  flush();
  return out;
}

interface DiffRun {
  ops: PairedOp<Unit>[];
  stats: DiffStats;
  blocks: DiffBlock[];
  before: number;
  after: number;
}

function startDiff(draft: string, revised: string): DiffRun {
  const before = unitsOf(paragraphs(draft));
  const after = unitsOf(paragraphs(revised));
  const { ops, fast } = alignSequences(before, after, byNorm);
  const stats: DiffStats = {
    paragraphsAdded: 0,
    paragraphsRemoved: 0,
    paragraphsModified: 0,
    paragraphsUnchanged: 0,
    identical: false,
    almostUnchanged: false,
    usedFastParagraphAlignment: fast,
  };
  return { ops: pairOperations(ops), stats, blocks: [], before: before.length, after: after.length };
}

function diffParagraphPair(op: PairedOp<Unit>, run: DiffRun): void {
  const { stats, blocks } = run;
  if (op.type === 'delete') {
    stats.paragraphsRemoved += 1;
    blocks.push({ kind: 'whole', gutter: 'minus', text: op.value.text, level: 'paragraph' });
  } else if (op.type === 'insert') {
    stats.paragraphsAdded += 1;
    blocks.push({ kind: 'whole', gutter: 'plus', text: op.value.text, level: 'paragraph' });
  } else if (op.type === 'equal') {
    stats.paragraphsUnchanged += 1;
    blocks.push({ kind: 'unchanged', text: op.value.text, level: 'paragraph' });
  } else {
    stats.paragraphsModified += 1;
    const pair = graphemePair(op.before.norm, op.after.norm);
    // The size check first: it needs no distance.
    if (pair.lengthA + pair.lengthB > MAX_INLINE_PAIR_GRAPHEMES || isRewrite(pair)) {
      blocks.push({ kind: 'whole', gutter: 'minus', text: op.before.text, level: 'paragraph' });
      blocks.push({ kind: 'whole', gutter: 'plus', text: op.after.text, level: 'paragraph' });
    } else diffSentences(op.before.text, op.after.text, blocks);
  }
}

function finishDiff(run: DiffRun): DiffResult {
  const { stats } = run;
  const changed = stats.paragraphsAdded + stats.paragraphsRemoved + stats.paragraphsModified;
  stats.identical = changed === 0;
  stats.almostUnchanged = !stats.identical && changed / Math.max(run.before, run.after, 1) <= ALMOST_UNCHANGED_SHARE;
  return { blocks: collapse(run.blocks), stats };
}

export function diffTexts(draft: string, revised: string): DiffResult {
  const run = startDiff(draft, revised);
  for (const op of run.ops) diffParagraphPair(op, run);
  return finishDiff(run);
}

const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * The same result as `diffTexts`, worked out in slices of about `sliceMs`
 * with the page free in between, so a long chapter never holds the main
 * thread. `isCancelled` stops the work early (the result is then discarded).
 */
export async function diffTextsInSlices(draft: string, revised: string, sliceMs = 40, isCancelled: () => boolean = () => false): Promise<DiffResult | null> {
  const run = startDiff(draft, revised);
  let sliceStart = performance.now();
  for (const op of run.ops) {
    if (performance.now() - sliceStart > sliceMs) {
      await nextTask();
      if (isCancelled()) return null;
      sliceStart = performance.now();
    }
    diffParagraphPair(op, run);
  }
  return finishDiff(run);
}

const counted = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;

export function summarizeDiff(stats: DiffStats): string {
  if (stats.identical) return 'No textual changes';
  const parts: string[] = [];
  if (stats.paragraphsModified) parts.push(counted(stats.paragraphsModified, 'paragraph changed', 'paragraphs changed'));
  if (stats.paragraphsAdded) parts.push(`${stats.paragraphsAdded} added`);
  if (stats.paragraphsRemoved) parts.push(`${stats.paragraphsRemoved} removed`);
  if (stats.paragraphsUnchanged) parts.push(`${stats.paragraphsUnchanged} unchanged`);
  return parts.length > 0 ? parts.join(' · ') : 'Changes';
}
