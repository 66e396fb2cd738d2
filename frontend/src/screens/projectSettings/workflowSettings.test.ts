import { describe, expect, it } from 'vitest';
import { applyWorkflowChange, parseReminderDays, workflowView } from './workflowSettings';

describe('workflow settings', () => {
  it('reads defaults and legacy values', () => {
    expect(workflowView({})).toEqual({
      revisionMode: 'manual',
      batchStopOnBlock: true,
      extractBeforeTranslate: false,
      worldAutomationMode: 'manual',
      worldAutoFillLowRisk: true,
      worldHighRiskReviewRequired: true,
      captureSummaryBeforeTranslate: false,
      reviseAgentRetrieve: true,
      batchMemoryMode: 'balanced',
      designAutoRepropose: true,
      batchDesignPolish: false,
      batchDesignPolishGoal: '',
      proposalStaleReminderDays: 14,
    });
    const view = workflowView({ batchMemoryMode: 'batch-fast', designAutoRepropose: 'off', batchDesignPolish: 'on', revisionMode: 'weird', batchStopOnBlock: 'no' });
    expect(view.batchMemoryMode).toBe('fast');
    expect(view.designAutoRepropose).toBe(false);
    expect(view.batchDesignPolish).toBe(true);
    expect(view.revisionMode).toBe('manual');
    expect(view.batchStopOnBlock).toBe(true);
  });

  it.each([
    ['', 14],
    ['abc', 14],
    ['2.5', 14],
    ['-3', 0],
    ['0', 0],
    [' 30 ', 30],
  ])('stores reminder text %j as %d', (text, days) => {
    expect(parseReminderDays(text)).toBe(days);
    expect(applyWorkflowChange({ keep: 1 }, { field: 'proposalStaleReminderDays', value: text })).toEqual({ keep: 1, proposalStaleReminderDays: days });
  });

  it('couples extraction before translate with the "Before translate" mode one way each', () => {
    const on = applyWorkflowChange({ worldAutomationMode: 'queue_suggestions' }, { field: 'extractBeforeTranslate', value: true });
    expect(on).toEqual({ worldAutomationMode: 'translate_gate', extractBeforeTranslate: true });
    // Unticking leaves the mode as it was.
    expect(applyWorkflowChange(on, { field: 'extractBeforeTranslate', value: false })).toEqual({ worldAutomationMode: 'translate_gate', extractBeforeTranslate: false });
    expect(applyWorkflowChange({}, { field: 'worldAutomationMode', value: 'translate_gate' })).toEqual({ worldAutomationMode: 'translate_gate', extractBeforeTranslate: true });
    expect(applyWorkflowChange({ extractBeforeTranslate: true }, { field: 'worldAutomationMode', value: 'manual' })).toEqual({ worldAutomationMode: 'manual', extractBeforeTranslate: true });
  });

  it('stores the on/off fields as their texts', () => {
    expect(applyWorkflowChange({}, { field: 'designAutoRepropose', value: false })).toEqual({ designAutoRepropose: 'off' });
    expect(applyWorkflowChange({}, { field: 'batchDesignPolish', value: true })).toEqual({ batchDesignPolish: 'on' });
  });
});
