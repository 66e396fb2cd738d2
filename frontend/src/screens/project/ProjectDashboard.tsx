// The project dashboard: the header, then the summary column (the Continue
// card with the production stage, the project's batch in compact form, the
// setup card while setup is incomplete, the book summary) beside a column of
// folding cards (publishing readiness, pending proposals), so the summary
// fits one screen and the details open on demand.

import { useEffect, useState, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { languageLabel } from '../../catalogs/localePairs';
import { loadAppPreferences } from '../../pageState/appPreferences';
import { studioApi } from '../../shell/studioApi';
import { CHAPTER_PRODUCTION_STAGES, type Guidance } from '../../workflow/workflowGuidance';
import { DashboardFold } from './DashboardFold';
import type { ProjectSection } from './sections';
import { buildProjectSetupSnapshot, buildPublishingReadiness, type HandoffRecord } from './dashboard';
import type { ProjectWorkspace } from './useProjectWorkspace';

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export interface ProjectDashboardProps {
  workspace: ProjectWorkspace;
  guidance: Guidance;
  providerReady: boolean;
  integrityBlocked: boolean;
  mode: string;
  onNavigate(section: ProjectSection, search?: Record<string, unknown>): void;
  onSettingsChange(settings: ProjectWorkspace['settings']): void;
  /** The project's batch in compact form (a folding card), shown after the Continue card. */
  batchPanel?: ReactNode;
  /** The pending proposals panel, folded in the side column. */
  pendingPanel?: ReactNode;
}

export function ProjectDashboard({ workspace, guidance, providerReady, integrityBlocked, mode, onNavigate, onSettingsChange, batchPanel, pendingPanel }: ProjectDashboardProps) {
  const project = workspace.currentProject;
  const chapters = workspace.chapters;
  const action = guidance.primaryAction;
  const setup = buildProjectSetupSnapshot({ project, settings: workspace.settings, styleBible: workspace.styleBible, chapters, providerReady });
  const showSetup = mode !== 'effortless' && !setup.allComplete && workspace.settings['setupProgressDismissed'] !== true;
  const openEditor = (chapterId?: string | null) =>
    onNavigate('workspace', { rail: 'chapters', ...(chapterId ?? chapters[0]?.id ? { chapter: chapterId ?? chapters[0]?.id } : {}) });
  const stageIndex = CHAPTER_PRODUCTION_STAGES.findIndex((stage) => stage.id === guidance.productionStage);
  const chapterIndex = action.chapterId ? chapters.findIndex((chapter) => chapter.id === action.chapterId) : -1;
  const acceptedCount = guidance.progress.acceptedCount;

  const continueAction = () => {
    switch (action.kind) {
      case 'open_intake':
        onNavigate('books');
        break;
      case 'open_provider_setup':
        onNavigate('settings');
        break;
      case 'open_compare':
        onNavigate('workspace', { rail: 'chapters', chapter: action.chapterId ?? chapters[0]?.id, chapterProposal: action.proposalRelativePath });
        break;
      case 'open_review':
        onNavigate('review', { chapter: action.chapterId ?? undefined, issueId: action.reviewIssueId });
        break;
      case 'publishing_readiness':
        onNavigate('publishing');
        break;
      default:
        openEditor(action.chapterId);
    }
  };

  const continueCard =
    action.kind === 'open_intake' ? (
      <p className="notice notice--info">
        Import chapters, manage backups, and edit House catalog in Book Management.{' '}
        <Button size="sm" variant="link" onClick={() => onNavigate('books')}>Book Management</Button>
      </p>
    ) : action.kind !== 'idle' ? (
      <section className="card project-continue-card" data-testid="continue-card" aria-labelledby="continue-card-title">
        <div className="project-continue-head">
          <h2 className="t-heading" id="continue-card-title">{action.kind === 'publishing_readiness' ? 'Export readiness' : 'Continue'}</h2>
          {chapterIndex >= 0 ? (
            <p className="t-body-sm">
              Chapter {chapterIndex + 1} of {chapters.length} — {chapters[chapterIndex]!.title}
            </p>
          ) : null}
        </div>
        {stageIndex >= 0 ? (
          <div className="stage-spine">
            <span className="t-label">Production stage</span> <strong>{CHAPTER_PRODUCTION_STAGES[stageIndex]!.label}</strong>
            <ol>
              {CHAPTER_PRODUCTION_STAGES.map((stage, i) => (
                <li key={stage.id} title={stage.description} data-state={i < stageIndex ? 'complete' : i === stageIndex ? 'current' : 'upcoming'}>
                  {stage.shortLabel}
                </li>
              ))}
            </ol>
          </div>
        ) : null}
        <div className="project-continue-action">
          <p
            className={
              action.attentionClass === 'blocked' ? 'notice notice--error' : action.attentionClass === 'needs_review' ? 'notice notice--warning' : 't-body-sm text-secondary'
            }
          >
            {action.message}
          </p>
          <Button variant="primary" onClick={continueAction}>{action.label}</Button>
        </div>
      </section>
    ) : null;

  return (
    <div className="project-dashboard" data-testid="project-dashboard">
      <header className="project-dashboard-header">
        <div>
          <h1 className="t-title">{String(project.name ?? 'Untitled project')}</h1>
          <p className="t-body-sm text-secondary">
            Translation · {languageLabel(String(project.language_from ?? 'English'))} → {languageLabel(String(project.language_to ?? 'Burmese'))}
          </p>
        </div>
        <Button size="sm" onClick={() => openEditor(null)}>Open editor</Button>
      </header>
      {integrityBlocked ? (
        <p className="notice notice--warning">Integrity issues open — publishing and export stay blocked until Review findings are fixed.</p>
      ) : null}
      <div className="project-dashboard-body">
        <div className="project-dashboard-main">
          {continueCard}
          {batchPanel}
          {showSetup ? (
            <section className="card project-setup-card" data-testid="project-setup" aria-labelledby="project-setup-title">
              <div className="card-head">
                <h2 className="t-heading" id="project-setup-title">Project setup</h2>
                <p className="t-body-sm">
                  {setup.completedCount}/{setup.totalCount} steps complete
                </p>
              </div>
              <ul className="project-setup-steps">
                {setup.steps.map((step) => (
                  <li key={step.id} data-done={step.complete} data-testid={`setup-step-${step.id}`}>
                    {step.complete ? '✓ ' : ''}
                    {step.label}
                    {!step.complete ? (
                      <Button size="xs" variant="link" onClick={() => onNavigate(SETUP_TARGET[step.id])}>
                        {SETUP_BUTTON[step.id]}
                      </Button>
                    ) : null}
                  </li>
                ))}
              </ul>
              <Button size="sm" variant="ghost" onClick={() => onSettingsChange({ ...workspace.settings, setupProgressDismissed: true })}>
                Dismiss project setup
              </Button>
            </section>
          ) : null}
          <section className="card project-book-summary" aria-labelledby="book-summary-title">
            <div className="card-head">
              <h2 className="t-heading" id="book-summary-title">Book summary</h2>
              <Button size="sm" onClick={() => onNavigate('books')}>Book Management</Button>
            </div>
            <p className="t-body-sm">
              {chapters.length === 1 ? '1 chapter' : `${chapters.length} chapters`}
            </p>
          </section>
        </div>
        <aside className="project-dashboard-side" aria-label="Project details">
          <DashboardFold title="Publishing readiness" hint="Format, export, and publication checks for this book." open={integrityBlocked || Boolean(workspace.projectPath)} testId="publishing-readiness-fold">
            <PublishingReadiness
              projectPath={workspace.projectPath}
              integrityBlocked={integrityBlocked}
              acceptedChapterCount={acceptedCount}
              onOpen={() => onNavigate('publishing')}
            />
          </DashboardFold>
          {pendingPanel ? (
            <DashboardFold title="Pending proposals" hint="Bible and chapter proposals waiting for review." open={integrityBlocked} testId="pending-proposals-fold">
              {pendingPanel}
            </DashboardFold>
          ) : null}
        </aside>
      </div>
    </div>
  );
}

const SETUP_TARGET: Record<'basics' | 'book' | 'style' | 'provider', ProjectSection> = {
  basics: 'books',
  book: 'books',
  style: 'style-bible',
  provider: 'settings',
};
const SETUP_BUTTON = { basics: 'Open basics', book: 'Add book', style: 'Open Style Bible', provider: 'Provider settings' };

function PublishingReadiness({
  projectPath,
  integrityBlocked,
  acceptedChapterCount,
  onOpen,
}: {
  projectPath: string;
  integrityBlocked: boolean;
  acceptedChapterCount: number;
  onOpen(): void;
}) {
  const [loading, setLoading] = useState(true);
  const [handoff, setHandoff] = useState<HandoffRecord | null>(null);
  const [tokenConfigured, setTokenConfigured] = useState(false);
  useEffect(() => {
    let live = true;
    void (async () => {
      const [record1, token] = await Promise.all([
        studioApi.getPublicationHandoffStatus({ projectPath }).catch(() => null),
        studioApi.adminPublicationTokenConfigured().catch(() => null),
      ]);
      if (!live) return;
      const found = record(record1);
      setHandoff(typeof found.status === 'string' ? (found as HandoffRecord) : null);
      setTokenConfigured(record(token).configured === true);
      setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, [projectPath]);
  const readiness = buildPublishingReadiness({ prefs: loadAppPreferences(), integrityBlocked, adminTokenConfigured: tokenConfigured, acceptedChapterCount, handoff });
  return (
    <div className="stack-2" data-testid="publishing-readiness">
      {loading ? <p className="loading-row">Loading handoff status...</p> : null}
      {readiness.publishable ? (
        <ul className="readiness-list">
          {readiness.items.map((item) => (
            <li key={item.id} data-ready={item.ready}>
              <strong>{item.label}</strong> <span className={`badge ${item.ready ? 'badge--success' : 'badge--warning'}`}>{item.ready ? 'Ready' : 'Blocked'}</span>
              <span className="t-body-sm text-secondary"> {item.detail}</span>
            </li>
          ))}
        </ul>
      ) : null}
      <p className={readiness.allReady ? 't-body-sm' : 'notice notice--warning'}>{readiness.summary}</p>
      <Button size="sm" onClick={onOpen}>Open publishing</Button>
    </div>
  );
}
