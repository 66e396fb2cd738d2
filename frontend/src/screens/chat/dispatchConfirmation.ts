// A provider dispatch the back end's egress guard holds for a human: its
// error text says so (and may carry "confirmId=<id>"); the user is asked,
// and a confirmed approval is recorded with the supervisor so that a retry
// goes through.

import type { StudioApi } from '../../shell/studioApi';

const CONFIRM_ID = /confirmId=([0-9a-f-]{36})/i;

export function needsDispatchConfirmation(text: string): boolean {
  return text.includes('requires human confirmation') || text.includes('requires_human_confirm') || CONFIRM_ID.test(text);
}

export const confirmationIdOf = (text: string): string | null => CONFIRM_ID.exec(text)?.[1] ?? null;

export const APPROVAL_RECORDED = 'Provider egress approval recorded. Retry when ready.';

/** The error text to show: unchanged, or the approval notice once the user confirmed and the supervisor recorded it. */
export async function confirmDispatchError(
  text: string,
  api: Pick<StudioApi, 'confirmSupervisorPending'>,
  confirm: (message: string, title: string) => Promise<boolean>,
): Promise<string> {
  if (!needsDispatchConfirmation(text)) return text;
  const confirmId = confirmationIdOf(text);
  const accepted = await confirm(`${text}\n\nIf you intended this action, confirm to record approval, then retry the request.`, 'Confirm provider dispatch');
  if (!accepted || !confirmId) return text;
  try {
    const reply = (await api.confirmSupervisorPending({ input: { confirmId } })) as { success?: unknown; ok?: unknown } | null;
    return reply && reply.success !== false && reply.ok !== false ? APPROVAL_RECORDED : text;
  } catch {
    return text;
  }
}
