import { describe, expect, it } from 'vitest';
import { CUSTOM_STYLE_TEMPLATE } from './customStyleTemplate';
import { freeformNotesForPrompt, normalizeWorldPromptMemory, readStyleBible } from './bibleTemplates';
import {
  applyPresetToStyleBible,
  goldSampleFromLine,
  isModifierBlocked,
  modifierBody,
  modifierFamily,
  presetBody,
  projectStyleNote,
  styleNote,
} from './stylePresets';
import { worldBibleWithStyleTemplate, worldWorkspaceTemplate } from './worldWorkspaceTemplates';

const EN_MM = { languageFrom: 'English', languageTo: 'Burmese' };

describe('preset bodies per target', () => {
  it.each([
    // pair, id, styleName, prose preference
    ['mm-en-literary', 'literary', 'Literary / Contemporary Fiction', 'Nuanced literary English with full source coverage'],
    ['en-mm-literary', 'literary', 'Literary / Contemporary Fiction', 'Nuanced literary Burmese with full source coverage'],
    ['en-mm-literary', 'natural', 'Literary / Contemporary Fiction', 'Nuanced literary Burmese with full source coverage'],
    ['en-de-literary', 'webnovel', 'Web Novel / Light Novel', 'Fast, conversational German web-novel prose'],
    ['en-th-literary', 'fantasy_epic', 'Fantasy (High / Epic)', 'Elevated, mythic Thai with consistent invented terms'],
    ['en-mm-literary', 'romance', 'Romance / Drama', 'Warm, intimate Burmese with clear emotional beats'],
    ['th-en-literary', 'romance', 'Romance', 'Warm, intimate English with clear emotional beats'],
    ['en-mm-literary', 'literal', 'Literal', 'Accurate, restrained, complete Burmese with minimal added color'],
    ['generic-literary:english:japanese', 'horror', 'Horror', 'Dark, visceral Burmese with sensory dread'],
  ])('%s %s', (pair, id, styleName, prose) => {
    const body = presetBody(id, pair);
    expect(body?.styleName).toBe(styleName);
    expect(body?.prosePreference).toBe(prose);
    expect(JSON.stringify(body)).not.toContain('{language}');
  });

  it('has no body for custom, blank or unknown ids', () => {
    expect(presetBody('custom', 'en-mm-literary')).toBeUndefined();
    expect(presetBody('', 'en-mm-literary')).toBeUndefined();
    expect(presetBody('space_opera', 'en-mm-literary')).toBeUndefined();
  });

  it('keeps the Burmese literal body as written: system-text rules and two samples', () => {
    const body = presetBody('literal', 'de-mm-literary')!;
    expect(body.systemTextRules).toEqual([
      'Render panels, notices, missions, stats, and UI labels as clean structured text.',
      'Keep brackets, numbers, rank labels, and progression data easy to scan.',
    ]);
    expect(body.goldSamples.map((line) => goldSampleFromLine(line).label)).toEqual(['Narration', 'System']);
  });
});

describe('modifiers', () => {
  it.each([
    ['en-mm-literary', '', 'burmese'],
    ['mm-th-literary', '', 'thai'],
    ['mm-de-literary', '', 'german'],
    ['th-en-literary', '', 'english'],
    ['generic-literary:english:german', 'German', 'german'],
    ['generic-literary:english:japanese', 'Japanese', 'burmese'],
  ])('family of %s / %j is %s', (pair, target, family) => {
    expect(modifierFamily(pair, target)).toBe(family);
  });

  it('gives each family its own bodies', () => {
    expect(modifierBody('formal_elevated', 'en-mm-literary')?.rules).toEqual(['Prefer elevated, literary Burmese register without adding plot content.']);
    expect(modifierBody('formal_elevated', 'en-de-literary')?.rules?.[0]).toContain('du/Sie');
    expect(modifierBody('formal_elevated', 'mm-en-literary')?.rules).toEqual(['Prefer elevated literary English without archaic padding.']);
    expect(modifierBody('sparkly', 'en-mm-literary')).toBeUndefined();
  });

  it.each([
    ['poetic_lyrical', ['dark_gritty', 'technical_precise'], true],
    ['light_playful', ['dark_gritty'], true],
    ['dark_gritty', ['dark_gritty', 'poetic_lyrical'], false],
    ['poetic_lyrical', ['dark_gritty'], false],
  ])('isModifierBlocked(%s, %j) = %s', (id, chosen, blocked) => {
    expect(isModifierBlocked(id, chosen)).toBe(blocked);
  });
});

describe('styleNote', () => {
  it.each([
    ['custom', 'en-mm-literary', [], undefined],
    ['literary', 'mm-en-literary', [], 'Style Bible voice sections take precedence. This preset still contributes prose preference.'],
    [
      'literal',
      'en-mm-literary',
      [],
      'Style Bible voice sections take precedence. This preset still contributes prose preference, dialogue preference, preset gold samples.',
    ],
    ['custom', 'en-mm-literary', ['dark_gritty'], 'Style Bible voice sections take precedence. Selected modifiers still contribute prose preference.'],
    [
      'horror',
      'th-en-literary',
      ['poetic_lyrical'],
      'Style Bible voice sections take precedence. This preset and selected modifiers still contribute prose preference.',
    ],
  ])('%s on %s with %j', (style, pair, modifiers, expected) => {
    expect(styleNote(style, pair, { styleModifierIds: modifiers })).toBe(expected);
  });

  it('is none for a project whose Style Bible has no voice content', () => {
    const empty = readStyleBible({ toneRegister: '<Overall tone>' });
    expect(projectStyleNote({ style: 'literary' }, empty, EN_MM)).toBeUndefined();
    const voiced = readStyleBible({ toneRegister: 'Warm and quiet.' });
    expect(projectStyleNote({ style: 'literary' }, voiced, { languageFrom: 'Burmese', languageTo: 'English' })).toContain('This preset still contributes');
  });
});

describe('applyPresetToStyleBible', () => {
  const existing = readStyleBible({
    project: 'The Tide',
    genreReaderExperience: 'Quiet family saga.',
    toneRegister: '<Overall tone>',
    narrationRules: ['Describe how narration should sound.', 'Keep it close.'],
    namesTermsHonorificsPronouns: ['Keep U and Daw.', '<rule>'],
    doNotRules: ['No notes.'],
    freeformNotes: 'Habit: short lines.',
    goldSamples: [{ label: ' Narration ', text: 'A line.' }, { label: 'Dialogue', text: '<one short Burmese sample line>' }],
  });

  it('writes a preset body into the voice sections and keeps the rest', () => {
    const next = applyPresetToStyleBible(existing, { style: 'literary' }, 'literal', EN_MM);
    expect(next.genreReaderExperience).toBe('Preset: Literal.\nAccurate, restrained, complete Burmese with minimal added color');
    expect(next.toneRegister).toBe(
      'Accurate, restrained, complete Burmese with minimal added color\nClose to the source, with natural Burmese speech particles',
    );
    expect(next.actionTechnicalSystemTextRules).toHaveLength(2);
    expect(next.goldSamples?.[0]?.label).toBe('Narration');
    expect(next.project).toBe('The Tide');
    expect(next.namesTermsHonorificsPronouns).toEqual(['Keep U and Daw.']);
    expect(next.doNotRules).toEqual(['No notes.']);
    expect(next.freeformNotes).toBe('Habit: short lines.');
  });

  it('empties the voice sections when moving from a preset to Custom', () => {
    const next = applyPresetToStyleBible(existing, { style: 'literary' }, 'custom', EN_MM);
    expect(next).toMatchObject({ genreReaderExperience: '', toneRegister: '', narrationRules: [], goldSamples: [] });
    expect(next.project).toBe('The Tide');
  });

  it('keeps the voice sections without placeholders when no body applies', () => {
    const next = applyPresetToStyleBible(existing, { style: 'custom' }, 'custom', EN_MM);
    expect(next.genreReaderExperience).toBe('Quiet family saga.');
    expect(next.toneRegister).toBe('');
    expect(next.narrationRules).toEqual(['Keep it close.']);
    expect(next.goldSamples).toEqual([{ label: 'Narration', text: 'A line.' }]);
  });

  it('drops free-form notes that are the custom-style template, or while the custom style is', () => {
    const templated = readStyleBible({ freeformNotes: CUSTOM_STYLE_TEMPLATE });
    expect(applyPresetToStyleBible(templated, {}, 'romance', EN_MM).freeformNotes).toBe('');
    expect(applyPresetToStyleBible(existing, { customStyle: CUSTOM_STYLE_TEMPLATE }, 'romance', EN_MM).freeformNotes).toBe('');
    expect(freeformNotesForPrompt(existing, { customStyle: CUSTOM_STYLE_TEMPLATE })).toBe('');
    expect(freeformNotesForPrompt(existing, { customStyle: 'Mine' })).toBe('Habit: short lines.');
  });

  it.each([
    ['Narration: The rain fell.', { label: 'Narration', text: 'The rain fell.' }],
    ['Time: 10:30 sharp', { label: 'Time', text: '10:30 sharp' }],
    ['  no colon here ', { label: 'Sample', text: 'no colon here' }],
    ['Label only:', { label: 'Sample', text: 'Label only:' }],
  ])('gold sample line %j', (line, sample) => {
    expect(goldSampleFromLine(line)).toEqual(sample);
  });
});

describe('world workspace templates', () => {
  it.each([
    [undefined, '## World bible workspace — General fiction', '### Maps and geography'],
    ['literal', '## World bible workspace — General fiction', '### Artifacts and technology'],
    ['webnovel', '## World bible workspace — Web novel / light novel', 'Extract proposals before translate when ranks'],
    ['romance', '## World bible workspace — Romance / drama', 'Extract proposals from chapters when relationships'],
    ['historical', '## World bible workspace — Historical fiction', '- [Edit] Customs, taboos, dress, and period social codes.'],
  ])('%s', (style, title, contains) => {
    const text = worldWorkspaceTemplate(style);
    expect(text.split('\n')[0]).toBe(title);
    expect(text).toContain(contains);
    expect(text).toContain('### Naming (translation)\n- [Edit] Attach sourceForms / targetForms on each entry; mark strict when harness must block misses.\n\n---');
  });

  it('keeps the headings and loses the [Edit] lines at the next normalisation', () => {
    const world = worldBibleWithStyleTemplate({ promptMemory: 'old', entries: [{ id: 'e' }] }, 'horror');
    expect(world.entries).toEqual([{ id: 'e' }]);
    const normalised = normalizeWorldPromptMemory(world).worldBible.promptMemory!;
    expect(normalised).toContain('### Locations\n\n### Characters');
    expect(normalised).not.toContain('[Edit]');
  });
});
