// The custom-style template: the default `customStyle` of new project
// settings, and the text the bibles' placeholder rules recognise. Its lines
// are placeholders for the user to replace; none of them reaches a prompt.
// The sections are the back end's table, so both sides recognise the same
// lines; "{target}" stands for the project's target language.

import templates from '../../../src/project_read_tools/data/prompt_templates.json';
import { languageLabel } from '../catalogs/localePairs';

const TARGET_SLOT = '{target}';
const SECTIONS: readonly (readonly string[])[] = templates.customStyleSections;
const TEMPLATE_TEXT = SECTIONS.map((lines) => lines.join('\n')).join('\n\n');

/** The template naming a project's target language (Burmese when it names none). */
export function customStyleTemplate(targetLanguage: string): string {
  const name = languageLabel(targetLanguage) || 'Burmese';
  return TEMPLATE_TEXT.split(TARGET_SLOT).join(name);
}

/** The template of a project without a target language. */
export const CUSTOM_STYLE_TEMPLATE: string = customStyleTemplate('Burmese');

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const TEMPLATE_PATTERN = new RegExp(`^${TEMPLATE_TEXT.split(TARGET_SLOT).map(escaped).join('[^\\n]+')}$`);

/** Whether a text is the untouched template, whatever target language it names. */
export const isCustomStyleTemplate = (text: unknown): boolean => typeof text === 'string' && TEMPLATE_PATTERN.test(text.trim());
