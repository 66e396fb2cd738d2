// How fast the compare diff runs in Chromium on whole chapters, against a
// floor measured in the same page: NFC and graphemes of every paragraph of
// both texts, the least any grapheme-true diff must do. Generated
// 100,000-character chapter pairs, Burmese and English, paragraphs of 400 and
// 1,000 characters; one paragraph in ten edited, every paragraph edited at
// word level, 60 % of paragraphs rewritten. The compare pane of the largest
// case must paint with no main-thread task over 200 ms.
import { expect, test } from '@playwright/test';
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';

const CHAPTER_CHARS = 100_000;
const LIMITS = { tenth: 1, words: 8, rewritten: 4 } as const;

let script = '';

test.beforeAll(async () => {
  const bundled = await build({
    entryPoints: [fileURLToPath(new URL('./diffPage.tsx', import.meta.url))],
    bundle: true,
    format: 'iife',
    jsx: 'automatic',
    minify: true,
    write: false,
    define: { 'process.env.NODE_ENV': '"production"' },
  });
  script = bundled.outputFiles[0]!.text;
});

// A small deterministic generator: every run measures the same texts.
function random(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const ENGLISH = 'the river mill night light stone road water quiet voice hand door window morning slowly under across before after old young small great'.split(' ');
const CONSONANTS = 'ကခဂငစဆဇညတထဒနပဖဗမယရလဝသဟအ'.split('');
const VOWELS = ['', 'ာ', 'ိ', 'ီ', 'ု', 'ူ', 'ေ', 'ဲ', 'ံ', 'ို', 'ော', 'ျ', 'ြ', 'ွ', 'င်', 'န်', 'မ်', 'က်'];

function word(language: 'en' | 'my', next: () => number): string {
  if (language === 'en') return ENGLISH[Math.floor(next() * ENGLISH.length)]!;
  let out = '';
  const syllables = 1 + Math.floor(next() * 3);
  for (let i = 0; i < syllables; i += 1) out += CONSONANTS[Math.floor(next() * CONSONANTS.length)]! + VOWELS[Math.floor(next() * VOWELS.length)]!;
  return out;
}

function paragraph(language: 'en' | 'my', size: number, next: () => number): string {
  const stop = language === 'en' ? '.' : '။';
  let text = '';
  let inSentence = 0;
  while (text.length < size) {
    text += word(language, next);
    inSentence += 1;
    if (inSentence >= 8 + Math.floor(next() * 8)) {
      text += `${stop} `;
      inSentence = 0;
    } else text += ' ';
  }
  return `${text.trim().replace(/[.။]?$/, '')}${stop}`;
}

/** One word of every third sentence replaced: a word-level edit that keeps the paragraph's shape. */
function editWords(language: 'en' | 'my', text: string, next: () => number): string {
  const stop = language === 'en' ? '. ' : '။ ';
  return text
    .split(stop)
    .map((sentence, index) => {
      if (index % 3 !== 0) return sentence;
      const words = sentence.split(' ');
      words[Math.floor(next() * words.length)] = word(language, next);
      return words.join(' ');
    })
    .join(stop);
}

function chapterPair(language: 'en' | 'my', size: number, kind: keyof typeof LIMITS) {
  const next = random(size * 31 + language.length + kind.length);
  const draft: string[] = [];
  while (draft.join('\n\n').length < CHAPTER_CHARS) draft.push(paragraph(language, size, next));
  const revised = draft.map((text, index) => {
    if (kind === 'tenth') return index % 10 === 0 ? editWords(language, text, next) : text;
    if (kind === 'words') return editWords(language, text, next);
    return index % 5 < 3 ? paragraph(language, size, next) : text;
  });
  return { draft: draft.join('\n\n'), revised: revised.join('\n\n') };
}

for (const language of ['my', 'en'] as const) {
  for (const size of [400, 1000]) {
    test(`diffTexts on ${language} chapters, paragraphs of ${size}`, async ({ page }) => {
      test.setTimeout(300_000);
      await page.setContent('<!doctype html><html><body></body></html>');
      await page.addScriptTag({ content: script });
      for (const kind of Object.keys(LIMITS) as Array<keyof typeof LIMITS>) {
        const pair = chapterPair(language, size, kind);
        const figures = await page.evaluate(({ draft, revised }) => {
          const bench = (window as unknown as { diffBench: { diffTexts(a: string, b: string): unknown; floor(a: string, b: string): number } }).diffBench;
          // The two are timed in turns, so a burst of load on the shared machine falls on both alike.
          const time = (run: () => void) => {
            const start = performance.now();
            run();
            return performance.now() - start;
          };
          const floors: number[] = [];
          const diffs: number[] = [];
          bench.floor(draft, revised);
          bench.diffTexts(draft, revised);
          for (let i = 0; i < 9; i += 1) {
            floors.push(time(() => bench.floor(draft, revised)));
            diffs.push(time(() => bench.diffTexts(draft, revised)));
          }
          const median = (times: number[]) => times.sort((a, b) => a - b)[4]!;
          return { floor: median(floors), diff: median(diffs) };
        }, pair);
        const ratio = figures.diff / figures.floor;
        console.log(`diff ${language} p${size} ${kind}: diff ${figures.diff.toFixed(1)} ms, floor ${figures.floor.toFixed(1)} ms, ${ratio.toFixed(2)}× (goal ≤ ${LIMITS[kind]}×)`);
        expect.soft(ratio, `${language} p${size} ${kind}`).toBeLessThanOrEqual(LIMITS[kind]);
      }
    });
  }
}

test('the compare pane paints with no task over 200 ms', async ({ page }) => {
  test.setTimeout(300_000);
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: script });
  const pair = chapterPair('my', 1000, 'words');
  // The row count is worked out before the watch starts: that task is the bench's, not the pane's.
  const rows = await page.evaluate(
    ({ draft, revised }) => (window as unknown as { diffBench: { diffTexts(a: string, b: string): { blocks: unknown[] } } }).diffBench.diffTexts(draft, revised).blocks.length,
    pair,
  );
  await page.evaluate(() => {
    const w = window as unknown as { longest: number };
    w.longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.longest = Math.max(w.longest, entry.duration);
    }).observe({ type: 'longtask', buffered: false });
  });
  await page.evaluate(({ draft, revised }) => {
    setTimeout(() => (window as unknown as { diffBench: { render(a: string, b: string): void } }).diffBench.render(draft, revised), 0);
  }, pair);
  await page.waitForFunction((expected) => (window as unknown as { diffBench: { painted(n: number): boolean } }).diffBench.painted(expected), rows, { timeout: 120_000 });
  await page.waitForTimeout(300);
  const longest = await page.evaluate(() => (window as unknown as { longest: number }).longest);
  console.log(`diff pane paint: longest task ${longest.toFixed(0)} ms (goal ≤ 200 ms)`);
  expect.soft(longest).toBeLessThanOrEqual(200);
});
