import { describe, expect, it } from 'vitest';
import { createCatalogLoader } from './catalogLoader';
import { BUILTIN_LOCALE_PAIRS, htmlLangOf, knownPairFromLanguages, languagePairLabel, normalizePairId, normalizeProjectLanguages, pairFromLanguages, pairOrGeneric, projectPairId } from './localePairs';
import { BUILTIN_PUBLISH_DESTINATIONS, pickPublishingDestination } from './publishingDestinations';

function loaderOver(replies: unknown[], shell = true) {
  let calls = 0;
  const loader = createCatalogLoader<{ id: string }>(
    {
      name: 'Provider',
      member: 'profiles',
      noun: 'profiles',
      builtin: [{ id: 'builtin' }],
      fetch: async () => {
        const reply = replies[calls++];
        if (reply instanceof Error || typeof reply === 'string') throw reply;
        return reply;
      },
    },
    () => shell,
  );
  return { loader, calls: () => calls };
}

describe('catalog loading', () => {
  it.each<[unknown, string]>([
    [{ ok: true, profiles: [] }, 'Provider catalog returned no profiles from the desktop host.'],
    [{ ok: false, error: 'x' }, 'Provider catalog response was invalid or unsuccessful.'],
    [{ ok: true }, 'Provider catalog response was invalid or unsuccessful.'],
    [new Error('socket closed'), 'Provider catalog could not load from the desktop host: socket closed'],
    ['', 'Provider catalog could not load from the desktop host.'],
  ])('a reply %j fails with its text and the next call tries again', async (reply, text) => {
    const { loader, calls } = loaderOver([reply, { ok: true, profiles: [{ id: 'openai:v1' }] }]);
    await expect(loader.load()).rejects.toThrow(text);
    expect(loader.lastError()).toBe(text);
    await expect(loader.load()).resolves.toEqual([{ id: 'openai:v1' }]);
    expect(calls()).toBe(2);
  });

  it('shares one request and keeps the result', async () => {
    const { loader, calls } = loaderOver([{ success: true, profiles: [{ id: 'a' }] }]);
    const [first, second] = await Promise.all([loader.load(), loader.load()]);
    expect(first).toBe(second);
    await loader.load();
    expect(calls()).toBe(1);
  });

  it('answers the built-in list without the shell and reports no error', async () => {
    const { loader, calls } = loaderOver([], false);
    await expect(loader.load()).resolves.toEqual([{ id: 'builtin' }]);
    expect(loader.lastError()).toBeNull();
    expect(calls()).toBe(0);
  });
});

describe('languages and pairs', () => {
  it.each([
    ['English', 'Myanmar', 'en-mm-literary'],
    ['', '', 'en-mm-literary'],
    ['Deutsch', 'thai', undefined],
    ['MY', 'de', 'mm-de-literary'],
  ])('%s → %s is %s', (from, to, pair) => {
    expect(pairFromLanguages(from, to)).toBe(pair);
  });

  it('falls back to a generic id and the default message table for other languages', () => {
    expect(pairOrGeneric('English', 'Old  Japanese')).toBe('generic-literary:english:old-japanese');
    expect(knownPairFromLanguages('English', 'Japanese')).toBe('default');
    expect(normalizePairId('en-my-literary')).toBe('en-mm-literary');
    expect(projectPairId({ localePairId: ' en-my-literary ' })).toBe('en-mm-literary');
    expect(projectPairId({}, { from: 'German', to: 'English' })).toBe('de-en-literary');
  });

  it('rewrites language codes at open and keeps names', () => {
    expect(normalizeProjectLanguages({ language_from: 'en', language_to: 'MY' })).toEqual({ project: { language_from: 'en', language_to: 'mm' }, changed: true });
    expect(normalizeProjectLanguages({ language_from: 'English', language_to: 'Burmese' }).changed).toBe(false);
    expect(languagePairLabel('EN', 'Burmese')).toBe('en → Burmese');
  });

  it('the built-in lists come from the shared data files', () => {
    expect(BUILTIN_LOCALE_PAIRS.map((p) => p.id)).toHaveLength(10);
    expect(BUILTIN_LOCALE_PAIRS[0]?.label).toBe('English → Burmese (literary fiction)');
    expect(BUILTIN_PUBLISH_DESTINATIONS.map((d) => d.id)[1]).toBe('tal-mosk-admin');
  });
});

describe('publishing destination choice', () => {
  it.each([
    [['export-epub-local', 'tal-mosk-admin'], 'tal-mosk-admin', 'tal-mosk-admin'],
    [['export-epub-local', 'tal-mosk-admin'], 'export-fpub-local', 'tal-mosk-admin'],
    [[], 'export-fpub-local', undefined],
  ])('enabled %j with default %s picks %s', (enabled, defaultId, picked) => {
    expect(pickPublishingDestination(BUILTIN_PUBLISH_DESTINATIONS, enabled, defaultId)?.destinationId).toBe(picked);
  });
});

describe('htmlLangOf', () => {
  it.each([
    ['mm', 'my'],
    ['Burmese', 'my'],
    ['th', 'th'],
    ['English', 'en'],
    ['Japanese', undefined],
  ])('%s is marked %s', (language, lang) => {
    expect(htmlLangOf(language)).toBe(lang);
  });
});
