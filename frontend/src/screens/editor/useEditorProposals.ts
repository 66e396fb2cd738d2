// The editor's pending chapter proposals: the project's list (kept fresh on
// every "proposals changed" event), a proposal link followed to its chapter,
// and the open chapter's newest proposal prepared as a compare against the
// chapter as it stands (a plain compare is shown until the back end answers).

import { useCallback, useEffect, useState } from 'react';
import type { Chapter } from '../../chapters/chapterModel';
import { findActiveProposal, listActiveChapterProposals, waitForProposal } from '../../proposals/chapterProposalActions';
import { loadChapterProposalCompare, taskOfProposal, type ChapterProposalCompare } from '../../proposals/chapterProposalCompare';
import { effectiveSuggestedText, latestProposalOf, refOfProposal, type PendingProposal } from '../../proposals/chapterProposals';
import { onChapterProposalsChanged } from '../../shell/pageEvents';
import { studioApi } from '../../shell/studioApi';

export interface EditorProposalsInput {
  projectPath: string;
  chapter: Chapter | null;
  chapterId: string | null;
  loadingBody: boolean;
  settings: Record<string, unknown>;
  languageFrom: string;
  languageTo: string;
  localePairId: string;
  chapterProposal?: string | null | undefined;
  onSelectChapter(chapterId: string): void;
  onLeaveChapterProposal?: ((chapterId: string) => void) | undefined;
  /** A followed link reopens the preview it names when the user had closed or minimized it. */
  onRevealPreview(ref: string): void;
}

export function useEditorProposals(input: EditorProposalsInput) {
  const { projectPath, chapter, loadingBody } = input;
  const [proposals, setProposals] = useState<PendingProposal[]>([]);
  const [compare, setCompare] = useState<ChapterProposalCompare | null>(null);

  const refreshProposals = useCallback(async () => {
    const list = await listActiveChapterProposals(studioApi, projectPath);
    setProposals(list);
    return list;
  }, [projectPath]);

  useEffect(() => {
    void refreshProposals();
    return onChapterProposalsChanged(projectPath, () => void refreshProposals());
  }, [projectPath, refreshProposals]);

  // A proposal link: its chapter opens; a link to a proposal no longer pending returns to the plain address.
  useEffect(() => {
    const link = input.chapterProposal?.trim();
    if (!link) return;
    let live = true;
    void waitForProposal(studioApi, projectPath, link).then((list) => {
      if (!live) return;
      setProposals(list);
      const linked = findActiveProposal(list, link);
      if (!linked) {
        input.onLeaveChapterProposal?.(chapter?.id ?? input.chapterId ?? '');
        return;
      }
      input.onRevealPreview(refOfProposal(linked));
      if (linked.chapterId && linked.chapterId !== chapter?.id) input.onSelectChapter(linked.chapterId);
    });
    return () => {
      live = false;
    };
  }, [input.chapterProposal, projectPath]);

  const proposal = chapter ? latestProposalOf(proposals, chapter.id) : null;
  const proposalRef = proposal ? refOfProposal(proposal) : null;

  // The pending proposal of the chapter, prepared by the back end against the chapter as it stands.
  useEffect(() => {
    if (!chapter || !proposal || !proposalRef || loadingBody) {
      setCompare(null);
      return;
    }
    let live = true;
    const fallback: ChapterProposalCompare = {
      relativePath: proposalRef,
      chapterId: chapter.id,
      chapterTitle: chapter.title,
      draft: chapter.translated,
      revised: effectiveSuggestedText(proposal),
      rationale: '',
      blockingReason: null,
      unchanged: chapter.translated.trim() === effectiveSuggestedText(proposal),
      harnessBlocked: proposal.harnessBlocked === true,
      ...(proposal.qualityState ? { qualityState: proposal.qualityState } : {}),
      task: taskOfProposal(proposal),
      sectionScope: proposal.sectionScope ?? null,
      harnessIssues: [],
    };
    setCompare((current) => (current?.relativePath === proposalRef && current.revised === fallback.revised ? current : fallback));
    void loadChapterProposalCompare(
      studioApi,
      { projectPath, settings: input.settings, languageFrom: input.languageFrom, languageTo: input.languageTo, localePairId: input.localePairId, chapter },
      proposalRef,
      proposal,
    ).then((loaded) => {
      if (live) setCompare(loaded && loaded.revised.trim() ? loaded : fallback);
    });
    return () => {
      live = false;
    };
    // A session run again stores its proposal under the same id: the new text is a new compare.
  }, [proposalRef, proposal?.updatedAt, proposal ? effectiveSuggestedText(proposal) : '', chapter?.id, chapter?.translated, chapter?.original, loadingBody]);

  return { proposals, proposal, proposalRef, compare, refreshProposals };
}
