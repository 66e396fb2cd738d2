// What the Batch screen's panels show, as data: the batch proposals per
// chapter, the chapters the review dialog walks, the run-plan rows of a job,
// the last run's summary card and the method-notes paths. Pure.

import { latestProposalByChapter, type PendingProposal } from '../../proposals/chapterProposals';
import type { RunSummary } from './batchRunner';
import type { QueueJob } from './queueJobs';

/** Chapter id → the reference of its newest pending proposal made by a batch. */
export function batchProposalPaths(proposals: readonly PendingProposal[]): Map<string, string> {
  return latestProposalByChapter(proposals.filter((proposal) => proposal.proposalSource === 'Batch'));
}

/** The selected chapters, then the queue's, then any other with a batch proposal: each once, only those with one. */
export function previewableChapters(selectedIds: readonly string[], jobs: readonly Pick<QueueJob, 'chapterId'>[], paths: ReadonlyMap<string, string>): string[] {
  const order = [...selectedIds, ...jobs.map((job) => job.chapterId), ...paths.keys()];
  return [...new Set(order)].filter((id) => paths.has(id));
}

/** The run-plan drill-down rows of a job, each only when it has a value. */
export function runPlanRows(job: QueueJob): Array<[string, string]> {
  const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
  const model = text(job.modelId) ? `${text(job['providerId']) || 'unknown'}/${text(job.modelId)}` : '';
  const rows: Array<[string, string]> = [
    ['Locale pair', text(job.localePairId)],
    ['Method profile', text(job.harnessProfileId)],
    ['Model behavior', text(job.modelBehaviorProfileId)],
    ['Profile hash', text(job.effectiveProfileHash)],
    ['Prompt version', text(job['promptVersion'])],
    ['Harness version', text(job['harnessVersion'])],
    ['Policy version', text(job['policyVersion'])],
    ['Provider profile', text(job.providerProfileId)],
    ['Model id', model],
  ];
  return rows.filter(([, value]) => value !== '');
}

export interface SummaryCard {
  title: string;
  text: string;
  detail: string | null;
  tone: 'warning' | 'success' | 'info';
}

export function summaryCard(summary: RunSummary): SummaryCard {
  const cancelled = summary.cancelled > 0 ? ` · ${summary.cancelled} cancelled` : '';
  const skipped = summary.skipped > 0 ? ` · ${summary.skipped} skipped` : '';
  const warn = summary.paused || summary.stoppedReason !== null || summary.failed > 0 || summary.withWarnings > 0;
  const detail = [summary.stoppedReason, summary.skippedNote].filter((part): part is string => Boolean(part)).join(' ');
  return {
    title: summary.paused ? 'Batch paused' : 'Last batch run',
    text: `${summary.completed} completed · ${summary.failed} failed · ${summary.withWarnings} with warnings${cancelled}${skipped}`,
    detail: detail || null,
    tone: warn ? 'warning' : summary.completed > 0 ? 'success' : 'info',
  };
}

const METHOD_NOTE_NAMES = [
  'en-mm-literary',
  'en-th-literary',
  'en-de-literary',
  'de-en-literary',
  'de-mm-literary',
  'mm-de-literary',
  'mm-en-literary',
  'mm-th-literary',
  'th-en-literary',
  'th-mm-literary',
  'generic-literary',
] as const;

/** Profile id (with and without its version) → its method notes. */
export const METHOD_NOTES: ReadonlyMap<string, string> = new Map([
  ...METHOD_NOTE_NAMES.flatMap((name) => [
    [name, `docs/harness-profiles/${name}.md`] as const,
    [`${name}:v1`, `docs/harness-profiles/${name}.md`] as const,
  ]),
  ['en-my-literary', 'docs/harness-profiles/en-mm-literary.md'],
]);

/** The method notes of a profile: by the id, then without its ":v<n>", then by the locale pair. */
export function methodNotesPath(profileId: string | undefined, localePairId?: string): string | null {
  if (!profileId) return null;
  return METHOD_NOTES.get(profileId) ?? METHOD_NOTES.get(profileId.replace(/:v\d+$/, '')) ?? (localePairId ? METHOD_NOTES.get(localePairId) ?? null : null);
}

/**
 * The actions panel's heading: the panel title, the selection, then the active jobs by what they are doing (a running
 * job is not counted as queued) and the history.
 */
export function batchHeading(selectedCount: number, active: readonly Pick<QueueJob, 'status'>[], historyCount: number): string {
  const runningCount = active.filter((job) => job.status === 'running').length;
  const queuedCount = active.length - runningCount;
  return [
    'Production',
    selectedCount > 0 ? `${selectedCount} selected` : 'No selection',
    ...(queuedCount > 0 ? [`${queuedCount} queued`] : []),
    ...(runningCount > 0 ? [`${runningCount} running`] : []),
    ...(historyCount > 0 ? [`${historyCount} in history`] : []),
  ].join(' · ');
}
