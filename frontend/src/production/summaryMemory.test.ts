import { describe, expect, it, vi } from 'vitest';
import { captureChapterSummary, capturePriorSummaries, cleanSummaryReply, memoryRollup, parseSummaryMemories, priorChapterMemory, trimMemory, type SummaryRecord } from './summaryMemory';

describe('memory trimming', () => {
  it('treats a bulleted line and the same line without its bullet as one, keeping the later', () => {
    expect(trimMemory(['- The mill burned.\nRain fell.', 'the mill burned.'], 6, 900)).toBe('Rain fell.\nthe mill burned.');
  });
  it('keeps the last 18 of 30 rollup lines, fewer when they pass 2400 characters', () => {
    const short = Array.from({ length: 30 }, (_, i): SummaryRecord => ({ id: `${i}`, chapterId: `c${i}`, text: `Line ${i}.`, created_at: '' }));
    expect(memoryRollup(short).continuityMemory.split('\n')).toHaveLength(18);
    const long = short.map((summary) => ({ ...summary, text: `${summary.text} ${'x'.repeat(200)}` }));
    expect(memoryRollup(long).continuityMemory.split('\n').length).toBeLessThan(18);
    expect(memoryRollup(short, { excludeChapterIds: ['c29'] }).continuityMemory).not.toContain('Line 29.');
  });
  it('cuts one long line at a late blank', () => {
    expect(trimMemory([`${'word '.repeat(50)}`], 4, 100)).toBe('word '.repeat(20).trim());
  });
});

describe('summary replies', () => {
  it.each([
    ['Summary: The mill burned.', 'The mill burned.'],
    ["Here's a summary of the chapter: The mill burned.", 'The mill burned.'],
  ])('%s', (raw, clean) => expect(cleanSummaryReply(raw)).toBe(clean));

  it('reads Burmese headed sections and English labels', () => {
    expect(parseSummaryMemories('## ဆက်စပ်မှတ်ဉာဏ်\nA happened.\n## စကားဟန်မှတ်ဉာဏ်\nCalm voice.')).toEqual({ continuityMemory: 'A happened.', styleMemory: 'Calm voice.' });
    expect(parseSummaryMemories('Continuity:\nA happened.\nStyle:\nCalm voice.')).toEqual({ continuityMemory: 'A happened.', styleMemory: 'Calm voice.' });
  });

  it('captures a fallback summary from the first three paragraphs when summarising fails', async () => {
    const api = {
      aiSummaryPreview: vi.fn(async () => ({ ok: true, prompt: { systemPrompt: 's', userPrompt: 'u' } })),
      aiSummarize: vi.fn(async () => ({ ok: false, error: 'down' })),
    };
    const chapter = { id: 'c1', original: 'x', translated: 'One.\n\nTwo.\n\nThree.\n\nFour.' };
    const out = await captureChapterSummary(api as never, { chapter, chapterNumber: 1, settings: {}, projectPath: '/p' }, () => 'id', () => new Date(0));
    expect(out.message).toBe('Captured fallback chapter summary.');
    expect(out.summary?.text).toBe('One.\n\nTwo.\n\nThree.');
    const none = await captureChapterSummary(api as never, { chapter: { ...chapter, translated: ' ' }, chapterNumber: 1, settings: {}, projectPath: '/p' });
    expect(none).toEqual({ summary: null, message: 'Chapter needs a translation before you can capture a summary.' });
  });

  it('hands the previous chapter’s latest summary to the prompt', () => {
    const summaries: SummaryRecord[] = [{ id: '1', chapterId: 'a', text: 'Old.', continuityMemory: 'A went home.', created_at: '' }];
    expect(priorChapterMemory([{ id: 'a' }, { id: 'b' }], 'b', summaries)).toEqual([
      { chapterId: 'a', chapterNumber: 1, sourceSummary: '', translatedSummary: 'A went home.', styleMemory: '' },
    ]);
    expect(priorChapterMemory([{ id: 'a' }, { id: 'b' }], 'a', summaries)).toEqual([]);
  });
});

describe('capture before translating', () => {
  const api = {
    aiSummaryPreview: vi.fn(async () => ({ ok: true, prompt: { systemPrompt: 's', userPrompt: 'u' } })),
    aiSummarize: vi.fn(async () => ({ ok: true, translation: 'Summary: A went home.' })),
  };
  const chapters = [
    { id: 'a', original: 'x', translated: 'One.' },
    { id: 'b', original: 'y', translated: 'Two.' },
    { id: 'c', original: 'z', translated: '' },
  ];
  it('captures the prior chapter once, and nothing when it already has a summary or the setting is off', async () => {
    const on = { captureSummaryBeforeTranslate: true };
    const out = await capturePriorSummaries(api as never, { chapterIds: ['c'], chapters, summaries: [], settings: on, projectPath: '/p' });
    expect(out.capturedPriorChapterIds).toEqual(['b']);
    expect(out.summaries.map((s) => [s.chapterId, s.text])).toEqual([['b', 'A went home.']]);
    expect(out.statusMessages).toEqual(['Captured AI chapter summary.']);
    const had: SummaryRecord[] = [{ id: '1', chapterId: 'b', text: 'Known.', created_at: '' }];
    expect((await capturePriorSummaries(api as never, { chapterIds: ['c'], chapters, summaries: had, settings: on, projectPath: '/p' })).capturedPriorChapterIds).toEqual([]);
    expect((await capturePriorSummaries(api as never, { chapterIds: ['c'], chapters, summaries: [], settings: {}, projectPath: '/p' })).capturedPriorChapterIds).toEqual([]);
  });
});
