import { describe, expect, it } from 'vitest';
import type { SummaryRecord } from '../../production/summaryMemory';
import { purgeQuestion, purgeRecords, rollupStats, splitRawSummary, worldSnapshot } from './memoryModule';

const record = (id: string, chapterId: string, fields: Partial<SummaryRecord> = {}): SummaryRecord => ({ id, chapterId, text: `raw ${id}`, created_at: '', ...fields });

describe('memory module', () => {
  it('splits a raw summary with "Continuity:" and "Style:" blocks into both compact notes', () => {
    const split = splitRawSummary(record('s1', 'c1', { text: 'Continuity:\n- Mira leaves the port\n- The map is lost\nStyle:\n- Short sentences' }));
    expect(split.continuityMemory).toBe('- Mira leaves the port\n- The map is lost');
    expect(split.styleMemory).toBe('- Short sentences');
    expect(split.text).toContain('Continuity:');
    // A text without headings is all continuity.
    expect(splitRawSummary(record('s2', 'c1', { text: 'Just what happened.' }))).toMatchObject({ continuityMemory: 'Just what happened.', styleMemory: '' });
  });

  it('compacts a long raw summary to the per-record limits', () => {
    const lines = Array.from({ length: 12 }, (_, i) => `- point ${i}`).join('\n');
    const split = splitRawSummary(record('s', 'c', { text: `Continuity:\n${lines}\nStyle:\n${lines}` }));
    expect(split.continuityMemory?.split('\n')).toHaveLength(6);
    expect(split.styleMemory?.split('\n')).toHaveLength(4);
    expect(split.continuityMemory?.endsWith('point 11')).toBe(true);
  });

  it('purges only the chosen field of the chosen records; raw text stays', () => {
    const records = [record('a', 'c1', { continuityMemory: 'ca', styleMemory: 'sa' }), record('b', 'c2', { continuityMemory: 'cb', styleMemory: 'sb' })];
    expect(purgeRecords(records, new Set(['a', 'b']), 'style')).toEqual([
      { ...records[0], styleMemory: '' },
      { ...records[1], styleMemory: '' },
    ]);
    expect(purgeRecords(records, new Set(['b']), 'continuity')).toEqual([records[0], { ...records[1], continuityMemory: '' }]);
    expect(purgeRecords(records, new Set(['a']), 'both')[0]).toMatchObject({ continuityMemory: '', styleMemory: '', text: 'raw a' });
  });

  it.each([
    ['continuity', 'chapter', null, 'Purge continuity memory for this chapter? Raw summary text will stay.'],
    ['style', 'project', null, 'Purge style memory for the whole project? Raw summary text will stay.'],
    ['both', 'project', 'Book Two', 'Purge all compact memory for Book Two? Raw summary text will stay.'],
  ] as const)('asks about %s for %s', (field, where, label, text) => {
    expect(purgeQuestion(field, where, label)).toBe(text);
  });

  it('counts the records that carry notes', () => {
    expect(rollupStats([])).toBe('No chapter summaries stored yet.');
    expect(rollupStats([record('a', 'c1', { continuityMemory: 'x' }), record('b', 'c2', { continuityMemory: 'y', styleMemory: 'z' }), record('c', 'c3')])).toBe(
      '2 of 3 chapters contribute continuity notes to translation; 1 include style notes.',
    );
  });

  it('lists the entries the source mentions with a shortened description', () => {
    const world = {
      entries: [
        { id: 'e1', canonicalName: 'Mira', type: 'character', confidence: 'high', description: 'x'.repeat(200), usageScore: 1 },
        { id: 'e2', canonicalName: 'Harbor', type: 'location', confidence: 'low', description: 'The port.', usageScore: 5 },
        { id: 'e3', canonicalName: 'Nowhere', type: 'term', description: '' },
      ],
    };
    const rows = worldSnapshot(world, 'Mira walked to the Harbor at dawn.');
    expect(rows.map((row) => row.id)).toEqual(['e2', 'e1']);
    expect(rows[0]?.meta).toBe(' · location · low');
    expect(rows[1]?.description).toBe(`${'x'.repeat(160)}…`);
  });
});
