// The Literary Assistant's world extraction: the attached chapters run
// through the page's one extraction routine, then their pending proposals
// wait one by one in a "World extraction" dialog, each shown as the World
// Bible entry before and after it, to be accepted, rejected, or (when its
// checks blocked it) skipped and left in the World queue.

import { useRef, useState } from 'react';
import { RevisionComparePane } from '../../compare/RevisionComparePane';
import { Button } from '../../components/Button';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import { acceptExtractionProposal, chaptersForExtraction, PROJECT_PATH_MISSING, runWorldExtraction } from '../../production/worldExtraction';
import { replyRecord } from '../../queries/replyFields';
import { studioApi } from '../../shell/studioApi';
import type { ExtractionProposal, WorldBible } from '../../world/worldEntries';
import { mergeAppliedEntry } from '../world/worldModule';
import { ChatDialog } from './ChatDialog';
import type { HelperResult } from './chatReferences';
import { errorText } from './chatValues';
import {
  ACCEPT_PATH_MISSING,
  ACCEPT_REASON,
  NO_MATCHING_CHAPTERS,
  NOTHING_NEW,
  NOTHING_PENDING,
  REVIEW_CANCELLED,
  addedNotice,
  blockedAcceptText,
  blockedDialogText,
  pendingOfChapters,
  reviewItemOf,
  reviewLine,
  skippedBlockedNotice,
} from './chatWorldReview';
import type { ChatRunOptions } from './useChatProduction';

interface Review {
  proposals: ExtractionProposal[];
  index: number;
}

interface Options extends ChatRunOptions {
  /** Called as the review opens: one review dialog shows at a time, so an open production review closes. */
  onReviewOpen(): void;
}

export function useChatWorldReview({ projectId, projectPath, host, setNotice, setError, onReviewOpen }: Options) {
  const hostRef = useRef(host);
  hostRef.current = host;
  const [busy, setBusy] = useState(false);
  const [operating, setOperating] = useState(false);
  const [review, setReview] = useState<Review | null>(null);

  /** Opens the review over the chapters' pending proposals; false when there are none. */
  const openReview = async (chapterIds: readonly string[]): Promise<boolean> => {
    const listed = replyRecord(await studioApi.listWorldExtractionProposals({ projectId, status: 'pending', detail: true }));
    const proposals = pendingOfChapters(Array.isArray(listed['proposals']) ? (listed['proposals'] as ExtractionProposal[]) : [], chapterIds);
    if (proposals.length === 0) {
      setNotice(NOTHING_PENDING);
      return false;
    }
    onReviewOpen();
    setReview({ proposals, index: 0 });
    return true;
  };

  /** Extracts from the chapters, then reviews what they queued. */
  const run = async (chapterIds: string[]): Promise<HelperResult> => {
    const current = hostRef.current;
    if (!current) return { ok: false, message: 'extractWorldForChapters is not available yet.' };
    const { workspace } = current;
    const ids = chapterIds.filter((id) => workspace.chapters.some((chapter) => chapter.id === id));
    if (ids.length === 0) return { ok: false, message: NO_MATCHING_CHAPTERS };
    if (!projectPath.trim()) return { ok: false, message: PROJECT_PATH_MISSING };
    setBusy(true);
    try {
      const chapters = await chaptersForExtraction(
        { projectPath, hydration: workspace.chaptersHydration, chapters: workspace.chapters, onBodiesLoaded: current.onBodiesLoaded },
        ids,
      );
      const outcome = await runWorldExtraction(
        studioApi,
        { projectId, projectPath, settings: withGlobalProviderKeys(workspace.settings) as Record<string, unknown>, worldLocale: String(workspace.currentProject.language_to ?? '') },
        chapters,
        ids.length === 1 ? 'single' : 'bulk',
      );
      if (!outcome.ok) return { ok: false, message: outcome.error };
      return (await openReview(ids)) ? { ok: true, message: '' } : { ok: true, message: NOTHING_NEW };
    } catch (error) {
      return { ok: false, message: errorText(error) };
    } finally {
      setBusy(false);
    }
  };

  const shown = review ? review.proposals[review.index] : undefined;
  const worldBible = (host?.workspace.worldBible ?? {}) as WorldBible;
  const item = shown ? reviewItemOf(shown, worldBible) : null;

  /** The next proposal of the review, or its end. */
  const advance = () => setReview((open) => (open && open.index + 1 < open.proposals.length ? { ...open, index: open.index + 1 } : null));

  const accept = async () => {
    const current = hostRef.current;
    if (!item || !current) return;
    if (item.blocked) {
      setError(blockedAcceptText(item));
      return;
    }
    if (!projectPath.trim()) {
      setError(ACCEPT_PATH_MISSING);
      return;
    }
    setOperating(true);
    try {
      const release = current.holdWorldBible();
      const applied = await acceptExtractionProposal(studioApi, { projectId, projectPath, proposalId: item.proposalId, reason: ACCEPT_REASON }).finally(release);
      const merge = (world: WorldBible) => mergeAppliedEntry(world, applied.entry);
      if (applied.persisted) current.onWorldPersisted(merge);
      else current.onWorldChange(merge);
      setNotice(addedNotice(item.title));
      current.onOperationalRefresh?.();
      advance();
    } catch (error) {
      setError(errorText(error));
    } finally {
      setOperating(false);
    }
  };

  const reject = async () => {
    if (!item) return;
    setOperating(true);
    try {
      await studioApi.rejectWorldExtractionProposal({ proposalId: item.proposalId });
      hostRef.current?.onOperationalRefresh?.();
      advance();
    } catch (error) {
      setError(errorText(error));
    } finally {
      setOperating(false);
    }
  };

  const skip = () => {
    if (!item || !review) return;
    setNotice(skippedBlockedNotice(item.title, review.proposals.length - review.index - 1));
    advance();
  };

  const cancel = () => {
    setReview(null);
    setNotice(REVIEW_CANCELLED);
  };

  const dialog =
    item && review ? (
      <ChatDialog title="World extraction" titleId="chat-world-review-title" className="chat-production-dialog" testId="world-extraction-review" idle={!operating} onClose={cancel}>
        <p className="t-caption" data-testid="world-review-line">{reviewLine(item, review.index, review.proposals.length)}</p>
        <RevisionComparePane
          eyebrow="Literary Assistant"
          title="World Bible entry"
          draft={item.draft}
          revised={item.revised}
          acceptLabel="Accept entry"
          rejectLabel={item.blocked ? 'Skip for now' : 'Reject proposal'}
          acceptDisabled={item.blocked || operating}
          acceptBusy={operating}
          onAccept={() => void accept()}
          onReject={() => (item.blocked ? skip() : void reject())}
          blockingNotice={item.blocked ? blockedDialogText(item, review.proposals.length) : null}
          notices={item.automationReasons}
        />
        <div className="chat-promote-foot">
          <span />
          <Button size="sm" disabled={operating} onClick={cancel}>Close</Button>
        </div>
      </ChatDialog>
    ) : null;

  return { run, busy, dialog };
}
