// The custom-style template: the default `customStyle` of new project
// settings, and the text the bibles' placeholder rules recognise. Its lines
// are placeholders for the user to replace; none of them reaches a prompt.

const SECTIONS: readonly (readonly string[])[] = [
  ['Project:', '<Novel title / arc name>'],
  [
    'Genre / Reader Experience:',
    '- <Genre, audience feel, and pacing target. Example: modern romance drama, military sci-fi, xianxia clan rise, academic system novel.>',
    '- The Burmese should read like <clear target prose feel>, not like a word-for-word translation.',
  ],
  [
    'Tone:',
    '- <Overall tone: warm, sharp, dignified, tense, comedic, tactical, romantic, etc.>',
    '- Avoid <unwanted register or habits>.',
    '- Preserve <important mood, humor, hierarchy, or emotional pressure>.',
  ],
  [
    'Narration:',
    '- Describe how narration should sound.',
    '- State sentence-ending preference and register clearly.',
    '- Use natural Burmese sentence order; drop repeated subjects when context is clear.',
    '- Avoid repeated character-name openings and mechanical subject + "သည်" patterns unless the chosen register needs them.',
    '- Keep paragraph order and source facts intact.',
  ],
  [
    'Dialogue:',
    '- Describe how speech changes by age, status, intimacy, and emotion.',
    '- Give rules for family speech, seniors/juniors, friends, rivals, romantic interests, or soldiers if relevant.',
    '- Reduce repeated "said" / "asked" tags when speaker identity is clear.',
  ],
  [
    'Internal Monologue:',
    "- Describe the protagonist's private voice.",
    '- State whether thoughts should be modern, sarcastic, restrained, emotional, tactical, polite, etc.',
    '- Keep thoughts close to the viewpoint and avoid adding unsupported psychology.',
  ],
  [
    'Action / Technical / System Text:',
    '- Define how combat, magic, science, military, system panels, or UI text should read.',
    '- Keep numbers, ranks, distances, terms, and labels stable.',
    '- For system/UI text, specify bracket style and tone if the novel uses it.',
  ],
  [
    'Names / Terms:',
    '- Follow matched glossary and character entries exactly.',
    '- Add project-specific naming, honorific, title, and first-mention rules.',
    '- Explain when English in parentheses is allowed, and when it must stop.',
  ],
  [
    'Gold Samples:',
    '- Narration: <one short Burmese sample line>',
    '- Dialogue: <one short Burmese sample line>',
    '- Internal thought: <one short Burmese sample line>',
  ],
  [
    'Do Not:',
    '- Do not summarize, skip, add plot facts, or add translator notes.',
    '- Do not let style override source meaning or protected glossary terms.',
  ],
];

export const CUSTOM_STYLE_TEMPLATE: string = SECTIONS.map((lines) => lines.join('\n')).join('\n\n');
