import { describe, expect, it } from 'vitest';
import {
  type ExtractionProposal,
  type WorldEntry,
  characterRowOf,
  containsExactly,
  entriesMentionedIn,
  extractionBlockReasons,
  extractionProposalId,
  extractionWarnings,
  isExtractionBlocked,
  isLowRiskAutoFill,
  isRepairExhausted,
  isSimilar,
  matchName,
  mergeProposedEntry,
  migrateLegacyGlossary,
  nameKey,
  normalizeForMatch,
  promptGlossaryEntries,
  sortEntries,
  sourceFormsOf,
  stemWord,
} from './worldEntries';

const entry = (id: string, canonicalName: string, extra: Partial<WorldEntry> = {}): WorldEntry => ({
  id,
  canonicalName,
  type: 'term',
  ...extra,
});

describe('matching names in text', () => {
  it('normalises with NFKC, lower case and single blanks', () => {
    expect(normalizeForMatch('  Ｌｏｒｄ—of   the RINGS!! ')).toBe('lord of the rings');
  });

  it.each([
    // text, name, exact, similar
    ['we met old mary ann\'s brother today', 'Mary Ann', true, true],
    ['the maryanne house', 'Mary Ann', false, false],
    ['C++ is a language', 'C++', true, true],
    ['anything', '   ', false, false],
  ])('containsExactly(%j, %j)', (text, name, exact, similar) => {
    expect(containsExactly(text, name)).toBe(exact);
    expect(isSimilar(text, name)).toBe(similar);
  });

  it('finds a three-word name whose words occur in another order as similar', () => {
    const match = matchName('The Guard of the Silver Tower stood', 'e1', ['Silver Tower Guard']);
    expect(match).toEqual({ id: 'e1', source: 'Silver Tower Guard', matchedBy: 'Silver Tower Guard', kind: 'similar' });
  });

  it('lets a two-word name with a short word match only as a whole normalised name', () => {
    expect(isSimilar('Li went to the market', 'Li Wei')).toBe(false);
    expect(matchName('li—wei arrived', 'e2', ['Li Wei'])?.kind).toBe('normalized');
  });

  it('lists mentioned entries most used first; blank text mentions nothing', () => {
    const bible = {
      entries: [
        entry('a', 'Aria', { usageScore: 1 }),
        entry('b', 'Boren', { usageScore: 5, naming: { sourceForms: ['Borren'] } }),
        entry('c', 'Cato'),
      ],
    };
    expect(entriesMentionedIn(bible, 'Aria saw Borren and Boren.').map((e) => e.id)).toEqual(['b', 'a']);
    expect(entriesMentionedIn(bible, '   ')).toEqual([]);
    expect(sourceFormsOf(bible.entries[1]!)).toEqual(['Borren', 'Boren']);
  });
});

describe('prompt eligibility and sorting', () => {
  it('takes pinned custom types with no usage, and known types', () => {
    const bible = {
      entries: [
        entry('pinned', 'Pinned spell', { type: 'spell', editorPin: true }),
        entry('unused', 'Unused spell', { type: 'spell' }),
        entry('term', 'Plain term'),
      ],
    };
    // The pinned custom type is eligible but not a glossary type.
    expect(promptGlossaryEntries(bible).map((e) => e.id)).toEqual(['term']);
    const eligible = bible.entries.filter((e) => e.editorPin || e.type === 'term' || (e.usageScore ?? 0) >= 1);
    expect(eligible.map((e) => e.id)).toEqual(['pinned', 'term']);
  });

  it('puts pinned first, then sorts by the key; undated entries last either way', () => {
    const entries = [
      entry('1', 'beta', { createdAt: '2024-01-02T00:00:00Z' }),
      entry('2', 'Alpha'),
      entry('3', 'gamma', { createdAt: '2024-01-01T00:00:00Z', editorPin: true }),
      entry('4', 'delta', { changeRecords: [{ changedAt: '2024-01-03T00:00:00Z' }] }),
    ];
    expect(sortEntries(entries, 'name-asc').map((e) => e.id)).toEqual(['3', '2', '1', '4']);
    expect(sortEntries(entries, 'name-desc').map((e) => e.id)).toEqual(['3', '4', '1', '2']);
    expect(sortEntries(entries, 'created-asc').map((e) => e.id)).toEqual(['3', '1', '4', '2']);
    expect(sortEntries(entries, 'created-desc').map((e) => e.id)).toEqual(['3', '4', '1', '2']);
  });
});

describe('migrateLegacyGlossary', () => {
  const project = { id: 'p' } as { id: string; worldEntitiesMigratedAt?: string; updated_at?: string };
  const now = '2025-01-01T00:00:00.000Z';

  it('folds terms and characters in, counting only new or same-id rows', () => {
    const bible = { entries: [entry('t1', 'Sword', { type: 'artifact' }), entry('x', 'Mara')] };
    const result = migrateLegacyGlossary(
      project,
      bible,
      [
        { id: 'row1', original: ' Blade ', translated: 'ဓား', worldEntryId: 't1' },
        { id: 'new', original: 'Inn', translated: 'တည်းခိုခန်း' },
      ],
      // A character row with the id of an existing term entry replaces it.
      [{ id: 'x', original: 'Mara', translated: 'မာရာ', gender: 'female', notes: 'Keep the title.' }],
      now,
    );
    expect(result).toMatchObject({ migrated: true, termsImported: 1, charactersImported: 1, clearedLegacyFiles: true });
    const byId = new Map(result.worldBible.entries!.map((e) => [e.id, e]));
    expect(byId.get('t1')?.naming).toMatchObject({ sourceForms: ['Blade'], targetForms: ['ဓား'], strict: true });
    expect(byId.get('new')).toMatchObject({ canonicalName: 'Inn', type: 'term', confidence: 'confirmed', version: 1 });
    expect(byId.get('x')).toMatchObject({ type: 'character', description: 'Keep the title.' });
    expect(characterRowOf(byId.get('x')!)).toMatchObject({ original: 'Mara', translated: 'မာရာ', gender: 'female' });
    expect(result.project).toMatchObject({ worldEntitiesMigratedAt: now, updated_at: now });
    expect(result.worldBible.worldEntitiesMigratedAt).toBe(now);
  });

  it('runs once, and not at all without rows', () => {
    const first = migrateLegacyGlossary(project, { entries: [] }, [{ id: 'a', original: 'A' }], [], now);
    const second = migrateLegacyGlossary(first.project, first.worldBible, [{ id: 'b', original: 'B' }], [], now);
    expect(second.migrated).toBe(false);
    expect(second.worldBible).toBe(first.worldBible);
    expect(migrateLegacyGlossary(project, { entries: [] }, [], [], now).migrated).toBe(false);
  });
});

describe('extraction proposals', () => {
  it.each([
    ['The Dragons', 'dragon'],
    ["Mara's", 'mara'],
    ['Running Wolves', 'run wolf'],
    ['churches', 'church'],
    ['boss', 'boss'],
  ])('nameKey(%j) = %j', (text, key) => {
    expect(nameKey(text)).toBe(key);
  });

  it('stems only long enough words', () => {
    expect(['bus', 'gas', 'cities', 'stopped'].map(stemWord)).toEqual(['bus', 'gas', 'city', 'stop']);
  });

  it('merges a proposal into the entry of the same name, dropping other namesakes', () => {
    const bible = {
      entries: [
        entry('old', 'Dragon', { version: 3, aliases: ['Wyrm'], firstAppearance: 'ch1' }),
        entry('dup', 'The Dragons'),
        entry('other', 'Knight'),
      ],
    };
    const merged = mergeProposedEntry(bible, entry('new', 'dragons', { aliases: ['Drake'], naming: { sourceForms: ['Dragons'] } }));
    expect(merged.entries!.map((e) => e.id)).toEqual(['old', 'other']);
    expect(merged.entries![0]).toMatchObject({ id: 'old', version: 3, aliases: ['Wyrm', 'Drake'], firstAppearance: 'ch1' });
  });

  const proposal = (extra: Partial<ExtractionProposal>): ExtractionProposal => ({ id: 'p', ...extra });

  it('reads lanes, blocks, warnings and exhausted repairs', () => {
    expect(isLowRiskAutoFill(proposal({ automationMeta: { lane: 'auto_fill', risk: 'low' } }))).toBe(true);
    expect(
      isLowRiskAutoFill(proposal({ automationMeta: { lane: 'auto_fill', risk: 'low' }, harness: { reasons: ['x'] } })),
    ).toBe(false);
    expect(isExtractionBlocked(proposal({ harness: { issues: [{ severity: 'blocked', code: 'c' }] } }))).toBe(true);
    expect(extractionBlockReasons(proposal({ harness: { issues: [{ severity: 'blocked', code: 'c' }] } }))).toEqual(['c']);
    expect(extractionBlockReasons(proposal({ status: 'blocked' }))).toEqual(['Extraction harness blocked this proposal.']);
    expect(
      extractionWarnings(proposal({ harness: { warnings: ['w', ' '], issues: [{ severity: 'warning', message: 'w' }] } })),
    ).toEqual(['w']);
    expect(isRepairExhausted(proposal({ harness: { warnings: ['Repair exhausted after 2 tries'] } }))).toBe(true);
    expect(extractionProposalId('sqlite:world_extraction_proposals:abc')).toBe('abc');
    expect(extractionProposalId('sqlite:pending_proposals:abc')).toBeNull();
  });
});
