// The effortless policy of a project: the guidance of the simple home, from
// the back end's snapshot when it has answered, else from the page's own
// chapters, proposals and issues; and the production options it implies.
// Pure.

import type { Chapter } from '../../chapters/chapterModel';
import type { PendingProposal } from '../../proposals/chapterProposals';
import { guidance, staleReminderDays, type Guidance, type ReviewIssue } from '../../workflow/workflowGuidance';

export interface EffortlessProduction {
  taskDefault: 'translate';
  proposalSource: 'Effortless';
  batchStopOnBlock: boolean;
  captureSummaryBeforeTranslate: boolean;
  extractBeforeTranslate: boolean;
  translateMemoryPrepared: false;
  automationProfile: 'effortless';
}

export interface EffortlessPolicy extends Guidance {
  nextAction: Guidance['primaryAction'];
  primaryBlocker: Guidance['primaryAttention'];
  production: EffortlessProduction;
  /** Whether the policy came from the back end's snapshot. */
  fromSnapshot: boolean;
}

const flag = (value: unknown, fallback: boolean): boolean => (typeof value === 'boolean' ? value : fallback);
const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export interface LocalPolicyInput {
  chapters: readonly Chapter[];
  pendingProposals: readonly PendingProposal[];
  openReviewIssues: readonly ReviewIssue[];
  providerOk: boolean;
  settings: Record<string, unknown>;
}

function policyOf(inputs: Parameters<typeof guidance>[0], workflow: Record<string, unknown>, fromSnapshot: boolean): EffortlessPolicy {
  const guide = guidance(inputs, 'effortless');
  return {
    ...guide,
    nextAction: guide.primaryAction,
    primaryBlocker: guide.primaryAttention,
    production: {
      taskDefault: 'translate',
      proposalSource: 'Effortless',
      batchStopOnBlock: flag(workflow.batchStopOnBlock, true),
      captureSummaryBeforeTranslate: flag(workflow.captureSummaryBeforeTranslate, true),
      extractBeforeTranslate: flag(workflow.extractBeforeTranslate, false),
      translateMemoryPrepared: false,
      automationProfile: 'effortless',
    },
    fromSnapshot,
  };
}

export function effortlessPolicyLocal(input: LocalPolicyInput): EffortlessPolicy {
  return policyOf(
    {
      chapters: input.chapters,
      proposals: input.pendingProposals,
      issues: input.openReviewIssues,
      providerOk: input.providerOk,
      reminderDays: staleReminderDays(input.settings.proposalStaleReminderDays),
    },
    input.settings,
    false,
  );
}

/** The policy of the back end's snapshot; the page's provider readiness counts as well as the snapshot's. */
export function effortlessPolicyFromSnapshot(snapshot: Record<string, unknown>, providerOk: boolean): EffortlessPolicy {
  const workflow = record(snapshot.workflow);
  return policyOf(
    {
      chapters: list<Chapter>(snapshot.chapters),
      proposals: list<PendingProposal>(snapshot.pendingChapterProposals),
      issues: list<ReviewIssue>(snapshot.openReviewIssues),
      providerOk: providerOk || record(snapshot.readiness).providerReady === true,
      reminderDays: staleReminderDays(workflow.proposalStaleReminderDays),
    },
    workflow,
    true,
  );
}

export function productionOptionsFromPolicy(policy: Pick<EffortlessPolicy, 'production'>) {
  const { production } = policy;
  return {
    proposalSource: production.proposalSource,
    translateMemoryPrepared: production.translateMemoryPrepared,
    settingsOverride: {
      captureSummaryBeforeTranslate: production.captureSummaryBeforeTranslate,
      extractBeforeTranslate: production.extractBeforeTranslate,
      batchStopOnBlock: production.batchStopOnBlock,
    },
  };
}

export type ContinueStep =
  | { kind: 'translate'; chapterId: string }
  | { kind: 'revise'; chapterId: string }
  | { kind: 'route' }
  | { kind: 'none' };

/** What "Continue" on the simple home does for the policy's next action. */
export function continueStepOf(policy: EffortlessPolicy): ContinueStep {
  const action = policy.nextAction;
  switch (action.kind) {
    case 'translate_chapter':
      return policy.nextTranslateChapterId ? { kind: 'translate', chapterId: policy.nextTranslateChapterId } : { kind: 'none' };
    case 'revise_chapter': {
      const chapterId = policy.nextReviseChapterId ?? action.chapterId;
      return chapterId ? { kind: 'revise', chapterId } : { kind: 'none' };
    }
    case 'open_editor':
    case 'idle':
      return { kind: 'none' };
    default:
      return { kind: 'route' };
  }
}

/** "<accepted> / <total> chapters done", or "No chapters yet". */
export function progressLabel(policy: Pick<EffortlessPolicy, 'progress'>): string {
  return policy.progress.totalCount === 0 ? 'No chapters yet' : `${policy.progress.acceptedCount} / ${policy.progress.totalCount} chapters done`;
}
