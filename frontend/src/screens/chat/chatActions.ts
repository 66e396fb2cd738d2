// The operations a chat message or an action skill starts on the page:
// module helpers (memory delete, pending world extraction rejection, world
// extraction, batch queueing), accepting the open review issues of chapters,
// and the chapter production runs. Production, world extraction and batch
// queueing are other screens' routines, reached through one interface each;
// a routine that is not built answers "<routine> is not available yet.".

import type { StudioApi } from '../../shell/studioApi';
import { deleteChapterMemory, DELETE_MEMORY_CANCELLED, type ChapterRef, type HelperResult } from './chatReferences';
import type { ModuleHelper } from './chatRouting';
import { record, errorText } from './chatValues';

export interface ProductionRequest {
  task: 'translate' | 'revise';
  chapterIds: string[];
  forceCompare: boolean;
  compareRevisionBrief?: string;
  contextChapterIds?: string[];
  contextConsultRevise?: boolean;
  chatThreadId?: string;
  chatUserContent?: string;
}

/** Routines of other screens the chat runs. */
export interface ChatRoutines {
  startProductionRun(request: ProductionRequest): Promise<HelperResult>;
  extractWorldForChapters(chapterIds: string[]): Promise<HelperResult>;
  queueBatchTranslate(chapterIds: string[]): Promise<HelperResult>;
}

const notBuilt = (name: string) => async (): Promise<HelperResult> => ({ ok: false, message: `${name} is not available yet.` });

export const PENDING_ROUTINES: ChatRoutines = {
  startProductionRun: notBuilt('startProductionRun'),
  extractWorldForChapters: notBuilt('extractWorldForChapters'),
  queueBatchTranslate: notBuilt('queueBatchTranslate'),
};

export type ActionApi = Pick<StudioApi, 'listWorldExtractionProposals' | 'rejectWorldExtractionProposal' | 'listReviewIssues' | 'bulkTransitionReviewIssues'>;

export interface HelperHost {
  api: ActionApi;
  projectId: string;
  chapters: readonly ChapterRef[];
  summaries: readonly unknown[];
  routines: ChatRoutines;
  confirm(message: string, title: string): Promise<boolean>;
  prompt(message: string, title: string, placeholder: string): Promise<string | null>;
  deleteSummariesForChapters(ids: string[]): void;
  refresh(): void;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export async function rejectPendingWorldExtractions(host: HelperHost, chapterIds: readonly string[]): Promise<HelperResult> {
  const reply = record(await host.api.listWorldExtractionProposals({ projectId: host.projectId, status: 'pending', detail: false }));
  const listed = Array.isArray(reply.proposals) ? reply.proposals.map(record) : [];
  const pending = listed.filter((proposal) => proposal.status === 'pending' && (chapterIds.length === 0 || chapterIds.includes(String(proposal.chapterId ?? ''))));
  if (pending.length === 0) return { ok: false, message: 'No pending world extraction proposals matched that request.' };
  const n = pending.length;
  const noun = plural(n, 'proposal', 'proposals');
  const first = host.chapters.find((chapter) => chapter.id === chapterIds[0]);
  const scope = chapterIds.length === 0 ? '' : chapterIds.length === 1 ? ` for “${first?.title || chapterIds[0]}”` : ` for ${chapterIds.length} chapters`;
  const question = `Reject ${n} pending world extraction ${noun}${scope}? They will be removed from the World queue — nothing writes to the world bible.`;
  if (!(await host.confirm(question, 'Reject pending extractions'))) return { ok: false, message: 'Reject pending extractions cancelled.' };
  for (const proposal of pending) await host.api.rejectWorldExtractionProposal({ proposalId: String(proposal.id ?? '') });
  host.refresh();
  return { ok: true, message: `Rejected ${n} pending world extraction ${noun}.` };
}

export function deleteMemory(host: HelperHost, chapterIds: readonly string[]): Promise<HelperResult> {
  return deleteChapterMemory({
    chapterIds,
    summaries: host.summaries,
    chapters: host.chapters,
    confirm: host.confirm,
    onDelete: (ids) => host.deleteSummariesForChapters(ids),
  });
}

/** Runs a module helper; a failure of a command becomes a failed result with its text. */
export async function runModuleHelper(host: HelperHost, helper: ModuleHelper): Promise<HelperResult> {
  try {
    switch (helper.helperId) {
      case 'reject_pending_world_extractions':
        return await rejectPendingWorldExtractions(host, helper.chapterIds);
      case 'delete_memory_for_chapters':
        return await deleteMemory(host, helper.chapterIds);
      case 'extract_world_for_chapters': {
        const result = await host.routines.extractWorldForChapters(helper.chapterIds);
        if (!result.ok) return result;
        const n = helper.chapterIds.length;
        return { ok: true, message: `World extraction finished for ${n} chapter(s). Review pending proposals in compare or ask what is waiting.` };
      }
      case 'queue_batch_translate':
        return await host.routines.queueBatchTranslate(helper.chapterIds);
    }
  } catch (error) {
    return { ok: false, message: errorText(error) };
  }
}

/** Accepts the open review issues of the chapters, asking for an override note when any is blocked. */
export async function acceptChapterIssues(host: HelperHost, chapterIds: readonly string[]): Promise<HelperResult> {
  try {
    const reply = record(await host.api.listReviewIssues({ projectId: host.projectId }));
    const issues = (Array.isArray(reply.issues) ? reply.issues : []).map(record);
    const open = issues.filter((issue) => issue.lifecycle === 'open' && chapterIds.includes(String(issue.chapterId ?? '')));
    if (open.length === 0) return { ok: false, message: 'No open review issues for attached chapters.' };
    let overrideNote: string | undefined;
    if (open.some((issue) => issue.severity === 'blocked')) {
      const note = await host.prompt('Add a short note explaining why you accept these flagged issues.', 'Accept issues', 'Override note…');
      if (!note?.trim()) return { ok: false, message: 'Accept issues cancelled.' };
      overrideNote = note.trim();
    }
    const result = record(
      await host.api.bulkTransitionReviewIssues({
        projectId: host.projectId,
        lifecycle: 'accepted',
        issueIds: open.map((issue) => String(issue.id ?? '')),
        ...(overrideNote ? { overrideNote } : {}),
      }),
    );
    const counts = Object.keys(record(result.result)).length > 0 ? record(result.result) : result;
    const skipped = Number(counts.skipped ?? 0) || 0;
    const updated = typeof counts.updated === 'number' ? counts.updated : open.length - skipped;
    host.refresh();
    return {
      ok: true,
      message: skipped > 0 ? `Accepted ${updated} issue(s); ${skipped} still need an override note.` : `Accepted ${updated} open issue(s) for attached chapters.`,
    };
  } catch (error) {
    return { ok: false, message: errorText(error) || 'Could not accept review issues.' };
  }
}

/** Whether a failed helper's text is a cancellation (a notice, not an error). */
export const isCancellation = (message: string): boolean => message.endsWith('cancelled.') || message === DELETE_MEMORY_CANCELLED;

/** Runs an action skill over the production chapters. */
export async function runActionSkill(host: HelperHost, actionTool: string, chapterIds: string[]): Promise<HelperResult & { openBatch?: boolean }> {
  switch (actionTool) {
    case 'chat_translate_attached':
      if (chapterIds.length === 0) return { ok: false, message: 'Attach at least one chapter before running translate or revise.' };
      return host.routines.startProductionRun({ task: 'translate', chapterIds, forceCompare: true });
    case 'chat_queue_batch_attached': {
      if (chapterIds.length === 0) return { ok: false, message: 'Attach at least one chapter before queuing batch translate.' };
      const result = await host.routines.queueBatchTranslate(chapterIds);
      return result.ok ? { ...result, openBatch: true } : result;
    }
    case 'chat_delete_memory_attached':
      if (chapterIds.length === 0) return { ok: false, message: 'Attach at least one chapter before deleting memory.' };
      return deleteMemory(host, chapterIds);
    case 'chat_reject_all_pending_world':
      return runModuleHelper(host, { scope: 'operational', helperId: 'reject_pending_world_extractions', chapterIds: [], chapterTitles: [] });
    case 'chat_extract_world_attached':
      return host.routines.extractWorldForChapters(chapterIds);
    case 'chat_accept_attached_issues':
      return acceptChapterIssues(host, chapterIds);
    default:
      return { ok: false, message: `${actionTool} is not available yet.` };
  }
}
