// Accepting or ignoring a chapter's open translation-check issues at once:
// issues shown from a design session are exchanged for their stored twins
// (syncing the chapter's harness review when a twin is missing), accepting
// blocked issues asks for an override note, and the outcome is one notice.

import type { StudioApi } from '../../shell/studioApi';
import type { ReviewIssue } from '../../workflow/workflowGuidance';

export interface HarnessIssue extends ReviewIssue {
  metadata?: { projectionSource?: string } | null;
}

export const isHarnessCode = (code: string | undefined): boolean => !!code && (code.startsWith('H_') || code.startsWith('harness.'));

const isProjected = (issue: HarnessIssue): boolean => issue.metadata?.projectionSource === 'design_session' || issue.id.startsWith('session:');

export const SYNC_FIRST = 'Sync harness from proposals in Review, then try again.';
export const OVERRIDE_PROMPT = 'Add a short note explaining why you accept these flagged issues.';

/** The stored issues standing for the given ones, or null when a projected one has no stored twin. */
export function storedTwins(issues: readonly HarnessIssue[], stored: readonly HarnessIssue[]): HarnessIssue[] | null {
  const result: HarnessIssue[] = [];
  for (const issue of issues) {
    if (!isProjected(issue)) {
      result.push(issue);
      continue;
    }
    const twin = stored.find((item) => !isProjected(item) && item.lifecycle === 'open' && item.chapterId === issue.chapterId && item.code === issue.code);
    if (!twin) return null;
    result.push(twin);
  }
  return [...new Map(result.map((issue) => [issue.id, issue])).values()];
}

export function transitionNotice(lifecycle: 'accepted' | 'ignored', updated: number, skipped: number): string {
  if (lifecycle === 'accepted') {
    if (updated === 0) return skipped > 0 ? `Accepted 0 issue(s); ${skipped} blocked issue(s) still need an override note.` : 'No open harness issues were updated for this chapter.';
    return skipped > 0 ? `Accepted ${updated} issue(s); ${skipped} blocked issue(s) still need an override note.` : 'Accepted open harness issues for this chapter.';
  }
  if (updated === 0) return skipped > 0 ? `Ignored 0 issue(s); ${skipped} issue(s) could not be updated.` : 'No open harness issues were updated for this chapter.';
  return skipped > 0 ? `Ignored ${updated} issue(s); ${skipped} issue(s) could not be updated.` : 'Ignored open harness issues for this chapter.';
}

export interface ChapterIssueContext {
  api: Pick<StudioApi, 'bulkTransitionReviewIssues' | 'listReviewIssues'>;
  projectId: string;
  issues: readonly HarnessIssue[];
  /** Runs the chapter's harness review sync; true when it succeeded. */
  syncHarness(chapterId: string): Promise<boolean>;
  prompt(message: string, title: string, options: { placeholder: string }): Promise<string | null>;
  /** Called after a transition so the page reloads its review issues. */
  refresh(): void;
}

const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : Array.isArray(value) ? value.length : 0);

/** Accepts or ignores the chapter's open harness issues; answers the notice to show, or null when nothing was asked or done. */
export async function transitionChapterOpenIssues(context: ChapterIssueContext, chapterId: string, lifecycle: 'accepted' | 'ignored'): Promise<string | null> {
  const open = context.issues.filter((issue) => issue.chapterId === chapterId && issue.lifecycle === 'open' && isHarnessCode(issue.code));
  if (open.length === 0) return null;
  let overrideNote: string | undefined;
  if (lifecycle === 'accepted' && open.some((issue) => issue.severity === 'blocked')) {
    const answer = (await context.prompt(OVERRIDE_PROMPT, 'Accept issues', { placeholder: 'Override note…' }))?.trim();
    if (!answer) return null;
    overrideNote = answer;
  }
  let targets = storedTwins(open, context.issues);
  if (!targets) {
    await context.syncHarness(chapterId);
    const reply = (await context.api.listReviewIssues({ projectId: context.projectId }).catch(() => null)) as { issues?: HarnessIssue[] } | null;
    targets = storedTwins(open, Array.isArray(reply?.issues) ? reply.issues : []);
    if (!targets) return SYNC_FIRST;
  }
  const failed = lifecycle === 'accepted' ? 'Could not accept harness issues for this chapter.' : 'Could not ignore harness issues for this chapter.';
  let result: { updated?: unknown; skipped?: unknown };
  try {
    const reply = (await context.api.bulkTransitionReviewIssues({
      projectId: context.projectId,
      lifecycle,
      issueIds: targets.map((issue) => issue.id),
      ...(overrideNote ? { overrideNote } : {}),
    })) as { result?: { updated?: unknown; skipped?: unknown } } | null;
    result = reply?.result ?? {};
  } catch {
    return failed;
  }
  context.refresh();
  return transitionNotice(lifecycle, count(result.updated), count(result.skipped));
}
