// The structure strip of Book Management: the active book and volume, and
// adding a book or a volume, which writes chapters/structure.json.

import { useState } from 'react';
import { ALL_VOLUMES, volumesOfBook, type BookLayout, type Chapter } from '../../chapters/chapterModel';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { studioApi } from '../../shell/studioApi';
import { addBook, addVolume, chapterCountText, saveChapterStructure } from './bookScope';

export interface BookStructureStripProps {
  projectPath: string;
  scopedChapters: readonly Chapter[];
  chapterStructure: BookLayout;
  activeBookId: string;
  activeVolumeId?: string;
  onStructureChange(structure: BookLayout): void;
  onActiveBookChange(id: string): void;
  onActiveVolumeChange(id: string): void;
  exportReadyCount?: number;
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : 'Could not save the book structure.');

export function BookStructureStrip({
  projectPath,
  scopedChapters,
  chapterStructure,
  activeBookId,
  activeVolumeId = ALL_VOLUMES,
  onStructureChange,
  onActiveBookChange,
  onActiveVolumeChange,
  exportReadyCount,
}: BookStructureStripProps) {
  const dialog = useAppDialog();
  const [error, setError] = useState<string | null>(null);
  const book = chapterStructure.books.find((item) => item.id === activeBookId) ?? null;
  const volumes = volumesOfBook(chapterStructure, activeBookId);

  const save = async (structure: BookLayout): Promise<boolean> => {
    try {
      await saveChapterStructure(studioApi, projectPath, structure);
      setError(null);
      onStructureChange(structure);
      return true;
    } catch (failure) {
      setError(errorText(failure));
      return false;
    }
  };

  const onAddBook = async () => {
    const title = (await dialog.prompt('Name the new book for this project.', 'Add book', { placeholder: 'Book 2, Volume II...', label: 'Book title' }))?.trim();
    if (!title) return;
    await save(addBook(chapterStructure, title).structure);
  };

  const onAddVolume = async () => {
    const message = `Name a new volume in ${book?.title || 'this book'}.`;
    const title = (await dialog.prompt(message, 'Add volume', { placeholder: 'Volume I, Arc 1...', label: 'Volume title' }))?.trim();
    if (!title) return;
    const added = addVolume(chapterStructure, activeBookId, title);
    if (await save(added.structure)) onActiveVolumeChange(added.volumeId);
  };

  const segment = (label: string, id: string, active: boolean, onClick: () => void) => (
    <button key={id} type="button" className={`segment${active ? ' active' : ''}`} aria-pressed={active} onClick={onClick}>
      {label}
    </button>
  );

  return (
    <div className="book-structure-strip" data-testid="book-structure-strip">
      <div className="book-structure-row">
        <span className="t-label">Book</span>
        {chapterStructure.books.length > 1 ? (
          <div role="group" aria-label="Active book" className="segmented">
            {chapterStructure.books.map((item) => segment(item.title, item.id, item.id === activeBookId, () => onActiveBookChange(item.id)))}
          </div>
        ) : (
          <span>{book?.title || 'Book'}</span>
        )}
        <Button size="xs" variant="ghost" onClick={() => void onAddBook()} aria-label="Add book">Add</Button>
      </div>
      <div className="book-structure-row">
        <span className="t-label">Volume</span>
        {volumes.length > 0 ? (
          <div role="group" aria-label="Active volume" className="segmented">
            {segment('All volumes', ALL_VOLUMES, activeVolumeId === ALL_VOLUMES, () => onActiveVolumeChange(ALL_VOLUMES))}
            {volumes.map((item) => segment(item.title, item.id, item.id === activeVolumeId, () => onActiveVolumeChange(item.id)))}
          </div>
        ) : (
          <span className="text-secondary">No volumes yet</span>
        )}
        <Button size="xs" variant="ghost" onClick={() => void onAddVolume()} aria-label="Add volume">Add</Button>
      </div>
      <p className="t-body-sm text-secondary" data-testid="structure-summary">
        {chapterCountText(scopedChapters.length)}
        {exportReadyCount !== undefined ? ` · ${exportReadyCount} export-ready` : ''}
      </p>
      {error ? <p className="notice notice--error" role="alert">{error}</p> : null}
    </div>
  );
}
