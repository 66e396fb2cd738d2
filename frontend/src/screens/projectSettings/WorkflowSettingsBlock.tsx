// The translation workflow settings: revision pass, batch and pre-translate
// defaults, and proposal reminders. Shown as its own section on the project
// settings page, or embedded in another module's card without the frame.

import { useId, useState, type ReactNode } from 'react';
import {
  BATCH_MEMORY_MODES,
  REVISION_MODES,
  WORLD_AUTOMATION_MODES,
  applyWorkflowChange,
  workflowView,
  type WorkflowChange,
  type WorkflowSettings,
} from './workflowSettings';

export interface WorkflowSettingsBlockProps<S extends WorkflowSettings> {
  settings: S;
  onUpdateSettings(next: S): void;
  variant?: 'section' | 'embedded';
}

function Toggle({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange(value: boolean): void }) {
  return (
    <label className="checkbox-row">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

/** A select over choices with descriptions; the chosen one's description is shown under it. */
function ChoiceSelect<T extends string>({ label, options, value, onChange }: { label: string; options: readonly { id: T; label: string; description: string }[]; value: T; onChange(value: T): void }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <select value={value} onChange={(event) => onChange(event.target.value as T)}>
        {options.map((option) => (
          <option key={option.id} value={option.id}>
            {option.label}
          </option>
        ))}
      </select>
      <span className="field-hint">{options.find((option) => option.id === value)?.description}</span>
    </label>
  );
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <fieldset className="stack-2 workflow-group">
      <legend className="t-heading-sm">{title}</legend>
      {children}
    </fieldset>
  );
}

export function WorkflowSettingsBlock<S extends WorkflowSettings>({ settings, onUpdateSettings, variant = 'section' }: WorkflowSettingsBlockProps<S>) {
  const view = workflowView(settings);
  const [daysDraft, setDaysDraft] = useState<string | null>(null);
  // The block can be mounted twice at once (settings page and Style sidebar): each radio group gets its own name.
  const radioName = `revision-mode-${useId()}`;
  const change = (next: WorkflowChange) => onUpdateSettings(applyWorkflowChange(settings, next));
  const revision = REVISION_MODES.find((mode) => mode.id === view.revisionMode);

  const body = (
    <div className="stack-3 workflow-settings">
      <section className="stack-2" aria-label="Revision pass">
        <h3 className="t-heading-sm">Revision pass</h3>
        <div role="radiogroup" aria-label="Revision mode" className="stack-1">
          {REVISION_MODES.map((mode) => (
            <label key={mode.id} className="checkbox-row">
              <input
                type="radio"
                name={radioName}
                value={mode.id}
                checked={view.revisionMode === mode.id}
                onChange={() => change({ field: 'revisionMode', value: mode.id })}
              />
              <span>{mode.label}</span>
            </label>
          ))}
        </div>
        {revision ? <p className="t-body-sm text-secondary" data-testid="revision-mode-description">{revision.description}</p> : null}
      </section>
      <section className="stack-2" aria-label="Batch & pre-translate">
        <h3 className="t-heading-sm">Batch &amp; pre-translate</h3>
        <Group title="Safety">
          <Toggle label="Stop batch on blocking checks" checked={view.batchStopOnBlock} onChange={(value) => change({ field: 'batchStopOnBlock', value })} />
        </Group>
        <Group title="Context">
          <Toggle
            label="Extract world before translate"
            checked={view.extractBeforeTranslate}
            onChange={(value) => change({ field: 'extractBeforeTranslate', value })}
          />
          <ChoiceSelect
            label="World automation"
            options={WORLD_AUTOMATION_MODES}
            value={view.worldAutomationMode}
            onChange={(value) => change({ field: 'worldAutomationMode', value })}
          />
          <Toggle
            label="Fill low-risk world targets"
            checked={view.worldAutoFillLowRisk}
            disabled={view.worldAutomationMode === 'manual'}
            onChange={(value) => change({ field: 'worldAutoFillLowRisk', value })}
          />
          <Toggle
            label="Require review for high-risk lore"
            checked={view.worldHighRiskReviewRequired}
            onChange={(value) => change({ field: 'worldHighRiskReviewRequired', value })}
          />
          <Toggle
            label="Capture prior-chapter summary before translate"
            checked={view.captureSummaryBeforeTranslate}
            onChange={(value) => change({ field: 'captureSummaryBeforeTranslate', value })}
          />
          <Toggle label="AI context retrieve on revise" checked={view.reviseAgentRetrieve} onChange={(value) => change({ field: 'reviseAgentRetrieve', value })} />
        </Group>
        <Group title="Translate memory">
          <ChoiceSelect
            label="Batch translate memory"
            options={BATCH_MEMORY_MODES}
            value={view.batchMemoryMode}
            onChange={(value) => change({ field: 'batchMemoryMode', value })}
          />
          <Toggle
            label="Auto-retry translate on check warnings"
            checked={view.designAutoRepropose}
            onChange={(value) => change({ field: 'designAutoRepropose', value })}
          />
        </Group>
        <Group title="Design polish">
          <Toggle label="Batch revise with design polish" checked={view.batchDesignPolish} onChange={(value) => change({ field: 'batchDesignPolish', value })} />
          <label className="field">
            <span className="field-label">Polish goal (optional)</span>
            <input
             
              placeholder="Harmonize dialogue register across these chapters"
              value={view.batchDesignPolishGoal}
              onChange={(event) => change({ field: 'batchDesignPolishGoal', value: event.target.value })}
            />
          </label>
        </Group>
      </section>
      <section className="stack-2" aria-label="Proposal reminders">
        <h3 className="t-heading-sm">Proposal reminders</h3>
        <label className="field">
          <span className="field-label">Stale draft reminder (days)</span>
          <input
           
            type="number"
            min={0}
            step={1}
            value={daysDraft ?? String(view.proposalStaleReminderDays)}
            onChange={(event) => {
              setDaysDraft(event.target.value);
              change({ field: 'proposalStaleReminderDays', value: event.target.value });
            }}
            onBlur={() => setDaysDraft(null)}
          />
          <span className="field-hint">0 disables. Canon is never auto-expired.</span>
        </label>
      </section>
    </div>
  );

  if (variant === 'embedded') return body;
  return (
    <section className="card card--stack workflow-settings-section" aria-label="Translation workflow">
      <h2 className="t-heading">Translation workflow</h2>
      <p className="t-body-sm text-secondary">Revision, batch, and pre-translate defaults.</p>
      {body}
    </section>
  );
}
