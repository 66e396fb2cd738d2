// The book metadata hook of the dashboard summary and Book Management: a
// working copy of project.json, saved (then the library entry synced) or
// reverted to its latest backup, with the note the editors show.

import { useCallback, useEffect, useRef, useState } from 'react';
import { refreshLibraryEntry, type ProjectRecord } from '../../projectOpen/openProject';
import { studioApi } from '../../shell/studioApi';

export const SAVED = 'Metadata saved. House catalog synced to App Home.';
export const SYNC_FAILED = 'Metadata saved. House catalog sync failed — reopen the project or save again.';
export const SAVE_FAILED = 'Could not save metadata. Try again.';
export const REVERT_FAILED = 'Could not restore metadata snapshot. Try again.';

type Project = ProjectRecord & Record<string, unknown>;

export function useBookMetadata({
  projectPath,
  currentProject,
  onProjectMetadataSaved,
}: {
  projectPath: string;
  currentProject: Project;
  onProjectMetadataSaved(project: Project): void;
}) {
  const [project, setProject] = useState<Project>(currentProject);
  const [saveNote, setSaveNote] = useState('');
  const [metadataSaving, setSaving] = useState(false);
  const [metadataReverting, setReverting] = useState(false);
  const edited = useRef(false);

  useEffect(() => {
    if (!edited.current) setProject(currentProject);
  }, [currentProject]);

  const patchProject = useCallback((update: Partial<Project>) => {
    edited.current = true;
    setProject((previous) => ({ ...previous, ...update }));
  }, []);

  const saveMetadata = useCallback(
    async (transform?: (project: Project) => Project) => {
      if (metadataSaving || !projectPath || !project) return;
      setSaving(true);
      const saved: Project = { ...(transform ? transform(project) : project), updated_at: new Date().toISOString() };
      setProject(saved);
      try {
        await studioApi.writeProjectFile({ projectPath, relativePath: 'project.json', content: JSON.stringify(saved, null, 2) });
      } catch (error) {
        console.error('Metadata save failed:', error);
        setSaveNote(SAVE_FAILED);
        setSaving(false);
        return;
      }
      edited.current = false;
      onProjectMetadataSaved(saved);
      try {
        await refreshLibraryEntry(studioApi, projectPath, saved, false);
        setSaveNote(SAVED);
      } catch (error) {
        console.error('Library catalog sync failed:', error);
        setSaveNote(SYNC_FAILED);
      }
      setSaving(false);
    },
    [metadataSaving, onProjectMetadataSaved, project, projectPath],
  );

  const revertMetadata = useCallback(async () => {
    if (metadataReverting || metadataSaving || !projectPath) return;
    setReverting(true);
    try {
      const reply = (await studioApi.restoreProjectBackup({ projectPath, relativePath: 'project.json' }).catch(() => null)) as {
        success?: boolean;
        restoredBackup?: string;
      } | null;
      if (!reply || reply.success === false) {
        setSaveNote(REVERT_FAILED);
        return;
      }
      const text = (await studioApi.readProjectFile({ projectPath, relativePath: 'project.json' })) as unknown;
      const content = typeof text === 'string' ? text : String((text as { content?: unknown } | null)?.content ?? '');
      const restored = JSON.parse(content) as Project;
      edited.current = false;
      setProject(restored);
      onProjectMetadataSaved(restored);
      setSaveNote(`Reverted metadata from ${reply.restoredBackup || 'latest backup'}.`);
    } catch (error) {
      console.error('Metadata revert failed:', error);
      setSaveNote(REVERT_FAILED);
    } finally {
      setReverting(false);
    }
  }, [metadataReverting, metadataSaving, onProjectMetadataSaved, projectPath]);

  return { project, patchProject, saveMetadata, revertMetadata, saveNote, setSaveNote, metadataSaving, metadataReverting };
}
