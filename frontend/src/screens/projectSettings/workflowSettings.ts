// The translation workflow settings of a project: how each stored value reads
// (with its default), the options offered, and the couplings between fields.
// Every change returns a whole new settings object; the caller saves it.

export type WorkflowSettings = Record<string, unknown>;

export const DEFAULT_REMINDER_DAYS = 14;

export const REVISION_MODES = [
  { id: 'off', label: 'Off', description: 'Translate only' },
  { id: 'manual', label: 'Manual', description: 'Revise button after translate' },
  { id: 'auto', label: 'Auto', description: 'Revise right after translate' },
] as const;

export const WORLD_AUTOMATION_MODES = [
  { id: 'manual', label: 'Manual review', description: 'Queue and accept proposals from World → Proposals.' },
  { id: 'queue_suggestions', label: 'Queue suggestions', description: 'Scan chapters and queue lane/risk suggestions.' },
  { id: 'queue_and_fill', label: 'Queue + fill', description: 'Also fill low-risk target naming/prose before review.' },
  { id: 'translate_gate', label: 'Before translate', description: 'Run scan/fill before translate; review-heavy rows stay queued.' },
] as const;

export const BATCH_MEMORY_MODES = [
  { id: 'balanced', label: 'Balanced', description: 'Prior-chapter memory + current batch behavior' },
  { id: 'fast', label: 'Fast', description: 'Existing summaries only; parallel translate' },
] as const;

export type RevisionMode = (typeof REVISION_MODES)[number]['id'];
export type WorldAutomationMode = (typeof WORLD_AUTOMATION_MODES)[number]['id'];
export type BatchMemoryMode = (typeof BATCH_MEMORY_MODES)[number]['id'];

/** The workflow fields as the page shows them, defaults applied. */
export interface WorkflowView {
  revisionMode: RevisionMode;
  batchStopOnBlock: boolean;
  extractBeforeTranslate: boolean;
  worldAutomationMode: WorldAutomationMode;
  worldAutoFillLowRisk: boolean;
  worldHighRiskReviewRequired: boolean;
  captureSummaryBeforeTranslate: boolean;
  reviseAgentRetrieve: boolean;
  batchMemoryMode: BatchMemoryMode;
  designAutoRepropose: boolean;
  batchDesignPolish: boolean;
  batchDesignPolishGoal: string;
  proposalStaleReminderDays: number;
}

const oneOf = <T extends string>(value: unknown, options: readonly { id: T }[], fallback: T): T =>
  options.find((option) => option.id === value)?.id ?? fallback;

/** Reads every workflow field; a value the page does not know reads as its default. */
export function workflowView(settings: WorkflowSettings): WorkflowView {
  const memory = settings['batchMemoryMode'] === 'batch-fast' ? 'fast' : settings['batchMemoryMode'];
  const days = settings['proposalStaleReminderDays'];
  return {
    revisionMode: oneOf(settings['revisionMode'], REVISION_MODES, 'manual'),
    batchStopOnBlock: settings['batchStopOnBlock'] !== false,
    extractBeforeTranslate: settings['extractBeforeTranslate'] === true,
    worldAutomationMode: oneOf(settings['worldAutomationMode'], WORLD_AUTOMATION_MODES, 'manual'),
    worldAutoFillLowRisk: settings['worldAutoFillLowRisk'] !== false,
    worldHighRiskReviewRequired: settings['worldHighRiskReviewRequired'] !== false,
    captureSummaryBeforeTranslate: settings['captureSummaryBeforeTranslate'] === true,
    reviseAgentRetrieve: settings['reviseAgentRetrieve'] !== false,
    batchMemoryMode: oneOf(memory, BATCH_MEMORY_MODES, 'balanced'),
    designAutoRepropose: settings['designAutoRepropose'] !== 'off',
    batchDesignPolish: settings['batchDesignPolish'] === 'on',
    batchDesignPolishGoal: typeof settings['batchDesignPolishGoal'] === 'string' ? settings['batchDesignPolishGoal'] : '',
    proposalStaleReminderDays: typeof days === 'number' && Number.isInteger(days) && days >= 0 ? days : DEFAULT_REMINDER_DAYS,
  };
}

/** The stale-reminder field's text as stored: not an integer → 14, negative → 0. */
export function parseReminderDays(text: string): number {
  const trimmed = text.trim();
  if (!/^[+-]?\d+$/.test(trimmed)) return DEFAULT_REMINDER_DAYS;
  const days = Number.parseInt(trimmed, 10);
  return days < 0 ? 0 : days;
}

export type WorkflowChange =
  | { field: 'revisionMode'; value: RevisionMode }
  | { field: 'worldAutomationMode'; value: WorldAutomationMode }
  | { field: 'batchMemoryMode'; value: BatchMemoryMode }
  | { field: 'designAutoRepropose' | 'batchDesignPolish'; value: boolean }
  | { field: 'batchDesignPolishGoal'; value: string }
  | { field: 'proposalStaleReminderDays'; value: string }
  | {
      field:
        | 'batchStopOnBlock'
        | 'extractBeforeTranslate'
        | 'worldAutoFillLowRisk'
        | 'worldHighRiskReviewRequired'
        | 'captureSummaryBeforeTranslate'
        | 'reviseAgentRetrieve';
      value: boolean;
    };

/** The settings after one change, with its couplings: extraction before translate and the "Before translate" mode turn each other on. */
export function applyWorkflowChange<S extends WorkflowSettings>(settings: S, change: WorkflowChange): S {
  switch (change.field) {
    case 'extractBeforeTranslate':
      return change.value
        ? { ...settings, extractBeforeTranslate: true, worldAutomationMode: 'translate_gate' }
        : { ...settings, extractBeforeTranslate: false };
    case 'worldAutomationMode':
      return change.value === 'translate_gate'
        ? { ...settings, worldAutomationMode: change.value, extractBeforeTranslate: true }
        : { ...settings, worldAutomationMode: change.value };
    case 'designAutoRepropose':
    case 'batchDesignPolish':
      return { ...settings, [change.field]: change.value ? 'on' : 'off' };
    case 'proposalStaleReminderDays':
      return { ...settings, proposalStaleReminderDays: parseReminderDays(change.value) };
    default:
      return { ...settings, [change.field]: change.value };
  }
}
