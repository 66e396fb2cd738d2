// The review dialog of what a batch made, for one screen: the chapter or
// the queue of chapters it walks, the compare it loaded, apply and dismiss.
// Each screen that shows the batch panel has its own dialog; the proposals,
// the chapters and the messages are the project's batch run's.

import { useEffect, useMemo, useState } from 'react';
import { loadBodies, type Chapter } from '../../chapters/chapterModel';
import { confirmChapterAccept, dismissProposal, findActiveProposal } from '../../proposals/chapterProposalActions';
import { acceptBlockedBy, loadChapterProposalCompare, type ChapterProposalCompare } from '../../proposals/chapterProposalCompare';
import { latestProposalOf, refOfProposal, type PendingProposal } from '../../proposals/chapterProposals';
import { studioApi } from '../../shell/studioApi';
import { persistChapter, withChapter } from '../project/workspaceSave';
import { batchProposalPaths, previewableChapters } from './batchPanels';
import type { BatchRun } from './useBatchRun';

type Mode = 'chapter' | 'batch';

export interface BatchReview {
  review: { mode: Mode; queue: string[]; index: number } | null;
  compare: ChapterProposalCompare | null;
  source: string;
  loading: boolean;
  busy: boolean;
  previewable: string[];
  openAt(queue: string[], index: number, mode: Mode): Promise<void>;
  reviewChapter(chapterId: string): void;
  reviewAll(): void;
  apply(): Promise<void>;
  dismiss(): Promise<void>;
  close(): void;
}

export function useBatchReview(run: BatchRun): BatchReview {
  const { projectId, workspace, onChapterChange } = run.props;
  const projectPath = workspace.projectPath;
  const [review, setReview] = useState<BatchReview['review']>(null);
  const [compare, setCompare] = useState<ChapterProposalCompare | null>(null);
  const [source, setSource] = useState('');
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const previewable = useMemo(() => previewableChapters(run.selected, run.jobs, run.batchPaths), [run.selected, run.jobs, run.batchPaths]);

  // The running batch's job list is not polled under an open dialog.
  const { holdPoll } = run;
  const open = review !== null;
  useEffect(() => (open ? holdPoll() : undefined), [open, holdPoll]);

  const close = () => {
    setReview(null);
    setCompare(null);
    setLoading(false);
  };

  const openAt = async (queue: string[], index: number, mode: Mode, list: readonly PendingProposal[] = run.proposals) => {
    const chapterId = queue[index];
    const chapter = run.chaptersRef.current.find((item) => item.id === chapterId);
    const path = chapterId ? batchProposalPaths(list).get(chapterId) : undefined;
    const proposal = path ? findActiveProposal(list, path) : chapterId ? latestProposalOf(list, chapterId) : null;
    if (!chapter || !proposal) {
      run.say('No chapter proposal found for this chapter.', 'warning');
      close();
      return;
    }
    setReview({ mode, queue, index });
    setLoading(true);
    setCompare(null);
    const [loadedChapter] = (await loadBodies(projectPath, run.chaptersRef.current, [chapter.id])).filter((item) => item.id === chapter.id);
    setSource((loadedChapter ?? chapter).original ?? '');
    const loaded = await loadChapterProposalCompare(
      studioApi,
      { projectPath, settings: run.settings, languageFrom: run.languageFrom, languageTo: run.languageTo, localePairId: run.localePairId, chapter: loadedChapter ?? chapter },
      path ?? refOfProposal(proposal),
      proposal,
    ).catch(() => null);
    setLoading(false);
    if (!loaded) {
      run.say('Could not load Review proposal for this chapter.', 'error');
      if (queue.length <= 1) close();
      return;
    }
    setCompare(loaded);
  };

  const reviewChapter = (chapterId: string) => {
    if (!run.batchPaths.has(chapterId)) {
      run.say('No batch proposal for this chapter. Run batch Translate or Revise first.', 'warning');
      return;
    }
    void openAt([chapterId], 0, 'chapter');
  };

  const reviewAll = () => {
    if (previewable.length === 0) {
      run.say('No batch proposals to preview. Run batch Translate or Revise on queued chapters first.', 'warning');
      return;
    }
    void openAt(previewable, 0, 'batch');
  };

  const afterDecision = async (chapterId: string) => {
    const fresh = await run.refreshProposals();
    if (!review || review.mode !== 'batch') {
      close();
      return;
    }
    const remaining = review.queue.filter((id) => id !== chapterId && batchProposalPaths(fresh).has(id));
    if (remaining.length === 0) {
      close();
      return;
    }
    await openAt(remaining, Math.min(review.index, remaining.length - 1), 'batch', fresh);
  };

  const apply = async () => {
    if (!compare) return;
    const blocked = acceptBlockedBy(compare);
    if (blocked) {
      run.say(blocked, 'error');
      return;
    }
    const chapter = run.chaptersRef.current.find((item) => item.id === compare.chapterId);
    const proposal = findActiveProposal(run.proposals, compare.relativePath) ?? latestProposalOf(run.proposals, compare.chapterId);
    if (!chapter || !proposal) return;
    setBusy(true);
    try {
      const accepted: Chapter = { ...chapter, translated: compare.revised };
      const next = withChapter(run.chaptersRef.current, accepted);
      // The chapter is on disk before the proposal is marked accepted.
      await persistChapter(studioApi, projectPath, next, accepted, workspace.currentProject['chaptersStorageMigratedAt']);
      run.chaptersRef.current = next;
      onChapterChange(accepted);
      await confirmChapterAccept(studioApi, projectId, projectPath, proposal);
      run.say(`Applied proposal to “${chapter.title || chapter.id}”.`, 'success');
      await afterDecision(chapter.id);
    } catch (error) {
      run.say(error instanceof Error && error.message ? error.message : 'Could not apply this proposal.', 'error');
    } finally {
      setBusy(false);
    }
  };

  const dismiss = async () => {
    if (!compare) return;
    const proposal = findActiveProposal(run.proposals, compare.relativePath) ?? latestProposalOf(run.proposals, compare.chapterId);
    if (!proposal) return;
    setBusy(true);
    try {
      await dismissProposal(studioApi, projectPath, proposal);
      run.say(`Dismissed batch proposal for “${compare.chapterTitle}”.`, 'info');
      await afterDecision(compare.chapterId);
    } catch (error) {
      console.error('Failed to dismiss chapter proposal:', error);
      run.say('Could not dismiss this proposal.', 'error');
    } finally {
      setBusy(false);
    }
  };

  return { review, compare, source, loading, busy, previewable, openAt: (queue, index, mode) => openAt(queue, index, mode), reviewChapter, reviewAll, apply, dismiss, close };
}
