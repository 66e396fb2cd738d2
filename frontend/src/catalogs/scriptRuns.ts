// Where a text changes script: the runs of Burmese and Thai letters in a text
// that may also hold English (a check's message quoting a heading, an answer
// of the Assistant, a chapter row), so that each run can carry its `lang` and
// the page draws it in its script's font. Pure.

export type ScriptLang = 'my' | 'th';

export interface ScriptRun {
  text: string;
  /** Set on a run of Burmese or Thai letters; unset on everything else. */
  lang?: ScriptLang;
}

// Myanmar with its two extension blocks; Thai.
const SCRIPTS: readonly [ScriptLang, RegExp][] = [
  ['my', /[\u1000-\u109F\uA9E0-\uA9FF\uAA60-\uAA7F]/u],
  ['th', /[\u0E00-\u0E7F]/u],
];
// Spaces, punctuation and Western digits belong to no script: between two
// letters of one script they stay in its run ("အခန်း (၁) -" is one run).
const NEUTRAL = /[\s\p{P}\p{S}0-9]/u;

type Kind = ScriptLang | 'plain';

/** The script of a letter; undefined for a space, a mark of punctuation or a Western digit. */
function kindOf(character: string): Kind | undefined {
  for (const [lang, pattern] of SCRIPTS) if (pattern.test(character)) return lang;
  return NEUTRAL.test(character) ? undefined : 'plain';
}

const runOf = (kind: Kind, text: string): ScriptRun => (kind === 'plain' ? { text } : { text, lang: kind });

/** The text cut into runs, in order; their texts joined give the text back. */
export function scriptRuns(text: string): ScriptRun[] {
  const runs: { kind: Kind; text: string }[] = [];
  let pending = '';
  // Neutral characters join the run on both sides of them, else the plain text beside them.
  const place = (kind: Kind, character: string) => {
    const last = runs[runs.length - 1];
    if (last && last.kind === kind) {
      last.text += pending + character;
    } else if (last && last.kind === 'plain') {
      last.text += pending;
      runs.push({ kind, text: character });
    } else if (kind === 'plain') {
      runs.push({ kind, text: pending + character });
    } else {
      if (pending !== '') runs.push({ kind: 'plain', text: pending });
      runs.push({ kind, text: character });
    }
    pending = '';
  };
  for (const character of text) {
    const kind = kindOf(character);
    if (kind === undefined) pending += character;
    else place(kind, character);
  }
  if (pending !== '') {
    const last = runs[runs.length - 1];
    if (last && last.kind === 'plain') last.text += pending;
    else runs.push({ kind: 'plain', text: pending });
  }
  return runs.map((run) => runOf(run.kind, run.text));
}

/** The `lang` of a field that may hold such letters among others (a field has one): its first script's, else none. */
export const fieldLangOf = (text: string): ScriptLang | undefined => scriptRuns(text).find((run) => run.lang !== undefined)?.lang;
