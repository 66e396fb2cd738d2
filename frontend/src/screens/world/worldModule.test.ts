import { describe, expect, it } from 'vitest';
import typeTable from '../../../../src/world_bible/data/world_entry_types.json';
import type { WorldEntry } from '../../world/worldEntries';
import {
  ENTRY_TYPES,
  chaptersForFill,
  deleteQuestion,
  fillMessage,
  filterOptions,
  inLoreFilter,
  isFillFailureText,
  mergeAppliedEntry,
  newEntryType,
  newWorldEntry,
  shortenFillError,
  typeLabel,
  visibleEntries,
  type FillResult,
} from './worldModule';
import { acceptMessage, blockedCountText } from './worldProposals';

const entry = (id: string, type: string, name: string, extra: Partial<WorldEntry> = {}): WorldEntry => ({
  id,
  type,
  canonicalName: name,
  naming: { sourceForms: [name] },
  ...extra,
});

describe('entry types', () => {
  it('offers the same 29 types the back end knows', () => {
    expect(ENTRY_TYPES).toHaveLength(29);
    expect(new Set(ENTRY_TYPES)).toEqual(new Set(typeTable.types));
  });

  it.each([
    ['power_system', 'Power System'],
    ['founding_story', 'Founding Story'],
    ['term', 'Term'],
  ])('labels %s as %s', (type, label) => {
    expect(typeLabel(type)).toBe(label);
  });

  it('keeps characters, terms, locations, factions and power systems out of "Lore"', () => {
    for (const type of ['character', 'term', 'location', 'faction', 'power_system', 'artifact', 'language', 'other']) expect(inLoreFilter(type)).toBe(false);
    for (const type of ['deity', 'timeline', 'map', 'race']) expect(inLoreFilter(type)).toBe(true);
  });
});

describe('the Bible tab list', () => {
  const many = Array.from({ length: 45 }, (_, i) => entry(`e${i}`, i % 3 === 0 ? 'deity' : 'location', `Name ${String(i).padStart(2, '0')}`));

  it('filters, searches, sorts and pages 20 at a time, clamping the page', () => {
    const world = { entries: many };
    const lore = visibleEntries(world, { filter: 'lore', search: '', sort: 'name-asc', page: 1 });
    expect(lore.total).toBe(15);
    expect(lore.entries.every((item) => item.type === 'deity')).toBe(true);
    const last = visibleEntries(world, { filter: 'all', search: '', sort: 'name-desc', page: 9 });
    expect(last).toMatchObject({ total: 45, pages: 3, page: 3 });
    expect(last.entries.map((item) => item.id)).toEqual(['e4', 'e3', 'e2', 'e1', 'e0']);
    expect(visibleEntries(world, { filter: 'all', search: 'name 1', sort: 'name-asc', page: 1 }).total).toBe(10);
  });

  it('lists filter options with counts, a type only when it has entries or is chosen', () => {
    expect(filterOptions(many, 'spell').map((option) => option.label)).toEqual(['Lore (15)', 'All (45)', 'Location (30)', 'Spell (0)', 'Deity (15)']);
  });

  it('makes new entries from the filter type and its template', () => {
    expect(newEntryType('lore')).toBe('location');
    expect(newEntryType('faction')).toBe('faction');
    const power = newWorldEntry('power_system', 'id-1');
    expect(power).toMatchObject({ canonicalName: 'New entry', confidence: 'planned', version: 1, editorPin: false, constraints: ['must not contradict established ranks'] });
    expect(power.naming).toEqual({ sourceForms: ['New entry'], targetForms: [], strict: true, firstMentionRule: '', notes: '' });
    expect(newWorldEntry('deity', 'id-2')).toMatchObject({ type: 'deity', editorPin: false, constraints: [] });
    expect(newWorldEntry('character', 'id-3').editorPin).toBe(true);
  });

  it('merges an applied entry in place of the same id or name', () => {
    const world = { entries: [entry('a', 'term', 'Blade'), entry('b', 'term', 'The Blades'), entry('c', 'term', 'Shield')] };
    const merged = mergeAppliedEntry(world, { id: 'z', canonicalName: 'Blade', naming: { sourceForms: ['Blade'] }, description: 'New.' });
    expect(merged.entries?.map((item) => item.id)).toEqual(['z', 'c']);
    expect(merged.entries?.[0]?.content?.source?.description).toBe('New.');
  });

  it('asks before deleting by the best name it has', () => {
    expect(deleteQuestion(entry('a', 'term', 'Blade'))).toBe('Delete “Blade” from the world bible?');
    expect(deleteQuestion({ id: 'a' })).toBe('Delete “this entry” from the world bible?');
  });
});

describe('fill from chapters', () => {
  const forms = (targetForms: string[]) => ({ naming: { targetForms } });
  const prose = { content: { target: { description: 'ဓား' } } };
  it.each<[FillResult | null, string]>([
    [null, 'Could not propose translation targets for “Blade”.'],
    [{ ok: false, error: 'boom' }, 'Could not propose translation targets for "Blade": boom'],
    [{ ok: true }, 'Could not propose translation targets for “Blade”.'],
    [{ ok: true, skipped: true, patch: forms(['x']) }, '“Blade” already has complete target fields.'],
    [{ ok: false, patch: { ...forms(['ဓား']) }, error: 'slow', fillHarness: { issues: [{ message: 'thin' }] } }, 'Partially filled translation targets for “Blade”. slow thin'],
    [{ ok: false, patch: forms([]) }, 'Cleared stale target naming for “Blade”; model-assisted naming is still needed.'],
    [{ ok: false, patch: { naming: { targetForms: [] } }, fillHarness: { issues: [{ message: 'x' }] } }, 'Cleared stale target naming for “Blade”; model-assisted naming is still needed. x'],
    [{ ok: true, patch: forms(['ဓား']) }, 'Filled translation targets for “Blade”.'],
    [{ ok: true, patch: forms([]) }, 'Cleared stale target naming for “Blade”.'],
    [{ ok: true, patch: prose }, 'Filled target prose for “Blade”; target naming was unchanged.'],
  ])('%j', (result, message) => {
    expect(fillMessage('Blade', result)).toBe(message);
  });

  it.each([
    ['All AI providers failed: 429 RESOURCE_EXHAUSTED. Please retry in 12.5s.', 'Model-assisted prose fill hit provider quota; retry in 12.5s or switch providers.'],
    ['all ai providers failed: quota {"retryDelay": "30s"}', 'Model-assisted prose fill hit provider quota; retry in 30s or switch providers.'],
    ['All AI providers failed: Too Many Requests', 'Model-assisted prose fill hit provider quota; retry later or switch providers.'],
    ['x'.repeat(300), `${'x'.repeat(277)}...`],
    ['quota reached', 'quota reached'],
  ])('shortens %j', (text, short) => {
    expect(shortenFillError(text)).toBe(short);
  });

  it('styles failures and uses every chapter when none mentions the entry', () => {
    expect(isFillFailureText('Fill from chapters failed: x')).toBe(true);
    expect(isFillFailureText('Filled translation targets for “Blade”.')).toBe(false);
    const chapters = [
      { id: '1', original: 'The Blade shone.' },
      { id: '2', original: 'Rain.' },
    ];
    expect(chaptersForFill(entry('a', 'term', 'Blade'), chapters).map((c) => c.id)).toEqual(['1']);
    expect(chaptersForFill(entry('a', 'term', 'Spear'), chapters).map((c) => c.id)).toEqual(['1', '2']);
  });
});

describe('extraction queue texts', () => {
  it.each([
    [{ persisted: true, matchedExisting: true }, 'Updated “Blade” in your World Bible (merged with existing entry).'],
    [{ persisted: true, matchedExisting: false, targetFill: { ok: true, source: 'ai', diagnostics: { retriedBecauseNoisyTargets: true, warnings: ['Check it.'] } } },
      'Added “Blade” to your World Bible. Translation name and description were filled from the chapter draft. Unrelated scraped forms were cleared and refilled. Model-assisted fill was used. Check it.'],
    [{ persisted: false, matchedExisting: false, targetFill: { ok: false, error: 'no draft' } },
      'Added “Blade” to your World Bible for this session. Save the project to keep it on disk. Translation targets could not be filled automatically (no draft) — the entry was still added.'],
    [{ persisted: true, matchedExisting: false, targetFill: { ok: false } },
      'Added “Blade” to your World Bible. Translation name and description could not be filled in automatically — the entry was still added.'],
  ])('accept %j', (options, text) => {
    expect(acceptMessage('Blade', options)).toBe(text);
  });

  it('counts blocked proposals', () => {
    expect(blockedCountText(1)).toBe('1 blocked proposal need review before accept.');
    expect(blockedCountText(3)).toBe('3 blocked proposals need review before accept.');
  });
});
