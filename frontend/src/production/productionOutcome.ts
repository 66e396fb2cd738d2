// What the page tells the user after a chapter production: the outcome
// notifications of a result or of an exception, the unchanged-revision
// message, validator error texts made readable, and the approval the back
// end's egress guard asks for before a provider dispatch, and the retiring of
// a chapter's outcome notices once what they report is decided. Pure except
// the confirmation, which asks the user and the back end, and the retiring,
// which changes the page's notifications.

import { makeNotification } from '../notifications/notifications';
import { notificationService } from '../notifications/notificationService';
import type { AppNotification } from '../notifications/model';
import { classifyProviderErrorAny } from '../providers/providerErrors';
import type { StudioApi } from '../shell/studioApi';

export type ProductionTask = 'translate' | 'revise';

export interface ProductionResultLike {
  ok: boolean;
  error?: string | null;
  runId?: string;
  preflight?: { action?: string } | null;
  providerFailure?: { summary?: string; detail?: string } | null;
  memoryStatusMessages?: string[];
  guardrailNote?: string;
  harnessBlocked?: boolean;
  compare?: { draft: string; revised: string; proposalRelativePath?: string } | null;
  proposalRelativePath?: string;
  proposalPersistenceError?: string;
}

export interface OutcomeContext {
  projectId: string;
  chapterId: string;
  chapterTitle: string;
  task: ProductionTask;
}

const GUARDRAIL_TAIL = 'See Chapter checks for details.';

type OutcomeKind = 'result' | 'unchanged' | 'harness:blocked' | 'harness:warning';
const OUTCOME_KINDS: readonly OutcomeKind[] = ['result', 'unchanged', 'harness:blocked', 'harness:warning'];

/** The key of one outcome notice of a chapter's run: a later run of the task replaces it. */
function outcomeKey(kind: OutcomeKind, chapterId: string, task: ProductionTask): string {
  return kind.startsWith('harness:') ? `${kind}:${chapterId}:${task}` : `production:${kind}:${chapterId}:${task}`;
}

/**
 * Takes back what a chapter's runs reported about their proposal (saved for compare, unchanged, the checks' findings)
 * once it is accepted or dismissed (none of it is true of the chapter any more), or only the checks' notices once
 * the writer decided their findings.
 */
export function retireChapterOutcomeNotices(chapterId: string, checksOnly = false): void {
  const service = notificationService();
  if (!service || !chapterId) return;
  const kinds = checksOnly ? OUTCOME_KINDS.filter((kind) => kind.startsWith('harness:')) : OUTCOME_KINDS;
  for (const task of ['translate', 'revise'] as const) for (const kind of kinds) service.dismissFeedByDedupeKey(outcomeKey(kind, chapterId, task));
}

export function unchangedRevisionMessage(result: ProductionResultLike): string | null {
  if (!result.ok) return result.error?.trim() || result.proposalPersistenceError || 'Revision failed — check notifications or provider settings.';
  if (!result.compare) return result.proposalPersistenceError || 'Revision finished without compare data — check Review or pending proposals.';
  if (result.compare.draft.trim() === result.compare.revised.trim()) {
    return 'Revision returned the same text as the current draft — add a revision brief or adjust Style Bible rules.';
  }
  return null;
}

export function outcomeNotifications(result: ProductionResultLike, context: OutcomeContext, now = Date.now()): AppNotification[] {
  const { projectId, chapterId, chapterTitle, task } = context;
  const base = { projectId, chapterId, ...(result.runId ? { runId: result.runId } : {}), createdAtMs: now };
  const out: AppNotification[] = [];
  for (const message of result.memoryStatusMessages ?? []) {
    out.push(makeNotification({ ...base, channel: 'memory.status', severity: 'info', summary: message, dedupeKey: `memory:${chapterId}:${message}` }));
  }
  if (!result.ok) {
    if (result.preflight?.action === 'cancelled') return out;
    const failure = result.providerFailure;
    out.push(
      makeNotification({
        ...base,
        channel: failure ? 'provider.error' : 'production.error',
        severity: 'error',
        summary: failure?.summary || result.error?.trim() || (task === 'translate' ? 'Translation failed.' : 'Revision failed.'),
        detail: failure?.detail ?? result.error ?? null,
        dedupeKey: `production:error:${chapterId}:${task}`,
        // Only a provider's failure leads to the provider settings; output the checks rejected is a matter of the text.
        ...(failure ? { action: { kind: 'open_providers' } } : {}),
      }),
    );
    return out;
  }
  let note = (result.guardrailNote ?? '').trim();
  if (note.endsWith(GUARDRAIL_TAIL)) note = note.slice(0, -GUARDRAIL_TAIL.length).trim();
  if (note) {
    const blocked = result.harnessBlocked === true;
    out.push(
      makeNotification({
        ...base,
        channel: blocked ? 'harness.blocked' : 'harness.warning',
        severity: blocked ? 'error' : 'warning',
        summary: note,
        dedupeKey: outcomeKey(blocked ? 'harness:blocked' : 'harness:warning', chapterId, task),
        action: { kind: 'open_integrity' },
      }),
    );
  }
  if (result.compare) {
    const proposalRelativePath = result.compare.proposalRelativePath ?? result.proposalRelativePath;
    const openCompare = { kind: 'open_compare', chapterId, ...(proposalRelativePath ? { proposalRelativePath } : {}) };
    if (task === 'revise' && result.compare.draft.trim() === result.compare.revised.trim()) {
      out.push(
        makeNotification({
          ...base,
          channel: 'harness.warning',
          severity: 'warning',
          summary: unchangedRevisionMessage(result) ?? 'Revision returned unchanged text.',
          dedupeKey: outcomeKey('unchanged', chapterId, task),
          action: openCompare,
        }),
      );
    }
    out.push(
      makeNotification({
        ...base,
        channel: 'production.result',
        severity: result.harnessBlocked ? 'warning' : 'success',
        summary: `${task === 'revise' ? 'Revision' : 'Translation'} saved as chapter proposal for “${chapterTitle}” — compare in the editor.`,
        dedupeKey: outcomeKey('result', chapterId, task),
        action: openCompare,
      }),
    );
  }
  return out;
}

/** A validator's JSON list of issues becomes "path: message" parts; any other text stays. */
export function exceptionText(message: string): string {
  if (!message.startsWith('[')) return message;
  try {
    const parsed: unknown = JSON.parse(message);
    if (!Array.isArray(parsed) || parsed.length === 0 || !parsed.every((item) => typeof item === 'object' && item !== null)) return message;
    return parsed
      .map((item: { path?: unknown; message?: unknown }) => {
        const path = Array.isArray(item.path) && item.path.length > 0 ? item.path.join('.') : 'input';
        return `${path}: ${typeof item.message === 'string' && item.message ? item.message : 'invalid'}`;
      })
      .join(' ');
  } catch {
    return message;
  }
}

export function failureNotification(text: string, context: OutcomeContext, now = Date.now()): AppNotification {
  const summary = text.trim() || 'Production failed.';
  const classified = classifyProviderErrorAny(summary);
  const base = { projectId: context.projectId, chapterId: context.chapterId, dedupeKey: `production:error:${context.chapterId}:${context.task}`, createdAtMs: now };
  return classified
    ? makeNotification({ ...base, channel: 'provider.error', severity: 'error', summary: classified.summary, detail: classified.detail, action: { kind: 'open_providers' } })
    : makeNotification({ ...base, channel: 'production.error', severity: 'error', summary });
}

const CONFIRM_ID = /confirmId=([0-9a-f-]{36})/i;
export const EGRESS_APPROVED = 'Provider egress approval recorded. Retry when ready.';

export function needsEgressConfirmation(text: string): boolean {
  return text.includes('requires human confirmation') || text.includes('requires_human_confirm') || CONFIRM_ID.test(text);
}

/** The confirmation id carried by an error text; only a well-formed one ever reaches the back end. */
export function confirmIdOf(text: string): string | null {
  return CONFIRM_ID.exec(text)?.[1] ?? null;
}

export type EgressOutcome = 'confirmed' | 'declined';

export async function confirmEgress(
  api: Pick<StudioApi, 'confirmSupervisorPending'>,
  text: string,
  ask: (message: string, title: string) => Promise<boolean>,
): Promise<EgressOutcome> {
  const agreed = await ask(`${text}\n\nIf you intended this action, confirm to record approval, then retry the request.`, 'Confirm provider dispatch');
  const confirmId = confirmIdOf(text);
  if (!agreed || !confirmId) return 'declined';
  try {
    const reply = (await api.confirmSupervisorPending({ input: { confirmId } })) as { ok?: unknown; result?: { ok?: unknown } } | null;
    return reply && reply.ok !== false && reply.result?.ok !== false ? 'confirmed' : 'declined';
  } catch {
    return 'declined';
  }
}

/** The error text shown to the user, after the egress approval when the text asks for one. */
export async function confirmedErrorText(
  api: Pick<StudioApi, 'confirmSupervisorPending'>,
  text: string,
  ask: (message: string, title: string) => Promise<boolean>,
): Promise<string> {
  if (!needsEgressConfirmation(text)) return text;
  return (await confirmEgress(api, text, ask)) === 'confirmed' ? EGRESS_APPROVED : text;
}
