import { describe, expect, it } from 'vitest';
import { sampledChapters, suggestGenre, type GenreDetectionChapter } from './genreDetection';

const NOW = new Date('2026-01-02T03:04:05.000Z');
const chapter = (id: string, sourceText: string): GenreDetectionChapter => ({ id, title: `Chapter ${id}`, sourceText });
const filler = (length: number) => 'The day went on as days do. '.repeat(Math.ceil(length / 28)).slice(0, length);

describe('suggestGenre', () => {
  it('with no source text returns the supported current style at low confidence', () => {
    const result = suggestGenre({ chapters: [chapter('1', '   ')], currentStyleId: 'webnovel', localePairId: 'en-mm-literary' }, NOW);
    expect(result).toEqual({
      presetId: 'web_light_novel',
      modifierIds: [],
      confidence: 'low',
      rationale: 'Source signals are weak or mixed — web light novel is a tentative match.',
      evidence: [],
      generatedAt: '2026-01-02T03:04:05.000Z',
      source: 'deterministic',
    });
  });

  it('adds metadata and world-type weight and says so when the sample is thin', () => {
    const result = suggestGenre(
      { chapters: [], projectGenre: 'Xianxia web novel', worldEntryTypes: ['skill', 'sect', 'realm'], localePairId: 'en-mm-literary' },
      NOW,
    );
    // 12 + 12 for fantasy, 12 for the web novel: fantasy wins.
    expect(result.presetId).toBe('fantasy_epic');
    expect(result.confidence).toBe('high');
    expect(result.rationale).toBe('Source chapters show recurring fantasy epic cues.');
  });

  it('rates a small boost medium, and a tied one low, breaking ties in preset order', () => {
    expect(suggestGenre({ chapters: [], worldEntryTypes: ['device'] }, NOW)).toMatchObject({ presetId: 'science_fiction', confidence: 'medium' });
    const tied = suggestGenre({ chapters: [], worldEntryTypes: ['device', 'clue'], localePairId: 'en-mm-literary' }, NOW);
    expect(tied.presetId).toBe('mystery_crime');
    expect(tied.confidence).toBe('low');
    expect(tied.rationale).toBe('Project metadata points toward mystery crime, but source samples are thin — review before applying.');
  });

  it('is low for a 300-character sample without metadata, whatever it says', () => {
    const text = `${'murder detective police clue suspect '.repeat(8)}`.slice(0, 300);
    expect(suggestGenre({ chapters: [chapter('1', text)] }, NOW).confidence).toBe('low');
  });

  it('picks the strongest genre with modifiers and evidence from a real sample', () => {
    const text = `${filler(300)} The detective studied the clue. The police had a suspect, but the alibi held. Another murder. ${filler(300)} "Yeah, gonna be fine," he said, kinda tired. The brutal cold.`;
    const result = suggestGenre({ chapters: [chapter('c1', text)], localePairId: 'en-mm-literary' }, NOW);
    expect(result.presetId).toBe('mystery_crime');
    expect(result.confidence).toBe('high');
    expect(result.modifierIds).toEqual(['casual_colloquial', 'dark_gritty']);
    expect(result.rationale).toBe('Source chapters show recurring mystery crime cues with casual colloquial and dark gritty.');
    expect(result.evidence[0]).toMatchObject({ chapterId: 'c1', signal: 'mystery crime' });
    expect(result.evidence[0]!.excerpt.startsWith('as days do.')).toBe(false);
    expect(result.evidence[0]!.excerpt).toContain('The detective studied the clue.');
  });

  it('matches whole words only, and the stems as written', () => {
    const text = `${filler(500)} lovely systems interrogation reincarnated. interrogat reincarnat`;
    const result = suggestGenre({ chapters: [chapter('1', text)] }, NOW);
    // "lovely" and "systems" are not "love" and "system"; the stems match only bare.
    expect(result.evidence.map((item) => item.signal)).toEqual(['mystery crime', 'web light novel']);
    expect(result.evidence[0]!.excerpt).toBe('');
  });

  it('samples the first three chapters and the middle one within the budget', () => {
    const chapters = Array.from({ length: 9 }, (_, i) => chapter(String(i + 1), `${'x'.repeat(3500)} dragon${i + 1}`));
    chapters[4] = chapter('5', `${'y'.repeat(100)} dragon magic spell`);
    const result = suggestGenre({ chapters, acceptedChapterCount: 5 }, NOW);
    // Chapters 1-3 fill 10,503 characters, chapter 5 fits whole: its words count.
    expect(result.presetId).toBe('fantasy_epic');
    expect(result.evidence.map((item) => item.chapterId)).toEqual(['5']);
  });

  it('never holds more than six evidence items', () => {
    const everything =
      'memory love murder magic robot ghost chase emperor school system '.repeat(3) + filler(400);
    const result = suggestGenre({ chapters: [chapter('a', everything), chapter('b', everything)] }, NOW);
    expect(result.evidence).toHaveLength(6);
    expect(result.evidence.every((item) => item.chapterId === 'a')).toBe(true);
  });
});

describe('sampledChapters', () => {
  const row = (id: string, sourceText = '', hasSource?: boolean): GenreDetectionChapter => ({ id, sourceText, ...(hasSource ? { hasSource } : {}) });
  it.each([
    ['the first three with source', [row('a', 'x'), row('b'), row('c', 'x'), row('d', 'x'), row('e', 'x')], 0, ['a', 'c', 'd']],
    ['the middle one joins after five accepted chapters', ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => row(id, 'x')), 5, ['a', 'b', 'c', 'd']],
    ['a catalog row marked as having source counts though its text is not loaded', [row('a', '', true), row('b'), row('c', 'x')], 0, ['a', 'c']],
  ])('%s', (_name, chapters, accepted, ids) => {
    expect(sampledChapters(chapters, accepted).map((chapter) => chapter.id)).toEqual(ids);
  });
});
