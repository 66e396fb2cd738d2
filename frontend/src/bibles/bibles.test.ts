import { describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_DO_NOT_RULES,
  DEFAULT_WORLD_WORKSPACE_TEXT,
  defaultDoNotRules,
  freeformNotesForPrompt,
  hasStyleVoiceContent,
  isPlaceholderText,
  normalizeStyleBible,
  normalizeWorldPromptMemory,
  readStyleBible,
  repairEmptyBibles,
} from './bibleTemplates';
import { CUSTOM_STYLE_TEMPLATE, customStyleTemplate, isCustomStyleTemplate } from './customStyleTemplate';
import { isWorldWorkspaceScaffold, worldWorkspaceTemplate } from './worldWorkspaceTemplates';
import { isPresetSupported, modifierSelectionError, normalizeStyleChoice, presetsForPair, selectModifiers } from './stylePresets';

describe('placeholder text', () => {
  it.each([
    ['', true],
    ['[edit] later', true],
    ['<one short Burmese sample line>', true],
    ['- Describe how narration should sound.', true],
    ['Keep sentences short.', false],
    ['a < b\n> c', false],
  ])('isPlaceholderText(%j) = %j', (text, expected) => {
    expect(isPlaceholderText(text)).toBe(expected);
  });

  it('normalises a Style Bible and a World Bible prompt memory', () => {
    const bible = readStyleBible({
      toneRegister: '<Overall tone>',
      narrationRules: ['Describe how narration should sound.', 'Keep it tight.'],
      goldSamples: [
        { label: '', text: '<one short Burmese sample line>' },
        { label: 'Narration', text: '<one short Burmese sample line>' },
      ],
    });
    const { styleBible, changed } = normalizeStyleBible(bible);
    expect(changed).toBe(true);
    expect(styleBible.toneRegister).toBe('');
    expect(styleBible.narrationRules).toEqual(['Keep it tight.']);
    expect(styleBible.goldSamples).toEqual([{ label: 'Narration', text: '' }]);
    expect(hasStyleVoiceContent(styleBible)).toBe(true);
    const memory = normalizeWorldPromptMemory({ promptMemory: '## T\n\n### Locations\n- [Edit] Homes\n\n\n\n### Events\n- [Edit] x\n' });
    expect(memory.worldBible.promptMemory).toBe('## T\n\n### Locations\n\n### Events');
  });
});

describe('templates in the project languages', () => {
  it('names the target language in the custom-style template and recognises it in any language', () => {
    const german = customStyleTemplate('de');
    expect(german).toContain('- The German should read like <clear target prose feel>');
    expect(german).toContain('- Use natural German sentence order;');
    expect(german).not.toMatch(/Burmese/);
    expect(CUSTOM_STYLE_TEMPLATE).toContain('natural Burmese sentence order');
    expect([german, CUSTOM_STYLE_TEMPLATE, `  ${customStyleTemplate('Thai')}\n`].map(isCustomStyleTemplate)).toEqual([true, true, true]);
    expect(isCustomStyleTemplate(german.replace('<Novel title / arc name>', 'The Tide'))).toBe(false);
    expect(freeformNotesForPrompt(readStyleBible({ freeformNotes: 'Warm.' }), { customStyle: german })).toBe('');
  });

  it('names the languages in the default rules, keeping the stored wording when they are unknown', () => {
    expect(defaultDoNotRules({ languageFrom: 'English', languageTo: 'German' })[2]).toBe(
      'Do not echo long spans of English source in German output.',
    );
    expect(defaultDoNotRules({ languageFrom: 'en', languageTo: 'mm' })).toEqual(DEFAULT_DO_NOT_RULES);
    expect(defaultDoNotRules()).toEqual(DEFAULT_DO_NOT_RULES);
  });

  it.each([
    [DEFAULT_WORLD_WORKSPACE_TEXT, true],
    [worldWorkspaceTemplate('fantasy_epic'), true],
    [worldWorkspaceTemplate('romance'), true],
    [`${DEFAULT_WORLD_WORKSPACE_TEXT}\n- Vel is spelled Vehl in the target.`, false],
    ['', false],
  ])('isWorldWorkspaceScaffold #%#', (memory, expected) => {
    expect(isWorldWorkspaceScaffold(memory)).toBe(expected);
  });
});

describe('repairEmptyBibles', () => {
  it('repopulates an empty Style Bible and World Bible and writes both', async () => {
    const writeFile = vi.fn(async () => undefined);
    const result = await repairEmptyBibles(readStyleBible({}), { promptMemory: '', entries: [] }, {
      projectName: 'The Tide',
      persist: true,
      writeFile,
    });
    expect(result.styleBible.doNotRules).toEqual(DEFAULT_DO_NOT_RULES);
    expect(result.styleBible.project).toBe('The Tide');
    expect(result.worldBible.promptMemory).toBe(DEFAULT_WORLD_WORKSPACE_TEXT);
    expect(result).toMatchObject({ styleRepopulated: true, worldRepopulated: true, wroteStyleBible: true, wroteWorldBible: true });
    expect(writeFile.mock.calls.map((call) => (call as unknown[])[0])).toEqual(['style-bible.json', 'world-bible.json']);
  });

  it('leaves a World Bible with entries but no memory alone', async () => {
    const result = await repairEmptyBibles(readStyleBible({ doNotRules: ['Mine.'] }), { promptMemory: '', entries: [{ id: 'e' }] });
    expect(result.worldBible.promptMemory).toBe('');
    expect(result.worldRepopulated).toBe(false);
    expect(result.styleBible.doNotRules).toEqual(['Mine.']);
  });
});

describe('style presets', () => {
  it('offers Literal, the genres and Custom for a pair', () => {
    const presets = presetsForPair('mm-en-literary');
    expect(presets[0]).toEqual({ id: 'literal', name: 'Literal', description: 'Close, complete, restrained English translation' });
    expect(presets).toHaveLength(12);
    expect(presets[11]?.id).toBe('custom');
  });

  it('keeps supported and legacy styles, resets unknown ones, reselects modifiers', () => {
    const legacy = { style: 'webnovel' };
    expect(normalizeStyleChoice(legacy, { languageFrom: 'English', languageTo: 'Burmese' })).toBe(legacy);
    expect(isPresetSupported('romance', 'mm-en-literary')).toBe(true);
    expect(normalizeStyleChoice({ style: 'space_opera' })).toEqual({ style: 'literary' });
    expect(normalizeStyleChoice({ style: 'literary', styleModifiers: ['casual_colloquial', 'formal_elevated', 'poetic_lyrical'] })).toEqual({
      style: 'literary',
      styleModifiers: ['casual_colloquial', 'poetic_lyrical'],
    });
    expect(normalizeStyleChoice({ style: 'literary', styleModifiers: ['nope'] })).toEqual({ style: 'literary' });
    expect(selectModifiers(['dark_gritty', 'dark_gritty', 'light_playful', 'technical_precise'])).toEqual(['dark_gritty', 'technical_precise']);
  });

  it.each([
    [['formal_elevated', 'dark_gritty', 'poetic_lyrical'], 'Choose up to 2 style modifiers.'],
    [['dark_gritty', 'light_playful'], 'Selected modifiers conflict; pick one register/tone axis at a time.'],
    [['dark_gritty', 'unknown', 'poetic_lyrical'], null],
  ])('modifierSelectionError(%j)', (ids, message) => {
    expect(modifierSelectionError(ids)).toBe(message);
  });
});
