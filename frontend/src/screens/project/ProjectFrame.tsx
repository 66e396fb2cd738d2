// The project page behind every project route. The child routes only match
// and validate their search; this page renders every pane itself: loading
// and not found, the navigation strip, the panes kept mounted by warmth, the
// command palette and the backups dialog.

import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { Outlet, useLocation, useNavigate, useParams } from '@tanstack/react-router';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { validateProjectSearch, type ProjectSearchParams } from '../../app/projectSearch';
import { Button } from '../../components/Button';
import { PageFrame } from '../../components/PageFrame';
import { loadAppPreferences } from '../../pageState/appPreferences';
import { leaveHomeNotice, takeOpenFromHome } from '../../projectOpen/openFromHome';
import { OPEN_FAILED } from '../../projectOpen/openProject';
import {
  markHotPaneVisited,
  navigateSectionSearch,
  openChapterSearch,
  rememberSection,
  searchOfSection,
  touchWarmPane,
  viewMemoryOf,
} from '../../pageState/viewMemory';
import { clearBackgroundNotices, syncBackgroundNotices } from '../../notifications/backgroundNotices';
import { NotificationBanner } from '../../notifications/NotificationSurfaces';
import { hubKeyOf } from '../../notifications/projectHub';
import { surfacePropsOf } from '../../notifications/surfaces';
import { useProviderReadiness } from '../../providers/useProviderReadiness';
import { reviewIssuesQuery } from '../../queries/reviewIssues';
import { pendingWorldProposalsQuery, worldProposalKeys } from '../../queries/worldProposals';
import { isProviderReady } from '../../providers/readiness';
import { ProjectSettingsPage } from '../projectSettings/ProjectSettingsPage';
import { MemoryPane } from '../memory/MemoryPane';
import { describeWorkbenchScope } from './bookScope';
import type { WorldBible } from '../../world/worldEntries';
import { navLayoutForMode, resolveWorkbenchMode } from '../../workbench/modes';
import { chapterNextAction, type ChapterNextAction } from '../../workflow/chapterNextAction';
import { guidance as computeGuidance, staleReminderDays, type ReviewIssue } from '../../workflow/workflowGuidance';
import { ChatPane } from '../chat/ChatPane';
import { dropSummaries } from '../chat/chatReferences';
import { EditorPane, type EditorHandle, type RunningJob } from '../editor/EditorPane';
import { handleContextUsedAction, type ContextUsedAction } from '../../compare/contextUsed';
import { PendingProposalsPanel } from '../../proposals/PendingProposalsPanel';
import { knownPairFromLanguages } from '../../catalogs/localePairs';
import { PublishingPane } from '../publishing/PublishingPane';
import { StylePane } from '../style/StylePane';
import { WorldPane } from '../world/WorldPane';
import { ReviewCenter, useReviewLayoutForWindow } from '../review/ReviewCenter';
import { projectTypeProfile } from '../../app/projectType';
import { BatchPane } from '../batch/BatchPane';
import { BatchRunProvider } from '../batch/BatchRunProvider';
import { ProjectLanguageProvider } from '../../catalogs/ProjectLanguageContext';
import { BackupsDialog } from './BackupsDialog';
import { BookManagementPage } from './BookManagementPage';
import { DashboardBatchFold } from './DashboardBatchFold';
import { ProjectGlimpse } from './ProjectGlimpse';
import { ChapterListRail } from './ChapterListRail';
import { contextRevisePreviewChapterIds } from './contextRevisePreview';
import { hasSourceText, hasTranslation } from '../../chapters/chapterModel';
import { EffortlessHome } from './EffortlessHome';
import { ProjectCommandPalette } from './ProjectCommandPalette';
import { ProjectDashboard } from './ProjectDashboard';
import { ProjectPane } from './ProjectPane';
import { ProjectTabStrip } from './ProjectTabStrip';
import { paletteItems, type PaletteItem } from './palette';
import {
  HOT_PANES,
  PROJECT_NAV_ITEMS,
  WARM_PANES,
  countOpenIssues,
  isPaneMounted,
  navLayout,
  offeredNavItems,
  presetReviewFilters,
  redirectOf,
  reviewPresetStamp,
  sectionOfPath,
  sectionRoute,
  type ProjectSection,
} from './sections';
import { useBackendWorkerStatus } from './useBackendWorkerStatus';
import { useEditorAttention } from './useEditorAttention';
import { useOperationalRefresh } from './useOperationalRefresh';
import { ProjectNotificationContext, useProjectNotificationHub, type ProjectNotificationHub } from './useProjectNotificationHub';
import { useProjectProgressEvents } from './useProjectProgressEvents';
import { useProjectScope } from './useProjectScope';
import { useWorkbenchController } from './useWorkbenchController';
import { RefusedSaveNotice } from './RefusedSaveNotice';
import { replaceChapter, useProjectWorkspace, type ProjectWorkspace } from './useProjectWorkspace';

export const NOT_FOUND = 'Project not found in App Home library.';
const NO_ISSUES: readonly ReviewIssue[] = [];

type EditorAction = keyof EditorHandle;

/** The validated search of the address; a bad value is the child route's error view, so it reads as none here. */
function searchOfLocation(raw: Record<string, unknown>): ProjectSearchParams {
  try {
    return validateProjectSearch(raw);
  } catch {
    return {};
  }
}

export function ProjectFrame() {
  // The children render nothing; their outlet is where a child's error view (a bad search value) shows.
  return (
    <>
      <ProjectBody />
      <Outlet />
    </>
  );
}

function ProjectBody() {
  const { projectId } = useParams({ strict: false }) as { projectId: string };
  const workspace = useProjectWorkspace(projectId);
  const hub = useProjectNotificationHub(projectId);
  const navigate = useNavigate();
  const failed = !workspace.state && workspace.loadState === 'error';
  // An open App Home started ends here; when it failed, App Home shows why, as when it ran the open itself.
  useEffect(() => {
    if (workspace.loadState === 'loading') return;
    if (takeOpenFromHome(projectId) && failed) {
      leaveHomeNotice(OPEN_FAILED);
      void navigate({ to: '/home' });
    }
  }, [failed, navigate, projectId, workspace.loadState]);
  if (!workspace.state && workspace.loadState === 'loading') return <ProjectGlimpse projectId={projectId} glimpse={workspace.glimpse} />;
  if (!workspace.state || workspace.loadState === 'error') return <ProjectNotFound />;
  return (
    <ProjectNotificationContext.Provider value={hub}>
      <ProjectPage key={projectId} projectId={projectId} workspace={workspace.state} update={workspace} hub={hub} />
    </ProjectNotificationContext.Provider>
  );
}

function ProjectNotFound() {
  const navigate = useNavigate();
  return (
    <PageFrame title="Tal Mosk Studio">
      <h1 className="visually-hidden">Project</h1>
      <p className="notice notice--warning" role="status" data-testid="project-not-found">{NOT_FOUND}</p>
      <Button onClick={() => void navigate({ to: '/home' })}>Back to App Home</Button>
    </PageFrame>
  );
}

interface PageProps {
  projectId: string;
  workspace: ProjectWorkspace;
  update: ReturnType<typeof useProjectWorkspace>;
  hub: ProjectNotificationHub;
}

// The modules a "Context used" gap can lead to from the editor.
const NO_PALETTE_ITEMS: readonly PaletteItem[] = [];

const EDITOR_CONTEXT_ACTIONS: readonly ContextUsedAction[] = ['open_style', 'open_world', 'open_memory'];

/** The sections whose screens carry no level-one heading of their own: the pane gives them their title as one. */
const SECTIONS_WITHOUT_HEADING: ReadonlySet<ProjectSection> = new Set<ProjectSection>(['memory']);

const SECTION_TITLES: Record<ProjectSection, string> = {
  dashboard: 'Dashboard',
  'effortless-home': 'Project home',
  workspace: 'Editor',
  books: 'Book Management',
  chat: 'Literary Assistant',
  glossary: 'Glossary',
  'style-bible': 'Style Bible',
  world: 'World Bible',
  memory: 'Memory',
  review: 'Review',
  batch: 'Batch',
  publishing: 'Publishing',
  settings: 'Project settings',
};

function ProjectPage({ projectId, workspace, update, hub }: PageProps) {
  const navigate = useNavigate();
  // The path and the search come from one location: the matched routes' search lags the path by a render while
  // the section changes, and that render would show (and scroll the hidden panes to) the wrong chapter.
  const location = useLocation();
  const { pathname } = location;
  const search = useMemo(() => searchOfLocation(location.search as Record<string, unknown>), [location.search]);
  const section = sectionOfPath(pathname);
  const [prefs] = useState(loadAppPreferences);
  const mode = resolveWorkbenchMode(workspace.settings as { preferredWorkbenchMode?: unknown }, prefs);
  const layout = navLayout(offeredNavItems(prefs), navLayoutForMode(mode));
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [backupsOpen, setBackupsOpen] = useState(false);
  const reviewLayout = useReviewLayoutForWindow();
  const profileCopy = projectTypeProfile(workspace.currentProject.projectType).copy;
  const readiness = useProviderReadiness(workspace.settings, { mergeGlobalKeys: true });
  const workerStatus = useBackendWorkerStatus();
  const [runningJob, setRunningJob] = useState<RunningJob | null>(null);
  useProjectProgressEvents(projectId, hub.publish, { consultNotifications: section !== 'chat' });
  const scope = useProjectScope(projectId, workspace, update);
  // World proposals waiting for a decision; counted again on every section change and after World Bible writes.
  const queryClient = useQueryClient();
  const pendingWorld = useQuery({ ...pendingWorldProposalsQuery(projectId), placeholderData: keepPreviousData });
  const pendingWorldProposalCount = pendingWorld.data ?? 0;
  const recountPendingWorld = useCallback(
    () => void queryClient.invalidateQueries({ queryKey: worldProposalKeys.pending(projectId) }),
    [queryClient, projectId],
  );
  useEffect(() => recountPendingWorld(), [section, recountPendingWorld]);
  const issuesQuery = useQuery({ ...reviewIssuesQuery(projectId), placeholderData: keepPreviousData });
  const issues: readonly ReviewIssue[] = issuesQuery.data ?? NO_ISSUES;
  const operational = useOperationalRefresh(projectId);

  const go = useCallback(
    (target: ProjectSection, given: ProjectSearchParams = {}) => {
      const next = navigateSectionSearch(projectId, { section, search }, target, given);
      void navigate({ to: sectionRoute(target), params: { projectId }, search: next as Record<string, unknown> });
    },
    [navigate, projectId, search, section],
  );

  // Review opened for a chapter (the chapter when the list names it, else the first) or for the whole
  // project, filtered to a severity.
  const openReviewFiltered = useCallback(
    (chapterId: string | null, severity: 'blocked' | 'warning' | 'all') => {
      const chapter = chapterId === null ? null : ((workspace.chapters.find((item) => item.id === chapterId) ?? workspace.chapters[0])?.id ?? null);
      if (chapterId !== null && chapter === null) return;
      presetReviewFilters(projectId, { chapterId: chapter, severityFilter: severity });
      go('review');
    },
    [projectId, workspace.chapters, go],
  );

  useEffect(() => {
    const redirect = redirectOf(section, search);
    if (redirect) go(redirect.section, redirect.search ?? {});
  }, [section, search, go]);

  useEffect(() => {
    rememberSection(projectId, section, search);
    if (HOT_PANES.includes(section)) markHotPaneVisited(projectId, section);
    if (WARM_PANES.includes(section)) touchWarmPane(projectId, section);
  }, [projectId, section, search]);

  // The editor is reached through its handle; an action asked for while the
  // workspace pane is not shown (or not mounted yet) runs once it is.
  const editorRef = useRef<EditorHandle>(null);
  const [editorAction, setEditorAction] = useState<EditorAction | null>(null);
  const [glossaryFocus, setGlossaryFocus] = useState(0);
  const [checksFocus, setChecksFocus] = useState(0);
  const runInEditor = useCallback(
    (action: EditorAction) => {
      if (section !== 'workspace') go('workspace');
      setEditorAction(action);
    },
    [go, section],
  );
  useEffect(() => {
    if (!editorAction || section !== 'workspace' || !editorRef.current) return;
    setEditorAction(null);
    editorRef.current[editorAction]();
  }, [editorAction, section]);

  // Listened for from the commit that shows the frame, before it is painted: a
  // passive effect runs only after the paint, and a writer's Ctrl+K pressed as
  // the dashboard appears would reach no one.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return;
      const key = event.key.toLowerCase();
      if (key === 'k') {
        event.preventDefault();
        setPaletteOpen((open) => !open);
      } else if (key === 'p') {
        event.preventDefault();
        runInEditor('previewPrompt');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [runInEditor]);

  const providerReady = readiness.snapshot ? isProviderReady(workspace.settings, readiness.snapshot) : false;
  // A hidden pane keeps the address it was last shown with, so it neither reloads nor scrolls for another section's.
  const workspaceSearch = section === 'workspace' ? search : searchOfSection(projectId, 'workspace');
  const controller = useWorkbenchController({
    projectId,
    workspace,
    update,
    mode,
    section,
    providerReady,
    issues,
    pendingProposals: scope.pendingProposals,
    refreshToken: operational.token,
    go,
    currentChapterId: workspaceSearch.chapter ?? scope.scopedChapters[0]?.id ?? null,
    publishInferred: hub.publishInferred,
    publish: hub.publish,
    dismissNotice: hub.dismissBanner,
    onWorldProposalsChanged: recountPendingWorld,
  });
  const revisePreviewIds = useMemo(
    () => contextRevisePreviewChapterIds(scope.pendingProposals, scope.scopedChapters.map((chapter) => chapter.id)),
    [scope.pendingProposals, scope.scopedChapters],
  );
  const integrityBlocked = workspace.integrityFindings.length > 0 || workspace.schemaErrors.length > 0;
  // The active book and volume as the sections name them (Publishing always; Memory and Review only when the
  // project has more than one book).
  const activeScopeLabel = useMemo(
    () =>
      describeWorkbenchScope(
        scope.activeBookId,
        workspace.chapterStructure.books.find((book) => book.id === scope.activeBookId),
        scope.activeVolumeId,
        scope.volumes.find((volume) => volume.id === scope.activeVolumeId),
        scope.scopedChapters,
        workspace.chapterStructure.books.length,
      ).scopeLabel,
    [scope.activeBookId, scope.activeVolumeId, scope.volumes, scope.scopedChapters, workspace.chapterStructure.books],
  );
  const workbenchScopeLabel = workspace.chapterStructure.books.length > 1 ? activeScopeLabel : null;
  // The project's next action, from the drafts waiting for review too: the dashboard and the editor's next step read it.
  const reminderDays = staleReminderDays((workspace.settings as { proposalStaleReminderDays?: unknown }).proposalStaleReminderDays);
  const guide = useMemo(
    () => computeGuidance({ chapters: workspace.chapters, proposals: scope.pendingProposals, providerOk: providerReady, issues, reminderDays }),
    [workspace.chapters, scope.pendingProposals, providerReady, issues, reminderDays],
  );
  // The editor chapter's next step, announced once while the editor shows it (not before the provider probe answers).
  const editorChapterId =
    section === 'workspace'
      ? (scope.scopedChapters.find((chapter) => chapter.id === search.chapter) ?? scope.scopedChapters[0])?.id ?? null
      : null;
  const editorNextStep = useMemo(() => {
    if (!editorChapterId || !readiness.snapshot) return null;
    return chapterNextAction({ chapterId: editorChapterId, translationBusy: runningJob !== null, guidance: guide, chapters: workspace.chapters, providerOk: providerReady });
  }, [editorChapterId, readiness.snapshot, guide, workspace.chapters, providerReady, runningJob]);
  useEditorAttention({
    projectId,
    chapterId: editorChapterId,
    action: editorNextStep,
    publish: hub.publish,
    dismiss: hub.dismissBanner,
    onAction: (action: ChapterNextAction, chapterId: string) => {
      if (action.kind === 'open_provider_setup') go('settings');
      else if (action.kind === 'open_compare')
        go('workspace', { ...openChapterSearch(projectId, chapterId), ...(action.proposalRelativePath ? { chapterProposal: action.proposalRelativePath } : {}) });
      else if (action.kind === 'open_review') go('review', { chapter: chapterId, ...(action.reviewIssueId ? { issueId: action.reviewIssueId } : {}) });
      else runInEditor('translateChapter');
    },
  });
  const counts = {
    workspace: scope.scopedChapters.length,
    world: Array.isArray(workspace.worldBible.entries) ? workspace.worldBible.entries.length : 0,
    review: countOpenIssues(issues),
  };

  // The standing notices: the editor's running job (while the user works elsewhere too) and a busy or unreachable worker.
  useEffect(() => {
    syncBackgroundNotices({
      projectId,
      translationJob: runningJob ? { chapterId: runningJob.chapterId, chapterTitle: runningJob.chapterTitle, task: runningJob.task } : null,
      progressText: runningJob?.progressText ?? null,
      backendWorkerStatus: { busy: workerStatus.busy, method: workerStatus.method, reachable: workerStatus.pollReachable },
      onCancelTranslation: runningJob?.cancel ?? null,
      onOpenTranslationChapter: runningJob ? () => go('workspace', openChapterSearch(projectId, runningJob.chapterId)) : null,
    });
  }, [projectId, runningJob, workerStatus, go]);
  useEffect(() => () => clearBackgroundNotices(), [projectId]);

  // Built only while the palette is open: its items walk every chapter and review issue.
  const previousSection = viewMemoryOf(projectId)?.previousSection;
  const palette = !paletteOpen ? NO_PALETTE_ITEMS : paletteItems({
    lastSection: previousSection !== undefined && previousSection !== section,
    batchTranslate: true,
    currentChapterId: workspaceSearch.chapter ?? workspace.chapters[0]?.id ?? null,
    offersChecks: true,
    offersGlobalProviders: true,
    chapters: workspace.chapters,
    reviewIssues: issues as { id: string; chapterId?: string | null; code?: string; message?: string }[],
    resumeLastSection: () => go(previousSection ?? 'dashboard'),
    goHome: () => void navigate({ to: '/home' }),
    openSection: (target) => go(target as ProjectSection),
    focusGlossary: () => {
      if (section !== 'workspace') go('workspace');
      setGlossaryFocus((n) => n + 1);
    },
    revealChecks: () => {
      go('workspace', { inspector: 'checks' });
      setChecksFocus((n) => n + 1);
    },
    previewPrompt: () => runInEditor('previewPrompt'),
    translate: () => runInEditor('translateChapter'),
    revise: () => runInEditor('reviseTranslation'),
    openGlobalProviders: () => void navigate({ to: '/settings/providers' }),
    openChapter: (chapterId) => go('workspace', openChapterSearch(projectId, chapterId)),
    openReviewIssue: (chapterId, issueId) => go('review', { chapter: chapterId, issueId }),
  });

  // From Book Management: the first chapter with source and no translation, opened and translated like the editor's button.
  const startTranslating = () => {
    const first = workspace.chapters.find((chapter) => hasSourceText(chapter) && !hasTranslation(chapter));
    if (!first || !providerReady) return;
    controller.leaveSimpleHome();
    go('workspace', { ...openChapterSearch(projectId, first.id), rail: 'chapters' });
    setEditorAction('translateChapter');
  };

  // The chat pane stays mounted while hidden: only the visible pane moves the route.
  // Stable across renders, so a streaming reply does not render the chat's stored bubbles again; each reads `go` when pressed.
  const goNow = useRef(go);
  goNow.current = go;
  const proposalOpeners = useMemo(
    () => ({
      styleBible: () => goNow.current('style-bible'),
      world: () => goNow.current('world'),
      worldEntry: (entryId: string) => goNow.current('world', { worldEntry: entryId }),
      dashboard: () => goNow.current('dashboard'),
    }),
    [],
  );

  const onThreadChange = useCallback(
    (threadId: string) => {
      if (section === 'chat' && search.threadId !== threadId) go('chat', { threadId });
    },
    [go, section, search.threadId],
  );

  const pane = (target: ProjectSection, content: ReactNode) => {
    if (!isPaneMounted(projectId, target, section)) return null;
    return (
      <ProjectPane key={target} projectId={projectId} section={target} active={target === section} {...(SECTIONS_WITHOUT_HEADING.has(target) ? { heading: SECTION_TITLES[target] } : {})}>
        {content}
      </ProjectPane>
    );
  };

  const pending = (target: ProjectSection) => (
    <div className="project-pending">
      <h1 className="t-title">{SECTION_TITLES[target]}</h1>
      <p className="notice notice--info" role="status">{SECTION_TITLES[target]} is not available yet.</p>
    </div>
  );

  return (
    <ProjectLanguageProvider from={String(workspace.currentProject.language_from ?? 'English')} to={String(workspace.currentProject.language_to ?? 'Burmese')}>
    <PageFrame title={String(workspace.currentProject.name ?? 'Tal Mosk Studio')} wide>
      {controller.showTopNav ? (
        <ProjectTabStrip
          strip={layout.strip}
          modules={layout.modules}
          section={section}
          counts={counts}
          onSelect={(target) => go(target)}
          onCommands={() => setPaletteOpen(true)}
          onHome={() => void navigate({ to: '/home' })}
        />
      ) : null}
      {controller.showEscapeBar ? (
        <div className="escape-bar" role="navigation" aria-label="Simple mode">
          <Button size="sm" variant="link" onClick={controller.backToSimpleHome}>Back to simple home</Button>
        </div>
      ) : null}
      {update.refusedSave ? (
        <RefusedSaveNotice refused={update.refusedSave} onReload={update.reloadWorkspace} onDismiss={update.dismissRefusedSave} />
      ) : null}
      {hub.bannerNotification ? (
        <NotificationBanner
          {...surfacePropsOf(hub.bannerNotification)}
          className="project-banner"
          onDismiss={() => hub.dismissBanner(hubKeyOf(hub.bannerNotification!))}
        />
      ) : null}
      <BatchRunProvider
        projectId={projectId}
        workspace={workspace}
        onBodiesLoaded={update.takeLoadedChapters}
        onChapterChange={(chapter) => update.setState((previous) => ({ ...previous, chapters: replaceChapter(previous.chapters, chapter) }))}
        onWorldBibleChange={(worldBible) => {
          update.markBibleMetadataEdited();
          update.setState((previous) => ({ ...previous, worldBible }));
        }}
        onSummariesChange={(summaries) => update.setState((previous) => ({ ...previous, summaries }))}
        onOpenChapter={(chapterId) => go('workspace', openChapterSearch(projectId, chapterId))}
        publishInferred={hub.publishInferred}
        providerReadiness={readiness.snapshot}
        onOpenProviderSettings={() => go('settings')}
      >
      <div className="project-panes">
        {section === 'dashboard' ? (
          <ProjectDashboard
            workspace={workspace}
            guidance={guide}
            providerReady={providerReady}
            integrityBlocked={integrityBlocked}
            mode={mode}
            onNavigate={(target, given) => go(target, (given ?? {}) as ProjectSearchParams)}
            onSettingsChange={(settings) => {
              update.markSettingsEdited();
              update.setState((previous) => ({ ...previous, settings }));
            }}
            // A batch started on the Batch screen shows its progress here too.
            batchPanel={
              <DashboardBatchFold>
                <BatchPane fullPage={false} />
              </DashboardBatchFold>
            }
            pendingPanel={
              <PendingProposalsPanel
                projectId={projectId}
                projectPath={workspace.projectPath}
                surface="dashboard"
                chapterTitleOf={(chapterId) => workspace.chapters.find((chapter) => chapter.id === chapterId)?.title}
                onPendingProposalsCleared={operational.refresh}
              />
            }
          />
        ) : null}
        {section === 'effortless-home' ? (
          <EffortlessHome
            projectName={String(workspace.currentProject.name ?? 'Untitled project')}
            languageLabel={controller.languagePair}
            policy={controller.policy}
            continueBusy={controller.continueBusy}
            onContinue={controller.onContinue}
            onTranslateAllRemaining={controller.onTranslateAllRemaining}
            onMoreOptions={controller.onMoreOptions}
            onOpenBlocker={controller.onOpenBlocker}
          />
        ) : null}
        {section === 'books' ? (
          <BookManagementPage
            workspace={workspace}
            mode={mode}
            activeBookId={scope.activeBookId}
            activeVolumeId={scope.activeVolumeId}
            onActiveBookChange={scope.setActiveBook}
            onActiveVolumeChange={scope.setActiveVolume}
            integrityBlocked={integrityBlocked}
            reviewIssues={issues}
            pendingProposals={scope.pendingProposals}
            pendingWorldProposals={pendingWorldProposalCount}
            catalogOps={scope.catalogOps}
            highlightChapterId={search.chapter ?? null}
            onStructureChange={(chapterStructure) => update.setState((previous) => ({ ...previous, chapterStructure }))}
            onProjectChange={(currentProject) => update.setState((previous) => ({ ...previous, currentProject }))}
            onChaptersImported={(chapters) => update.setState((previous) => ({ ...previous, chapters: [...previous.chapters, ...chapters] }))}
            onOpenChapter={(chapterId, proposalPath) =>
              go('workspace', { ...openChapterSearch(projectId, chapterId), ...(proposalPath ? { chapterProposal: proposalPath } : {}) })
            }
            onOpenReview={(chapterId) => go('review', { chapter: chapterId })}
            onOpenPublishing={() => go('publishing')}
            onManageBackups={() => setBackupsOpen(true)}
            providerReady={providerReady}
            productionBusy={runningJob !== null}
            onStartTranslating={startTranslating}
            onSuggestStyle={controller.suggestStyleFromSource}
            onExtractWorld={controller.extractWorldFromImport}
            worldExtractBusy={controller.worldExtractBusy}
          />
        ) : null}
        {pane(
          'chat',
          <ChatPane
            projectId={projectId}
            projectPath={workspace.projectPath}
            settings={workspace.settings}
            workspace={{ ...workspace, workspaceChapterId: workspaceSearch.chapter ?? null }}
            onDeleteSummaries={(ids) => update.setState((previous) => ({ ...previous, summaries: dropSummaries(previous.summaries, ids) }))}
            onStyleBibleField={(field, value) => update.setState((previous) => ({ ...previous, styleBible: { ...previous.styleBible, [field]: value } }))}
            {...(search.threadId ? { initialThreadId: search.threadId } : {})}
            deepLink={section === 'chat' ? { issueId: search.issueId, attachRunId: search.attachRunId } : undefined}
            reviewIssues={issues as unknown as Record<string, unknown>[]}
            onConsumeAttachRunId={(threadId) => go('chat', { threadId, attachRunId: undefined })}
            onThreadChange={onThreadChange}
            production={{
              workspace,
              onChapterChange: (chapter) => update.setState((previous) => ({ ...previous, chapters: replaceChapter(previous.chapters, chapter) })),
              onBodiesLoaded: update.takeLoadedChapters,
              onOpenInEditor: (chapterId, proposalPath) => go('workspace', { ...openChapterSearch(projectId, chapterId), chapterProposal: proposalPath }),
              onWorldChange: (change) => {
                update.markBibleMetadataEdited();
                update.setState((previous) => ({ ...previous, worldBible: change(previous.worldBible as WorldBible) as typeof previous.worldBible }));
              },
              holdWorldBible: update.holdWorldBible,
              onWorldPersisted: (change) => {
                recountPendingWorld();
                update.markWorldBiblePersisted();
                update.setState((previous) => ({ ...previous, worldBible: change(previous.worldBible as WorldBible) as typeof previous.worldBible }));
              },
              providerReadiness: readiness.snapshot,
              pendingWorldProposalCount,
              onContextAction: (action, runId, chapterId) =>
                handleContextUsedAction(
                  action,
                  { openStyle: () => go('style-bible'), openWorld: () => go('world'), openMemory: () => go('memory', { chapter: chapterId, memoryTab: 'continuity' }) },
                  runId,
                ),
              onOpenDiagnostics: (chapterId) => go('workspace', { chapter: chapterId, inspector: 'checks', rail: 'chapters' }),
              onOperationalRefresh: operational.refresh,
            }}
            onOpenBatch={() => go('batch')}
            proposalOpeners={proposalOpeners}
          />,
        )}
        {pane(
          'workspace',
          <div className="project-workspace">
          <ChapterListRail
            chapters={scope.scopedChapters}
            currentChapterId={workspaceSearch.chapter ?? scope.scopedChapters[0]?.id ?? null}
            onSelectChapter={(chapterId) => go('workspace', openChapterSearch(projectId, chapterId))}
            bookScope={{ books: workspace.chapterStructure.books, activeBookId: scope.activeBookId, onActiveBookChange: scope.setActiveBook }}
            volumeScope={{ volumes: scope.volumes, activeVolumeId: scope.activeVolumeId, onActiveVolumeChange: scope.setActiveVolume }}
            onManageChapters={() => go('books')}
            contextRevisePreviewChapterIds={revisePreviewIds}
            onOpenContextRevisePreview={controller.openContextRevisePreview}
          />
          <EditorPane
            workspace={workspace}
            chapterId={workspaceSearch.chapter ?? null}
            onSelectChapter={(chapterId) => go('workspace', openChapterSearch(projectId, chapterId))}
            onChapterChange={(chapter) =>
              update.setState((previous) => ({ ...previous, chapters: replaceChapter(previous.chapters, chapter) }))
            }
            onBodiesLoaded={update.takeLoadedChapters}
            onWorldBibleChange={(worldBible) => {
              update.markBibleMetadataEdited();
              update.setState((previous) => ({ ...previous, worldBible }));
            }}
            onStyleBibleChange={(styleBible) => {
              update.markBibleMetadataEdited();
              update.setState((previous) => ({ ...previous, styleBible }));
            }}
            onSummariesChange={(summaries) => update.setState((previous) => ({ ...previous, summaries }))}
            chapterProposal={workspaceSearch.chapterProposal ?? null}
            onLeaveChapterProposal={(chapterId) => go('workspace', { chapter: chapterId || undefined, rail: 'chapters', chapterProposal: undefined })}
            workbenchMode={mode}
            contextActions={EDITOR_CONTEXT_ACTIONS}
            onContextAction={(action, runId) =>
              handleContextUsedAction(action, { openStyle: () => go('style-bible'), openWorld: () => go('world'), openMemory: () => go('memory') }, runId)
            }
            onOpenReview={() => go('review')}
            ref={editorRef}
            glossaryFocus={glossaryFocus}
            checksFocus={checksFocus}
            onRunningJobChange={setRunningJob}
            reviewRefreshToken={operational.token}
            onOperationalRefresh={operational.refresh}
            providerReadiness={readiness.snapshot}
          />
          </div>,
        )}
        {pane(
          'style-bible',
          <StylePane
            projectId={projectId}
            workspace={workspace}
            initialSuggestion={controller.styleRecommendation}
            onSuggestFromSource={controller.suggestStyleFromSource}
            onChange={(change) => {
              update.markBibleMetadataEdited();
              update.markSettingsEdited();
              update.setState((previous) => ({ ...previous, ...change(previous) }) as typeof previous);
            }}
          />,
        )}
        {pane(
          'world',
          <WorldPane
            projectId={projectId}
            workspace={workspace}
            focusEntryId={search.worldEntry ?? null}
            refreshToken={operational.token}
            onWorldChange={(change) => {
              update.markBibleMetadataEdited();
              update.setState((previous) => ({ ...previous, worldBible: change(previous.worldBible) }));
            }}
            holdWorldBible={update.holdWorldBible}
            onWorldPersisted={(change) => {
              recountPendingWorld();
              update.markWorldBiblePersisted();
              update.setState((previous) => ({ ...previous, worldBible: change(previous.worldBible) }));
            }}
            onBiblesScaffolded={(styleBible, worldBible) => {
              update.markBibleMetadataEdited();
              update.setState((previous) => ({ ...previous, styleBible, worldBible }));
            }}
            onBodiesLoaded={update.takeLoadedChapters}
          />,
        )}
        {pane(
          'publishing',
          <PublishingPane
            workspace={workspace}
            scopeChapters={scope.scopedChapters}
            scopeLabel={activeScopeLabel}
            hasMultipleBooks={workspace.chapterStructure.books.length > 1}
            reviewIssues={issues}
            pendingProposals={scope.pendingProposals}
            onOpenReviewForChapter={(chapterId, severity) => openReviewFiltered(chapterId, severity)}
            onOpenReviewWorkbench={(severity) => openReviewFiltered(null, severity)}
            onProjectChange={(project) => update.setState((previous) => ({ ...previous, currentProject: project }))}
            onBodiesLoaded={update.takeLoadedChapters}
            chapterSaves={update.chapterSaves}
          />,
        )}
        {pane(
          'review',
          // One host element in every layout, so a resize across a breakpoint keeps the screen's state.
          <div className={reviewLayout === 'stacked' ? 'card card--stack review-host' : 'review-host'}>
            <ReviewCenter
              key={reviewPresetStamp(projectId)}
              projectId={projectId}
              projectPath={workspace.projectPath}
              localePairId={knownPairFromLanguages(String(workspace.currentProject.language_from ?? 'English'), String(workspace.currentProject.language_to ?? 'Burmese'))}
              chapters={workspace.chapters}
              summaries={workspace.summaries}
              integrityFindings={workspace.integrityFindings}
              schemaErrors={workspace.schemaErrors}
              onSelectChapter={(chapterId) => go('workspace', { chapter: chapterId || undefined })}
              onOpenProposal={(chapterId, proposalRef) => go('workspace', { ...openChapterSearch(projectId, chapterId), chapterProposal: proposalRef })}
              onDiscussIssue={(issue) => go('chat', { issueId: issue.id })}
              onOperationalRefresh={operational.refresh}
              workbenchScope={workbenchScopeLabel ? { label: workbenchScopeLabel, chapterCount: scope.scopedChapters.length } : null}
              profileLead={profileCopy['reviewLead'] ?? ''}
              profileFilterHint={profileCopy['reviewTypeFilterHint'] ?? ''}
              fullPage={reviewLayout !== 'compact'}
              stacked={reviewLayout === 'stacked'}
            />
          </div>,
        )}
        {pane(
          'settings',
          <ProjectSettingsPage
            projectType={workspace.currentProject.projectType}
            settings={workspace.settings}
            readiness={readiness}
            onUpdateSettings={(settings) => {
              update.markSettingsEdited();
              update.setState((previous) => ({ ...previous, settings }));
            }}
            onOpenStyle={() => go('style-bible')}
          />,
        )}
        {pane(
          'memory',
          <div className="project-workspace">
            <ChapterListRail
              chapters={scope.scopedChapters}
              currentChapterId={search.chapter ?? scope.scopedChapters[0]?.id ?? null}
              onSelectChapter={(chapterId) => go('memory', { chapter: chapterId, memoryTab: search.memoryTab ?? 'continuity' })}
              bookScope={{ books: workspace.chapterStructure.books, activeBookId: scope.activeBookId, onActiveBookChange: scope.setActiveBook }}
              volumeScope={{ volumes: scope.volumes, activeVolumeId: scope.activeVolumeId, onActiveVolumeChange: scope.setActiveVolume }}
              onManageChapters={() => go('books')}
            />
            <MemoryPane
              projectPath={workspace.projectPath}
              chapters={scope.scopedChapters}
              allChapters={workspace.chapters}
              currentChapterId={search.chapter ?? scope.scopedChapters[0]?.id ?? null}
              summaries={workspace.summaries}
              scopeLabel={workbenchScopeLabel}
              worldBible={workspace.worldBible as WorldBible}
              memoryTab={search.memoryTab ?? 'continuity'}
              settings={workspace.settings}
              languageFrom={String(workspace.currentProject.language_from ?? '')}
              languageTo={String(workspace.currentProject.language_to ?? '')}
              onSummariesChange={(change) => update.setState((previous) => ({ ...previous, summaries: change(previous.summaries) }))}
              onUpdateSettings={(settings) => {
                update.markSettingsEdited();
                update.setState((previous) => ({ ...previous, settings }));
              }}
              onTabChange={(memoryTab) => go('memory', { memoryTab, chapter: search.chapter })}
              onOpenWorld={(entryId) => go('world', entryId ? { worldEntry: entryId } : {})}
              onOpenStyle={() => go('style-bible')}
              onBodiesLoaded={update.takeLoadedChapters}
            />
          </div>,
        )}
        {pane('batch', <BatchPane />)}
        {PROJECT_NAV_ITEMS.filter((item) => !['dashboard', 'books', 'chat', 'workspace', 'style-bible', 'world', 'publishing', 'review', 'settings', 'memory', 'batch'].includes(item.section)).map((item) =>
          pane(item.section, pending(item.section)),
        )}
      </div>
      </BatchRunProvider>
      <BackupsDialog open={backupsOpen} projectPath={workspace.projectPath} onClose={() => setBackupsOpen(false)} onRestored={() => undefined} />
      <ProjectCommandPalette open={paletteOpen} items={palette} onClose={() => setPaletteOpen(false)} />
    </PageFrame>
    </ProjectLanguageProvider>
  );
}
