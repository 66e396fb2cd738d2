// The notice that leads the Style and World modules while either bible is
// empty: it applies the project scaffold to the empty sections only.

import { useState } from 'react';
import type { StyleBible, WorldBibleDocument } from '../../bibles/bibleTemplates';
import { Button } from '../../components/Button';
import { InlineNotice } from '../../components/InlineNotice';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { errorTextOr } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { applyBibleScaffold, emptyBibles, scaffoldConfirmText, scaffoldNoticeText, scaffoldResultText } from './styleModule';

export function BibleScaffoldNotice({
  workspace,
  onApplied,
}: {
  workspace: Pick<ProjectWorkspace, 'projectPath' | 'currentProject' | 'styleBible' | 'worldBible'>;
  /** The bibles as written to disk. */
  onApplied(styleBible: StyleBible, worldBible: WorldBibleDocument): void;
}) {
  const { projectPath, styleBible, worldBible } = workspace;
  const projectName = String(workspace.currentProject.name ?? '');
  const dialog = useAppDialog();
  const [busy, setBusy] = useState(false);
  const names = emptyBibles(styleBible, worldBible);
  if (names.length === 0) return null;

  const apply = async () => {
    if (!projectPath.trim()) {
      await dialog.alert('Save the project to a folder before applying bible scaffolds.', 'Project path missing');
      return;
    }
    if (!(await dialog.confirm(scaffoldConfirmText(names), 'Apply bible scaffold'))) return;
    setBusy(true);
    try {
      const languages = {
        languageFrom: String(workspace.currentProject.language_from ?? ''),
        languageTo: String(workspace.currentProject.language_to ?? ''),
      };
      const repair = await applyBibleScaffold(styleBible, worldBible, projectName, languages, async (relativePath, content) => {
        await studioApi.writeProjectFile({ projectPath, relativePath, content });
      });
      onApplied(repair.styleBible, repair.worldBible);
      await dialog.alert(scaffoldResultText(repair), 'Apply bible scaffold');
    } catch (error) {
      await dialog.alert(errorTextOr(error), 'Scaffold apply failed');
    } finally {
      setBusy(false);
    }
  };

  return (
    <InlineNotice
      tone="accent"
      testId="scaffold-notice"
      actions={
        <Button size="sm" variant="primary" loading={busy} disabled={busy} onClick={() => void apply()}>
          {busy ? 'Applying…' : 'Apply bible scaffold'}
        </Button>
      }
    >
      {scaffoldNoticeText(names)}
    </InlineNotice>
  );
}
