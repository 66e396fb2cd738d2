// The Literary Assistant's notices as notification records on the project's
// hub: an operation's error or notice, the notices a finished consult turn
// leaves (cut-off reply, blocked or warned by checks, stopped, failed), and
// which of them the chat footer shows for the active thread. Pure.

import { makeNotification, type Clock } from '../../notifications/notifications';
import { systemClock, type AppNotification, type Severity } from '../../notifications/model';
import { classifyProviderErrorAny } from '../../providers/providerErrors';
import { isProviderNotReadyText } from '../../providers/readiness';
import { record } from './chatValues';

export interface NoticeScope {
  projectId: string;
  /** The active thread; none gives the project-wide key. */
  threadId?: string | null | undefined;
  runId?: string | null | undefined;
}

export const TRUNCATED_NOTICE = 'Reply may be cut off (model token limit). Ask a shorter follow-up or request one section at a time.';
export const BLOCKED_NOTICE = 'Reply was not saved (harness blocked persistence). You can still read it below and copy what you need.';
export const STOPPED_FALLBACK = 'Chat response stopped — partial reply may appear below.';

/** "chat:thread:<threadId>:<kind>", or "chat:global:<kind>" without a thread. */
export const chatNoticeKey = (threadId: string | null | undefined, kind: string): string =>
  threadId ? `chat:thread:${threadId}:${kind}` : `chat:global:${kind}`;

function notice(
  scope: NoticeScope,
  kind: string,
  fields: { channel: string; severity: Severity; summary: string; detail?: string; codes?: readonly string[]; ttlMs?: number; openProviders?: boolean },
  clock: Clock,
): AppNotification {
  return makeNotification(
    {
      channel: fields.channel,
      severity: fields.severity,
      summary: fields.summary,
      ...(fields.detail ? { detail: fields.detail } : {}),
      ...(fields.codes ? { codes: fields.codes } : {}),
      projectId: scope.projectId,
      ...(scope.runId ? { runId: scope.runId } : {}),
      dedupeKey: chatNoticeKey(scope.threadId, kind),
      ...(fields.ttlMs !== undefined ? { ttlMs: fields.ttlMs } : {}),
      ...(fields.openProviders ? { action: { kind: 'open_providers' } } : {}),
    },
    clock,
  );
}

/** Whether an error's text leads to the provider settings. */
export function pointsToProviders(text: string): boolean {
  const lower = text.toLowerCase();
  // A provider that is not ready, or a failure the provider reported, is mended there too.
  return (
    lower.includes('provider') || lower.includes('api key') || lower.includes('settings → providers') || isProviderNotReadyText(text) || !!classifyProviderErrorAny(text)
  );
}

/** An error set by any chat operation. */
export function chatErrorNotice(text: string, scope: NoticeScope, clock: Clock = systemClock): AppNotification {
  return notice(scope, `error:${text.slice(0, 48)}`, { channel: 'chat.error', severity: 'error', summary: text, ttlMs: 0, openProviders: pointsToProviders(text) }, clock);
}

/** A chat operation's outcome or hint, in the given tone. */
export function chatInfoNotice(text: string, tone: Severity, scope: NoticeScope, clock: Clock = systemClock): AppNotification {
  return notice(scope, `info:${text.slice(0, 48)}`, { channel: 'chat.info', severity: tone, summary: text }, clock);
}

interface HarnessEntry {
  message: string;
  code: string | null;
}

function harnessEntries(harness: unknown, lists: readonly ('issues' | 'warnings')[]): HarnessEntry[] {
  const value = record(harness);
  return lists.flatMap((list) =>
    (Array.isArray(value[list]) ? value[list] : []).map((item: unknown) => {
      if (typeof item === 'string') return { message: item, code: null };
      const entry = record(item);
      return { message: typeof entry.message === 'string' ? entry.message : '', code: typeof entry.code === 'string' ? entry.code : null };
    }),
  );
}

const firstThree = (entries: readonly HarnessEntry[]): string =>
  entries
    .map((entry) => entry.message.trim())
    .filter(Boolean)
    .slice(0, 3)
    .join(' | ');
/** Each code once: a check that complained twice about one thing still names it once. */
const codesOf = (entries: readonly HarnessEntry[]): string[] => [...new Set(entries.flatMap((entry) => (entry.code ? [entry.code] : [])))];

/** The response warning of a turn whose model kept asking to read more and answered once its tools were taken away. */
export const READ_LIMIT_CODE = 'chat.consult.read_limit';

/** What a finished consult turn leaves for the notices. */
export interface TurnFacts {
  truncated: boolean;
  blocked: boolean;
  aborted: boolean;
  error: string | null;
  /** Whether the turn has an assistant text to show. */
  hasReply: boolean;
  /** The stopped summary of a stopped turn. */
  stoppedSummary?: string;
  promptHarness?: unknown;
  responseHarness?: unknown;
  providerFailure?: unknown;
  /** The thread holds the turn's own record of ending without an answer: it shows there, not again as a notice. */
  recorded?: boolean;
}

/** The notices of a finished consult turn, in the order they are published. */
export function turnNotices(facts: TurnFacts, scope: NoticeScope, clock: Clock = systemClock): AppNotification[] {
  const runId = scope.runId ?? '';
  const out: AppNotification[] = [];
  if (facts.truncated) out.push(notice(scope, 'truncated', { channel: 'chat.info', severity: 'warning', summary: TRUNCATED_NOTICE, ttlMs: 0 }, clock));

  const promptIssues = harnessEntries(facts.promptHarness, ['issues']);
  const promptWarnings = harnessEntries(facts.promptHarness, ['warnings']);
  const response = harnessEntries(facts.responseHarness, ['issues', 'warnings']);
  const error = facts.error?.trim() ?? '';
  if (facts.recorded) {
    // The thread's record says what happened and offers the retry.
  } else if (facts.blocked || promptIssues.length > 0) {
    const provider = classifyProviderErrorAny(error);
    const summary = (error && (provider?.summary ?? error)) || firstThree(response) || firstThree(promptIssues) || BLOCKED_NOTICE;
    const codes = codesOf([...harnessEntries(facts.promptHarness, ['issues']), ...harnessEntries(facts.responseHarness, ['issues'])]);
    out.push(notice(scope, `harness:${runId}`, { channel: 'chat.harness', severity: 'error', summary, codes, ttlMs: 0 }, clock));
  } else if (promptWarnings.length > 0 || response.length > 0) {
    const all = [...promptWarnings, ...response];
    const summary = firstThree(all);
    if (summary) out.push(notice(scope, `harness-warn:${runId}`, { channel: 'chat.harness', severity: 'warning', summary, codes: codesOf(all), ttlMs: 8000 }, clock));
  }

  // Said where the writer looks, not only among the check's warnings: the answer stands on a partial read.
  const readLimit = response.find((entry) => entry.code === READ_LIMIT_CODE && entry.message.trim());
  if (readLimit && !facts.blocked) out.push(notice(scope, `read-limit:${runId}`, { channel: 'chat.info', severity: 'warning', summary: readLimit.message.trim() }, clock));

  if (facts.aborted) {
    const summary = facts.stoppedSummary?.trim() || error || STOPPED_FALLBACK;
    out.push(notice(scope, `aborted:${runId}`, { channel: 'chat.error', severity: 'warning', summary, ttlMs: 0 }, clock));
  } else if (!facts.blocked && error && !facts.hasReply) {
    const failure = record(facts.providerFailure);
    const failureSummary = typeof failure.summary === 'string' ? failure.summary.trim() : '';
    const provider = classifyProviderErrorAny(error);
    out.push(
      notice(
        scope,
        `error:${runId}`,
        {
          channel: failureSummary || provider ? 'provider.error' : 'chat.error',
          severity: 'error',
          summary: failureSummary || provider?.summary || error,
          ...(failureSummary && typeof failure.detail === 'string' ? { detail: failure.detail } : {}),
          openProviders: true,
        },
        clock,
      ),
    );
  }
  return out;
}

/** Whether a chat notice belongs to the active thread (or to none). */
function ofThread(n: AppNotification, threadId: string | null | undefined): boolean {
  const key = n.dedupeKey;
  if (!threadId || !key) return true;
  return key.includes(`thread:${threadId}`) || key.startsWith('chat:global:') || !key.startsWith('chat:thread:');
}

/**
 * The footer's notices for the active thread, newest first: the first error
 * (any "chat.error", or a "chat.harness" error), the first cut-off notice and
 * the first other "chat.info".
 */
export function footerNotices(notifications: readonly AppNotification[], threadId: string | null | undefined): AppNotification[] {
  const mine = notifications.filter((n) => n.channel.startsWith('chat.') && ofThread(n, threadId)).sort((a, b) => b.createdAtMs - a.createdAtMs);
  const error = mine.find((n) => n.channel === 'chat.error' || (n.channel === 'chat.harness' && n.severity === 'error'));
  const truncated = mine.find((n) => n.channel === 'chat.info' && (n.dedupeKey ?? '').endsWith(':truncated'));
  const info = mine.find((n) => n.channel === 'chat.info' && !(n.dedupeKey ?? '').endsWith(':truncated'));
  return [error, truncated, info].filter((n): n is AppNotification => n !== undefined);
}
