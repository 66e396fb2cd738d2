import { describe, expect, it } from 'vitest';
import { addCharacter, addTerm, checksTabLabel, filterRows, glossaryRows, splitRatio, updateCharacter, updateTerm } from './glossaryEdits';

const ids = (() => {
  let n = 0;
  return () => `id-${(n += 1)}`;
})();

describe('glossary edits', () => {
  it('adds, edits and finds characters and terms', () => {
    let bible = addCharacter({ entries: [] }, { original: ' Aung ', translated: 'အောင်', gender: 'male', strict: false }, ids);
    bible = addTerm(bible, { original: 'mill', translated: 'စက်ရုံ', gender: 'male', strict: true }, ids);
    const rows = glossaryRows(bible);
    expect(rows.characters).toEqual([{ id: 'id-1', original: 'Aung', translated: 'အောင်', gender: 'male' }]);
    expect(rows.terms).toEqual([{ id: 'id-2', original: 'mill', translated: 'စက်ရုံ', strict: true }]);
    expect(filterRows(rows.terms, 'စက်')).toHaveLength(1);

    const withNotes = { entries: bible.entries!.map((entry) => ({ ...entry, naming: { ...entry.naming, notes: 'keep?' } })) };
    const term = updateTerm(withNotes, 'id-2', { original: 'mill', translated: 'ရုံ', gender: '', strict: false }).entries!.find((e) => e.id === 'id-2')!;
    expect(term.naming).toMatchObject({ strict: false, notes: '', targetForms: ['ရုံ'] });
    const character = updateCharacter(withNotes, 'id-1', { original: 'Aung', translated: 'အောင်', gender: 'female', strict: true }).entries!.find((e) => e.id === 'id-1')!;
    expect(character.naming).toMatchObject({ strict: false, notes: 'keep?' });
    expect(character.character).toMatchObject({ gender: 'female', role: 'main' });
  });

  it('clamps the split and counts the checks', () => {
    expect(splitRatio(0, 100, 500)).toBe(0.22);
    expect(splitRatio(1000, 100, 500)).toBe(0.72);
    expect(checksTabLabel(2, 1, 0)).toBe('Checks (3)');
    expect(checksTabLabel(0, 0, 0)).toBe('Checks');
  });
});
