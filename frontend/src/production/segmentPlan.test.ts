import { describe, expect, it } from 'vitest';
import { estimateTokens, planSegments, segmentBudget, translatePreflight, withPlanWindow } from './segmentPlan';

describe('source size and segments', () => {
  it.each([
    ['a'.repeat(400), 100],
    ['က'.repeat(220), 100],
    ['  ', 0],
    ['a', 1],
  ])('estimates %#', (text, tokens) => expect(estimateTokens(text)).toBe(tokens));

  it.each([
    [8192, 2867],
    [500, 256],
    [undefined, 12000],
  ])('a window of %s gives a budget of %i', (window, budget) => expect(segmentBudget(window)).toBe(budget));

  it('blocks two chapter headings in one segment, warns about segments when the source needs several', () => {
    const two = 'Chapter 1 The mill\n\nText.\n\n## **Chapter 2**\n\nMore text.';
    expect(translatePreflight(two, 8192)).toMatchObject({
      translateBlocked: true,
      blockMessage: 'Blocked. Source contains 2 chapter headings; keep only one chapter in this chapter.',
    });
    const paragraph = 'word '.repeat(240).trim();
    const long = `Chapter 1 x\n\n${[paragraph, paragraph, paragraph].join('\n\n')}\n\nChapter 2 y`;
    const result = translatePreflight(long, 500);
    expect(result.translateBlocked).toBe(false);
    expect(result.warningMessage).toMatch(/Translate will run in \d+ automatic segments\.$/);
  });

  it('gives an oversized paragraph its own segment, carries overlap, and refuses an eleventh segment', () => {
    const big = 'word '.repeat(400).trim(); // 500 tokens against a budget of 256
    const three = planSegments([big, big, big].join('\n\n'), 500);
    expect(three.ok && three.plan.segmentCount).toBe(3);
    if (three.ok) {
      expect(three.plan.segments[1]?.overlapParagraph).toBe(big);
      expect(three.plan.segments[0]?.overlapParagraph).toBeUndefined();
      expect(three.plan.segments[1]?.sourceStart).toBe(big.length + 2);
    }
    const eleven = planSegments(Array.from({ length: 11 }, () => big).join('\n\n'), 500);
    expect(eleven).toMatchObject({ ok: false, reason: 'segment_budget_exceeded' });
    expect(translatePreflight(Array.from({ length: 11 }, () => big).join('\n\n'), 500)).toMatchObject({
      translateBlocked: true,
      warningMessage: 'Chapter needs more than 10 segments for the probed context window. Split the chapter or use a larger model context.',
    });
  });

  it('refuses an empty source', () => expect(planSegments(' ')).toMatchObject({ ok: false, message: 'Chapter source is empty.' }));

  // The back end plans the segments by the window the request carries: the one the page planned by, or none.
  it.each<[string, Record<string, unknown>, number | undefined]>([
    ['the local server window', { providerProfileId: 'local:v1', localServerContextWindowTokens: 4096 }, 4096],
    ['a stale window is replaced', { providerProfileId: 'local:v1', localServerContextWindowTokens: 4096, probedContextWindowTokens: 32768 }, 4096],
    ['a saved window when nothing else is known', { providerProfileId: 'local:v1', probedContextWindowTokens: 500 }, 500],
    ['no window known', { providerProfileId: 'local:v1' }, undefined],
  ])('sends %s', (_name, settings, window) => {
    const sent = withPlanWindow(settings);
    expect(sent['probedContextWindowTokens']).toBe(window);
    const chapter = Array.from({ length: 40 }, (_, i) => `Paragraph ${i}: ${'word '.repeat(60)}`).join('\n\n');
    if (window !== undefined) expect(translatePreflight(chapter, window).segmentPlan?.segmentCount).toBe(translatePreflight(chapter, settings as never).segmentPlan?.segmentCount);
  });
});
