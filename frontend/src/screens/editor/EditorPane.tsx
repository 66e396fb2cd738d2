// The chapter editor: the source and the translation of the chosen chapter
// (edits are autosaved with the workspace), the prompt preview, Translate and
// Revise produced under the supervisor with their stage and segment progress
// and cancel, the pending proposal (a translation read source beside target,
// a revision compared by paragraph, sentence and word) to accept, dismiss or
// send back, a run the checks rejected with its text and reason, design notes
// pinned on the translation, and the right rail. The runs, the proposals and
// the compare's decisions live in the hooks beside this file; every text is
// plain text.

import { useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from 'react';
import { loadBodies, needsBody, sortChapters, type Chapter } from '../../chapters/chapterModel';
import { htmlLangOf, knownPairFromLanguages, languageLabel } from '../../catalogs/localePairs';
import { buildContextUsedSummary, type ContextUsedAction } from '../../compare/contextUsed';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { addGoldSample, goldSampleLabel, relocateAnchor, type AnchorSelection } from '../../designNotes/anchors';
import { useDesignAnchors, type DesignAnchor } from '../../designNotes/designAnchorClient';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import { retireChapterOutcomeNotices } from '../../production/productionOutcome';
import { translatePreflight } from '../../production/segmentPlan';
import type { SummaryRecord } from '../../production/summaryMemory';
import { firstBlocker } from '../../production/readiness';
import { proposalIdOfRef } from '../../proposals/chapterProposals';
import { withServerContextWindow, type ProviderReadinessSnapshot } from '../../providers/readiness';
import { errorTextOr } from '../../shell/envelope';
import { isJsonObject } from '../../shell/jsonObject';
import { studioApi } from '../../shell/studioApi';
import { isContextConsultRevise } from '../chat/chatReferences';
import type { StyleBible } from '../../bibles/bibleTemplates';
import type { WorkbenchMode } from '../../pageState/appPreferences';
import type { WorldBible } from '../../world/worldEntries';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import type { NoteChoice } from './DesignNotePopover';
import { EditorCompareCard } from './EditorCompareCard';
import { EditorRightRail } from './EditorRightRail';
import { EditorTextColumns } from './EditorTextColumns';
import { chapterHarnessIssues, issueTransitionNotice, type RailIssue } from './glossaryEdits';
import { compilePromptPreview, type PromptPreviewState } from './promptPreview';
import { priorChapterMemory } from '../../production/summaryMemory';
import { PromptPreviewDialog } from './PromptPreviewDialog';
import { RejectedRunCard } from './RejectedRunCard';
import { RunProgress } from './RunProgress';
import { useCompareDecisions } from './useCompareDecisions';
import { useEditorProposals } from './useEditorProposals';
import { useEditorRuns, type Notice, type RunningJob } from './useEditorRuns';

export type { RunningJob } from './useEditorRuns';

const record = (value: unknown): Record<string, unknown> => (isJsonObject(value) ? value : {});

const sameProposal = (first: string | undefined, second: string): boolean => {
  if (!first) return false;
  try {
    return proposalIdOfRef(first) === proposalIdOfRef(second);
  } catch {
    return first === second;
  }
};

export const JUMP_FAILED = 'Could not jump to that excerpt — target text may have changed. Re-pin from the rail.';
export interface EditorPaneProps {
  workspace: ProjectWorkspace;
  chapterId: string | null;
  onSelectChapter(chapterId: string): void;
  onChapterChange(chapter: Chapter): void;
  /** Bodies read for catalog rows; not an edit. */
  onBodiesLoaded(chapters: Chapter[]): void;
  onWorldBibleChange?(worldBible: WorldBible): void;
  onStyleBibleChange?(styleBible: StyleBible): void;
  onSummariesChange?(summaries: SummaryRecord[]): void;
  /** The `chapterProposal` of the address: a link to one pending proposal. */
  chapterProposal?: string | null;
  /** Opens the chapter without the proposal in the address. */
  onLeaveChapterProposal?(chapterId: string): void;
  workbenchMode?: WorkbenchMode;
  /** The "Context used" actions the page offers, and where they lead. */
  contextActions?: readonly ContextUsedAction[];
  onContextAction?(action: ContextUsedAction, runId?: string): void;
  /** Opens the Review Center. */
  onOpenReview?(): void;
  /** The page's toolbar and command palette reach the editor through this. */
  ref?: Ref<EditorHandle>;
  /** Each change (other than 0) opens the rail's glossary. */
  glossaryFocus?: number;
  /** Each change (other than 0) opens the rail's chapter checks. */
  checksFocus?: number;
  /** Told when a run starts, makes progress and ends (null), so the page can show it while the user works elsewhere. */
  onRunningJobChange?(job: RunningJob | null): void;
  /** The page's operational refresh token: the rail's review issues load again when it changes. */
  reviewRefreshToken?: number;
  /** The page's operational refresh, run after the editor changed review issues or handed over a compare. */
  onOperationalRefresh?(): void;
  /** The project's provider readiness (null until the probe answers): its local server's window is the one runs plan by. */
  providerReadiness?: ProviderReadinessSnapshot | null;
}

/** What the page may ask of the editor: the same as its buttons, on the open chapter. */
export interface EditorHandle {
  previewPrompt(): void;
  translateChapter(): void;
  reviseTranslation(): void;
}

export function EditorPane({
  workspace,
  chapterId,
  onSelectChapter,
  onChapterChange,
  onBodiesLoaded,
  onWorldBibleChange,
  onStyleBibleChange,
  chapterProposal,
  onLeaveChapterProposal,
  onSummariesChange,
  workbenchMode,
  contextActions = [],
  onContextAction,
  onOpenReview,
  ref,
  glossaryFocus,
  checksFocus,
  onRunningJobChange,
  reviewRefreshToken = 0,
  onOperationalRefresh,
  providerReadiness = null,
}: EditorPaneProps) {
  const dialog = useAppDialog();
  const projectId = workspace.currentProject.id;
  const projectPath = workspace.projectPath;
  // Sorted when the list changes, not on every render of the page around the editor.
  const chapters = useMemo(() => sortChapters(workspace.chapters), [workspace.chapters]);
  const chapter = chapters.find((item) => item.id === chapterId) ?? chapters[0] ?? null;
  const chapterNumber = chapter ? chapters.indexOf(chapter) + 1 : 0;
  const languageFrom = languageLabel(String(workspace.currentProject.language_from ?? 'English'));
  const languageTo = languageLabel(String(workspace.currentProject.language_to ?? 'Burmese'));
  const localePairId = knownPairFromLanguages(languageFrom, languageTo);
  const targetLabel = languageTo || 'Translation';
  // A notice belongs to the chapter it was said on: another chapter never shows it, and moving on retires it.
  const [notice, setNotice] = useState<(Notice & { chapterId: string | null }) | null>(null);
  const noticeChapter = chapter?.id ?? null;
  const say = useCallback((next: Notice | null) => setNotice(next ? { ...next, chapterId: noticeChapter } : null), [noticeChapter]);
  useEffect(() => setNotice(null), [noticeChapter]);
  const shownNotice = notice !== null && notice.chapterId === noticeChapter ? notice : null;
  const [preview, setPreview] = useState<PromptPreviewState | null>(null);
  const [previewBusy, setPreviewBusy] = useState(false);
  const [noteBusy, setNoteBusy] = useState(false);
  const [noteError, setNoteError] = useState<string | null>(null);
  const [reviewIssues, setReviewIssues] = useState<RailIssue[]>([]);
  const [issuesBusy, setIssuesBusy] = useState(false);
  const translationRef = useRef<HTMLTextAreaElement>(null);
  const notes = useDesignAnchors(studioApi, projectId, chapter?.id ?? null);
  // The settings runs go with and plans are shown from: the window the local server reports wins over a saved one.
  const settings = useMemo(
    () => withServerContextWindow(withGlobalProviderKeys(workspace.settings), providerReadiness) as Record<string, unknown>,
    [workspace.settings, providerReadiness],
  );
  // A catalog row carries no text: its body is read before it can be shown, edited or produced.
  const loadingBody = chapter !== null && needsBody(chapter, workspace.chaptersHydration);

  const refreshIssues = useCallback(async () => {
    try {
      const reply = record(await studioApi.listReviewIssues({ projectId }));
      setReviewIssues(Array.isArray(reply.issues) ? (reply.issues as RailIssue[]) : []);
    } catch (error) {
      console.warn('Review issues refresh failed:', error);
    }
  }, [projectId]);
  useEffect(() => {
    void refreshIssues();
  }, [refreshIssues]);
  // Another screen changed the project's issues: the rail follows.
  useEffect(() => {
    if (reviewRefreshToken > 0) void refreshIssues();
  }, [reviewRefreshToken, refreshIssues]);

  // The preview reveal is routed through a ref: the decisions hook that owns it is made after the proposals.
  const revealRef = useRef<(ref: string) => void>(() => undefined);
  const { proposal, compare, refreshProposals } = useEditorProposals({
    projectPath,
    chapter,
    chapterId,
    loadingBody,
    settings,
    languageFrom,
    languageTo,
    localePairId,
    chapterProposal,
    onSelectChapter,
    onLeaveChapterProposal,
    onRevealPreview: (ref) => revealRef.current(ref),
  });
  const runs = useEditorRuns({
    workspace,
    chapter,
    chapters,
    chapterNumber,
    settings,
    languageFrom,
    languageTo,
    anchors: notes.anchors,
    refreshAnchors: notes.refresh,
    refreshProposals,
    refreshIssues,
    say,
    onSummariesChange,
    onWorldBibleChange,
    onOperationalRefresh,
    onRunningJobChange,
  });
  const decisions = useCompareDecisions({
    workspace,
    chapter,
    proposal,
    compare,
    runs,
    createAnchor: notes.createAnchor,
    refreshProposals,
    refreshIssues,
    say,
    onChapterChange,
    chapterProposal,
    onLeaveChapterProposal,
    onOperationalRefresh,
  });
  revealRef.current = decisions.revealPreview;
  const { running, translating, job } = runs;

  useEffect(() => {
    if (!chapter || !loadingBody) return;
    let live = true;
    void loadBodies(projectPath, workspace.chapters, [chapter.id]).then((loaded) => {
      if (live) onBodiesLoaded(loaded);
    });
    return () => {
      live = false;
    };
  }, [chapter?.id, loadingBody]);

  // A new chapter clears the note form's error.
  useEffect(() => setNoteError(null), [chapter?.id]);

  const showPreview = async () => {
    if (!chapter) return;
    setPreviewBusy(true);
    try {
      const summaries = Array.isArray(workspace.summaries) ? (workspace.summaries as unknown as SummaryRecord[]) : [];
      const reply = await compilePromptPreview(studioApi, {
        projectPath,
        projectId,
        chapterId: chapter.id,
        chapterNumber,
        sourceText: chapter.original,
        languageFrom,
        languageTo,
        settings,
        recentChapters: priorChapterMemory(chapters, chapter.id, summaries),
        draftText: chapter.translated,
      });
      if (reply.ok) setPreview(reply.preview);
      else say({ tone: 'error', text: reply.error });
    } finally {
      setPreviewBusy(false);
    }
  };

  // Design notes on the translation.
  const notesEnabled = chapter !== null && chapter.translated.trim() !== '' && !translating;
  const saveNote = async (selection: AnchorSelection, choice: NoteChoice): Promise<boolean> => {
    setNoteBusy(true);
    setNoteError(null);
    try {
      if (choice.saveDesignAnchor) await notes.createAnchor({ ...selection, intent: choice.intent, instruction: choice.instruction });
      if (choice.saveToStyleBibleGoldSamples && onStyleBibleChange) {
        onStyleBibleChange(addGoldSample(workspace.styleBible, { label: goldSampleLabel(choice), text: selection.excerpt }));
      }
      say({
        tone: 'success',
        text: !choice.saveDesignAnchor
          ? 'Added gold sample to Style Bible.'
          : choice.saveToStyleBibleGoldSamples
            ? 'Saved design note and added gold sample to Style Bible.'
            : 'Saved design note on selected target text.',
      });
      return true;
    } catch (error) {
      setNoteError(errorTextOr(error, 'Could not save design note.'));
      return false;
    } finally {
      setNoteBusy(false);
    }
  };

  const jumpToAnchor = (anchor: DesignAnchor) => {
    const field = translationRef.current;
    if (!field) return;
    const found = relocateAnchor(field.value, anchor);
    if (!found) {
      say({ tone: 'error', text: JUMP_FAILED });
      return;
    }
    field.focus();
    field.setSelectionRange(found.start, found.end);
  };

  const transitionIssues = async (lifecycle: 'accepted' | 'ignored') => {
    if (!chapter) return;
    const chosen = chapterHarnessIssues(reviewIssues, chapter.id);
    if (chosen.length === 0) return;
    let overrideNote: string | undefined;
    if (lifecycle === 'accepted' && chosen.some((issue) => issue.severity === 'blocked')) {
      const answer = await dialog.prompt('Add a short note explaining why you accept these flagged issues.', 'Accept issues', { placeholder: 'Override note…' });
      if (!answer || !answer.trim()) return;
      overrideNote = answer.trim();
    }
    setIssuesBusy(true);
    try {
      const reply = record(
        await studioApi.bulkTransitionReviewIssues({ projectId, lifecycle, issueIds: chosen.map((issue) => issue.id), ...(overrideNote ? { overrideNote } : {}) }),
      );
      const result = record(reply.result);
      const skipped = Number(result.skippedCount) || 0;
      const updated = typeof result.updatedCount === 'number' ? result.updatedCount : chosen.length - skipped;
      say({ tone: skipped > 0 ? 'info' : 'success', text: issueTransitionNotice(lifecycle, updated, skipped) });
      if (updated > 0 && skipped === 0) retireChapterOutcomeNotices(chapter.id, true);
      onOperationalRefresh?.();
    } catch {
      say({ tone: 'error', text: lifecycle === 'accepted' ? 'Could not accept harness issues for this chapter.' : 'Could not ignore harness issues for this chapter.' });
    } finally {
      setIssuesBusy(false);
      await refreshIssues();
    }
  };

  const guard = chapter && chapter.original.trim() ? translatePreflight(chapter.original, settings as never) : null;
  const openNotes = notes.openAnchors.length;
  const manualRevision = String(workspace.settings['revisionMode'] ?? 'manual') === 'manual';
  // The Assistant's context revise is only previewed here: it is decided in the Assistant's review.
  const previewOnly = compare !== null && (compare.reviseOrigin === 'context_consult' ? compare.task === 'revise' : proposal !== null && isContextConsultRevise(proposal));
  const showCompare = compare !== null && compare.revised.trim() !== '' && !translating && !(previewOnly && decisions.hiddenPreviews[compare.relativePath]);
  // A chapter whose translation proposal waits is decided first: no second paid run is offered beside it.
  const translationPending = compare !== null && compare.task === 'translate' && !previewOnly;
  // The page's requests wait until the open chapter's body is loaded, then act like the buttons.
  const [requested, setRequested] = useState<keyof EditorHandle | null>(null);
  useImperativeHandle(
    ref,
    () => ({
      previewPrompt: () => setRequested('previewPrompt'),
      translateChapter: () => setRequested('translateChapter'),
      reviseTranslation: () => setRequested('reviseTranslation'),
    }),
    [],
  );
  useEffect(() => {
    if (!requested || !chapter || loadingBody) return;
    setRequested(null);
    if (requested === 'previewPrompt') {
      if (!translating) void showPreview();
    } else if (requested === 'translateChapter') {
      // A blocked preflight already shows its message beside the editor; a waiting translation is decided first.
      if (running || guard?.translateBlocked || translationPending) return;
      if (chapter.original.trim() === '') say({ tone: 'error', text: firstBlocker({ missingSource: true })!.message });
      else void runs.translate();
    } else if (manualRevision) {
      void runs.revise();
    }
  }, [requested, chapter?.id, loadingBody]);

  const lastRun = runs.lastRun;
  // "Context used" speaks of the run that left the proposal on screen, not of an older or another surface's one.
  const contextUsed = lastRun && compare && sameProposal(lastRun.outcome.proposalRelativePath, compare.relativePath)
    ? buildContextUsedSummary({
        result: lastRun.outcome,
        task: lastRun.task,
        settings: workspace.settings as Record<string, unknown>,
        styleBible: workspace.styleBible,
        languageFrom,
        languageTo,
        chapterNumber,
        pendingWorldProposalCount: lastRun.pendingWorldProposalCount,
        ...(workbenchMode ? { workbenchMode } : {}),
      })
    : null;
  const unfinished = runs.unfinished;

  return (
    <div className="editor-pane" data-testid="editor-pane">
      {chapter ? (
        <section className="editor-main" aria-label="Chapter">
          <header className="editor-head">
            <h1 className="t-heading">{chapter.title || 'Untitled chapter'}</h1>
            <div className="notice-actions">
              <Button loading={previewBusy} disabled={translating || loadingBody} onClick={() => void showPreview()}>Preview</Button>
              <Button
                variant="primary"
                loading={translating && job?.task === 'translate'}
                disabled={running || loadingBody || chapter.original.trim() === '' || guard?.translateBlocked === true || translationPending}
                title={guard?.translateBlocked ? guard.blockMessage : translationPending ? 'A translation proposal is waiting: accept or dismiss it first.' : undefined}
                onClick={() => void runs.translate()}
              >
                {translating && job?.task === 'translate' ? 'Translating…' : 'Translate'}
              </Button>
              {manualRevision ? (
                <Button disabled={running || loadingBody} onClick={() => void runs.revise()}>
                  {translating && job?.task === 'revise' ? 'Working…' : openNotes > 0 ? `Revise ${openNotes}` : 'Revise'}
                </Button>
              ) : null}
              {translating && job?.runId ? <Button variant="ghost" onClick={() => void runs.cancel()}>Cancel</Button> : null}
            </div>
          </header>
          {unfinished && unfinished.chapterId === chapter.id && !running ? (
            <div className="notice notice--info" role="status" data-testid="unfinished-run">
              <p>
                {unfinished.task === 'translate' ? 'The last translation of this chapter' : 'The last revision of this chapter'} stopped before it
                finished. Resume it to go on from where it stopped; what the model already answered is kept.
              </p>
              <div className="notice-actions">
                <Button variant="primary" onClick={() => void runs.resume()}>
                  {unfinished.task === 'translate' ? 'Resume translation' : 'Resume revision'}
                </Button>
              </div>
            </div>
          ) : null}
          {translating && job ? <RunProgress task={job.task} progress={runs.progress} /> : null}
          {shownNotice ? <p className={`notice notice--${shownNotice.tone}`} role="status" data-testid="editor-notice">{shownNotice.text}</p> : null}
          {runs.rejected && !translating ? (
            <RejectedRunCard
              run={runs.rejected}
              source={chapter.original}
              sourceLabel="Original"
              targetLabel={targetLabel}
              busy={running}
              onRevise={() => void runs.revise({ reviseDraft: runs.rejected!.text })}
              onRunAgain={() => void (runs.rejected!.task === 'revise' ? runs.revise() : runs.translate())}
              onDismiss={() => runs.forgetRejected(chapter.id)}
            />
          ) : null}
          {showCompare && compare ? (
            <EditorCompareCard
              compare={compare}
              proposal={proposal}
              source={chapter.original}
              sourceLabel="Original"
              targetLabel={targetLabel}
              previewOnly={previewOnly}
              running={running}
              decisions={decisions}
              onRetryWithStyleExamples={runs.styleRetry ? () => void runs.retryWithStyleExamples() : null}
              contextUsed={contextUsed}
              contextActions={contextActions}
              onContextAction={onContextAction}
            />
          ) : null}
          <EditorTextColumns
            chapter={chapter}
            targetLabel={targetLabel}
            sourceLang={htmlLangOf(String(workspace.currentProject.language_from ?? 'English'))}
            targetLang={htmlLangOf(String(workspace.currentProject.language_to ?? 'Burmese'))}
            locked={loadingBody || translating}
            guard={guard}
            notesEnabled={notesEnabled}
            openNotes={openNotes}
            noteBusy={noteBusy}
            noteError={noteError}
            onChapterChange={onChapterChange}
            onSaveNote={saveNote}
            onNoteCancel={() => setNoteError(null)}
            translationRef={translationRef}
          />
        </section>
      ) : (
        <section className="editor-main" aria-label="Chapter">
          <h1 className="t-heading">No chapter selected</h1>
          <p className="t-body-sm text-secondary">Select a chapter from the list, paste source text, add a chapter with New, or import from the Dashboard.</p>
        </section>
      )}
      <EditorRightRail
        worldBible={(workspace.worldBible ?? { entries: [] }) as WorldBible}
        onWorldBibleChange={(next) => onWorldBibleChange?.(next)}
        chapterId={chapter?.id ?? null}
        localePairId={localePairId}
        reviewIssues={reviewIssues}
        schemaErrors={[]}
        integrityFindings={[]}
        onAcceptIssues={() => void transitionIssues('accepted')}
        onIgnoreIssues={() => void transitionIssues('ignored')}
        issuesBusy={issuesBusy}
        {...(onOpenReview ? { onOpenReview } : {})}
        {...(glossaryFocus !== undefined ? { glossaryFocus } : {})}
        {...(checksFocus !== undefined ? { checksFocus } : {})}
        anchors={notes.anchors}
        anchorsLoading={notes.loading}
        anchorsError={notes.error}
        targetText={chapter?.translated ?? ''}
        onDismissAnchor={(id) =>
          void notes
            .dismissAnchor(id)
            .then(() => say({ tone: 'info', text: 'Dismissed design note.' }))
            .catch((error: unknown) => say({ tone: 'error', text: errorTextOr(error) }))
        }
        onJumpToAnchor={jumpToAnchor}
      />
      {preview ? (
        <PromptPreviewDialog preview={preview} onTabChange={(activeTab) => setPreview({ ...preview, activeTab })} onClose={() => setPreview(null)} />
      ) : null}
    </div>
  );
}
