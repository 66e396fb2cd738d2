// The `lang` attributes of the open project's two languages, for every
// element below the project frame that shows a chapter's source or its
// translation (compare, batch review, Review Center, World, Assistant,
// Publishing): the style sheet draws text marked Burmese or Thai in its
// script's font. Outside a project both are undefined.
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { htmlLangOf } from './localePairs';

export interface ProjectLanguageTags {
  source?: string | undefined;
  target?: string | undefined;
}

const ProjectLanguageContext = createContext<ProjectLanguageTags>({});

export function ProjectLanguageProvider({ from, to, children }: { from: string; to: string; children: ReactNode }) {
  const tags = useMemo(() => ({ source: htmlLangOf(from), target: htmlLangOf(to) }), [from, to]);
  return <ProjectLanguageContext.Provider value={tags}>{children}</ProjectLanguageContext.Provider>;
}

export const useProjectLanguageTags = (): ProjectLanguageTags => useContext(ProjectLanguageContext);

/** A field's `lang` while it holds text: an empty field shows its placeholder, which is in the page's own language. */
export const filledFieldLang = (value: string, lang: string | undefined): string | undefined => (value.trim() ? lang : undefined);
