import { describe, expect, it } from 'vitest';
import { readStyleBible, readWorldBible } from '../../bibles/bibleTemplates';
import { CUSTOM_STYLE_TEMPLATE } from '../../bibles/customStyleTemplate';
import {
  applySuggestion,
  choosePreset,
  emptyBibles,
  needsProjectVoice,
  notesAfterSettingsSave,
  scaffoldNoticeText,
  scaffoldResultText,
  shownGoldSamples,
  styleBibleStarter,
  suggestedStyleText,
  warehouseGenreOf,
  withCustomInstructions,
} from './styleModule';

const EN_MM = { languageFrom: 'English', languageTo: 'Burmese' };

describe('Style module rules', () => {
  it('needs a project voice until genre, tone, notes, a rule or a sample has real text', () => {
    expect(needsProjectVoice(readStyleBible({ toneRegister: '<tone>', narrationRules: ['Describe how narration should sound.'], doNotRules: ['x'] }))).toBe(true);
    expect(needsProjectVoice(readStyleBible({ goldSamples: [{ label: 'N', text: 'A real line.' }] }))).toBe(false);
    expect(needsProjectVoice(readStyleBible({ namesTermsHonorificsPronouns: ['Keep U.'] }))).toBe(false);
  });

  it.each([
    [{}, { promptMemory: '', entries: [] }, ['Style Bible', 'World Bible'], 'Style Bible and World Bible are still empty.'],
    [{ doNotRules: ['x'] }, { promptMemory: '', entries: [] }, ['World Bible'], 'World Bible is still empty.'],
    [{}, { promptMemory: '', entries: [{ id: 'e' }] }, ['Style Bible'], 'Style Bible is still empty.'],
    [{ goldSamples: [{ label: 'Only a label', text: '' }] }, { promptMemory: 'notes' }, ['Style Bible'], 'Style Bible is still empty.'],
  ])('scaffold notice for %j / %j', (style, world, names, lead) => {
    expect(emptyBibles(readStyleBible(style), readWorldBible(world))).toEqual(names);
    expect(scaffoldNoticeText(names)).toBe(`${lead} Apply the project scaffold to fill starter sections and world checklist text.`);
  });

  it.each([
    [{ wroteStyleBible: true, wroteWorldBible: true }, 'Applied scaffold to Style Bible and World Bible.'],
    [{ wroteStyleBible: false, wroteWorldBible: true }, 'Applied scaffold to World Bible.'],
    [{ wroteStyleBible: false, wroteWorldBible: false }, 'No empty bible sections needed scaffold content.'],
  ])('scaffold result %j', (repair, text) => {
    expect(scaffoldResultText(repair)).toBe(text);
  });

  it('choosing a preset re-derives both bibles; Custom with a blank custom style takes the template', () => {
    const current = {
      settings: { style: 'literary', customStyle: '' },
      styleBible: readStyleBible({ project: 'Tide', freeformNotes: 'Short lines.' }),
      worldBible: readWorldBible({ promptMemory: 'mine', entries: [{ id: 'e' }] }),
    };
    const romance = choosePreset(current, 'romance', EN_MM);
    expect(romance.settings).toMatchObject({ style: 'romance', customStyle: 'Short lines.' });
    expect(romance.styleBible.genreReaderExperience).toMatch(/^Preset: Romance \/ Drama\./);
    expect(romance.worldBible.promptMemory).toMatch(/^## World bible workspace — Romance \/ drama/);
    expect(romance.worldBible.entries).toEqual([{ id: 'e' }]);
    const custom = choosePreset(current, 'custom', EN_MM);
    expect(custom.settings.customStyle).toBe(CUSTOM_STYLE_TEMPLATE);
    expect(custom.styleBible.genreReaderExperience).toBe('');
    expect(choosePreset({ ...current, settings: { style: 'custom', customStyle: 'Mine' } }, 'custom', EN_MM).settings.customStyle).toBe('Mine');
  });

  it('applying a suggestion keeps the pair rules for preset and modifiers', () => {
    const current = { settings: { style: 'literary' }, styleBible: readStyleBible({}), worldBible: readWorldBible({}) };
    const applied = applySuggestion(current, { presetId: 'space_opera', modifierIds: ['dark_gritty', 'light_playful'] }, EN_MM);
    expect(applied.settings).toMatchObject({ style: 'literary', styleModifiers: ['dark_gritty'] });
    expect(applied.worldBible.promptMemory).toMatch(/Literary \/ contemporary/);
    expect(suggestedStyleText({ presetId: 'horror', modifierIds: ['poetic_lyrical', 'mystery'] }, EN_MM)).toBe('Horror + Poetic / Lyrical + mystery');
  });

  it.each([
    // bible, suggestion modifiers, expected starter
    [{}, ['dark_gritty'], { genre: 'Genre focus: Horror.', tone: 'Tone register: Dark / Gritty.' }],
    [{ toneRegister: 'Cold.' }, [], { genre: 'Genre focus: Horror.', tone: '' }],
    [{ genreReaderExperience: 'Ghost story.' }, [], { genre: 'Ghost story.', tone: '' }],
    [{ genreReaderExperience: 'Ghost story.', toneRegister: 'Cold.' }, ['dark_gritty'], { genre: 'Ghost story.', tone: 'Cold.' }],
    [{ doNotRules: ['x'] }, [], { genre: 'Genre focus: Horror.', tone: '' }],
  ])('starter for %j with %j', (bible, modifierIds, expected) => {
    expect(styleBibleStarter(readStyleBible(bible), { presetId: 'horror', modifierIds }, EN_MM)).toEqual(expected);
  });

  it('keeps custom instructions and custom style equal; a saved custom style becomes the notes', () => {
    const next = withCustomInstructions({ settings: { customStyle: 'old' }, styleBible: readStyleBible({}) }, 'new');
    expect(next.settings.customStyle).toBe('new');
    expect(next.styleBible.freeformNotes).toBe('new');
    expect(notesAfterSettingsSave({ customStyle: 'typed' }, readStyleBible({ freeformNotes: 'x' })).freeformNotes).toBe('typed');
    expect(notesAfterSettingsSave({ customStyle: '  ' }, readStyleBible({ freeformNotes: 'x' })).freeformNotes).toBe('x');
  });

  it('hides placeholder-only samples but keeps their positions', () => {
    const bible = readStyleBible({
      goldSamples: [{ label: '', text: '<one short Burmese sample line>' }, { label: 'Dialogue', text: '' }, { label: '', text: 'Real.' }],
    });
    expect(shownGoldSamples(bible).map((item) => item.position)).toEqual([2, 3]);
    expect(warehouseGenreOf('literal')).toBeUndefined();
    expect(warehouseGenreOf('romance')).toBe('romance');
  });
});
