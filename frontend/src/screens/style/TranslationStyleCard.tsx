// The Style module's sidebar: the genre preset and style modifiers, the
// suggestion drawn from the source text with its Style Bible starter, the
// custom instructions, and the style interview.

import { useState } from 'react';
import { hasStyleVoiceContent, type StyleBible } from '../../bibles/bibleTemplates';
import { suggestGenre, type GenreSuggestion } from '../../bibles/genreDetection';
import {
  isModifierBlocked,
  modifierSelectionError,
  modifiersCatalog,
  presetsForProject,
  projectStyleNote,
  resolvePresetId,
  type ProjectLanguages,
  type StyleChoice,
} from '../../bibles/stylePresets';
import { hasSourceText } from '../../chapters/chapterModel';
import { Button } from '../../components/Button';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { PresetPicker } from '../../components/PresetPicker';
import { StyleInterview } from './StyleInterview';
import { styleBibleStarter, suggestedStyleText, suggestionInput, type StyleWorkspace, type SuggestionSource } from './styleModule';
import { WorkflowSettingsBlock } from '../projectSettings/WorkflowSettingsBlock';

/** The project's choices, bibles and chapters (what a suggestion is drawn from), and the card's handlers. */
export interface TranslationStyleCardProps extends SuggestionSource {
  initialSuggestion?: GenreSuggestion | null;
  onChoosePreset(id: string): void;
  onChooseModifiers(ids: string[]): void;
  onApplySuggestion(suggestion: GenreSuggestion): void;
  onCustomInstructions(text: string): void;
  onStyleBible(bible: StyleBible): void;
  onWorkflowSettings(next: StyleChoice): void;
  onOpenSetup?: () => void;
  /** Suggests from the chapters' texts, loading those the page does not hold; the result comes back as the initial suggestion. */
  onSuggestFromSource?: () => void;
}


function SuggestionView({
  suggestion,
  current,
  languages,
  onApply,
  onKeep,
}: {
  suggestion: GenreSuggestion;
  current: Pick<StyleWorkspace, 'styleBible'>;
  languages: ProjectLanguages;
  onApply(): void;
  onKeep(): void;
}) {
  const [details, setDetails] = useState(false);
  const starter = styleBibleStarter(current.styleBible, suggestion, languages);
  return (
    <div className="style-suggestion stack-2" aria-label="Style suggestion">
      <p className="t-body-sm">Confidence: {suggestion.confidence}</p>
      <p className="t-label">Suggested style</p>
      <p>{suggestedStyleText(suggestion, languages)}</p>
      <p className="t-body-sm text-secondary">{suggestion.rationale}</p>
      {suggestion.confidence === 'low' ? (
        <InlineNotice tone="warning">
          Low confidence — review the suggestion before applying. Your current selection stays active until you apply.
        </InlineNotice>
      ) : null}
      {starter ? (
        <div className="style-starter stack-1">
          <p className="t-label">Style Bible starter</p>
          <p className="t-body-sm text-secondary">
            Apply suggestion replaces preset-managed Style Bible voice fields and World prompt memory, and preserves authored project, naming,
            do-not notes, and world entries.
          </p>
          <label className="field">
            <span className="field-label">Genre / reader experience</span>
            <textarea className="textarea" rows={2} readOnly value={starter.genre} />
          </label>
          <label className="field">
            <span className="field-label">Tone</span>
            <textarea className="textarea" rows={2} readOnly value={starter.tone} />
          </label>
        </div>
      ) : null}
      <div className="inline-row">
        <Button size="sm" variant="primary" onClick={onApply}>
          Apply suggestion
        </Button>
        <Button size="sm" onClick={onKeep}>
          Keep current
        </Button>
        <Button size="sm" variant="ghost" disabled={suggestion.evidence.length === 0} aria-expanded={details} onClick={() => setDetails((open) => !open)}>
          {details ? 'Hide details' : 'Review details'}
        </Button>
      </div>
      {details ? (
        <ul className="style-suggestion__evidence">
          {suggestion.evidence.map((item, index) => (
            <li key={`${item.chapterId}-${index}`}>
              <strong>{item.signal}</strong>: {item.excerpt}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

export function TranslationStyleCard(props: TranslationStyleCardProps) {
  const { settings, styleBible, worldBible, chapters, languages, pairId } = props;
  const [suggestion, setSuggestion] = useState<GenreSuggestion | null>(props.initialSuggestion ?? null);
  const [shownInitial, setShownInitial] = useState(props.initialSuggestion ?? null);
  if ((props.initialSuggestion ?? null) !== shownInitial) {
    setShownInitial(props.initialSuggestion ?? null);
    setSuggestion(props.initialSuggestion ?? null);
  }
  const presets = presetsForProject(settings, languages);
  const modifiers = modifiersCatalog();
  const chosenModifiers = Array.isArray(settings.styleModifiers) ? (settings.styleModifiers as string[]) : [];
  const modifierWarning = modifierSelectionError(chosenModifiers);
  // A chapter of a large book may be listed without its text loaded: its source flag counts as source.
  const withSource = chapters.filter(hasSourceText);
  const authority = hasStyleVoiceContent(styleBible) ? projectStyleNote(settings, styleBible, languages) : undefined;
  const styleId = typeof settings.style === 'string' && settings.style !== '' ? resolvePresetId(settings.style) : 'literary';

  const suggest = () =>
    props.onSuggestFromSource
      ? props.onSuggestFromSource()
      : setSuggestion(suggestGenre(suggestionInput({ settings, styleBible, worldBible, chapters, languages, pairId, projectGenre: props.projectGenre })));

  return (
    <TitledCard
      title="Translation style"
      actions={
        props.onOpenSetup ? (
          <Button size="sm" variant="ghost" onClick={props.onOpenSetup}>
            Open setup wizard
          </Button>
        ) : undefined
      }
    >
      <p className="t-body-sm text-secondary">Genre preset and workflow toggles used when Studio builds translate and revise prompts.</p>
      <section className="stack-2" aria-label="Genre & preset setup">
        <h3 className="t-heading-sm">Genre &amp; preset setup</h3>
        {authority ? <InlineNotice tone="accent">{authority}</InlineNotice> : null}
        {withSource.length === 0 ? (
          <p className="t-body-sm text-secondary">Import or add source text in at least one chapter before suggesting a style.</p>
        ) : null}
        <div>
          <Button size="sm" disabled={withSource.length === 0} onClick={suggest}>
            Suggest from source
          </Button>
        </div>
        {suggestion ? (
          <SuggestionView
            suggestion={suggestion}
            current={{ styleBible }}
            languages={languages}
            onApply={() => {
              props.onApplySuggestion(suggestion);
              setSuggestion(null);
            }}
            onKeep={() => setSuggestion(null)}
          />
        ) : null}
        <div className="field">
          <span className="field-label">Genre preset</span>
          <span className="field-hint">Genre voice template.</span>
          <PresetPicker
            mode="radio"
            layout="stack"
            ariaLabel="Genre preset"
            options={presets}
            value={styleId}
            descriptionMode="selected"
            onValueChange={(id) => {
              if (id !== styleId) props.onChoosePreset(id);
            }}
          />
        </div>
        <div className="field">
          <span className="field-label">Style modifiers</span>
          <span className="field-hint">Up to 2 tone layers.</span>
          {modifierWarning ? <InlineNotice tone="warning">{modifierWarning}</InlineNotice> : null}
          <PresetPicker
            mode="checkbox"
            layout="stack"
            ariaLabel="Style modifiers"
            options={modifiers}
            value={chosenModifiers}
            maxSelected={2}
            isOptionDisabled={(id, selected) => isModifierBlocked(id, selected)}
            onValueChange={props.onChooseModifiers}
          />
        </div>
      </section>
      <section className="stack-2" aria-label="Custom instructions">
        <h3 className="t-heading-sm">Custom instructions</h3>
        <label className="field">
          <span className="field-label">Custom instructions</span>
          <textarea
            className="textarea"
            rows={5}
            placeholder="Voice habits and tactical rules (bullets or short lines)."
            value={styleBible.freeformNotes}
            onChange={(event) => props.onCustomInstructions(event.target.value)}
          />
          <span className="field-hint">Compiled as Notes in the bible. Put hard limits under Do not.</span>
        </label>
      </section>
      <section className="stack-2" aria-label="Translation workflow">
        <h3 className="t-heading-sm">Translation workflow</h3>
        <WorkflowSettingsBlock settings={props.settings} onUpdateSettings={props.onWorkflowSettings} variant="embedded" />
      </section>
      <section className="stack-2" aria-label="Style interview">
        <h3 className="t-heading-sm">Style interview</h3>
        <StyleInterview styleBible={styleBible} onApplied={props.onStyleBible} />
      </section>
    </TitledCard>
  );
}
