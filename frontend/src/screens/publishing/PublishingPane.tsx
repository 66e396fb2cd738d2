// The Publishing module ("Format & Export"), as far as it is built: the
// chapters to include, the package preview the back end builds (every
// selection change asks for one; the newest request supersedes), the
// publication credits saved to project.json, and the digital export card.
// The hand-off to the reader admin, its snapshot and chapter alignment are
// not on this page yet.

import { useEffect, useMemo, useRef, useState } from 'react';
import { isBodyless, loadMissingBodies, type Chapter } from '../../chapters/chapterModel';
import { Button } from '../../components/Button';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { ModulePageHeader } from '../../components/ModulePageHeader';
import { replyRecord } from '../../queries/replyFields';
import { refreshLibraryEntry } from '../../projectOpen/openProject';
import { errorTextOr } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import { BUILTIN_PUBLISH_DESTINATIONS, pickPublishingDestination } from '../../catalogs/publishingDestinations';
import { enabledDestinationsOf, loadAppPreferences } from '../../pageState/appPreferences';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { DigitalExportCard } from './DigitalExportCard';
import { exportChapterArgs } from './digitalExport';
import { latestOnlyRunner } from './packageBuilds';

type Credit = 'translator' | 'author' | 'series' | 'imprint';
const CREDITS: readonly { key: Credit; label: string; placeholder: string }[] = [
  { key: 'translator', label: 'Translator', placeholder: 'Translator name for reader-facing credit' },
  { key: 'author', label: 'Author', placeholder: '' },
  { key: 'series', label: 'Series', placeholder: 'Optional - blank for standalone novels' },
  { key: 'imprint', label: 'Imprint', placeholder: 'Publisher or imprint label' },
];

interface PackageView {
  blocked: boolean;
  blocking: string[];
  warnings: number;
  includedCount: number;
}

const IGNORED_BLOCKING = ['publication.review_blocked', 'publication.review_warnings'];

function packageViewOf(reply: unknown): PackageView {
  const body = replyRecord(reply);
  const result = replyRecord(body.result ?? body);
  const validation = replyRecord(result.validation);
  const messages = (Array.isArray(validation.messages) ? validation.messages : []).map(replyRecord);
  const blocking = [
    ...new Set(
      messages
        .filter((message) => message.severity === 'blocking' && !IGNORED_BLOCKING.includes(String(message.code ?? '')))
        .map((message) => String(message.message ?? '').trim())
        .filter(Boolean),
    ),
  ];
  const included = Number(replyRecord(result.meta).includedChapterCount);
  return {
    blocked: validation.blocked === true || validation.ok === false,
    blocking,
    warnings: messages.filter((message) => message.severity === 'warning').length,
    includedCount: Number.isFinite(included) ? included : 0,
  };
}

function packageHeadline(view: PackageView | null): { tone: 'info' | 'error' | 'warning' | 'success'; text: string } {
  if (!view) return { tone: 'info', text: 'Build a publication package to preview export readiness.' };
  if (view.blocked) {
    return {
      tone: 'error',
      text: view.blocking.length > 0 ? 'Export is blocked until validation issues are resolved.' : 'Export is blocked — see Package preview for chapters with open review issues.',
    };
  }
  if (view.warnings > 0) return { tone: 'warning', text: 'Export is allowed, but review warnings remain — confirm before sending.' };
  return { tone: 'success', text: 'Package is ready for draft or staged import on the reader platform.' };
}

export function PublishingPane({
  workspace,
  onProjectChange,
  onBodiesLoaded,
}: {
  workspace: ProjectWorkspace;
  onProjectChange(project: ProjectWorkspace['currentProject']): void;
  /** Chapter bodies read from disk for the package and the export. */
  onBodiesLoaded(chapters: Chapter[]): void;
}) {
  const { projectPath, chapters } = workspace;
  const project = workspace.currentProject;
  const [included, setIncluded] = useState<ReadonlySet<string>>(() => new Set(chapters.map((chapter) => chapter.id)));
  const [view, setView] = useState<PackageView | null>(null);
  const [building, setBuilding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [creditsNote, setCreditsNote] = useState<string | null>(null);
  const runner = useRef(latestOnlyRunner((args: Record<string, unknown>) => studioApi.buildPublicationPackage(args))).current;
  const integrityBlocked = workspace.integrityFindings.length > 0 || workspace.schemaErrors.length > 0;
  const exportChapters = useMemo(
    () => chapters.map((chapter) => ({ id: chapter.id, title: chapter.title, original: chapter.original, translated: chapter.translated })),
    [chapters],
  );

  // Chapters that disappear leave the selection.
  useEffect(() => {
    setIncluded((current) => new Set([...current].filter((id) => chapters.some((chapter) => chapter.id === id))));
  }, [chapters]);

  // Every build carries the included chapters' texts: catalog rows get their
  // bodies first. A load that fails is tried once per set; the build then goes ahead.
  const bodyless = chapters.filter((chapter) => included.has(chapter.id) && isBodyless(chapter)).map((chapter) => chapter.id).join('\n');
  const [triedBodies, setTriedBodies] = useState<string | null>(null);
  const waitingForBodies = bodyless !== '' && triedBodies !== bodyless;
  const takeBodies = useRef(onBodiesLoaded);
  takeBodies.current = onBodiesLoaded;
  useEffect(() => {
    if (!waitingForBodies || !projectPath.trim()) return;
    let live = true;
    void loadMissingBodies(projectPath, chapters, bodyless.split('\n')).then((loaded) => {
      if (!live) return;
      setTriedBodies(bodyless);
      takeBodies.current(loaded);
    });
    return () => {
      live = false;
    };
  }, [waitingForBodies, projectPath, chapters, bodyless]);

  useEffect(() => {
    if (!projectPath.trim() || waitingForBodies) return;
    const prefs = loadAppPreferences();
    const plan = pickPublishingDestination(BUILTIN_PUBLISH_DESTINATIONS, enabledDestinationsOf(prefs), prefs.defaultPublishingDestination);
    setBuilding(true);
    void runner
      .request({ projectPath, visibility: 'draft', integrityBlocked, ...exportChapterArgs(exportChapters, included), ...(plan ? { publishPlan: plan } : {}) })
      .then((reply) => {
        if (reply === null) return;
        setError(null);
        setView(packageViewOf(reply));
        setBuilding(false);
      })
      .catch((failure) => {
        setError(errorTextOr(failure));
        setView(null);
        setBuilding(false);
      });
  }, [projectPath, integrityBlocked, exportChapters, included, runner, waitingForBodies]);

  if (!projectPath.trim()) {
    return <InlineNotice tone="warning">Project folder path is unavailable — reopen the project from App Home.</InlineNotice>;
  }

  const saveCredits = async () => {
    const next = { ...project, updated_at: new Date().toISOString() };
    try {
      await studioApi.writeProjectFile({ projectPath, relativePath: 'project.json', content: JSON.stringify(next, null, 2) });
      onProjectChange(next);
      await refreshLibraryEntry(studioApi, projectPath, next, false).catch((failure) => console.error('Library catalog sync failed:', failure));
      setCreditsNote('Project metadata saved.');
    } catch {
      setCreditsNote('Could not save Project metadata. Try again.');
    }
  };

  const headline = packageHeadline(view);
  const toggle = (id: string) =>
    setIncluded((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <div className="module-page stack-3" aria-label="Publishing module">
      <ModulePageHeader
        title="Format & Export"
        description="Build an export package for the final production stage. Tal Mosk Admin is the publishing handoff target when configured; Studio sends draft or staged imports and does not publish directly to readers."
      />
      {integrityBlocked ? <InlineNotice tone="warning">Integrity issues are open — resolve them before sending the export package.</InlineNotice> : null}
      {error ? <InlineNotice tone="error">{error}</InlineNotice> : null}
      <InlineNotice tone={headline.tone}>{building && !view ? 'Building package…' : headline.text}</InlineNotice>
      <TitledCard
        title="Export chapters"
        actions={
          <Button size="sm" variant="ghost" onClick={() => setIncluded(new Set(chapters.map((chapter) => chapter.id)))}>
            Include all
          </Button>
        }
      >
        {chapters.length === 0 ? (
          <div className="empty-state">
            <p className="t-heading-sm">No chapters in project</p>
            <p className="t-body-sm text-secondary">Add chapters in the editor before publishing handoff.</p>
          </div>
        ) : (
          <ul className="publishing-chapters" aria-label="Export chapters">
            {chapters.map((chapter) => (
              <li key={chapter.id}>
                <label>
                  <input type="checkbox" aria-label={`Include ${chapter.title}`} checked={included.has(chapter.id)} onChange={() => toggle(chapter.id)} /> {chapter.title}
                </label>
              </li>
            ))}
          </ul>
        )}
        {chapters.length > 0 && included.size === 0 ? (
          <p className="t-body-sm text-secondary">Select at least one chapter to include, or use Include all, before handoff.</p>
        ) : null}
      </TitledCard>
      <DigitalExportCard
        projectPath={projectPath}
        chapters={exportChapters}
        included={included}
        packageBlocked={view?.blocked ?? false}
        integrityBlocked={integrityBlocked}
      />
      <TitledCard title="Publication credits">
        <p className="t-body-sm text-secondary">Auto-filled from Book details and included in the export package when set.</p>
        {CREDITS.map((credit) => (
          <label key={credit.key} className="field">
            <span className="field-label">{credit.label}</span>
            <input
              className="input"
              placeholder={credit.placeholder}
              value={typeof project[credit.key] === 'string' ? String(project[credit.key]) : ''}
              onChange={(event) => onProjectChange({ ...project, [credit.key]: event.target.value })}
              onBlur={() => void saveCredits()}
            />
          </label>
        ))}
        <p className="t-body-sm text-secondary">House catalog only — not sent to Admin until the contract expands.</p>
        {creditsNote ? <InlineNotice tone={creditsNote.includes('Could not') ? 'error' : 'success'}>{creditsNote}</InlineNotice> : null}
      </TitledCard>
    </div>
  );
}
