// The World module of a project: the "Bible" tab (the entry editor and the
// World naming notes) and the "Proposals" tab (the extraction queue). Its
// changes go to the open project's state; an entry the back end already
// saved is taken in without a second write.

import { useEffect, useState } from 'react';
import type { StyleBible, WorldBibleDocument } from '../../bibles/bibleTemplates';
import { isWorldWorkspaceScaffold } from '../../bibles/worldWorkspaceTemplates';
import { ModuleDashboardLayout, TitledCard } from '../../components/Card';
import { ModulePageHeader } from '../../components/ModulePageHeader';
import { ScrollableTabStrip } from '../../components/ScrollableTabStrip';
import { moduleTabOf, rememberModuleTab } from '../../pageState/viewMemory';
import { PendingProposalsPanel } from '../../proposals/PendingProposalsPanel';
import type { Chapter } from '../../chapters/chapterModel';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import type { WorldBible } from '../../world/worldEntries';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { BibleScaffoldNotice } from '../style/BibleScaffoldNotice';
import { WorldEntryEditor } from './WorldEntryEditor';
import { WorldProposals } from './WorldProposals';

const TABS = [
  { id: 'bible', label: 'Bible' },
  { id: 'proposals', label: 'Proposals' },
] as const;

export interface WorldPaneProps {
  projectId: string;
  workspace: ProjectWorkspace;
  focusEntryId?: string | null;
  /** The page's operational refresh token: the extraction queue loads again when it changes. */
  refreshToken?: number;
  onWorldChange(change: (world: WorldBibleDocument) => WorldBibleDocument): void;
  onWorldPersisted(change: (world: WorldBibleDocument) => WorldBibleDocument): void;
  /** Keeps the autosave off world-bible.json while the back end writes it; the answer ends the hold. */
  holdWorldBible(): () => void;
  onBiblesScaffolded(styleBible: StyleBible, worldBible: WorldBibleDocument): void;
  /** Chapter texts loaded for an extraction of a project kept as a catalog. */
  onBodiesLoaded?(chapters: Chapter[]): void;
}

type WorldChange = (world: WorldBible) => WorldBible;

/** The stored document read as entries the World Bible rules know. */
const asEntries = (forward: (change: (world: WorldBibleDocument) => WorldBibleDocument) => void) => (change: WorldChange) =>
  forward((world) => change(world as WorldBible) as WorldBibleDocument);

export function WorldPane({ projectId, workspace, focusEntryId, refreshToken = 0, onBiblesScaffolded, onBodiesLoaded, ...props }: WorldPaneProps) {
  const onWorldChange = asEntries(props.onWorldChange);
  const onWorldPersisted = asEntries(props.onWorldPersisted);
  const [tab, setTab] = useState(() => moduleTabOf(projectId, 'worldTab') ?? 'bible');
  const choose = (id: string) => {
    setTab(id);
    rememberModuleTab(projectId, 'worldTab', id);
  };
  useEffect(() => {
    if (focusEntryId) setTab('bible');
  }, [focusEntryId]);
  const worldBible = workspace.worldBible as WorldBible;
  const memory = typeof worldBible.promptMemory === 'string' ? worldBible.promptMemory : '';
  // An untouched workspace scaffold is a hint, not notes: it shows greyed.
  const scaffold = isWorldWorkspaceScaffold(memory);

  return (
    <div className="module-page" aria-label="World Bible module">
      <ModulePageHeader title="World Bible" description="Characters, places, factions, terms and lore, with their source and target naming." />
      <ModuleDashboardLayout
        lead={
          <div className="stack-2">
            <BibleScaffoldNotice workspace={workspace} onApplied={onBiblesScaffolded} />
            <ScrollableTabStrip tabs={TABS} value={tab} ariaLabel="World sections" onChange={choose} />
          </div>
        }
        main={
          tab === 'bible' ? (
            <TitledCard title="World Bible">
              <WorldEntryEditor
                worldBible={worldBible}
                projectId={projectId}
                projectPath={workspace.projectPath}
                languageTo={String(workspace.currentProject.language_to ?? '')}
                chapters={workspace.chapters}
                settings={workspace.settings as unknown as Record<string, unknown>}
                focusEntryId={focusEntryId ?? null}
                onWorldChange={onWorldChange}
                onWorldPersisted={onWorldPersisted}
                holdWorldBible={props.holdWorldBible}
              />
            </TitledCard>
          ) : (
            <div className="stack-3">
              <WorldProposals
                projectId={projectId}
                projectPath={workspace.projectPath}
                languageTo={String(workspace.currentProject.language_to ?? '')}
                chapters={workspace.chapters}
                hydration={workspace.chaptersHydration}
                settings={withGlobalProviderKeys(workspace.settings) as Record<string, unknown>}
                {...(onBodiesLoaded ? { onBodiesLoaded } : {})}
                worldBible={worldBible}
                onWorldChange={onWorldChange}
                onWorldPersisted={onWorldPersisted}
                holdWorldBible={props.holdWorldBible}
                refreshToken={refreshToken}
              />
              <PendingProposalsPanel projectId={projectId} projectPath={workspace.projectPath} kind="world" />
            </div>
          )
        }
        sidebar={
          tab === 'bible' ? (
            <TitledCard title="World naming notes">
              <p className="t-body-sm text-secondary">
                Edit here when extraction misses a spelling you already know — changes apply on the next translate or revise.
              </p>
              <label className="field">
                <span className="field-label">World naming notes</span>
                <textarea
                  className="textarea"
                  rows={10}
                  placeholder={scaffold ? memory : 'Honorifics, faction spellings, or naming rules that apply across chapters…'}
                  value={scaffold ? '' : memory}
                  onChange={(event) => {
                    const text = event.target.value;
                    onWorldChange((world) => ({ ...world, promptMemory: text }));
                  }}
                />
                <span className="field-hint">Spellings and honorifics to keep consistent in every chapter.</span>
              </label>
            </TitledCard>
          ) : undefined
        }
      />
    </div>
  );
}
