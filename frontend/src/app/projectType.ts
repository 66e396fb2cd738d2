// The project type profile. Every project is a translation project: any
// stored type is read as that. The profile carries the type's capabilities
// and the texts screens show for it.

export type ProjectType = 'translation';

export interface ProjectTypeProfile {
  type: ProjectType;
  capabilities: {
    sourcePane: boolean;
    batchTranslate: boolean;
    translationWorkflowSettings: boolean;
    glossary: boolean;
    publishingManagement: boolean;
  };
  copy: Readonly<Record<string, string>>;
}

export const TRANSLATION_PROFILE: ProjectTypeProfile = {
  type: 'translation',
  capabilities: {
    sourcePane: true,
    batchTranslate: true,
    translationWorkflowSettings: true,
    glossary: true,
    publishingManagement: true,
  },
  copy: {
    homeStudioTitle: 'Translation Studio',
    homeStudioLead: 'Translate source chapters with glossary, world, and quality-backed review.',
    homeCreateAction: 'New translation project',
    chatAssistantBadge: 'Translation',
    chatProductionPanelTitle: 'Production',
    chatModulesPanelTitle: 'Modules',
    chatAttachedMultiLabel: 'attached chapters',
    chatTranslateAction: 'Translate',
    chatReviseAction: 'Revise',
    chatQueueBatchAction: 'Queue batch',
    chatExtractWorldAction: 'Extract world',
    chatReviewExtractionsAction: 'Review extractions',
    chatAcceptIssuesAction: 'Accept issues',
    chatOpenReviewAction: 'Open Review',
    chatProductionIntegrityNotice: 'Fix project integrity issues before translate or revise.',
    editorNavLabel: 'Editor',
    workspaceLabel: 'Editor',
    sourcePaneEyebrow: 'Original',
    bodyPaneEyebrow: 'Translation',
    sourcePlaceholder: 'Enter original text to translate…',
    emptyChapterHint:
      'Select a chapter from the list, paste source text, add a chapter with New, or import from the Dashboard.',
    dashboardTypeLabel: 'Translation',
    dashboardLead: 'Operational health, providers, and translation workflow for this project.',
    reviewLead: 'Source alignment, glossary policy, and translation quality findings.',
    reviewTypeFilterHint: 'Filter by glossary, world, style, and provider issue families.',
    settingsWorkflowTitle: 'Translation workflow',
    settingsWorkflowHint: 'Revision and batch prompts. Style presets live under Style & bible.',
  },
};

/** The profile of a project, whatever type it has stored. */
export function projectTypeProfile(_storedType?: unknown): ProjectTypeProfile {
  return TRANSLATION_PROFILE;
}
