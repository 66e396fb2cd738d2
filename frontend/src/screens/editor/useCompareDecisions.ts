// The writer's decisions on the open chapter's compare: accept (the chapter
// is written before the proposal is marked accepted), keep the draft (the
// feedback note steers the next revise), a design note added from the
// compare (the waiting session revises again with it), a compare revision,
// and closing or minimizing a preview that is decided elsewhere.

import { useEffect, useState } from 'react';
import type { Chapter } from '../../chapters/chapterModel';
import { diffTexts, summarizeDiff } from '../../compare/diff';
import { compareNoteAnchor } from '../../designNotes/anchors';
import { addAnchorNoteCommand, endSessionOnKeep, ensureEditorDesignSession, type DesignAnchor, type NewNote } from '../../designNotes/designAnchorClient';
import { SOURCE_DRIFT_MESSAGE } from '../../production/harnessMessageTables';
import { acceptChapterProposal, dismissProposal } from '../../proposals/chapterProposalActions';
import { acceptBlockedBy, compareRevisionBrief, type ChapterProposalCompare } from '../../proposals/chapterProposalCompare';
import { proposalIdOfRef, type PendingProposal } from '../../proposals/chapterProposals';
import { errorTextOr } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { persistChapter, withChapter } from '../project/workspaceSave';
import type { Notice, useEditorRuns } from './useEditorRuns';

export interface CompareDecisionsInput {
  workspace: ProjectWorkspace;
  chapter: Chapter | null;
  proposal: PendingProposal | null;
  compare: ChapterProposalCompare | null;
  runs: ReturnType<typeof useEditorRuns>;
  createAnchor(note: NewNote): Promise<DesignAnchor>;
  refreshProposals(): Promise<PendingProposal[]>;
  refreshIssues(): Promise<void>;
  say(notice: Notice | null): void;
  onChapterChange(chapter: Chapter): void;
  chapterProposal?: string | null | undefined;
  onLeaveChapterProposal?: ((chapterId: string) => void) | undefined;
  /** Tells the page's other screens that the project's review issues changed. */
  onOperationalRefresh?: (() => void) | undefined;
}


export function useCompareDecisions(input: CompareDecisionsInput) {
  const { workspace, chapter, proposal, compare, runs, say } = input;
  const projectPath = workspace.projectPath;
  const [acceptBusy, setAcceptBusy] = useState(false);
  // Design feedback on the compare: the note for the next revise pass and the compare's note form.
  const [feedbackNote, setFeedbackNote] = useState('');
  const [excerpt, setExcerpt] = useState('');
  const [instruction, setInstruction] = useState('');
  const [noteBusy, setNoteBusy] = useState(false);
  const [noteError, setNoteError] = useState<string | null>(null);
  // Preview-only compares (the Assistant's context revises) the user closed or minimized, by proposal reference.
  const [hiddenPreviews, setHiddenPreviews] = useState<Record<string, 'closed' | 'minimized'>>({});

  // A new chapter clears the compare feedback (the note form keeps its fields).
  useEffect(() => {
    setFeedbackNote('');
    setNoteBusy(false);
    setNoteError(null);
  }, [chapter?.id]);

  const revealPreview = (ref: string) =>
    setHiddenPreviews((hidden) => (ref in hidden ? Object.fromEntries(Object.entries(hidden).filter(([key]) => key !== ref)) : hidden));

  const accept = async () => {
    if (!chapter || !compare) return;
    const blocked = acceptBlockedBy(compare);
    if (blocked) {
      say({ tone: 'error', text: blocked });
      return;
    }
    setAcceptBusy(true);
    const accepted: Chapter = { ...chapter, translated: compare.revised };
    try {
      await acceptChapterProposal(studioApi, {
        projectId: workspace.currentProject.id,
        projectPath,
        chapterId: chapter.id,
        proposal: proposal ?? { id: proposalIdOfRef(compare.relativePath), relativePath: compare.relativePath },
        writeChapter: async () => {
          const next = withChapter(workspace.chapters, accepted);
          await persistChapter(studioApi, projectPath, next, accepted, workspace.currentProject['chaptersStorageMigratedAt']);
          input.onChapterChange(accepted);
        },
      });
      setFeedbackNote('');
      // A first translation is not a revision: the notice names what the compare decided.
      say({ tone: 'success', text: compare.task === 'translate' ? 'Accepted translation.' : 'Accepted revised translation.' });
      void input.refreshIssues();
    } catch (error) {
      say({ tone: 'error', text: `Could not accept this proposal: ${errorTextOr(error)}` });
    } finally {
      setAcceptBusy(false);
    }
    await input.refreshProposals();
  };

  const dismiss = async () => {
    if (!proposal || !chapter) return;
    const note = feedbackNote.trim();
    try {
      await dismissProposal(studioApi, projectPath, proposal);
      await endSessionOnKeep(studioApi, chapter.id, proposal.id);
      // The feedback steers the chapter's next revise pass.
      if (note) runs.setNextReviseAims((aims) => ({ ...aims, [chapter.id]: note }));
      setFeedbackNote('');
      // With no draft there was nothing to keep: the notice says what happened.
      const draft = compare ? compare.draft : chapter.translated;
      say({ tone: 'info', text: draft.trim() ? 'Kept draft translation.' : 'Dismissed the proposal.' });
      // The proposal's findings went with it, here and wherever the page counts or announces them.
      void input.refreshIssues();
      input.onOperationalRefresh?.();
    } catch (error) {
      console.error('Failed to dismiss chapter proposal:', error);
      say({ tone: 'error', text: note ? 'Could not record compare feedback.' : 'Could not dismiss this proposal.' });
    }
    await input.refreshProposals();
  };

  const addCompareNote = async () => {
    if (!compare) return;
    const located = compareNoteAnchor(compare.draft, compare.revised, excerpt, instruction);
    if (!located.ok) {
      setNoteError(located.error);
      return;
    }
    setNoteBusy(true);
    setNoteError(null);
    let added: DesignAnchor;
    try {
      added = await input.createAnchor({ ...located.anchor, intent: 'tone_anchor', instruction: located.instruction });
      setExcerpt('');
      setInstruction('');
      say({ tone: 'success', text: 'Added design note from compare.' });
    } catch (error) {
      setNoteError(error instanceof Error && error.message ? error.message : 'Could not add design note.');
      return;
    } finally {
      setNoteBusy(false);
    }
    // The session that produced this proposal under the chapter's notes revises it again with the new one.
    await runs.runAsRevise(async (id) => {
      const session = await ensureEditorDesignSession(studioApi, { chapterId: id });
      if (session) await runs.rerunSession(id, session.sessionId, addAnchorNoteCommand({ anchorId: added.id, note: added.instruction }), [added.id]);
    });
  };

  /** Hides the preview; the address no longer names it, so the rail's chip can open it again. */
  const hidePreview = (how: 'closed' | 'minimized') => {
    if (!compare || !chapter) return;
    setHiddenPreviews((hidden) => ({ ...hidden, [compare.relativePath]: how }));
    say({ tone: 'info', text: how === 'closed' ? 'Closed revise preview.' : 'Minimized revise preview — use the sidebar chip to reopen.' });
    if (input.chapterProposal?.trim()) input.onLeaveChapterProposal?.(chapter.id);
  };

  const requestRevision = () => {
    if (!compare) return;
    const result = diffTexts(compare.draft, compare.revised);
    void runs.revise({
      reviseDraft: compare.revised,
      brief: compareRevisionBrief(result.stats.identical, summarizeDiff(result.stats)),
      drift: compare.blockingReason === SOURCE_DRIFT_MESSAGE,
    });
  };

  return {
    acceptBusy,
    feedbackNote,
    setFeedbackNote,
    note: { excerpt, setExcerpt, instruction, setInstruction, busy: noteBusy, error: noteError },
    hiddenPreviews,
    revealPreview,
    accept,
    dismiss,
    addCompareNote,
    hidePreview,
    requestRevision,
  };
}
