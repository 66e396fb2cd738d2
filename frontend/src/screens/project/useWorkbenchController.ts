// The project page's workbench controller: the effortless redirect and its
// escape flag, the effortless policy (the back end's snapshot while the
// simple home shows, else computed here), the Effortless continue action and
// the attention routes every pane follows.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { hasSourceText, loadBodies, loadBodiesInCatalogMode, needsBody } from '../../chapters/chapterModel';
import { sampledChapters, suggestGenre, type GenreSuggestion } from '../../bibles/genreDetection';
import { pairOfProject, type StyleChoice } from '../../bibles/stylePresets';
import { chaptersForExtraction, extractWorldFromSource } from '../../production/worldExtraction';
import type { WorldBible } from '../../world/worldEntries';
import { mergeAppliedEntry } from '../world/worldModule';
import { suggestionInput } from '../style/styleModule';
import { languagesOf } from '../style/StylePane';
import { knownPairFromLanguages, languageLabel } from '../../catalogs/localePairs';
import type { AppNotification } from '../../notifications/model';
import type { ProjectSearchParams } from '../../app/projectSearch';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import { isEscapeActive, setEscapeActive } from '../../pageState/sessionChoices';
import { openChapterSearch, rememberModuleTab } from '../../pageState/viewMemory';
import { registerNotificationActionHost } from '../../notifications/toastMapping';
import { hasActiveProposal, latestProposalOf, type PendingProposal } from '../../proposals/chapterProposals';
import { studioApi } from '../../shell/studioApi';
import { recordModuleVisit, routeForAttention, routeForNextAction, shouldRedirectToSimpleHome, type ModeAttentionRoute } from '../../workbench/modes';
import type { WorkbenchMode } from '../../workbench/modes';
import type { ReviewIssue } from '../../workflow/workflowGuidance';
import { runChapterProduction } from '../../production/chapterProduction';
import { continueStepOf, effortlessPolicyFromSnapshot, effortlessPolicyLocal, type EffortlessPolicy } from './effortless';
import { chapterProposalLinkKey, chapterProposalLinkNotice, contextRevisePreviewOf, prepareContextRevisePreview } from './contextRevisePreview';
import { presetReviewFilters, type ProjectSection } from './sections';
import type { ProjectWorkspace, UseProjectWorkspace } from './useProjectWorkspace';

export interface WorkbenchControllerInput {
  projectId: string;
  workspace: ProjectWorkspace;
  update: Pick<UseProjectWorkspace, 'takeLoadedChapters' | 'setState' | 'holdWorldBible' | 'markWorldBiblePersisted'>;
  mode: WorkbenchMode;
  section: ProjectSection;
  providerReady: boolean;
  issues: readonly ReviewIssue[];
  pendingProposals: readonly PendingProposal[];
  /** The operational refresh token: the simple home's snapshot loads again when it changes. */
  refreshToken: number;
  go(section: ProjectSection, search?: ProjectSearchParams): void;
  /** The chapter the editor shows (or would show), for the notification buttons that open it. */
  currentChapterId: string | null;
  publishInferred(message: string, chapterId?: string): void;
  publish(notification: AppNotification): void;
  dismissNotice(dedupeKey: string): void;
  /** World proposals were queued or accepted: the pending count is read again. */
  onWorldProposalsChanged(): void;
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : typeof error === 'string' ? error : 'Production failed.');

export function useWorkbenchController(input: WorkbenchControllerInput) {
  const { projectId, workspace, mode, section, go, refreshToken } = input;
  const [escapeActive, setEscape] = useState(isEscapeActive);
  const [snapshot, setSnapshot] = useState<Record<string, unknown> | null>(null);
  const [continueBusy, setContinueBusy] = useState(false);
  const onHome = section === 'effortless-home';

  const setEscapeFlag = useCallback((on: boolean) => {
    setEscapeActive(on);
    setEscape(on);
  }, []);

  useEffect(() => {
    if (shouldRedirectToSimpleHome(mode, onHome ? 'home' : section, escapeActive)) go('effortless-home');
  }, [mode, section, onHome, escapeActive, go]);

  useEffect(() => {
    recordModuleVisit(section);
  }, [section]);

  useEffect(() => {
    if (!onHome) {
      setSnapshot(null);
      return;
    }
    let live = true;
    void studioApi
      .getEffortlessProjectSnapshot({ projectId, projectPath: workspace.projectPath })
      .then((reply) => {
        const found = (reply as { snapshot?: unknown } | null)?.snapshot;
        if (live) setSnapshot(typeof found === 'object' && found !== null ? (found as Record<string, unknown>) : null);
      })
      .catch(() => live && setSnapshot(null));
    return () => {
      live = false;
    };
  }, [onHome, projectId, workspace.projectPath, refreshToken]);

  const openIssues = useMemo(() => input.issues.filter((issue) => issue.lifecycle === 'open'), [input.issues]);
  const policy: EffortlessPolicy = useMemo(
    () =>
      snapshot
        ? effortlessPolicyFromSnapshot(snapshot, input.providerReady)
        : effortlessPolicyLocal({
            chapters: workspace.chapters,
            pendingProposals: input.pendingProposals,
            openReviewIssues: openIssues,
            providerOk: input.providerReady,
            settings: workspace.settings,
          }),
    [snapshot, input.providerReady, workspace.chapters, input.pendingProposals, openIssues, workspace.settings],
  );

  const followRoute = useCallback(
    (route: ModeAttentionRoute) => {
      if (route.escapeSimplifiedMode) setEscapeFlag(true);
      switch (route.target) {
        case 'settings_providers':
          go('settings');
          break;
        case 'effortless_home_compare':
        case 'workspace_compare':
          if (route.chapterId && route.proposalRelativePath && hasActiveProposal(input.pendingProposals, route.proposalRelativePath)) {
            go('workspace', { chapter: route.chapterId, chapterProposal: route.proposalRelativePath, rail: 'chapters' });
          }
          break;
        case 'review_center':
          if (route.reviewIssueId) {
            presetReviewFilters(projectId, { chapterId: route.chapterId ?? null, severityFilter: route.reviewSeverityFilter ?? 'blocked', expandedIssueId: route.reviewIssueId });
          }
          go('review');
          break;
        case 'dashboard':
          go('dashboard');
          break;
        case 'publishing':
          go('publishing');
          break;
        case 'workspace_chapter':
          if (route.chapterId) go('workspace', openChapterSearch(projectId, route.chapterId));
          else go('workspace');
          break;
        default:
          break;
      }
    },
    [go, input.pendingProposals, projectId, setEscapeFlag],
  );

  // The buttons of toasts and feed entries act on this page while it is shown.
  const hostInput = { currentChapterId: input.currentChapterId, pendingProposals: input.pendingProposals, followRoute, mode };
  const hostRef = useRef(hostInput);
  hostRef.current = hostInput;
  useEffect(() => {
    const checks = () => {
      const chapterId = hostRef.current.currentChapterId;
      go('workspace', { ...(chapterId ? { chapter: chapterId } : {}), inspector: 'checks', rail: 'chapters' });
    };
    return registerNotificationActionHost({
      openProviders: () => go('settings'),
      openIntegrity: checks,
      openDiagnostics: checks,
      openCompare: (chapterId, proposalPath) => {
        const { pendingProposals, followRoute: follow, mode: current } = hostRef.current;
        if (!chapterId) return;
        const path = proposalPath ?? latestProposalOf(pendingProposals, chapterId)?.relativePath;
        if (!path) go('workspace', openChapterSearch(projectId, chapterId));
        else follow(routeForNextAction(current, { kind: 'open_compare', chapterId, proposalRelativePath: path, attentionClass: 'needs_review' }));
      },
      openWorldProposals: () => {
        rememberModuleTab(projectId, 'worldTab', 'proposals');
        go('world');
      },
    });
  }, [go, projectId]);

  /** The chapter with its texts, loading them first in a catalog project. */
  const chapterWithBody = useCallback(
    async (chapterId: string) => {
      const chapter = workspace.chapters.find((item) => item.id === chapterId);
      if (!chapter || !needsBody(chapter, workspace.chaptersHydration)) return chapter;
      const loaded = await loadBodies(workspace.projectPath, workspace.chapters, [chapterId]);
      input.update.takeLoadedChapters(loaded);
      return loaded.find((item) => item.id === chapterId) ?? chapter;
    },
    [input.update, workspace],
  );

  const produce = useCallback(
    async (task: 'translate' | 'revise', chapterId: string) => {
      const chapter = await chapterWithBody(chapterId);
      if (!chapter) return;
      const outcome = await runChapterProduction(studioApi, {
        projectId,
        projectPath: workspace.projectPath,
        chapterId,
        sourceText: chapter.original,
        currentTranslation: chapter.translated,
        task,
        languageFrom: languageLabel(String(workspace.currentProject.language_from ?? 'English')),
        languageTo: languageLabel(String(workspace.currentProject.language_to ?? 'Burmese')),
        settings: withGlobalProviderKeys(workspace.settings),
      });
      if (!outcome.ok) input.publishInferred(`${task === 'revise' ? 'Revise' : 'Translate'} failed: ${outcome.error ?? 'unknown error'}`, chapterId);
    },
    [chapterWithBody, input.publishInferred, projectId, workspace],
  );

  // The Assistant's context revise draft of a chapter, opened in the editor's compare once the back end could prepare it.
  const openContextRevisePreview = useCallback(
    async (chapterId: string) => {
      const proposal = contextRevisePreviewOf(input.pendingProposals, chapterId);
      if (!proposal?.relativePath) return;
      const linkNotice = (text: string) => input.publish(chapterProposalLinkNotice(projectId, chapterId, text));
      let chapter;
      try {
        chapter = await chapterWithBody(chapterId);
      } catch (error) {
        linkNotice(errorText(error));
        return;
      }
      if (!chapter) return;
      const languageFrom = languageLabel(String(workspace.currentProject.language_from ?? 'English'));
      const languageTo = languageLabel(String(workspace.currentProject.language_to ?? 'Burmese'));
      const outcome = await prepareContextRevisePreview(
        studioApi,
        {
          projectPath: workspace.projectPath,
          settings: withGlobalProviderKeys(workspace.settings) as Record<string, unknown>,
          languageFrom,
          languageTo,
          localePairId: knownPairFromLanguages(languageFrom, languageTo),
          chapter,
        },
        proposal.relativePath,
      );
      if (!outcome.ok) {
        linkNotice(outcome.error);
        return;
      }
      input.dismissNotice(chapterProposalLinkKey(projectId));
      go('workspace', { ...openChapterSearch(projectId, chapterId), chapterProposal: outcome.relativePath, rail: 'chapters' });
    },
    [chapterWithBody, go, input.pendingProposals, input.publish, input.dismissNotice, projectId, workspace],
  );

  // After an import: a style suggestion drawn from the source, shown in the Style module.
  const [styleRecommendation, setStyleRecommendation] = useState<GenreSuggestion | null>(null);
  const suggestStyleFromSource = useCallback(async () => {
    const languages = languagesOf(workspace);
    const settings = workspace.settings as unknown as StyleChoice;
    const source = {
      settings,
      styleBible: workspace.styleBible,
      worldBible: workspace.worldBible,
      chapters: workspace.chapters,
      languages,
      pairId: pairOfProject(settings, languages),
      projectGenre: String(workspace.currentProject.genre ?? ''),
    };
    // Only the chapters the detection reads need their texts.
    let chapters = workspace.chapters;
    try {
      const detection = suggestionInput(source);
      const wanted = sampledChapters(detection.chapters, detection.acceptedChapterCount).map((chapter) => chapter.id);
      chapters = await loadBodiesInCatalogMode(workspace.projectPath, workspace.chaptersHydration, workspace.chapters, wanted);
      if (workspace.chaptersHydration === 'catalog' && wanted.length > 0) input.update.takeLoadedChapters(chapters);
    } catch {
      // Without the texts the suggestion reads what the page holds.
    }
    setStyleRecommendation(suggestGenre(suggestionInput({ ...source, chapters })));
    setEscapeFlag(true);
    go('style-bible');
  }, [workspace, input.update, setEscapeFlag, go]);

  // After an import: the World Bible terms of the source chapters.
  const [worldExtractBusy, setWorldExtractBusy] = useState(false);
  const extractWorldFromImport = useCallback(async () => {
    const ids = workspace.chapters.filter(hasSourceText).map((chapter) => chapter.id);
    setWorldExtractBusy(true);
    const release = input.update.holdWorldBible();
    try {
      const chapters = await chaptersForExtraction(
        { projectPath: workspace.projectPath, hydration: workspace.chaptersHydration, chapters: workspace.chapters, onBodiesLoaded: input.update.takeLoadedChapters },
        ids,
      );
      const outcome = await extractWorldFromSource(
        studioApi,
        {
          projectId,
          projectPath: workspace.projectPath,
          settings: withGlobalProviderKeys(workspace.settings) as Record<string, unknown>,
          worldLocale: String(workspace.currentProject.language_to ?? ''),
        },
        chapters,
      );
      if (outcome.appliedEntries.length > 0) {
        input.update.markWorldBiblePersisted();
        input.update.setState((previous) => ({
          ...previous,
          worldBible: outcome.appliedEntries.reduce((world, entry) => mergeAppliedEntry(world, entry), previous.worldBible as WorldBible) as typeof previous.worldBible,
        }));
      }
      input.onWorldProposalsChanged();
      input.publishInferred(outcome.message);
    } catch (error) {
      input.publishInferred(`World extraction failed: ${errorText(error)}`);
    } finally {
      release();
      setWorldExtractBusy(false);
    }
  }, [workspace, input.update, input.onWorldProposalsChanged, input.publishInferred, projectId]);

  const onContinue = useCallback(async () => {
    const step = continueStepOf(policy);
    if (step.kind === 'none') return;
    if (step.kind === 'route') {
      const action = policy.nextAction;
      const review = action.kind === 'open_compare' ? policy.nextProposalReview : null;
      followRoute(
        routeForNextAction(mode, {
          kind: action.kind,
          chapterId: review?.chapterId ?? action.chapterId ?? undefined,
          proposalRelativePath: review?.relativePath ?? action.proposalRelativePath,
          reviewIssueId: action.reviewIssueId,
          attentionClass: action.attentionClass,
        }),
      );
      return;
    }
    setContinueBusy(true);
    try {
      await produce(step.kind, step.chapterId);
    } catch (error) {
      input.publishInferred(`Production failed: ${errorText(error)}`, step.chapterId);
    } finally {
      setContinueBusy(false);
    }
  }, [policy, mode, followRoute, produce, input.publishInferred]);

  return {
    policy,
    continueBusy,
    styleRecommendation,
    suggestStyleFromSource: () => void suggestStyleFromSource(),
    worldExtractBusy,
    extractWorldFromImport: () => void extractWorldFromImport(),
    openContextRevisePreview: (chapterId: string) => void openContextRevisePreview(chapterId),
    escapeActive,
    showTopNav: escapeActive || mode !== 'effortless',
    showEscapeBar: escapeActive && mode === 'effortless',
    onContinue: () => void onContinue(),
    onTranslateAllRemaining: () => {
      setEscapeFlag(true);
      go('batch');
    },
    /** Leaves the simple home's redirect, as a step started from another screen must. */
    leaveSimpleHome: () => setEscapeFlag(true),
    onMoreOptions: () => {
      setEscapeFlag(true);
      go('workspace');
    },
    onOpenBlocker: () => {
      const blocker = policy.primaryBlocker;
      if (!blocker) return;
      followRoute(
        routeForAttention(mode, {
          kind: blocker.kind,
          ...(blocker.chapterId ? { chapterId: blocker.chapterId } : {}),
          plainMessage: blocker.plainMessage,
          ...(blocker.reviewDeepLink ? { reviewDeepLink: blocker.reviewDeepLink } : {}),
          ...(blocker.proposalRelativePath ? { proposalRelativePath: blocker.proposalRelativePath } : {}),
        }),
      );
    },
    backToSimpleHome: () => {
      setEscapeFlag(false);
      go('effortless-home');
    },
    followRoute,
    languagePair: `${languageLabel(String(workspace.currentProject.language_from ?? 'English'))} → ${languageLabel(String(workspace.currentProject.language_to ?? 'Burmese'))}`,
  };
}
