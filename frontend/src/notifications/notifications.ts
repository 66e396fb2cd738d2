// Building the notification record every screen reports progress and
// problems with (model.ts), and the rules for ordering and merging lists of
// them. Pure functions; the time and the id source are injectable for tests.

import { channelTtlMs } from './durations';
import { systemClock, type AppNotification, type NotificationClock, type NotificationInput, type Severity } from './model';

export const SEVERITY_RANK: Readonly<Record<Severity, number>> = {
  error: 4,
  warning: 3,
  info: 2,
  success: 1,
};

/** The part of the page's clock that building a notification uses. */
export type Clock = Pick<NotificationClock, 'nowMs' | 'newId'>;

export function makeNotification(input: NotificationInput, clock: Clock = systemClock): AppNotification {
  const detail = input.detail?.trim();
  const notification: AppNotification = {
    id: input.id ?? clock.newId(),
    channel: input.channel,
    severity: input.severity,
    summary: input.summary.trim(),
    ttlMs: input.ttlMs ?? channelTtlMs(input.channel),
    createdAtMs: input.createdAtMs ?? clock.nowMs(),
  };
  if (detail) notification.detail = detail;
  if (input.codes && input.codes.length > 0) notification.codes = [...input.codes];
  if (input.runId !== undefined) notification.runId = input.runId;
  if (input.projectId !== undefined) notification.projectId = input.projectId;
  if (input.chapterId !== undefined) notification.chapterId = input.chapterId;
  if (input.dedupeKey !== undefined) notification.dedupeKey = input.dedupeKey;
  if (input.action !== undefined) notification.action = input.action;
  return notification;
}

/** Higher severity first; equal severity, newer first. */
export function compareNotifications(a: AppNotification, b: AppNotification): number {
  const bySeverity = SEVERITY_RANK[b.severity] - SEVERITY_RANK[a.severity];
  return bySeverity !== 0 ? bySeverity : b.createdAtMs - a.createdAtMs;
}

const mergeKey = (notification: AppNotification) => notification.dedupeKey ?? notification.id;

/**
 * Merges incoming notifications into a list. With a project id, incoming
 * notifications of another project are ignored (those of no project are
 * kept); when none remain the existing list is returned unchanged. An
 * incoming notification replaces an existing one with the same key.
 */
export function mergeNotifications(
  existing: readonly AppNotification[],
  incoming: readonly AppNotification[],
  projectId?: string,
): readonly AppNotification[] {
  const relevant = projectId === undefined
    ? incoming
    : incoming.filter((n) => n.projectId === undefined || n.projectId === projectId);
  if (relevant.length === 0) return existing;
  const byKey = new Map<string, AppNotification>();
  for (const notification of existing) byKey.set(mergeKey(notification), notification);
  for (const notification of relevant) byKey.set(mergeKey(notification), notification);
  return [...byKey.values()].sort(compareNotifications);
}

export interface ProjectOpenFacts {
  projectId: string;
  integrityBlocked?: boolean;
  recoveredQueueCount?: number;
  bibleScaffoldApplied?: { style?: boolean; world?: boolean };
  glossaryMigration?: { termsImported: number; charactersImported: number } | null;
  secretMigration?: boolean;
}

function scaffoldSummary(applied: { style?: boolean; world?: boolean }): string {
  const parts = [applied.style ? 'Style Bible' : null, applied.world ? 'World Bible' : null].filter(Boolean);
  return `Applied bible scaffold to empty ${parts.join(' and ')}.`;
}

/** The notifications raised when a project is opened, in their fixed order. */
export function projectOpenNotifications(facts: ProjectOpenFacts, clock: Clock = systemClock): AppNotification[] {
  const { projectId } = facts;
  const out: AppNotification[] = [];
  const add = (input: NotificationInput) => out.push(makeNotification({ ...input, projectId }, clock));
  if (facts.integrityBlocked) {
    add({
      channel: 'project.integrity',
      severity: 'warning',
      summary: 'Project opened with integrity findings. Publishing and export are blocked until fixed.',
      dedupeKey: `project:integrity:${projectId}`,
      action: { kind: 'open_integrity' },
    });
  }
  if ((facts.recoveredQueueCount ?? 0) > 0) {
    add({
      channel: 'project.queue_recovery',
      severity: 'info',
      summary: `Recovered ${facts.recoveredQueueCount} interrupted batch job(s).`,
      dedupeKey: `project:queue-recovery:${projectId}`,
    });
  }
  const scaffold = facts.bibleScaffoldApplied;
  if (scaffold && (scaffold.style || scaffold.world)) {
    add({
      channel: 'project.session',
      severity: 'info',
      summary: scaffoldSummary(scaffold),
      dedupeKey: `project:scaffold:${projectId}`,
    });
  }
  if (facts.glossaryMigration) {
    const { termsImported, charactersImported } = facts.glossaryMigration;
    add({
      channel: 'project.session',
      severity: 'info',
      summary: `Merged glossary and characters into World Bible (${termsImported} terms, ${charactersImported} characters).`,
      dedupeKey: `project:migration:${projectId}`,
    });
  }
  if (facts.secretMigration) {
    add({
      channel: 'project.session',
      severity: 'info',
      summary: 'Moved legacy provider API keys from settings.json to the OS keychain.',
      dedupeKey: `project:secret-migration:${projectId}`,
    });
  }
  return out;
}

/** The summaries of a list joined with single blanks. */
export function joinNotificationSummaries(list: readonly AppNotification[]): string {
  return list.map((n) => n.summary).join(' ');
}
