import { useProjectLanguageTags } from '../../catalogs/ProjectLanguageContext';
import { ContextUsedCard } from '../../compare/ContextUsedCard';
import type { ContextUsedAction, ContextUsedSummary } from '../../compare/contextUsed';
import { RevisionComparePane } from '../../compare/RevisionComparePane';
import { acceptBlockedBy, compareNotices, type ChapterProposalCompare } from '../../proposals/chapterProposalCompare';
import type { PendingProposal } from '../../proposals/chapterProposals';
import type { useCompareDecisions } from './useCompareDecisions';

export interface EditorCompareCardProps {
  compare: ChapterProposalCompare;
  proposal: PendingProposal | null;
  source: string;
  sourceLabel: string;
  targetLabel: string;
  previewOnly: boolean;
  running: boolean;
  decisions: ReturnType<typeof useCompareDecisions>;
  onRetryWithStyleExamples: (() => void) | null;
  contextUsed: ContextUsedSummary | null;
  contextActions: readonly ContextUsedAction[];
  onContextAction?: ((action: ContextUsedAction, runId?: string) => void) | undefined;
}

/**
 * The open chapter's pending proposal: a translation read source beside target, a revision as a diff against the
 * draft, with the decisions and what the run drew on.
 */
export function EditorCompareCard({ compare, proposal, source, sourceLabel, targetLabel, previewOnly, running, decisions, onRetryWithStyleExamples, contextUsed, contextActions, onContextAction }: EditorCompareCardProps) {
  const languageTags = useProjectLanguageTags();
  const from = proposal?.proposalSource ? [`From ${proposal.proposalSource === 'Assistant' ? 'Literary Assistant' : proposal.proposalSource}`] : [];
  return (
    <div data-testid="proposal-card">
      <p className="t-body-sm text-secondary">{['Proposal pending', 'Canon unchanged', ...from].join(' · ')}</p>
      <p className="visually-hidden" data-testid="proposal-text" lang={languageTags.target}>{compare.revised}</p>
      <RevisionComparePane
        eyebrow={compare.task === 'translate' ? 'Translation' : 'Revision'}
        title={compare.task === 'translate' ? 'Source → proposed translation' : 'Compare draft → revised'}
        draft={compare.draft}
        revised={compare.revised}
        chapterText
        sectionScope={compare.sectionScope ?? null}
        source={compare.task === 'translate' ? { text: source, sourceLabel, targetLabel } : null}
        acceptLabel={compare.task === 'revise' ? 'Accept into canon' : 'Accept translation'}
        rejectLabel="Keep current & dismiss"
        acceptDisabled={previewOnly || acceptBlockedBy(compare) !== null}
        acceptBusy={decisions.acceptBusy}
        onAccept={() => void decisions.accept()}
        onReject={() => void decisions.dismiss()}
        onRequestRevision={decisions.requestRevision}
        {...(onRetryWithStyleExamples ? { onRetryWithStyleExamples, retryWithStyleExamplesDisabled: running } : {})}
        requestRevisionDisabled={running}
        rationale={compare.rationale}
        blockingNotice={previewOnly ? null : compare.blockingReason}
        notices={compareNotices(compare)}
        showDismissNote={!previewOnly}
        dismissNote={decisions.feedbackNote}
        onDismissNoteChange={decisions.setFeedbackNote}
        showDesignNoteForm={!previewOnly}
        designNoteExcerpt={decisions.note.excerpt}
        onDesignNoteExcerptChange={decisions.note.setExcerpt}
        designNoteInstruction={decisions.note.instruction}
        onDesignNoteInstructionChange={decisions.note.setInstruction}
        onAddDesignNote={() => void decisions.addCompareNote()}
        designNoteBusy={decisions.note.busy}
        designNoteError={decisions.note.error}
        onDiffSelectionCapture={decisions.note.setExcerpt}
        previewOnly={previewOnly}
        onClose={() => decisions.hidePreview('closed')}
        onMinimize={() => decisions.hidePreview('minimized')}
      />
      {contextUsed ? (
        <ContextUsedCard summary={contextUsed} offeredActions={onContextAction ? contextActions : []} onAction={(action, runId) => onContextAction?.(action, runId)} />
      ) : null}
    </div>
  );
}
