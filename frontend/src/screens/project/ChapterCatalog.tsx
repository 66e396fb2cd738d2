// The chapter catalog of Book Management: a table of the scope's chapters
// with stage, QA score, issues and export readiness; search, stage filter,
// pages of 20, inline rename (the title and the title in the translation, the
// chapter's heading in an export), adding a chapter, and bulk moves and deletes.

import { useEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { ALL_VOLUMES, volumesOfBook, type BookLayout, type Chapter } from '../../chapters/chapterModel';
import { Button } from '../../components/Button';
import type { PendingProposal } from '../../proposals/chapterProposals';
import { CHAPTER_PRODUCTION_STAGES, type ProductionStageId, type ReviewIssue } from '../../workflow/workflowGuidance';
import { BookStructureStrip } from './BookStructureStrip';
import { StageBadge } from './StageBadge';
import type { CatalogOps } from './catalogOps';
import { filledFieldLang, useProjectLanguageTags } from '../../catalogs/ProjectLanguageContext';
import {
  catalogFooterText,
  catalogLookup,
  catalogPage,
  catalogRow,
  exportReadyCount,
  filterCatalogChapters,
  issuesText,
  openCatalogRow,
  pageOfChapter,
  type ChapterCatalogRow,
} from './chapterCatalog';

export interface ChapterCatalogProps {
  chapters: readonly Chapter[];
  allChapters: readonly Chapter[];
  chapterStructure: BookLayout;
  activeBookId: string;
  activeVolumeId: string;
  pendingProposals: readonly PendingProposal[];
  reviewIssues: readonly ReviewIssue[];
  catalogOps: CatalogOps;
  highlightChapterId?: string | null;
  onOpenChapter(id: string): void;
  onOpenChapterCompare(id: string, proposalPath: string): void;
  onOpenReview(id: string): void;
  projectPath?: string;
  onStructureChange?(structure: BookLayout): void;
  onActiveBookChange?(id: string): void;
  onActiveVolumeChange?(id: string): void;
}

function qaBadge(attention: ChapterCatalogRow['quality']['attention']): string {
  if (attention === 'blocked') return 'badge badge--danger';
  if (attention === 'warning') return 'badge badge--warning';
  if (attention === 'clean') return 'badge badge--success';
  return 'badge badge--outline';
}

/** The book structure strip shows where the catalog can change the structure and the scope. */
const showStripOf = (props: ChapterCatalogProps): boolean =>
  Boolean(props.projectPath && props.onStructureChange && props.onActiveBookChange && props.onActiveVolumeChange);

export function ChapterCatalog(props: ChapterCatalogProps) {
  const { chapters, catalogOps, chapterStructure, activeBookId } = props;
  const [search, setSearch] = useState('');
  const [stage, setStage] = useState<'all' | ProductionStageId>('all');
  const [page, setPage] = useState(1);
  const [selected, setSelected] = useState<string[]>([]);
  const [editing, setEditing] = useState<string | null>(null);
  const [draftTitle, setDraftTitle] = useState('');
  const [draftTranslatedTitle, setDraftTranslatedTitle] = useState('');
  const languageTags = useProjectLanguageTags();
  const [adding, setAdding] = useState(false);
  const [newTitle, setNewTitle] = useState('');
  const [bookChoice, setBookChoice] = useState('');
  const [volumeChoice, setVolumeChoice] = useState('');
  const tableRef = useRef<HTMLTableSectionElement>(null);

  // A table row is built for the page in view only; the filter reads the chapters themselves.
  const lookup = useMemo(() => catalogLookup(props.pendingProposals, props.reviewIssues), [props.pendingProposals, props.reviewIssues]);
  const showStrip = showStripOf(props);
  const allExportReady = useMemo(() => (showStrip ? exportReadyCount(props.allChapters, lookup) : 0), [showStrip, props.allChapters, lookup]);
  const filtered = useMemo(() => filterCatalogChapters(chapters, search, stage, lookup), [chapters, search, stage, lookup]);
  const shownPage = catalogPage(filtered, page);
  const view = { ...shownPage, rows: shownPage.rows.map((position) => catalogRow(chapters[position]!, position, lookup)) };

  useEffect(() => setPage(1), [search, stage, chapters.length]);
  useEffect(() => {
    if (!props.highlightChapterId) return;
    const target = pageOfChapter(filtered.map((position) => chapters[position]!.id), props.highlightChapterId);
    if (target !== null) setPage(target);
  }, [props.highlightChapterId, filtered, chapters]);
  useEffect(() => {
    if (!props.highlightChapterId) return;
    tableRef.current?.querySelector('[data-highlighted="true"]')?.scrollIntoView?.({ block: 'nearest', behavior: 'auto' });
  }, [props.highlightChapterId, view.page]);

  const open = (row: ChapterCatalogRow) => {
    const target = openCatalogRow(row);
    if (target.kind === 'compare') props.onOpenChapterCompare(target.chapterId, target.proposalPath);
    else if (target.kind === 'review') props.onOpenReview(target.chapterId);
    else props.onOpenChapter(target.chapterId);
  };

  const commitRename = () => {
    if (editing && draftTitle.trim()) catalogOps.renameChapter(editing, draftTitle, draftTranslatedTitle);
    setEditing(null);
  };
  // The two title fields are one edit: moving between them saves nothing, leaving both saves.
  const leaveRename = (event: FocusEvent<HTMLElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) commitRename();
  };
  const renameKeys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') commitRename();
    else if (event.key === 'Escape') setEditing(null);
  };
  const commitAdd = () => {
    if (!newTitle.trim()) return;
    catalogOps.addChapter(newTitle);
    setNewTitle('');
    setAdding(false);
  };

  const pageIds = view.rows.map((row) => row.chapterId);
  const pageSelected = pageIds.length > 0 && pageIds.every((id) => selected.includes(id));
  const otherBooks = chapterStructure.books.filter((book) => book.id !== activeBookId);
  const volumes = volumesOfBook(chapterStructure, activeBookId);
  const clearSelection = () => {
    setSelected([]);
    setBookChoice('');
    setVolumeChoice('');
  };

  return (
    <section className="card chapter-catalog" aria-label="Chapter catalog" data-testid="chapter-catalog">
      <h2 className="t-heading">Chapter catalog</h2>
      {showStrip ? (
        <BookStructureStrip
          projectPath={props.projectPath!}
          scopedChapters={chapters}
          chapterStructure={chapterStructure}
          activeBookId={activeBookId}
          activeVolumeId={props.activeVolumeId ?? ALL_VOLUMES}
          onStructureChange={props.onStructureChange!}
          onActiveBookChange={props.onActiveBookChange!}
          onActiveVolumeChange={props.onActiveVolumeChange!}
          exportReadyCount={allExportReady}
        />
      ) : null}
      <div className="catalog-toolbar">
        <input type="search" aria-label="Search chapters" placeholder="Search title…" value={search} onChange={(event) => setSearch(event.target.value)} />
        <select aria-label="Stage" value={stage} onChange={(event) => setStage(event.target.value as 'all' | ProductionStageId)}>
          <option value="all">All stages</option>
          {CHAPTER_PRODUCTION_STAGES.map((item) => (
            <option key={item.id} value={item.id}>{item.shortLabel}</option>
          ))}
        </select>
        <Button size="sm" onClick={() => setAdding(true)}>Add chapter</Button>
      </div>
      {adding ? (
        <div className="catalog-add-form">
          <label className="field">
            <span className="field-label">Chapter title</span>
            <input
              autoFocus
              placeholder="Chapter title…"
              value={newTitle}
              onChange={(event) => setNewTitle(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') commitAdd();
                else if (event.key === 'Escape') setAdding(false);
              }}
            />
          </label>
          <Button size="sm" variant="primary" onClick={commitAdd}>Add</Button>
          <Button size="sm" variant="ghost" onClick={() => setAdding(false)}>Cancel</Button>
        </div>
      ) : null}
      {selected.length > 0 ? (
        <div className="catalog-selection-bar" role="toolbar" aria-label="Selected chapters">
          <span>{selected.length} selected</span>
          {otherBooks.length > 0 ? (
            <>
              <select aria-label="Move to book" value={bookChoice} onChange={(event) => setBookChoice(event.target.value)}>
                <option value="">Move to book…</option>
                {otherBooks.map((book) => (
                  <option key={book.id} value={book.id}>{book.title}</option>
                ))}
              </select>
              <Button
                size="sm"
                disabled={!bookChoice}
                onClick={() => void catalogOps.assignToBook(selected, bookChoice).then((ok) => ok && clearSelection())}
              >
                Move
              </Button>
            </>
          ) : null}
          {volumes.length > 0 ? (
            <>
              <select aria-label="Move to volume" value={volumeChoice} onChange={(event) => setVolumeChoice(event.target.value)}>
                <option value="">Move to volume…</option>
                <option value="__none__">No volume</option>
                {volumes.map((volume) => (
                  <option key={volume.id} value={volume.id}>{volume.title}</option>
                ))}
              </select>
              <Button
                size="sm"
                disabled={!volumeChoice}
                onClick={() =>
                  void catalogOps.assignToVolume(selected, volumeChoice === '__none__' ? null : volumeChoice).then((ok) => ok && clearSelection())
                }
              >
                Move
              </Button>
            </>
          ) : null}
          <Button size="sm" variant="danger" onClick={() => void catalogOps.deleteChapters(selected).then((ok) => ok && setSelected([]))}>
            Delete
          </Button>
          <Button size="sm" onClick={() => props.onOpenChapter(selected[0]!)}>Open in Editor</Button>
          <Button size="sm" variant="ghost" onClick={clearSelection}>Clear</Button>
        </div>
      ) : null}
      {chapters.length === 0 && !adding ? (
        <p className="t-body-sm text-secondary">No chapters in this scope yet. Add a chapter or import source text to begin.</p>
      ) : (
        <table className="catalog-table">
          <thead>
            <tr>
              <th>
                <input
                  type="checkbox"
                  aria-label={pageSelected ? 'Clear page selection' : 'Select all on page'}
                  checked={pageSelected}
                  disabled={pageIds.length === 0}
                  onChange={() =>
                    setSelected((current) => (pageSelected ? current.filter((id) => !pageIds.includes(id)) : [...new Set([...current, ...pageIds])]))
                  }
                />
              </th>
              <th>#</th>
              <th>Title</th>
              <th>Stage</th>
              <th>QA</th>
              <th>Issues</th>
              <th>Export</th>
              <th>Open</th>
            </tr>
          </thead>
          <tbody ref={tableRef}>
            {view.rows.map((row) => (
              <tr
                key={row.chapterId}
                data-testid="catalog-row"
                data-highlighted={row.chapterId === props.highlightChapterId ? 'true' : undefined}
                className={row.chapterId === props.highlightChapterId ? 'is-highlighted' : undefined}
              >
                <td>
                  <input
                    type="checkbox"
                    aria-label={`Select ${row.title || 'Untitled chapter'}`}
                    checked={selected.includes(row.chapterId)}
                    onChange={() =>
                      setSelected((current) => (current.includes(row.chapterId) ? current.filter((id) => id !== row.chapterId) : [...current, row.chapterId]))
                    }
                  />
                </td>
                <td>{row.chapterNumber}</td>
                <td>
                  {editing === row.chapterId ? (
                    <div className="catalog-title-edit" onBlur={leaveRename}>
                      <input
                        autoFocus
                        aria-label="Chapter title"
                        value={draftTitle}
                        onChange={(event) => setDraftTitle(event.target.value)}
                        onKeyDown={renameKeys}
                      />
                      <input
                        aria-label="Translated title"
                        placeholder="Title in the translation (optional)"
                        lang={filledFieldLang(draftTranslatedTitle, languageTags.target)}
                        value={draftTranslatedTitle}
                        onChange={(event) => setDraftTranslatedTitle(event.target.value)}
                        onKeyDown={renameKeys}
                      />
                    </div>
                  ) : (
                    <>
                      <button
                        type="button"
                        className="link-button"
                        onClick={() => {
                          setEditing(row.chapterId);
                          setDraftTitle(row.title);
                          setDraftTranslatedTitle(row.translatedTitle);
                        }}
                      >
                        {row.title || 'Untitled chapter'}
                      </button>
                      {row.translatedTitle ? (
                        <span className="t-body-sm text-secondary">
                          {' · '}
                          <span lang={languageTags.target}>{row.translatedTitle}</span>
                        </span>
                      ) : null}
                    </>
                  )}
                </td>
                <td>
                  <StageBadge stage={row.stage} />
                </td>
                <td>{row.quality.score === null ? 'n/a' : <span className={qaBadge(row.quality.attention)} title={row.quality.label}>{row.quality.score}</span>}</td>
                <td>
                  {row.blockedIssueCount + row.warningIssueCount > 0 ? (
                    <button type="button" className="link-button" onClick={() => props.onOpenReview(row.chapterId)}>
                      {issuesText(row)}
                    </button>
                  ) : (
                    'none'
                  )}
                </td>
                <td>{row.exportReady ? 'Ready' : 'Not ready'}</td>
                <td>
                  <Button size="xs" onClick={() => open(row)}>{row.hasPendingProposal ? 'Compare' : 'Editor'}</Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {view.total > 0 ? (
        <footer className="catalog-footer">
          <Button size="sm" variant="ghost" disabled={view.page <= 1} onClick={() => setPage(view.page - 1)}>Previous</Button>
          <span className="t-body-sm" data-testid="catalog-footer">{catalogFooterText(view)}</span>
          <Button size="sm" variant="ghost" disabled={view.page >= view.totalPages} onClick={() => setPage(view.page + 1)}>Next</Button>
        </footer>
      ) : null}
    </section>
  );
}
