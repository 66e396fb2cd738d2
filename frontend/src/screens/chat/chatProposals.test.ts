import { describe, expect, it } from 'vitest';
import {
  assistantDisplayText,
  captureCounts,
  captureOfMessage,
  parseCapture,
  saveErrorText,
  skipKnownWorld,
  stripProposalJson,
  worldExtractSuggestion,
} from './chatProposals';

const styleReply = [
  'The tone drifts in chapter 2.',
  '',
  'Here is the JSON proposal:',
  '```json',
  '{"kind":"style","field":"toneRegister","suggestedText":"Calm, formal.","rationale":"Matches the source."}',
  '```',
  '',
  'Tell me if you want more.',
].join('\n');

describe('reading proposals from a reply', () => {
  it('reads a fenced style proposal and hides it with its lead-in line', () => {
    const capture = parseCapture(styleReply);
    expect(capture.style).toEqual([{ field: 'toneRegister', suggestedText: 'Calm, formal.', rationale: 'Matches the source.' }]);
    expect(capture.metadata).toEqual([]);
    expect(stripProposalJson(styleReply)).toBe('The tone drifts in chapter 2.\n\nTell me if you want more.');
  });

  it('strips a Burmese lead-in line and keeps other code blocks', () => {
    const reply = 'စာသား\nအဆိုပြုချက် JSON\n```json\n{"kind":"metadata","field":"genre","suggestedText":"Fantasy"}\n```\n```js\nlet x = 1;\n```';
    expect(stripProposalJson(reply)).toBe('စာသား\n```js\nlet x = 1;\n```');
  });

  it.each([
    ['a patch with the outer rationale', '```json\n{"patch":{"field":"doNotRules","suggestedText":"No slang","rewrite":true},"rationale":"why"}\n```', { style: 1, metadata: 1 }],
    ['a list with world entries and a duplicate', '```json\n[{"kind":"world","entry":{"canonicalName":"Yangon","type":"location"}},{"kind":"world","entry":{"canonicalName":"Yangon","type":"location"}}]\n```', { world: 1 }],
    ['a world patch without a target', '```json\n{"kind":"world_patch","patch":{"description":"x"}}\n```', {}],
    ['bare braces in prose', 'See {"kind":"metadata","field":"author","suggestedText":""} here', { metadata: 1 }],
    ['a second style proposal is ignored', '```json\n[{"kind":"style","field":"a","suggestedText":"x"},{"kind":"style","field":"b","suggestedText":"y"}]\n```', { style: 1 }],
  ])('%s', (_name, reply, counts) => {
    const capture = parseCapture(reply);
    expect({ style: capture.style.length, world: capture.world.length, metadata: capture.metadata.length }).toEqual({ style: 0, world: 0, metadata: 0, ...counts });
  });

  it('reads the world-extraction marker and strips its paragraph', () => {
    const reply = 'Names found.\n\n<!-- tal-mosk:world-extract-suggestion -->\n{"chapterIds":["c1"],"hints":["names"]}\n\nDone.';
    expect(worldExtractSuggestion(reply)).toEqual({ chapterIds: ['c1'], hints: ['names'] });
    expect(worldExtractSuggestion('<!--tal-mosk:world-extract-suggestion-->{"chapterIds":[]}')).toBeNull();
    expect(stripProposalJson(reply)).toBe('Names found.\n\nDone.');
  });
});

describe('the capture of a message', () => {
  const worldBible = { entries: [{ id: 'e1', canonicalName: 'Mandalay', type: 'location', aliases: ['Royal City'] }] };

  it('sets aside a proposal whose alias the World Bible knows and drops a patch of a missing entry', () => {
    const capture = skipKnownWorld(
      {
        style: [],
        metadata: [],
        world: [
          { entry: { canonicalName: 'Old Capital', type: 'location', aliases: ['royal city'] } },
          { entry: { id: 'gone' }, targetEntryId: 'gone' },
          { entry: { id: 'e1' }, targetEntryId: 'e1' },
          { entry: { canonicalName: 'Bagan', type: 'location' } },
        ],
      },
      worldBible,
    );
    expect(capture.world.map((item) => item.entry.canonicalName ?? item.targetEntryId)).toEqual(['e1', 'Bagan']);
    expect(capture.skippedWorld).toEqual([{ matchedName: 'royal city', entryId: 'e1', matchKind: 'exact' }]);
    expect(captureCounts(capture)).toBe('2 world, 1 skipped duplicate');
  });

  it('prefers the stored capture and shows its summary when the prose is blank or strict display is on', () => {
    const harness = { proposalCapture: { style: [{ field: 'toneRegister', suggestedText: 'x', rationale: '' }], world: [], metadata: [] } };
    const onlyBlock = '```json\n{"kind":"style","field":"toneRegister","suggestedText":"x"}\n```';
    expect(assistantDisplayText({ content: onlyBlock, harness })).toBe(
      'Style Bible — Tone / register proposal captured. Use Preview promote or Save style proposal below.',
    );
    expect(assistantDisplayText({ content: 'Prose.', harness: { ...harness, strictProposalDisplay: true } })).toContain('Style Bible — Tone / register');
    expect(assistantDisplayText({ content: 'Prose.', harness })).toBe('Prose.');
    expect(captureOfMessage({ content: 'no json here' }, null)).toBeNull();
  });

  it('rewords known save failures', () => {
    expect(saveErrorText(new Error('entry.canonicalName is required'))).toMatch(/^World proposal is missing canonicalName/);
    expect(saveErrorText(new Error('Style proposal field is required'))).toBe('Error: Style proposal field is required');
    expect(saveErrorText('disk full')).toBe('disk full');
  });
});
