// The project page's scope controller: the active book and volume (kept per
// window session), the project's pending chapter proposals, and the chapter
// catalog operations bound to the page's chapter list.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ALL_VOLUMES, chaptersInScope, volumesOfBook, type Chapter, type Volume } from '../../chapters/chapterModel';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { readActiveBook, readActiveVolume, writeActiveBook, writeActiveVolume } from '../../pageState/sessionChoices';
import { listActiveChapterProposals } from '../../proposals/chapterProposalActions';
import type { PendingProposal } from '../../proposals/chapterProposals';
import { onChapterProposalsChanged } from '../../shell/pageEvents';
import { studioApi } from '../../shell/studioApi';
import { makeCatalogOps, type CatalogOps } from './catalogOps';
import type { ProjectWorkspace, UseProjectWorkspace } from './useProjectWorkspace';

export interface ProjectScope {
  activeBookId: string;
  activeVolumeId: string;
  setActiveBook(id: string): void;
  setActiveVolume(id: string): void;
  /** The active book's volumes, in display order. */
  volumes: Volume[];
  scopedChapters: Chapter[];
  pendingProposals: PendingProposal[];
  catalogOps: CatalogOps;
}

export function useProjectScope(projectId: string, workspace: ProjectWorkspace, update: Pick<UseProjectWorkspace, 'setState'>): ProjectScope {
  const dialog = useAppDialog();
  const structure = workspace.chapterStructure;
  const [bookChoice, setBookChoice] = useState(() => readActiveBook(projectId, structure));
  const activeBookId = structure.books.some((book) => book.id === bookChoice) ? bookChoice : readActiveBook(projectId, structure);
  const [volumeChoice, setVolumeChoice] = useState(() => readActiveVolume(projectId, activeBookId));
  const volumes = useMemo(() => volumesOfBook(structure, activeBookId), [structure, activeBookId]);
  const activeVolumeId = volumeChoice !== ALL_VOLUMES && volumes.some((volume) => volume.id === volumeChoice) ? volumeChoice : ALL_VOLUMES;
  const scopedChapters = useMemo(() => chaptersInScope(workspace.chapters, activeBookId, activeVolumeId), [workspace.chapters, activeBookId, activeVolumeId]);

  const setActiveBook = useCallback(
    (id: string) => {
      writeActiveBook(projectId, id);
      writeActiveVolume(projectId, id, ALL_VOLUMES);
      setBookChoice(id);
      setVolumeChoice(ALL_VOLUMES);
    },
    [projectId],
  );
  const setActiveVolume = useCallback(
    (id: string) => {
      writeActiveVolume(projectId, activeBookId, id);
      setVolumeChoice(id);
    },
    [projectId, activeBookId],
  );

  const [pendingProposals, setPendingProposals] = useState<PendingProposal[]>([]);
  const projectPath = workspace.projectPath;
  useEffect(() => {
    let live = true;
    const refresh = () =>
      void listActiveChapterProposals(studioApi, projectPath)
        .then((list) => live && setPendingProposals(list))
        .catch(() => undefined);
    refresh();
    const stop = onChapterProposalsChanged(projectPath, refresh);
    return () => {
      live = false;
      stop();
    };
  }, [projectPath]);

  // The operations read the latest chapters when they run, not those of the render that made them.
  const chaptersRef = useRef(workspace.chapters);
  chaptersRef.current = workspace.chapters;
  const catalogOps = useMemo(
    () =>
      makeCatalogOps({
        api: studioApi,
        projectPath,
        activeBookId,
        activeVolumeId,
        chapters: () => chaptersRef.current,
        setChapters: (chapters) => {
          chaptersRef.current = chapters;
          update.setState((previous) => ({ ...previous, chapters }));
        },
        confirm: dialog.confirm,
        alert: dialog.alert,
        newId: () => crypto.randomUUID(),
      }),
    [projectPath, activeBookId, activeVolumeId, update, dialog],
  );

  return { activeBookId, activeVolumeId, setActiveBook, setActiveVolume, volumes, scopedChapters, pendingProposals, catalogOps };
}
