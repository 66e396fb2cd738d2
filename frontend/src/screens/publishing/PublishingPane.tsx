// The Publishing module ("Format & Export"): the chapters to include, the
// package preview the back end builds from the chapter store (every change of
// what goes into it, and every chapter save, asks for one; the newest request
// supersedes), the novel on the reader platform with its snapshot and chapter
// alignment, the hand-off to the reader admin and its status, the novel
// details, the publication credits saved to project.json, and the digital
// export card. The page never publishes to readers: the admin receives draft
// or staged imports.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isBodyless, loadMissingBodies, type Chapter } from '../../chapters/chapterModel';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { ModulePageHeader } from '../../components/ModulePageHeader';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { replyRecord } from '../../queries/replyFields';
import { refreshLibraryEntry } from '../../projectOpen/openProject';
import type { PendingProposal } from '../../proposals/chapterProposals';
import { errorTextOr } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import { BUILTIN_PUBLISH_DESTINATIONS, pickPublishingDestination } from '../../catalogs/publishingDestinations';
import { adminEnabled, enabledDestinationsOf, loadAppPreferences } from '../../pageState/appPreferences';
import type { ReviewIssue } from '../../workflow/workflowGuidance';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { DigitalExportCard } from './DigitalExportCard';
import { ExportChaptersCard } from './ExportChaptersCard';
import { NovelDetailsCard } from './NovelDetailsCard';
import { ReaderNovelCard } from './ReaderNovelCard';
import { exportChapterArgs } from './digitalExport';
import { SETTLE_TIMING, latestOnlyRunner } from './packageBuilds';
import {
  BLOCKED_MAPPING_QUESTION,
  HANDOFF_TITLE,
  NO_MAPPING_QUESTION,
  PROCEED_WITHOUT_MAPPINGS_TITLE,
  alignmentSummary,
  exportSummary,
  handoffCounts,
  handoffRecordOf,
  handoffSummaryText,
  importNotice,
  type HandoffRecord,
} from './publicationHandoff';
import { blockingReasons, packageHeadline, packagePreviewOf, type PackagePreview } from './publicationPackage';
import { chapterSetLine, packageChapterIds, publishingRows, reviewHandoffs } from './publishingChapters';
import { usePublicationTarget } from './usePublicationTarget';

type Credit = 'translator' | 'author' | 'series' | 'imprint';
const CREDITS: readonly { key: Credit; label: string; placeholder: string }[] = [
  { key: 'translator', label: 'Translator', placeholder: 'Translator name for reader-facing credit' },
  { key: 'author', label: 'Author', placeholder: '' },
  { key: 'series', label: 'Series', placeholder: 'Optional - blank for standalone novels' },
  { key: 'imprint', label: 'Imprint', placeholder: 'Publisher or imprint label' },
];

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');

export interface PublishingPaneProps {
  workspace: ProjectWorkspace;
  /** The workbench scope's chapters; every chapter when the project has one book. */
  scopeChapters: readonly Chapter[];
  scopeLabel: string;
  hasMultipleBooks: boolean;
  reviewIssues: readonly ReviewIssue[];
  pendingProposals: readonly PendingProposal[];
  onOpenReviewForChapter(chapterId: string, severity: 'blocked' | 'warning'): void;
  onOpenReviewWorkbench(severity: 'blocked' | 'warning'): void;
  onProjectChange(project: ProjectWorkspace['currentProject']): void;
  /** Chapter bodies read from disk for the export. */
  onBodiesLoaded(chapters: Chapter[]): void;
  /** Counts the autosave's chapter writes: the package is built from the chapter store, so it is rebuilt after each. */
  chapterSaves: number;
}

export function PublishingPane(props: PublishingPaneProps) {
  if (!props.workspace.projectPath.trim()) {
    return <InlineNotice tone="warning">Project folder path is unavailable — reopen the project from App Home.</InlineNotice>;
  }
  return <PublishingScreen {...props} />;
}

function PublishingScreen({
  workspace,
  scopeChapters,
  scopeLabel,
  hasMultipleBooks,
  reviewIssues,
  pendingProposals,
  onOpenReviewForChapter,
  onOpenReviewWorkbench,
  onProjectChange,
  onBodiesLoaded,
  chapterSaves,
}: PublishingPaneProps) {
  const dialog = useAppDialog();
  const { projectPath } = workspace;
  const project = workspace.currentProject;
  const projectId = textOf(project.id);
  const [includeAllBooks, setIncludeAllBooks] = useState(false);
  const chapters = includeAllBooks ? workspace.chapters : scopeChapters;
  const [included, setIncluded] = useState<ReadonlySet<string>>(() => new Set(chapters.map((chapter) => chapter.id)));
  const [selectionTouched, setSelectionTouched] = useState(false);
  const [visibility, setVisibility] = useState<'draft' | 'staged'>('draft');
  const storedTarget = textOf(project.adminTargetNovelId).trim();
  const [typedTarget, setTypedTarget] = useState('');
  const targetNovelId = storedTarget || typedTarget.trim();
  const [prefs] = useState(loadAppPreferences);
  const adminBaseUrl = prefs.adminBaseUrl.trim();
  const [tokenConfigured, setTokenConfigured] = useState(false);
  const [localProfileId, setLocalProfileId] = useState('');
  const [preview, setPreview] = useState<PackagePreview | null>(null);
  const [building, setBuilding] = useState(false);
  const [rebuilds, setRebuilds] = useState(0);
  const [record, setRecord] = useState<HandoffRecord | null>(null);
  const recordVersion = useRef(0);
  const [handingOff, setHandingOff] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [fetching, setFetching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [creditsNote, setCreditsNote] = useState<string | null>(null);
  const runner = useRef(latestOnlyRunner((args: Record<string, unknown>) => studioApi.buildPublicationPackage(args), SETTLE_TIMING)).current;
  const integrityBlocked = workspace.integrityFindings.length > 0 || workspace.schemaErrors.length > 0;
  const integrityCount = workspace.integrityFindings.length + workspace.schemaErrors.length;
  const adminHandoff = adminEnabled(prefs);
  const configured = adminBaseUrl !== '';
  const ready = configured && tokenConfigured;
  const target = usePublicationTarget(projectPath, projectId, targetNovelId, chapters);
  // The translated title travels with each chapter: it is the chapter's heading in every export and in the preview.
  const exportChapters = useMemo(
    () =>
      chapters.map((chapter) => ({
        id: chapter.id,
        title: chapter.title,
        ...(typeof chapter.titleMy === 'string' ? { titleMy: chapter.titleMy } : {}),
        original: chapter.original,
        translated: chapter.translated,
      })),
    [chapters],
  );
  const plan = useMemo(() => pickPublishingDestination(BUILTIN_PUBLISH_DESTINATIONS, enabledDestinationsOf(prefs), prefs.defaultPublishingDestination), [prefs]);

  useEffect(() => {
    let live = true;
    void studioApi.adminPublicationTokenConfigured().then(
      (reply) => live && setTokenConfigured(replyRecord(reply).configured === true),
      () => undefined,
    );
    void studioApi.getLocalUserProfile().then(
      (reply) => live && setLocalProfileId(textOf(replyRecord(replyRecord(reply).profile).id).trim()),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  // A new project includes every chapter; otherwise chapters that disappear
  // leave the selection, and an untouched selection follows the chapter set.
  const path = useRef(projectPath);
  // An equal set keeps its identity, so that it asks for no build.
  useEffect(() => {
    const ids = chapters.map((chapter) => chapter.id);
    if (path.current !== projectPath || !selectionTouched) {
      path.current = projectPath;
      setSelectionTouched(false);
      setIncluded((current) => (current.size === ids.length && ids.every((id) => current.has(id)) ? current : new Set(ids)));
      return;
    }
    const present = new Set(ids);
    setIncluded((current) => {
      const kept = [...current].filter((id) => present.has(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [chapters, projectPath, selectionTouched]);

  // The export carries the included chapters' texts: catalog rows get their
  // bodies. A load that fails is tried once per set.
  const bodyless = chapters.filter((chapter) => included.has(chapter.id) && isBodyless(chapter)).map((chapter) => chapter.id).join('\n');
  const [triedBodies, setTriedBodies] = useState<string | null>(null);
  const waitingForBodies = bodyless !== '' && triedBodies !== bodyless;
  const takeBodies = useRef(onBodiesLoaded);
  takeBodies.current = onBodiesLoaded;
  useEffect(() => {
    if (!waitingForBodies) return;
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

  /** The arguments the package build and the import share, apart from the chapters. */
  const packageArgs = useCallback(
    (mappings: readonly unknown[]) => ({
      projectPath,
      visibility,
      ...(targetNovelId ? { targetNovelId } : {}),
      ...(localProfileId ? { requestedByLocalProfileId: localProfileId } : {}),
      integrityBlocked,
      adminChapterMappings: mappings,
      ...(plan ? { publishPlan: plan } : {}),
    }),
    [projectPath, visibility, targetNovelId, localProfileId, integrityBlocked, plan],
  );
  // A build sends the chosen ids only, never the texts: a change of a chapter's text asks for no build until it is saved.
  const chapterIdsKey = useMemo(() => chapters.map((chapter) => chapter.id).join('\n'), [chapters]);
  const projectChapterCount = workspace.chapters.length;
  const buildChapters = useMemo(
    () => packageChapterIds(chapterIdsKey === '' ? [] : chapterIdsKey.split('\n'), included, projectChapterCount),
    [chapterIdsKey, included, projectChapterCount],
  );

  const learnTarget = useCallback(
    (novelId: string) => {
      if (!novelId || storedTarget) return;
      setTypedTarget(novelId);
      const next = { ...project, adminTargetNovelId: novelId, updated_at: new Date().toISOString() };
      void studioApi.saveProjectWorkspace({ projectPath, files: { 'project.json': next } }).then(
        () => onProjectChange(next),
        (failure) => setError(errorTextOr(failure)),
      );
    },
    [project, storedTarget, onProjectChange, projectPath],
  );
  const learnTargetRef = useRef(learnTarget);
  learnTargetRef.current = learnTarget;

  useEffect(() => {
    let live = true;
    setBuilding(true);
    // The request starts after the change has painted, and changes in the
    // same task or the next ask for one request only.
    const args = { ...packageArgs(target.effective), ...buildChapters };
    const send = () =>
      void runner
        .request(args)
        .then(async (reply) => {
          if (reply === null || !live) return;
          setError(null);
          setPreview(packagePreviewOf(reply));
          setBuilding(false);
          // A status read that fails, or that an import or refresh overtook,
          // keeps the record on screen.
          const asked = recordVersion.current;
          const status = await studioApi.getPublicationHandoffStatus({ projectPath }).then(handoffRecordOf, (failure) => {
            console.error('Publication handoff status read failed:', failure);
            return undefined;
          });
          if (!live || status === undefined || asked !== recordVersion.current) return;
          setRecord(status);
          if (status?.novelId) learnTargetRef.current(status.novelId);
        })
        .catch((failure) => {
          if (!live) return;
          setError(errorTextOr(failure));
          setPreview(null);
          setBuilding(false);
        });
    const timer = window.setTimeout(send, 0);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [runner, packageArgs, buildChapters, target.effective, projectPath, rebuilds, chapterSaves]);

  const summary = useMemo(
    () => (target.rows.length > 0 ? alignmentSummary(target.rows, included, target.snapshot?.adminBaseUrl ?? '', adminBaseUrl) : null),
    [target.rows, target.snapshot, included, adminBaseUrl],
  );
  const rows = useMemo(
    () => publishingRows({ chapters, included, preview, mappings: target.mappings, snapshot: target.snapshot, pendingProposals, reviewIssues }),
    [chapters, included, preview, target.mappings, target.snapshot, pendingProposals, reviewIssues],
  );
  const handoffs = useMemo(() => reviewHandoffs(preview, chapters, reviewIssues), [preview, chapters, reviewIssues]);
  const validationBlocked = preview?.validation.blocked === true;
  const canSend = !handingOff && !building && preview !== null && !validationBlocked && ready && included.size > 0;

  const fetchSnapshot = async () => {
    if (!targetNovelId || !adminBaseUrl || !ready) {
      setError('Admin novel id, base URL, and token are required to fetch a snapshot.');
      return;
    }
    setFetching(true);
    setError(null);
    try {
      await studioApi.fetchPublicationNovelSnapshot({ projectPath, adminBaseUrl, novelId: targetNovelId });
      await target.reloadSnapshot();
      setNotice('Target novel snapshot fetched from Admin.');
    } catch (failure) {
      setError(errorTextOr(failure));
    } finally {
      setFetching(false);
    }
  };

  const send = async () => {
    if (!preview || validationBlocked || included.size === 0) return;
    if (!adminBaseUrl) return setError('Set the Admin base URL in App settings before handoff.');
    if (!tokenConfigured) return setError('Save the Admin integration token to the OS keychain in App settings before handoff.');
    const includedMappings = target.effective.filter((mapping) => included.has(mapping.studioChapterId));
    let withMappings = targetNovelId !== '';
    if (targetNovelId && summary?.blocksMappedImport) {
      if (!(await dialog.confirm(BLOCKED_MAPPING_QUESTION, PROCEED_WITHOUT_MAPPINGS_TITLE))) return;
      withMappings = false;
    } else if (targetNovelId && includedMappings.length === 0) {
      if (!(await dialog.confirm(NO_MAPPING_QUESTION, PROCEED_WITHOUT_MAPPINGS_TITLE))) return;
      withMappings = false;
    }
    const counts = handoffCounts(summary, included.size, withMappings ? includedMappings.length : 0);
    const question = handoffSummaryText({ includedCount: included.size, targetNovelId, withMappings, counts, visibility });
    if (!(await dialog.confirm(question, HANDOFF_TITLE))) return;
    setHandingOff(true);
    setError(null);
    setNotice(null);
    try {
      const all = exportChapterArgs(exportChapters, new Set(exportChapters.map((chapter) => chapter.id))).studioChapters;
      const reply = await studioApi.adminImportPublication({
        ...packageArgs(withMappings ? includedMappings : []),
        ...exportChapterArgs(exportChapters, included),
        adminBaseUrl,
        studioChapters: all,
      });
      const next = handoffRecordOf(replyRecord(reply).record);
      recordVersion.current += 1;
      setRecord(next);
      const outcome = importNotice(reply);
      const novelId = next?.novelId || textOf(replyRecord(replyRecord(reply).response).novelId);
      if (outcome.accepted && novelId) learnTarget(novelId);
      setNotice(outcome.text);
      setRebuilds((count) => count + 1);
    } catch (failure) {
      setError(errorTextOr(failure));
    } finally {
      setHandingOff(false);
    }
  };

  const refreshStatus = async () => {
    if (!adminBaseUrl || !tokenConfigured || !record?.importId) return;
    setRefreshing(true);
    setError(null);
    try {
      const reply = await studioApi.getPublicationImportStatus({ projectPath, adminBaseUrl, importId: record.importId });
      recordVersion.current += 1;
      setRecord(handoffRecordOf(reply) ?? record);
      setNotice('Updated publishing status from Tal Mosk Admin.');
    } catch (failure) {
      setError(errorTextOr(failure));
    } finally {
      setRefreshing(false);
    }
  };

  const saveCredits = async () => {
    const next = { ...project, updated_at: new Date().toISOString() };
    try {
      await studioApi.writeProjectFile({ projectPath, relativePath: 'project.json', content: JSON.stringify(next, null, 2) });
      onProjectChange(next);
      await refreshLibraryEntry(studioApi, projectPath, next, false).catch((failure) => console.error('Library catalog sync failed:', failure));
      setCreditsNote('Project metadata saved.');
      setRebuilds((count) => count + 1);
    } catch {
      setCreditsNote('Could not save Project metadata. Try again.');
    }
  };

  const choose = (change: (current: ReadonlySet<string>) => ReadonlySet<string>) => {
    setSelectionTouched(true);
    setIncluded(change);
  };
  const toggle = (id: string) =>
    choose((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const headline = packageHeadline(preview);
  const reasons = preview ? blockingReasons(preview) : [];
  const setLine = chapterSetLine({ hasMultipleBooks, scopeLabel, scopeCount: scopeChapters.length, projectCount: workspace.chapters.length, includeAllBooks });
  const scopeInUse = hasMultipleBooks && !includeAllBooks && workspace.chapters.length > scopeChapters.length;

  return (
    <div className="module-page stack-3" aria-label="Publishing module">
      <ModulePageHeader
        title="Format & Export"
        description={`Build an export package for the final production stage. Tal Mosk Admin is the publishing handoff target when configured; Studio sends draft or staged imports and does not publish directly to readers.${
          scopeInUse ? ` Default chapter selection follows workbench scope (${scopeLabel}).` : ''
        }`}
      />
      {integrityBlocked ? (
        <span className="badge badge--warning" title="Publishing and export are blocked until integrity issues are fixed.">
          {integrityCount} integrity issue(s)
        </span>
      ) : null}
      {adminHandoff && !ready ? (
        <InlineNotice tone="warning">Reader publishing is not fully configured. Open App settings, set the Tal Mosk Admin URL, and save the integration token before export.</InlineNotice>
      ) : null}
      {integrityBlocked ? <InlineNotice tone="warning">Integrity issues are open — resolve them before sending the export package.</InlineNotice> : null}
      {error ? <InlineNotice tone="error">{error}</InlineNotice> : null}
      {notice ? <InlineNotice tone="success" testId="publishing-notice">{notice}</InlineNotice> : null}
      <InlineNotice tone={headline.tone} testId="package-headline">{building && !preview ? 'Building package…' : headline.text}</InlineNotice>
      {reasons.length > 0 ? (
        <ul className="t-body-sm" aria-label="Blocking reasons">
          {reasons.map((reason) => (
            <li key={reason}>{reason}</li>
          ))}
        </ul>
      ) : null}
      {setLine ? (
        <div className="inline-row">
          <span className="t-body-sm">{setLine.text}</span>
          <Button size="sm" variant="ghost" onClick={() => setIncludeAllBooks((value) => !value)}>
            {setLine.action}
          </Button>
        </div>
      ) : null}
      <ExportChaptersCard
        rows={rows}
        includedCount={included.size}
        building={building}
        onToggle={toggle}
        onIncludeAll={() => choose(() => new Set(chapters.map((chapter) => chapter.id)))}
        onIncludeIds={(ids) => choose((current) => new Set([...current, ...ids]))}
        handoffs={handoffs}
        onOpenReviewForChapter={onOpenReviewForChapter}
        onOpenReviewWorkbench={onOpenReviewWorkbench}
        visibility={visibility}
        onVisibility={setVisibility}
        status={{ record, adminBaseUrl, refreshing, ready: ready && Boolean(record?.importId), onRefresh: () => void refreshStatus() }}
        summary={exportSummary({ includedCount: included.size, targetNovelId, summary, validationBlocked })}
        canSend={canSend}
        onRebuild={() => setRebuilds((count) => count + 1)}
        onSend={() => void send()}
        adminHandoff={adminHandoff}
      />
      {adminHandoff ? (
        <ReaderNovelCard
          targetNovelId={storedTarget || typedTarget}
          locked={storedTarget !== ''}
          onTargetChange={setTypedTarget}
          // Only a connection test that heard the admin list remote chapters turns the fetch on.
          supportsSnapshot={prefs.adminSupportsNovelSnapshot === true}
          ready={ready}
          fetching={fetching}
          onFetch={() => void fetchSnapshot()}
          snapshot={target.snapshot}
          configuredAdminUrl={adminBaseUrl}
          warnings={target.warnings}
        />
      ) : null}
      <NovelDetailsCard projectPath={projectPath} project={project} preview={preview} localProfileId={localProfileId} />
      <DigitalExportCard
        projectPath={projectPath}
        chapters={exportChapters}
        included={included}
        packageBlocked={validationBlocked}
        integrityBlocked={integrityBlocked}
      />
      <TitledCard title="Publication credits">
        <p className="t-body-sm text-secondary">Auto-filled from Book details. Set credits appear on the title page of EPUB, DOCX and static site exports and travel in the publication package (FPUB and the Admin hand-off).</p>
        {CREDITS.map((credit) => (
          <label key={credit.key} className="field">
            <span className="field-label">{credit.label}</span>
            <input
              className="input"
              placeholder={credit.placeholder}
              value={textOf(project[credit.key])}
              onChange={(event) => onProjectChange({ ...project, [credit.key]: event.target.value })}
              onBlur={() => void saveCredits()}
            />
          </label>
        ))}
        {creditsNote ? <InlineNotice tone={creditsNote.includes('Could not') ? 'error' : 'success'} testId="credits-notice">{creditsNote}</InlineNotice> : null}
      </TitledCard>
    </div>
  );
}
