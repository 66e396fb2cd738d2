import { afterEach, describe, expect, it } from 'vitest';
import {
  alignSequences,
  changeRatio,
  collapseId,
  diffTexts,
  graphemes,
  indelDistance,
  pairOperations,
  sentences,
  setSegmenterUnavailableForTests,
  summarizeDiff,
  type DiffBlock,
} from './diff';

const paras = (...items: string[]) => items.join('\n\n');
const kinds = (blocks: DiffBlock[]) => blocks.map((block) => (block.kind === 'whole' ? `${block.gutter}:${block.level}` : block.kind === 'unchanged' ? `same:${block.level}` : block.kind));

describe('diffTexts', () => {
  it('treats blank runs inside lines as no change', () => {
    const result = diffTexts('One  two\tthree.\n\nFour.', 'One two three.\n\n\n\nFour.  ');
    expect(result.stats.identical).toBe(true);
    expect(result.stats.almostUnchanged).toBe(false);
    expect(summarizeDiff(result.stats)).toBe('No textual changes');
  });

  it('shows one changed sentence of three as an inline row between unchanged sentence rows', () => {
    const draft = 'The mill stood by the river. The miller slept late. Rain fell on the roof.';
    const revised = 'The mill stood by the river. The old miller slept late. Rain fell on the roof.';
    const result = diffTexts(draft, revised);
    expect(result.stats).toMatchObject({ paragraphsModified: 1, paragraphsAdded: 0, paragraphsRemoved: 0 });
    expect(kinds(result.blocks)).toEqual(['same:sentence', 'inline', 'same:sentence']);
    const inline = result.blocks[1] as Extract<DiffBlock, { kind: 'inline' }>;
    expect(inline.spans.filter((span) => span.type !== 'equal')).toEqual([
      { type: 'insert', text: 'old' },
      { type: 'insert', text: ' ' },
    ]);
    expect(inline.spans.filter((span) => span.type !== 'insert').map((span) => span.text).join('')).toBe('The miller slept late.');
  });

  it('shows a paragraph rewritten for more than half its graphemes as whole blocks', () => {
    const result = diffTexts('A quiet morning at the mill.', 'Thunder broke over hills!');
    expect(kinds(result.blocks)).toEqual(['minus:paragraph', 'plus:paragraph']);
    expect(summarizeDiff(result.stats)).toBe('1 paragraph changed');
  });

  it('collapses three or more unchanged paragraphs, not two', () => {
    const same = ['p1.', 'p2.', 'p3.', 'p4.', 'p5.'];
    const result = diffTexts(paras('Start here now.', ...same, 'End here now.'), paras('Start here today.', ...same, 'End here today.'));
    const collapsed = result.blocks.filter((block) => block.kind === 'collapsed');
    expect(collapsed).toHaveLength(1);
    expect(collapsed[0]).toMatchObject({ paragraphs: same, id: collapseId(same) });
    const short = diffTexts(paras('Start here now.', 'p1.', 'p2.', 'End here now.'), paras('Start here today.', 'p1.', 'p2.', 'End here today.'));
    expect(short.blocks.filter((block) => block.kind === 'collapsed')).toHaveLength(0);
    expect(short.blocks.filter((block) => block.kind === 'unchanged' && block.level === 'paragraph')).toHaveLength(2);
    expect(summarizeDiff(result.stats)).toBe('2 paragraphs changed · 5 unchanged');
  });

  it.each([
    [1000, true],
    [400, false],
  ])('one changed paragraph among %i is almost unchanged: %s', (count, almost) => {
    const draft = Array.from({ length: count }, (_, index) => `Paragraph ${index}.`);
    const revised = [...draft];
    revised[0] = 'Paragraph zero.';
    expect(diffTexts(draft.join('\n\n'), revised.join('\n\n')).stats.almostUnchanged).toBe(almost);
  });

  it('aligns 1001 × 1000 paragraphs by position', () => {
    const draft = Array.from({ length: 1001 }, (_, index) => `P${index}.`);
    const revised = draft.slice(1);
    const result = diffTexts(draft.join('\n\n'), revised.join('\n\n'));
    expect(result.stats.usedFastParagraphAlignment).toBe(true);
    expect(result.stats.paragraphsModified).toBe(1000);
  });

  it('counts added and removed paragraphs', () => {
    const result = diffTexts(paras('Kept.', 'Gone away.'), paras('Kept.', 'Brand new one.', 'And another.'));
    expect(result.stats).toMatchObject({ paragraphsUnchanged: 1, paragraphsModified: 1, paragraphsAdded: 1 });
    expect(summarizeDiff(result.stats)).toBe('1 paragraph changed · 1 added · 1 unchanged');
  });
});

describe('changeRatio and the distance', () => {
  it.each([
    ['abc', 'abc', 0],
    ['', '', 0],
    ['abcd', 'abce', 0.5],
    ['abcd', '', 1],
    ['ab', 'abcd', 0.5],
  ])('%j → %j = %d', (a, b, ratio) => {
    expect(changeRatio(a, b)).toBeCloseTo(ratio);
  });

  it('counts graphemes, not code units', () => {
    // "ကျွ" is one grapheme of three code points: three graphemes each side, one replaced.
    expect(changeRatio('ကျွနပ', 'ကျွနမ')).toBeCloseTo(2 / 3);
    expect(changeRatio('ကကကမ', 'ကကကပ')).toBeCloseTo(0.5);
  });

  it('agrees with a full table and stops at its limit', () => {
    const a = 'the quick brown fox jumps over the lazy dog'.split('');
    const b = 'a quick brown cat jumped over lazy dogs'.split('');
    const lcs = (x: string[], y: string[]) => {
      const t = Array.from({ length: x.length + 1 }, () => new Array<number>(y.length + 1).fill(0));
      for (let i = x.length - 1; i >= 0; i -= 1) for (let j = y.length - 1; j >= 0; j -= 1) t[i]![j] = x[i] === y[j] ? t[i + 1]![j + 1]! + 1 : Math.max(t[i + 1]![j]!, t[i]![j + 1]!);
      return t[0]![0]!;
    };
    const exact = a.length + b.length - 2 * lcs(a, b);
    expect(indelDistance(a, b)).toBe(exact);
    expect(indelDistance(a, b, exact - 1)).toBe(exact);
    expect(indelDistance(a, b, 3)).toBe(4);
  });

  it('gives plain ASCII texts the same ratio as their graphemes do', () => {
    const a = 'the quick brown fox jumps over the lazy dog';
    const b = 'a quick brown cat jumped over lazy dogs';
    const byGraphemes = indelDistance(graphemes(a), graphemes(b)) / Math.max(a.length, b.length);
    expect(changeRatio(a, b)).toBeCloseTo(byGraphemes, 12);
    // A combining accent is not ASCII: the pair is segmented ("é" written as e + U+0301 is one grapheme).
    expect(changeRatio('cafe\u0301 noir', 'cafe noir')).toBeCloseTo(2 / 9);
  });
});

describe('alignment and pairing', () => {
  it('walks the table as the plain definition does, ties included', () => {
    // The plain table walk over strings, kept here as the reference.
    const reference = (a: string[], b: string[]) => {
      const t = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
      for (let i = a.length - 1; i >= 0; i -= 1) for (let j = b.length - 1; j >= 0; j -= 1) t[i]![j] = a[i] === b[j] ? t[i + 1]![j + 1]! + 1 : Math.max(t[i + 1]![j]!, t[i]![j + 1]!);
      const out: string[] = [];
      let i = 0;
      let j = 0;
      while (i < a.length && j < b.length) {
        if (a[i] === b[j]) out.push(`=${a[i++]}${b[j++]}`);
        else if (t[i + 1]![j]! >= t[i]![j + 1]!) out.push(`-${a[i++]}`);
        else out.push(`+${b[j++]}`);
      }
      while (i < a.length) out.push(`-${a[i++]}`);
      while (j < b.length) out.push(`+${b[j++]}`);
      return out;
    };
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    for (let round = 0; round < 200; round += 1) {
      const tokens = (length: number) => Array.from({ length }, () => ['a', ' ', 'b', 'c'][Math.floor(next() * 4)]!);
      const a = tokens(Math.floor(next() * 12));
      const b = tokens(Math.floor(next() * 12));
      const ops = alignSequences(a, b, (token) => token).ops.map((op) => (op.type === 'equal' ? `=${op.before}${op.after}` : op.type === 'delete' ? `-${op.before}` : `+${op.after}`));
      expect(ops).toEqual(reference(a, b));
    }
  });

  it('gives the same walks and distances whatever was compared before it, small or past the kept buffers', () => {
    const table = (a: string[], b: string[]) => {
      const t = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
      for (let i = a.length - 1; i >= 0; i -= 1) for (let j = b.length - 1; j >= 0; j -= 1) t[i]![j] = a[i] === b[j] ? t[i + 1]![j + 1]! + 1 : Math.max(t[i + 1]![j]!, t[i]![j + 1]!);
      return t;
    };
    const walk = (a: string[], b: string[]) => {
      const t = table(a, b);
      let i = 0;
      let j = 0;
      let out = '';
      while (i < a.length && j < b.length) {
        if (a[i] === b[j]) (out += '='), (i += 1), (j += 1);
        else if (t[i + 1]![j]! >= t[i]![j + 1]!) (out += '-'), (i += 1);
        else (out += '+'), (j += 1);
      }
      return out + '-'.repeat(a.length - i) + '+'.repeat(b.length - j);
    };
    let seed = 11;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const tokens = (length: number) => Array.from({ length }, () => ['a', ' ', 'b', 'c', 'd'][Math.floor(next() * 5)]!);
    // Sizes go up and down, and two pairs are past the 65,536 cells a kept buffer holds.
    for (const size of [40, 3, 300, 25, 0, 12, 280, 7, 60]) {
      const a = tokens(size);
      const b = tokens(Math.max(0, size + Math.floor(next() * 9) - 4));
      const steps = alignSequences(a, b, (token) => token).ops.map((op) => (op.type === 'equal' ? '=' : op.type === 'delete' ? '-' : '+')).join('');
      expect(steps).toBe(walk(a, b));
      expect(indelDistance(a, b)).toBe(a.length + b.length - 2 * table(a, b)[0]![0]!);
    }
  });

  it('prefers deleting on ties and pairs runs position by position', () => {
    const { ops } = alignSequences(['a', 'x', 'y', 'c'], ['a', 'z', 'c'], (item) => item);
    expect(ops.map((op) => op.type)).toEqual(['equal', 'delete', 'delete', 'insert', 'equal']);
    expect(pairOperations(ops)).toEqual([
      { type: 'equal', value: 'a' },
      { type: 'replace', before: 'x', after: 'z' },
      { type: 'delete', value: 'y' },
      { type: 'equal', value: 'c' },
    ]);
  });
});

describe('without a segmenter', () => {
  afterEach(() => setSegmenterUnavailableForTests(false));
  it('splits Burmese sentences at the full stop', () => {
    setSegmenterUnavailableForTests(true);
    expect(sentences('မြစ်သည် စီးသည်။ ရေသည် အေးသည်။')).toEqual(['မြစ်သည် စီးသည်။', 'ရေသည် အေးသည်။']);
    expect(sentences('no marks at all')).toEqual(['no marks at all']);
  });
});

describe('diff in slices', () => {
  it('gives the same result as the one-go diff', async () => {
    const draft = Array.from({ length: 60 }, (_, index) => `Paragraph ${index} stays. It has two sentences.`).join('\n\n');
    const revised = draft.replace('Paragraph 7 stays.', 'Paragraph seven stays.').replace('Paragraph 40 stays. It has two sentences.', 'Gone.');
    const { diffTextsInSlices } = await import('./diff');
    expect(await diffTextsInSlices(draft, revised, 0)).toEqual(diffTexts(draft, revised));
    expect(await diffTextsInSlices(draft, revised, 0, () => true)).toBeNull();
  });
});
