import { describe, expect, it } from 'vitest';
import { fieldLangOf, scriptRuns } from './scriptRuns';

describe('scriptRuns', () => {
  it.each([
    ['', []],
    ['Chapter 1', [{ text: 'Chapter 1' }]],
    ['အခန်း (၁) -', [{ text: 'အခန်း (၁', lang: 'my' }, { text: ') -' }]],
    ['မြူခိုး ကူးတို့။', [{ text: 'မြူခိုး ကူးတို့။', lang: 'my' }]],
    [
      "Chapter heading 'အခန်း (၁)' has no ' -'",
      [{ text: "Chapter heading '" }, { text: 'အခန်း (၁', lang: 'my' }, { text: ")' has no ' -'" }],
    ],
    ['Anna → အန်နာ, Paul', [{ text: 'Anna → ' }, { text: 'အန်နာ', lang: 'my' }, { text: ', Paul' }]],
    ['บทที่ 1 အခန်း', [{ text: 'บทที่', lang: 'th' }, { text: ' 1 ' }, { text: 'အခန်း', lang: 'my' }]],
  ])('%j', (text, runs) => {
    expect(scriptRuns(text)).toEqual(runs);
    expect(scriptRuns(text).map((run) => run.text).join('')).toBe(text);
  });

  it("gives a field the lang of the first script it holds, and none to a field without one", () => {
    expect(fieldLangOf('Translate @Chapter 1 into Burmese')).toBeUndefined();
    expect(fieldLangOf('Die Fähre')).toBeUndefined();
    expect(fieldLangOf('Is ကူးတို့ right here, or บท?')).toBe('my');
  });
});
