// What each notification channel looks like to the user, as one table: its
// label, the surface it shows on, its tone, lifetime, dismissibility and
// whether it shows progress, and its attention class. Plus the labels of
// background tasks and the channel sets the banner and the toasts use.

import type { Severity, Tone } from './model';

export type Surface = 'toast' | 'chip' | 'inline' | 'banner';
export type AttentionClass = 'blocked' | 'needs_review' | 'ready';

export interface ChannelPolicy {
  label: string | null;
  surface: Surface;
  tone: Tone;
  /** Milliseconds, or null: until dismissed. */
  lifetimeMs: number | null;
  dismissible: boolean;
  progress: boolean;
  /** A fixed class, or the rule by severity. */
  attention: AttentionClass | 'blocked_on_error' | 'ready_on_success';
}

const row = (
  label: string | null,
  surface: Surface,
  tone: Tone,
  lifetimeMs: number | null,
  dismissible: boolean,
  progress: boolean,
  attention: ChannelPolicy['attention'],
): ChannelPolicy => ({ label, surface, tone, lifetimeMs, dismissible, progress, attention });

export const CHANNEL_TOAST_POLICY: Readonly<Record<string, ChannelPolicy>> = {
  'production.progress': row('Production', 'toast', 'info', null, false, true, 'ready'),
  'consult.progress': row('Assistant', 'toast', 'info', null, false, true, 'ready'),
  'production.result': row('Production complete', 'toast', 'success', 4000, true, false, 'ready_on_success'),
  'production.error': row('Production failed', 'toast', 'error', null, true, false, 'blocked'),
  'harness.blocked': row('Blocking translation check', 'toast', 'error', null, true, false, 'blocked'),
  'harness.warning': row('Translation check warning', 'toast', 'warning', null, true, false, 'blocked_on_error'),
  'memory.status': row('Memory', 'toast', 'info', 5000, true, false, 'ready'),
  preflight: row('Preflight', 'chip', 'warning', null, true, false, 'blocked'),
  'provider.error': row('Provider', 'toast', 'error', null, true, false, 'blocked'),
  'worker.busy': row('Background worker', 'toast', 'info', null, false, true, 'blocked_on_error'),
  'worker.unavailable': row('Worker unavailable', 'toast', 'warning', null, false, false, 'blocked'),
  'project.session': row('Project opened', 'toast', 'info', 8000, true, false, 'ready'),
  'project.integrity': row('Integrity', 'toast', 'warning', null, true, false, 'blocked_on_error'),
  'project.queue_recovery': row(null, 'toast', 'warning', null, true, false, 'blocked_on_error'),
  'chat.error': row('Assistant', 'inline', 'error', null, false, false, 'blocked'),
  'chat.info': row('Assistant', 'chip', 'info', null, true, false, 'ready'),
  'chat.harness': row('Assistant translation check', 'inline', 'warning', null, true, false, 'blocked_on_error'),
  'batch.job': row('Batch', 'inline', 'info', null, false, false, 'ready'),
};

export const CHANNEL_LABELS: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(CHANNEL_TOAST_POLICY).flatMap(([channel, policy]) => (policy.label ? [[channel, policy.label]] : [])),
);

export const ATTENTION_LABELS: Readonly<Record<AttentionClass, string>> = {
  blocked: 'Blocked',
  needs_review: 'Needs review',
  ready: 'Ready',
};

export function channelAttentionClass(channel: string, severity: Severity): AttentionClass {
  const attention = CHANNEL_TOAST_POLICY[channel]?.attention ?? 'ready';
  if (attention === 'blocked_on_error') return severity === 'error' ? 'blocked' : 'needs_review';
  if (attention === 'ready_on_success') return severity === 'success' ? 'ready' : 'needs_review';
  return attention;
}

export const BACKGROUND_TASK_LABELS: Readonly<Record<string, string>> = {
  ai_translate: 'Translation',
  ai_revise: 'Revision',
  ai_preview: 'Translation preview',
  ai_revision_preview: 'Revision preview',
  ai_summarize: 'Summary',
  ai_summary_preview: 'Summary preview',
  ai_auto_extract: 'Auto extract',
  extract_world_proposals_for_chapter: 'World extraction',
  extract_world_proposals_for_chapters: 'World extraction',
  translate_world_entry_from_chapters: 'World entry translation',
  run_queue_job: 'Queue job',
  queue_run_batch: 'Queue batch',
  ping: 'Backend warm-up',
};

export function backgroundTaskLabel(method: string | null | undefined): string {
  if (!method) return 'Background task';
  return BACKGROUND_TASK_LABELS[method] ?? method.replace(/_/g, ' ');
}

export const PRIMARY_BANNER_ID = 'project-primary-banner';

export const BANNER_CHANNELS: ReadonlySet<string> = new Set([
  'preflight', 'project.session', 'project.integrity', 'project.queue_recovery', 'worker.unavailable', 'production.progress',
  'consult.progress', 'worker.busy', 'chat.info', 'production.error', 'provider.error', 'harness.blocked', 'harness.warning',
]);

export const INLINE_ONLY_CHANNELS: ReadonlySet<string> = new Set(['batch.job', 'chat.error', 'chat.harness']);

export const PRIMARY_CANDIDATE_CHANNELS: ReadonlySet<string> = new Set([
  'production.error', 'provider.error', 'preflight', 'project.session', 'project.integrity', 'project.queue_recovery', 'worker.unavailable',
]);

export const HARNESS_CHANNELS: ReadonlySet<string> = new Set(['harness.blocked', 'harness.warning', 'chat.harness']);
