// The Style module of a project: the Style Bible's grouped fields and gold
// samples ("Bible"), the style proposals ("Proposals"), and the Translation
// style sidebar. Every change goes to the open project's state; the
// workspace autosave writes it.

import { useState } from 'react';
import { editorFieldText, editorListLines, type GoldSample, type StyleBible, type WorldBibleDocument } from '../../bibles/bibleTemplates';
import type { GenreSuggestion } from '../../bibles/genreDetection';
import { pairOfProject, type ProjectLanguages, type StyleChoice } from '../../bibles/stylePresets';
import { languageLabel } from '../../catalogs/localePairs';
import { Button } from '../../components/Button';
import { ModuleDashboardLayout, TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { LinesEditor } from '../../components/LinesEditor';
import { ModulePageHeader } from '../../components/ModulePageHeader';
import { ScrollableTabStrip } from '../../components/ScrollableTabStrip';
import { useDraft } from '../../components/useDraft';
import { moduleTabOf, rememberModuleTab } from '../../pageState/viewMemory';
import { PendingProposalsPanel } from '../../proposals/PendingProposalsPanel';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { BibleScaffoldNotice } from './BibleScaffoldNotice';
import { GoldSamplesCard } from './GoldSamplesCard';
import { TranslationStyleCard } from './TranslationStyleCard';
import {
  NEEDS_VOICE_TEXT,
  applySuggestion,
  choosePreset,
  needsProjectVoice,
  notesAfterSettingsSave,
  warehouseGenreOf,
  withCustomInstructions,
  withModifiers,
  type StyleWorkspace,
} from './styleModule';

export type StyleChange = (current: StyleWorkspace) => Partial<StyleWorkspace>;

export interface StylePaneProps {
  projectId: string;
  workspace: ProjectWorkspace;
  onChange(change: StyleChange): void;
  initialSuggestion?: GenreSuggestion | null;
  onOpenStyleSetup?: () => void;
  /** Suggests a style from the chapters' texts, loading those the page does not hold yet. */
  onSuggestFromSource?: () => void;
}

const TABS = [
  { id: 'bible', label: 'Bible' },
  { id: 'proposals', label: 'Proposals' },
] as const;

export const languagesOf = (workspace: ProjectWorkspace): ProjectLanguages => ({
  languageFrom: String(workspace.currentProject.language_from ?? ''),
  languageTo: String(workspace.currentProject.language_to ?? ''),
});

function TextField({ label, placeholder, value, onCommit }: { label: string; placeholder: string; value: string; onCommit(text: string): void }) {
  const { fieldProps } = useDraft(value);
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <textarea className="textarea" rows={5} placeholder={placeholder} {...fieldProps(onCommit)} />
    </label>
  );
}

type ListField = 'narrationRules' | 'dialogueRules' | 'internalMonologueRules' | 'actionTechnicalSystemTextRules' | 'namesTermsHonorificsPronouns' | 'doNotRules';

function RulesField({ label, placeholder, bible, field, onCommit }: { label: string; placeholder: string; bible: StyleBible; field: ListField; onCommit(field: ListField, lines: string[]): void }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <LinesEditor className="textarea" rows={6} placeholder={placeholder} lines={editorListLines(bible[field])} onChange={(lines) => onCommit(field, lines)} />
    </label>
  );
}

function StyleBibleFields({
  bible,
  settings,
  targetLanguage,
  onBible,
}: {
  bible: StyleBible;
  settings: StyleChoice;
  targetLanguage: string;
  onBible(change: (bible: StyleBible) => StyleBible): void;
}) {
  const scalar = (field: 'genreReaderExperience' | 'toneRegister') => (text: string) => onBible((current) => ({ ...current, [field]: text.trim() }));
  const list = (field: ListField, lines: string[]) => onBible((current) => ({ ...current, [field]: lines }));
  const customStyle = typeof settings.customStyle === 'string' ? settings.customStyle : '';
  return (
    <>
      {needsProjectVoice(bible) ? <InlineNotice tone="accent">{NEEDS_VOICE_TEXT}</InlineNotice> : null}
      <TitledCard
        title="Book & reader"
        actions={
          <Button
            size="sm"
            variant="ghost"
            onClick={() => onBible((current) => ({ ...current, freeformNotes: customStyle, importedLegacyCustomStyle: customStyle }))}
          >
            Import legacy custom style
          </Button>
        }
      >
        <p className="t-body-sm text-secondary">Genre framing and the reading experience you want.</p>
        <TextField label="Genre / Reader Experience" placeholder="Genre, audience, and pacing for this book" value={editorFieldText(bible.genreReaderExperience)} onCommit={scalar('genreReaderExperience')} />
        <TextField label="Tone" placeholder="Overall tone and register (warm, sharp, dignified, tense)" value={editorFieldText(bible.toneRegister)} onCommit={scalar('toneRegister')} />
      </TitledCard>
      <TitledCard title="Prose voice">
        <p className="t-body-sm text-secondary" data-testid="prose-voice-intro">How narration, speech, and inner thought should read in {targetLanguage}.</p>
        <RulesField label="Narration" placeholder="One narration rule per line" bible={bible} field="narrationRules" onCommit={list} />
        <RulesField label="Dialogue" placeholder="One dialogue rule per line" bible={bible} field="dialogueRules" onCommit={list} />
        <RulesField label="Internal Monologue" placeholder="One interior-voice rule per line" bible={bible} field="internalMonologueRules" onCommit={list} />
      </TitledCard>
      <TitledCard title="Special text & naming">
        <p className="t-body-sm text-secondary">System UI, action beats, and how names or honorifics should stay consistent.</p>
        <RulesField label="Action / Technical / System Text" placeholder="One action or system-text rule per line" bible={bible} field="actionTechnicalSystemTextRules" onCommit={list} />
        <RulesField label="Names / Terms / Honorifics / Pronouns" placeholder="One naming or pronoun rule per line" bible={bible} field="namesTermsHonorificsPronouns" onCommit={list} />
      </TitledCard>
      <TitledCard title="Guardrails">
        <p className="t-body-sm text-secondary">Hard never-again limits. Tactical voice habits belong in Custom instructions on the sidebar.</p>
        <RulesField label="Do Not" placeholder="One constraint per line" bible={bible} field="doNotRules" onCommit={list} />
      </TitledCard>
    </>
  );
}

/** Settings saved from the sidebar carry a typed custom style into the notes. */
const sidebarSettingsSaved = (next: StyleWorkspace): StyleWorkspace => ({ ...next, styleBible: notesAfterSettingsSave(next.settings, next.styleBible) });

export function StylePane({ projectId, workspace, onChange, initialSuggestion, onOpenStyleSetup, onSuggestFromSource }: StylePaneProps) {
  const [tab, setTab] = useState(() => moduleTabOf(projectId, 'styleTab') ?? 'bible');
  const languages = languagesOf(workspace);
  const settings = workspace.settings as unknown as StyleChoice;
  const styleBible = workspace.styleBible;
  const pairId = pairOfProject(settings, languages);
  const targetLanguage = languageLabel(languages.languageTo || 'Burmese');
  const onBible = (change: (bible: StyleBible) => StyleBible) => onChange((current) => ({ styleBible: change(current.styleBible) }));

  const main =
    tab === 'bible' ? (
      <div className="stack-3">
        <StyleBibleFields bible={styleBible} settings={settings} targetLanguage={targetLanguage} onBible={onBible} />
        <GoldSamplesCard
          styleBible={styleBible}
          targetLanguage={targetLanguage}
          pairId={pairId}
          genreId={warehouseGenreOf(settings.style)}
          onChange={(samples: GoldSample[]) => onBible((current) => ({ ...current, goldSamples: samples }))}
        />
      </div>
    ) : (
      <PendingProposalsPanel projectId={projectId} projectPath={workspace.projectPath} kind="style" />
    );

  return (
    <div className="module-page" aria-label="Style Bible module">
      <ModulePageHeader title="Style Bible" description="How the translation is written: voice, rules and reference lines." />
      <ModuleDashboardLayout
        lead={
          <div className="stack-2">
            <BibleScaffoldNotice
              workspace={workspace}
              onApplied={(style: StyleBible, world: WorldBibleDocument) => onChange(() => ({ styleBible: style, worldBible: world }))}
            />
            <ScrollableTabStrip
              tabs={TABS}
              value={tab}
              ariaLabel="Style sections"
              onChange={(id) => {
                setTab(id);
                rememberModuleTab(projectId, 'styleTab', id);
              }}
            />
          </div>
        }
        main={main}
        sidebar={
          <TranslationStyleCard
            settings={settings}
            styleBible={styleBible}
            worldBible={workspace.worldBible}
            chapters={workspace.chapters}
            languages={languages}
            pairId={pairId}
            projectGenre={String(workspace.currentProject.genre ?? '')}
            initialSuggestion={initialSuggestion ?? null}
            {...(onOpenStyleSetup ? { onOpenSetup: onOpenStyleSetup } : {})}
            {...(onSuggestFromSource ? { onSuggestFromSource } : {})}
            onChoosePreset={(id) => onChange((current) => sidebarSettingsSaved(choosePreset(current, id, languages)))}
            onChooseModifiers={(ids) => onChange((current) => sidebarSettingsSaved({ ...current, settings: withModifiers(current.settings, ids) }))}
            onApplySuggestion={(suggestion) => onChange((current) => applySuggestion(current, suggestion, languages))}
            onCustomInstructions={(text) => onChange((current) => withCustomInstructions(current, text))}
            onStyleBible={(bible) => onChange(() => ({ styleBible: bible }))}
            onWorkflowSettings={(next) => onChange(() => ({ settings: next }))}
          />
        }
      />
    </div>
  );
}
