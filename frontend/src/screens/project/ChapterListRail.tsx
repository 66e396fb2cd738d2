// The chapter list rail of the editor and the batch module: the scope's
// chapters with the book and volume selects, the batch multi-selection and
// the context revise preview chips. Only the rows in view are rendered, so
// a book of thousands of chapters scrolls as lightly as a short one.

import { memo, useCallback, useEffect, useMemo, useRef } from 'react';
import { ALL_VOLUMES, type Book, type Chapter, type Volume } from '../../chapters/chapterModel';
import { useVirtualRows } from '../../components/useVirtualRows';

export const RAIL_ROW_PX = 34;
const NO_IDS: readonly string[] = [];

export interface ChapterListRailProps {
  chapters: readonly Chapter[];
  currentChapterId: string | null;
  onSelectChapter(id: string): void;
  selectionMode?: 'none' | 'batch';
  selectedIds?: readonly string[];
  onSelectionChange?(ids: string[]): void;
  bookScope?: { books: readonly Book[]; activeBookId: string; onActiveBookChange(id: string): void };
  volumeScope?: { volumes: readonly Volume[]; activeVolumeId: string; onActiveVolumeChange(id: string): void };
  onManageChapters?(): void;
  contextRevisePreviewChapterIds?: readonly string[];
  onOpenContextRevisePreview?(id: string): void;
  /** The count of the whole list while only its first rows are shown (the project still opening). */
  chapterCount?: number;
}

/** The select-all text of the batch head row. */
export function selectAllText(selected: number, total: number): string {
  if (total === 0) return 'No chapters';
  return selected > 0 ? `${selected} of ${total} selected` : `Select all (${total})`;
}

interface RailRowProps {
  chapter: Chapter;
  index: number;
  current: boolean;
  batch: boolean;
  checked: boolean;
  preview: boolean;
  onSelect(id: string): void;
  onToggle(id: string): void;
  onPreview(id: string): void;
}

/** One row; it renders again only when its own data changes (the handlers are stable). */
const RailRow = memo(function RailRow({ chapter, index, current, batch, checked, preview, onSelect, onToggle, onPreview }: RailRowProps) {
  const title = chapter.title || 'Untitled chapter';
  return (
    <li
      className="chapter-rail-row"
      data-testid="chapter-rail-row"
      aria-current={current ? 'true' : undefined}
      style={{ position: 'absolute', insetInline: 0, insetBlockStart: index * RAIL_ROW_PX, blockSize: RAIL_ROW_PX }}
      title={title}
      onClick={() => onSelect(chapter.id)}
    >
      {batch ? (
        <input
          type="checkbox"
          aria-label={`Select ${title}`}
          checked={checked}
          onClick={(event) => event.stopPropagation()}
          onChange={() => onToggle(chapter.id)}
        />
      ) : null}
      <span className="chapter-rail-position">{index + 1}</span>
      {/* A button, so the keyboard reaches the row too: its click bubbles to the row's. */}
      <button type="button" className="chapter-rail-title">
        {title}
      </button>
      {preview ? (
        <button
          type="button"
          className="chip"
          title="Open Assistant context revise preview"
          onClick={(event) => {
            event.stopPropagation();
            onPreview(chapter.id);
          }}
        >
          Revise preview
        </button>
      ) : null}
    </li>
  );
});

export function ChapterListRail({
  chapters,
  currentChapterId,
  onSelectChapter,
  selectionMode = 'none',
  selectedIds = NO_IDS,
  onSelectionChange,
  bookScope,
  volumeScope,
  onManageChapters,
  contextRevisePreviewChapterIds = NO_IDS,
  onOpenContextRevisePreview,
  chapterCount,
}: ChapterListRailProps) {
  const { containerRef, window: view, onScroll, scrollToRow } = useVirtualRows(chapters.length, RAIL_ROW_PX);
  // A scroll renders the rail again with the same props: what walks the whole list is worked out only when the list
  // or the selection changes, so a step of the scroll costs the rows in view alone.
  const selected = useMemo(() => new Set(selectedIds), [selectedIds]);
  const previews = useMemo(() => new Set(contextRevisePreviewChapterIds), [contextRevisePreviewChapterIds]);
  const batch = selectionMode === 'batch';
  const selectedCount = useMemo(
    () => (batch ? chapters.reduce((count, chapter) => count + (selected.has(chapter.id) ? 1 : 0), 0) : 0),
    [batch, chapters, selected],
  );
  const allSelected = chapters.length > 0 && selectedCount === chapters.length;
  const currentIndex = useMemo(
    () => (currentChapterId ? chapters.findIndex((chapter) => chapter.id === currentChapterId) : -1),
    [chapters, currentChapterId],
  );

  useEffect(() => {
    if (currentIndex >= 0) scrollToRow(currentIndex);
  }, [currentIndex, scrollToRow]);

  // The rows get handlers that never change; each reads the rail's latest props.
  const latest = useRef({ onSelectChapter, onSelectionChange, selectedIds, onOpenContextRevisePreview });
  latest.current = { onSelectChapter, onSelectionChange, selectedIds, onOpenContextRevisePreview };
  const select = useCallback((id: string) => latest.current.onSelectChapter(id), []);
  const toggle = useCallback((id: string) => {
    const { selectedIds: ids, onSelectionChange: change } = latest.current;
    change?.(ids.includes(id) ? ids.filter((item) => item !== id) : [...ids, id]);
  }, []);
  const openPreview = useCallback((id: string) => latest.current.onOpenContextRevisePreview?.(id), []);

  return (
    <aside className="chapter-rail" aria-label="Chapter list">
      <header className="chapter-rail-head">
        <span className="t-label">Chapters</span> <span className="badge">{chapterCount ?? chapters.length}</span>
      </header>
      {bookScope && bookScope.books.length > 1 ? (
        <label className="field">
          <span className="field-label">Book</span>
          <select value={bookScope.activeBookId} onChange={(event) => bookScope.onActiveBookChange(event.target.value)}>
            {bookScope.books.map((book) => (
              <option key={book.id} value={book.id}>{book.title}</option>
            ))}
          </select>
        </label>
      ) : null}
      {volumeScope && volumeScope.volumes.length > 0 ? (
        <label className="field">
          <span className="field-label">Volume</span>
          <select value={volumeScope.activeVolumeId} onChange={(event) => volumeScope.onActiveVolumeChange(event.target.value)}>
            <option value={ALL_VOLUMES}>All volumes</option>
            {volumeScope.volumes.map((volume) => (
              <option key={volume.id} value={volume.id}>{volume.title}</option>
            ))}
          </select>
        </label>
      ) : null}
      {batch ? (
        <label className="chapter-rail-select-all">
          <input
            type="checkbox"
            checked={allSelected}
            disabled={chapters.length === 0}
            onChange={() => onSelectionChange?.(allSelected ? [] : chapters.map((chapter) => chapter.id))}
          />
          {selectAllText(selectedCount, chapters.length)}
        </label>
      ) : null}
      {chapters.length === 0 ? (
        <div className="chapter-rail-empty">
          <p className="t-body-sm">No chapters in this scope</p>
          <p className="t-body-sm text-secondary">
            {onManageChapters ? 'Add chapters in Book Management, or import from the Dashboard.' : 'Import from the project Dashboard or Book Management.'}
          </p>
        </div>
      ) : (
        <div ref={containerRef} className="chapter-rail-scroll" onScroll={onScroll} data-testid="chapter-rail-scroll">
          <ol className="chapter-rail-list" style={{ blockSize: view.totalPx, position: 'relative' }}>
            {chapters.slice(view.start, view.end).map((chapter, offset) => (
              <RailRow
                key={chapter.id}
                chapter={chapter}
                index={view.start + offset}
                current={chapter.id === currentChapterId}
                batch={batch}
                checked={selected.has(chapter.id)}
                preview={previews.has(chapter.id)}
                onSelect={select}
                onToggle={toggle}
                onPreview={openPreview}
              />
            ))}
          </ol>
        </div>
      )}
      {onManageChapters ? (
        <button type="button" className="link-button" onClick={onManageChapters}>
          Manage chapters
        </button>
      ) : null}
    </aside>
  );
}
