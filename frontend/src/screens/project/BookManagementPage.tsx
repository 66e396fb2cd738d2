// Book Management: the chapter catalog of the active scope, and a sidebar
// with the book details (cover, titles, credits), the manuscript import and
// export card, the house catalog card and the backups card.

import { useEffect, useState } from 'react';
import { chaptersInScope, hasSourceText, type BookLayout, type Chapter } from '../../chapters/chapterModel';
import { languageLabel } from '../../catalogs/localePairs';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import type { PendingProposal } from '../../proposals/chapterProposals';
import { startBrowserDownload } from '../../shell/browserDownload';
import { studioApi } from '../../shell/studioApi';
import type { ReviewIssue } from '../../workflow/workflowGuidance';
import {
  EXPORT_TEXT_MODES,
  NOVEL_STATUS_OPTIONS,
  exportChaptersToFile,
  metadataSummary,
  exportNotice,
  intoScope,
  normalizeNovelStatus,
  targetTitleLabel,
  type ExportTextMode,
} from './bookMetadata';
import { describeWorkbenchScope } from './bookScope';
import { ChapterCatalog } from './ChapterCatalog';
import type { CatalogOps } from './catalogOps';
import { useBookMetadata } from './useBookMetadata';
import { MANUSCRIPT_ACCEPT, useManuscriptImport } from './useManuscriptImport';
import type { ProjectWorkspace } from './useProjectWorkspace';
import { filledFieldLang, useProjectLanguageTags } from '../../catalogs/ProjectLanguageContext';

export interface BookManagementPageProps {
  workspace: ProjectWorkspace;
  mode: string;
  activeBookId: string;
  activeVolumeId: string;
  onActiveBookChange(id: string): void;
  onActiveVolumeChange(id: string): void;
  integrityBlocked: boolean;
  reviewIssues: readonly ReviewIssue[];
  pendingProposals: readonly PendingProposal[];
  /** World extraction proposals waiting for a decision, for the summary tags. */
  pendingWorldProposals: number;
  catalogOps: CatalogOps;
  highlightChapterId: string | null;
  onStructureChange(structure: BookLayout): void;
  onProjectChange(project: ProjectWorkspace['currentProject']): void;
  onChaptersImported(chapters: Chapter[]): void;
  onOpenChapter(id: string, proposalPath?: string): void;
  onOpenReview(id: string): void;
  onOpenPublishing(): void;
  onManageBackups(): void;
  /** Whether a production can start now: the provider is ready and none runs. */
  providerReady: boolean;
  productionBusy: boolean;
  /** Opens the first chapter with source and no translation and translates it. */
  onStartTranslating?(): void;
  /** Draws a style suggestion from the source and opens the Style module with it. */
  onSuggestStyle?(): void;
  /** Extracts World Bible terms from the source chapters. */
  onExtractWorld?(): void;
  worldExtractBusy?: boolean;
}

type Note = { tone: 'success' | 'error'; text: string } | null;

export function BookManagementPage(props: BookManagementPageProps) {
  const { workspace, activeBookId, activeVolumeId } = props;
  const dialog = useAppDialog();
  const languageTags = useProjectLanguageTags();
  const projectPath = workspace.projectPath;
  const structure = workspace.chapterStructure;
  const scoped = chaptersInScope(workspace.chapters, activeBookId, activeVolumeId);
  const book = structure.books.find((item) => item.id === activeBookId) ?? null;
  const volume = structure.volumes.find((item) => item.id === activeVolumeId) ?? null;
  const scope = describeWorkbenchScope(activeBookId, book, activeVolumeId, volume, scoped, structure.books.length);
  const fullLayout = props.mode === 'full' || props.mode === 'master';
  const metadata = useBookMetadata({ projectPath, currentProject: workspace.currentProject, onProjectMetadataSaved: props.onProjectChange });
  const project = metadata.project;

  const [manuscriptNote, setManuscriptNote] = useState('');
  const manuscriptImport = useManuscriptImport({
    dialog,
    project,
    onImported: (chapters) => props.onChaptersImported(intoScope(chapters, activeBookId, activeVolumeId)),
    onBookFields: (fields) => void metadata.saveMetadata((current) => ({ ...current, ...fields })),
    onNote: setManuscriptNote,
  });
  const importing = manuscriptImport.importing;
  const [hasBackups, setHasBackups] = useState(false);
  const [backupNote, setBackupNote] = useState<Note>(null);
  const [exporting, setExporting] = useState(false);
  const [exportMode, setExportMode] = useState<ExportTextMode>('translated');
  const [cover, setCover] = useState<string | null>(null);
  const [choosingCover, setChoosingCover] = useState(false);
  const coverPath = typeof project.coverImagePath === 'string' ? project.coverImagePath.trim() : '';

  useEffect(() => {
    let live = true;
    void studioApi
      .listProjectBackups({ projectPath })
      .then((reply: unknown) => live && setHasBackups((reply as { hasBackups?: boolean } | null)?.hasBackups === true))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [projectPath]);

  useEffect(() => {
    setCover(null);
    if (!projectPath || !coverPath) return;
    let live = true;
    void studioApi
      .readProjectCoverPreview({ projectPath, coverImagePath: coverPath })
      .then((reply) => {
        const dataUrl = (reply as { success?: boolean; dataUrl?: unknown } | null)?.dataUrl;
        // Only an image data URL is shown; anything else shows no cover.
        if (live && typeof dataUrl === 'string' && dataUrl.startsWith('data:image/')) setCover(dataUrl);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [projectPath, coverPath]);

  const chooseCover = async () => {
    setChoosingCover(true);
    try {
      const reply = (await studioApi.pickProjectCoverImage({ projectPath })) as { relativePath?: string; error?: string } | null;
      if (reply?.relativePath) {
        metadata.patchProject({ coverImagePath: reply.relativePath });
        metadata.setSaveNote('Cover copied into this project. Save metadata to keep it.');
      } else metadata.setSaveNote(reply?.error || 'Cover selection cancelled.');
    } catch (error) {
      metadata.setSaveNote((error instanceof Error && error.message) || 'Could not choose or copy the cover image.');
    } finally {
      setChoosingCover(false);
    }
  };

  const runExport = async () => {
    if (props.integrityBlocked) {
      await dialog.alert('Export blocked until project integrity issues are fixed.', 'Export blocked');
      return;
    }
    setExporting(true);
    try {
      const outcome = await exportChaptersToFile(studioApi, { chapters: scoped, mode: exportMode, projectPath, integrityBlocked: props.integrityBlocked });
      if ('ok' in outcome) {
        setManuscriptNote(exportNotice(outcome.path, scope.hasMultipleBooks || activeVolumeId !== '__all__' ? scope.scopeLabel : null, outcome.download));
        if (outcome.download) startBrowserDownload(outcome.download);
      }
      else if ('failed' in outcome) setManuscriptNote(outcome.failed);
      else if ('error' in outcome) await dialog.alert(`Export failed: ${outcome.error || 'Unknown error'}.`, 'Export failed');
    } catch {
      await dialog.alert('Export failed unexpectedly.', 'Export failed');
    } finally {
      setExporting(false);
    }
  };

  const restoreSettings = async () => {
    try {
      const reply = (await studioApi.restoreProjectBackup({ projectPath, relativePath: 'settings.json' })) as { success?: boolean; restoredBackup?: string } | null;
      if (reply?.success === false) throw new Error('failed');
      setBackupNote({ tone: 'success', text: `Restored settings from ${reply?.restoredBackup || 'latest backup'}.` });
    } catch {
      setBackupNote({ tone: 'error', text: 'Settings restore failed.' });
    }
  };

  // `lang`: the field holds text in that language (the title in the translation's).
  const field = (label: string, key: string, options: { placeholder?: string; rows?: number; lang?: string | undefined } = {}) => (
    <label className="field" key={key}>
      <span className="field-label">{label}</span>
      {options.rows ? (
        <textarea rows={options.rows} value={String(project[key] ?? '')} onChange={(event) => metadata.patchProject({ [key]: event.target.value })} />
      ) : (
        <input placeholder={options.placeholder} lang={filledFieldLang(String(project[key] ?? ''), options.lang)} value={String(project[key] ?? '')} onChange={(event) => metadata.patchProject({ [key]: event.target.value })} />
      )}
    </label>
  );
  const saveWithStatus = () => void metadata.saveMetadata((record) => ({ ...record, status: normalizeNovelStatus(record.status) }));
  const noteClass = metadata.saveNote.includes('Could not') ? 'notice notice--error' : 'notice notice--success';
  const catalogLabel = [project.series, project.imprint].filter((value) => typeof value === 'string' && value.trim()).join(' · ');
  const sourceChapters = workspace.chapters.filter(hasSourceText).length;
  const summary = metadataSummary({
    genre: project.genre,
    languageLabel: `${languageLabel(String(project.language_from ?? 'English'))} → ${languageLabel(String(project.language_to ?? 'Burmese'))}`,
    worldEntryCount: Array.isArray(workspace.worldBible.entries) ? workspace.worldBible.entries.length : 0,
    pendingWorldProposals: props.pendingWorldProposals,
    firstChapterTitle: scoped[0]?.title ?? null,
  });

  return (
    <div className={manuscriptImport.dragging ? 'book-management book-management--drop' : 'book-management'}
      data-testid="book-management" {...manuscriptImport.dropTarget}>
      <header>
        <h1 className="t-title">Book Management</h1>
        <p className="t-body-sm text-secondary">
          Import, structure, and catalog for {scope.scopeLabel}. Chapter metadata syncs with the Dashboard book summary.
        </p>
      </header>
      <div className="book-management-layout">
        <ChapterCatalog
          chapters={scoped}
          allChapters={workspace.chapters}
          chapterStructure={structure}
          activeBookId={activeBookId}
          activeVolumeId={activeVolumeId}
          pendingProposals={props.pendingProposals}
          reviewIssues={props.reviewIssues}
          catalogOps={props.catalogOps}
          highlightChapterId={props.highlightChapterId}
          onOpenChapter={(id) => props.onOpenChapter(id)}
          onOpenChapterCompare={(id, path) => props.onOpenChapter(id, path)}
          onOpenReview={props.onOpenReview}
          projectPath={projectPath}
          onStructureChange={props.onStructureChange}
          onActiveBookChange={props.onActiveBookChange}
          onActiveVolumeChange={props.onActiveVolumeChange}
        />
        <aside className="book-management-sidebar">
          <details open className="card">
            <summary className="t-heading">Book detail</summary>
            <p className="t-body-sm text-secondary">Cover, titles, credits, and publishing fields.</p>
            <div className="book-cover">
              {cover ? <img src={cover} alt="Book cover" className="book-cover-image" /> : null}
              <Button size="sm" loading={choosingCover} disabled={!projectPath} onClick={() => void chooseCover()}>
                {choosingCover ? 'Choosing…' : 'Choose cover'}
              </Button>
              {coverPath ? (
                <Button size="sm" variant="ghost" onClick={() => metadata.patchProject({ coverImagePath: '' })}>Clear</Button>
              ) : null}
            </div>
            {field('English title', 'name')}
            {field(targetTitleLabel(project.language_to), 'titleMy', { lang: languageTags.target })}
            {field('Genre', 'genre')}
            <label className="field">
              <span className="field-label">Novel status</span>
              <select value={normalizeNovelStatus(project.status)} onChange={(event) => metadata.patchProject({ status: event.target.value })}>
                {NOVEL_STATUS_OPTIONS.map((option) => (
                  <option key={option.value} value={option.value}>{option.label}</option>
                ))}
              </select>
            </label>
            {fullLayout ? [field('Author', 'author'), field('Translator', 'translator'), field('Story arc', 'arc'), field('Description', 'description', { rows: 6 })] : null}
            <ul className="tag-list" aria-label="Book summary">
              {summary.tags.map((tag) => (
                <li key={tag} className="badge">{tag}</li>
              ))}
            </ul>
            <Button size="sm" variant="primary" loading={metadata.metadataSaving} onClick={saveWithStatus}>
              {metadata.metadataSaving ? 'Saving…' : 'Save details'}
            </Button>
            {hasBackups ? (
              <Button size="sm" variant="ghost" loading={metadata.metadataReverting} onClick={() => void metadata.revertMetadata()}>
                {metadata.metadataReverting ? 'Reverting…' : 'Revert to snapshot'}
              </Button>
            ) : null}
            {metadata.saveNote ? <p className={noteClass} role="status">{metadata.saveNote}</p> : null}
          </details>
          <details open className="card" data-testid="manuscript-card">
            <summary className="t-heading">Manuscript import &amp; export</summary>
            <p className="t-body-sm text-secondary">Bulk import source chapters or export translated text.</p>
            <Button size="sm" loading={importing} onClick={() => void manuscriptImport.startImport()}>
              {importing ? 'Importing…' : 'Import chapters from file'}
            </Button>
            <input ref={manuscriptImport.fileInput} type="file" accept={MANUSCRIPT_ACCEPT} hidden
              aria-label="Manuscript file" data-testid="manuscript-file" onChange={manuscriptImport.onFileChosen} />
            <p className="t-caption text-secondary">Or drop a .txt or .md manuscript anywhere on this page.</p>
            <div className="manuscript-export">
              <select aria-label="Export text" value={exportMode} onChange={(event) => setExportMode(event.target.value as ExportTextMode)}>
                {EXPORT_TEXT_MODES.map((option) => (
                  <option key={option.value} value={option.value}>{option.label}</option>
                ))}
              </select>
              <Button size="sm" loading={exporting} disabled={exporting || scoped.length === 0 || props.integrityBlocked} onClick={() => void runExport()}>
                {exporting ? 'Exporting…' : `Export all (${scoped.length})`}
              </Button>
            </div>
            {props.integrityBlocked ? (
              <p className="notice notice--warning">Export blocked until integrity issues are resolved in Review.</p>
            ) : scoped.length === 0 ? (
              <p className="t-body-sm text-secondary">Import or add chapters before exporting.</p>
            ) : null}
            <Button size="sm" variant="link" onClick={props.onOpenPublishing}>Open Publishing for package export</Button>
            {sourceChapters === 0 ? null : <p className="t-caption text-secondary">{sourceChapters} source chapters.</p>}
            {sourceChapters > 0 && (props.onSuggestStyle || props.onExtractWorld || props.onStartTranslating) ? (
              <div className="after-import" data-testid="after-import">
                <h3 className="t-label">After import</h3>
                {props.onSuggestStyle ? <Button size="sm" onClick={props.onSuggestStyle}>Suggest style from source</Button> : null}
                {props.onExtractWorld ? (
                  <Button size="sm" loading={props.worldExtractBusy} disabled={props.worldExtractBusy} onClick={props.onExtractWorld}>
                    {props.worldExtractBusy ? 'Extracting…' : 'Extract world terms'}
                  </Button>
                ) : null}
                {props.onStartTranslating ? (
                  <>
                    <Button size="sm" disabled={!props.providerReady || props.productionBusy} onClick={props.onStartTranslating}>Start translating</Button>
                    {props.providerReady ? null : <p className="notice notice--warning">Connect a provider before translating.</p>}
                  </>
                ) : null}
              </div>
            ) : null}
            {manuscriptNote ? (
              <p className={/fail/i.test(manuscriptNote) ? 'notice notice--error' : 'notice notice--success'} role="status" data-testid="manuscript-notice">
                {manuscriptNote}
              </p>
            ) : null}
          </details>
          {fullLayout ? (
            <details className="card">
              <summary className="t-heading">House catalog</summary>
              <p className="t-body-sm text-secondary">Series and imprint labels for the reader catalog.</p>
              {catalogLabel ? <p className="t-body-sm">Catalog label: {catalogLabel}</p> : null}
              {field('Series title', 'series', { placeholder: 'Optional - blank for standalone novels' })}
              {field('Imprint', 'imprint', { placeholder: 'Publisher or imprint label' })}
              <Button size="sm" loading={metadata.metadataSaving} onClick={() => void metadata.saveMetadata()}>
                {metadata.metadataSaving ? 'Saving...' : 'Save catalog'}
              </Button>
            </details>
          ) : null}
          <details className="card" aria-label="Backups">
            <summary className="t-heading">Backups</summary>
            <p className="t-body-sm text-secondary">Automatic project snapshots.</p>
            {hasBackups ? null : <p className="t-body-sm">No backups yet.</p>}
            <Button size="sm" onClick={props.onManageBackups}>Manage backups</Button>
            {hasBackups ? <Button size="sm" variant="ghost" onClick={() => void restoreSettings()}>Restore latest settings</Button> : null}
            {backupNote ? <p className={`notice notice--${backupNote.tone}`} role="status">{backupNote.text}</p> : null}
          </details>
        </aside>
      </div>
    </div>
  );
}
