// Book Management's manuscript import: the desktop dialog where the studio
// can show one, else the browser's own file picker, and a file dropped onto
// the page either way. Every route ends in the same `bulk_import` command
// (same split, same UTF-8 check), whose report the notice then tells; the
// lines before the first heading fill the book's title and author where the
// project has none.

import { useCallback, useEffect, useRef, useState, type ChangeEvent, type DragEvent } from 'react';
import type { Chapter } from '../../chapters/chapterModel';
import type { AppDialogService } from '../../dialogs/DialogProvider';
import { fileToBase64 } from '../../shell/nativeDialogs';
import { studioApi } from '../../shell/studioApi';
import { IMPORT_EMPTY, importManuscriptChapters, importNotice, importReportNotes, type UploadedManuscript } from './bookMetadata';

// The shell refuses a request over 64 MiB; Base64 makes a file a third larger.
export const MAX_UPLOAD_BYTES = 48 * 1024 * 1024;
export const UPLOAD_TOO_LARGE = 'That file is too large to import (the limit is 48 MB).';
export const MANUSCRIPT_ACCEPT = '.txt,.md,text/plain,text/markdown';

export interface ManuscriptImportOptions {
  dialog: AppDialogService;
  project: { name?: unknown; author?: unknown };
  onImported(chapters: Chapter[]): void;
  /** Keeps book fields read from the manuscript. */
  onBookFields(fields: { name?: string; author?: string }): void;
  onNote(note: string): void;
}

export function useManuscriptImport({ dialog, project, onImported, onBookFields, onNote }: ManuscriptImportOptions) {
  const [importing, setImporting] = useState(false);
  const [dragging, setDragging] = useState(false);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const dialogs = useRef<Promise<boolean> | null>(null);

  useEffect(() => {
    dialogs.current = studioApi.dialogsAvailable().catch(() => false);
  }, []);

  const run = useCallback(
    async (upload?: UploadedManuscript) => {
      setImporting(true);
      try {
        const outcome = await importManuscriptChapters(studioApi, upload);
        if ('error' in outcome) await dialog.alert(`Import failed: ${outcome.error}`, 'Import failed');
        else if ('empty' in outcome) await dialog.alert(IMPORT_EMPTY, 'Import failed');
        else if ('ok' in outcome) {
          onImported(outcome.chapters);
          const report = importReportNotes(outcome.report, project);
          if (report.fill.name || report.fill.author) onBookFields(report.fill);
          onNote([importNotice(outcome.chapters.length, outcome.fileName), ...report.notes].join(' '));
        }
      } catch {
        await dialog.alert('Import failed unexpectedly. Check the file and try again.', 'Import failed');
      } finally {
        setImporting(false);
      }
    },
    [dialog, onBookFields, onImported, onNote, project],
  );

  const importFile = useCallback(
    async (file: File) => {
      if (file.size > MAX_UPLOAD_BYTES) {
        await dialog.alert(`Import failed: ${UPLOAD_TOO_LARGE}`, 'Import failed');
        return;
      }
      await run({ fileName: file.name, fileContent: await fileToBase64(file) });
    },
    [dialog, run],
  );

  /** The import button: the desktop dialog where it can be shown, else the browser's picker. */
  const startImport = useCallback(async () => {
    if (await (dialogs.current ?? Promise.resolve(false))) await run();
    else fileInput.current?.click();
  }, [run]);

  const onFileChosen = useCallback(
    (event: ChangeEvent<HTMLInputElement>) => {
      const file = event.target.files?.[0];
      event.target.value = '';  // the same file can be chosen again
      if (file) void importFile(file);
    },
    [importFile],
  );

  const dropTarget = {
    onDragOver: (event: DragEvent) => {
      if (!event.dataTransfer.types.includes('Files')) return;
      event.preventDefault();
      setDragging(true);
    },
    onDragLeave: (event: DragEvent) => {
      if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDragging(false);
    },
    onDrop: (event: DragEvent) => {
      if (!event.dataTransfer.types.includes('Files')) return;
      event.preventDefault();
      setDragging(false);
      const file = event.dataTransfer.files[0];
      if (file && !importing) void importFile(file);
    },
  };

  return { importing, dragging, fileInput, startImport, onFileChosen, dropTarget };
}
