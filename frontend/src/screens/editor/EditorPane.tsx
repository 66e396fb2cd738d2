// The chapter editor: the chapter list, the source and the translation of
// the chosen chapter (edits are autosaved with the workspace), a translation
// produced under the supervisor with its progress, and the pending proposal
// it leaves, to accept into the chapter or dismiss. Every text is plain text.

import { useCallback, useEffect, useState } from 'react';
import { hasTranslation, loadBodies, needsBody, sortChapters, type Chapter } from '../../chapters/chapterModel';
import { languageLabel } from '../../catalogs/localePairs';
import { Button } from '../../components/Button';
import { progressText, type ChapterProductionProgress } from '../../notifications/productionProgress';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import { confirmChapterAccept, dismissProposal, listActiveChapterProposals } from '../../proposals/chapterProposalActions';
import { effectiveSuggestedText, latestProposalOf, type PendingProposal } from '../../proposals/chapterProposals';
import { BACKEND_EVENTS, useBackendEvent } from '../../shell/backendEvents';
import { onChapterProposalsChanged } from '../../shell/pageEvents';
import { studioApi } from '../../shell/studioApi';
import type { ProjectWorkspace } from '../project/useProjectWorkspace';
import { persistChapters } from '../project/workspaceSave';
import { runChapterProduction } from './chapterProduction';

const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : 'Request failed.';

export interface EditorPaneProps {
  workspace: ProjectWorkspace;
  chapterId: string | null;
  onSelectChapter(chapterId: string): void;
  onChapterChange(chapter: Chapter): void;
  /** Bodies read for catalog rows; not an edit. */
  onBodiesLoaded(chapters: Chapter[]): void;
}

export function EditorPane({ workspace, chapterId, onSelectChapter, onChapterChange, onBodiesLoaded }: EditorPaneProps) {
  const projectId = workspace.currentProject.id;
  const projectPath = workspace.projectPath;
  const chapters = sortChapters(workspace.chapters);
  const chapter = chapters.find((item) => item.id === chapterId) ?? chapters[0] ?? null;
  const [proposals, setProposals] = useState<PendingProposal[]>([]);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ tone: 'error' | 'success'; text: string } | null>(null);

  const refreshProposals = useCallback(async () => {
    setProposals(await listActiveChapterProposals(studioApi, projectPath));
  }, [projectPath]);

  useEffect(() => {
    void refreshProposals();
    return onChapterProposalsChanged(projectPath, () => void refreshProposals());
  }, [projectPath, refreshProposals]);

  useBackendEvent<ChapterProductionProgress>(BACKEND_EVENTS.chapterProductionProgress, (payload) => {
    if (running && payload?.projectId === projectId && payload.chapterId === chapter?.id) setProgress(progressText(payload));
  });

  const proposal = chapter ? latestProposalOf(proposals, chapter.id) : null;
  // A catalog row carries no text: its body is read before it can be shown, edited or produced.
  const loadingBody = chapter !== null && needsBody(chapter, workspace.chaptersHydration);
  useEffect(() => {
    if (!chapter || !loadingBody) return;
    let live = true;
    void loadBodies(projectPath, workspace.chapters, [chapter.id]).then((loaded) => {
      if (live) onBodiesLoaded(loaded);
    });
    return () => {
      live = false;
    };
  }, [chapter?.id, loadingBody]);

  const produce = async (task: 'translate' | 'revise') => {
    if (!chapter || running) return;
    setRunning(true);
    setNotice(null);
    setProgress(null);
    try {
      const outcome = await runChapterProduction(studioApi, {
        projectId,
        projectPath,
        chapterId: chapter.id,
        sourceText: chapter.original,
        currentTranslation: chapter.translated,
        task,
        languageFrom: languageLabel(String(workspace.currentProject.language_from ?? 'English')),
        languageTo: languageLabel(String(workspace.currentProject.language_to ?? 'Burmese')),
        settings: withGlobalProviderKeys(workspace.settings),
      });
      if (!outcome.ok) setNotice({ tone: 'error', text: outcome.error ?? 'Production failed.' });
      await refreshProposals();
    } catch (error) {
      setNotice({ tone: 'error', text: errorText(error) });
    } finally {
      setRunning(false);
      setProgress(null);
    }
  };

  const accept = async () => {
    if (!chapter || !proposal) return;
    const accepted: Chapter = { ...chapter, translated: effectiveSuggestedText(proposal) };
    try {
      const next = workspace.chapters.map((item) => (item.id === accepted.id ? accepted : item));
      // The chapter is on disk before the proposal is marked accepted.
      await persistChapters(studioApi, projectPath, next, workspace.currentProject['chaptersStorageMigratedAt']);
      onChapterChange(accepted);
      await confirmChapterAccept(studioApi, projectId, projectPath, proposal);
      setNotice({ tone: 'success', text: 'Translation accepted into the chapter.' });
    } catch (error) {
      setNotice({ tone: 'error', text: errorText(error) });
    }
    await refreshProposals();
  };

  const dismiss = async () => {
    if (!proposal) return;
    try {
      await dismissProposal(studioApi, projectPath, proposal);
    } catch (error) {
      setNotice({ tone: 'error', text: errorText(error) });
    }
    await refreshProposals();
  };

  return (
    <div className="editor-pane" data-testid="editor-pane">
      <aside className="editor-rail" aria-label="Chapters">
        <ul>
          {chapters.map((item) => (
            <li key={item.id}>
              <button
                type="button"
                className="editor-rail-row"
                aria-current={item.id === chapter?.id ? 'true' : undefined}
                data-translated={hasTranslation(item)}
                onClick={() => onSelectChapter(item.id)}
              >
                {item.title || 'Untitled chapter'}
              </button>
            </li>
          ))}
        </ul>
        {chapters.length === 0 ? <p className="t-body-sm text-secondary">No chapters yet.</p> : null}
      </aside>
      {chapter ? (
        <section className="editor-main" aria-label="Chapter">
          <header className="editor-head">
            <h1 className="t-heading">{chapter.title || 'Untitled chapter'}</h1>
            <Button variant="primary" loading={running} disabled={running || loadingBody || chapter.original.trim() === ''} onClick={() => void produce('translate')}>
              {running ? 'Translating…' : 'Translate'}
            </Button>
          </header>
          {progress ? <p className="t-body-sm text-secondary" role="status" data-testid="editor-progress">{progress}</p> : null}
          {notice ? <p className={`notice notice--${notice.tone}`} role="status" data-testid="editor-notice">{notice.text}</p> : null}
          {proposal ? (
            <section className="card editor-proposal" data-testid="proposal-card" aria-label="Pending proposal">
              <p className="t-body-sm text-secondary">Proposal pending · Canon unchanged</p>
              <div className="editor-compare">
                <div>
                  <h2 className="t-label">Current</h2>
                  <p className="editor-text">{chapter.translated || '—'}</p>
                </div>
                <div>
                  <h2 className="t-label">Proposal</h2>
                  <p className="editor-text" data-testid="proposal-text">{effectiveSuggestedText(proposal)}</p>
                </div>
              </div>
              <div className="notice-actions">
                <Button variant="primary" onClick={() => void accept()}>
                  {proposal.productionTask === 'revise' ? 'Accept into canon' : 'Accept translation'}
                </Button>
                <Button onClick={() => void dismiss()}>Keep current &amp; dismiss</Button>
              </div>
            </section>
          ) : null}
          <div className="editor-columns">
            <label className="field">
              <span className="field-label">Source</span>
              <textarea rows={16} value={chapter.original} disabled={loadingBody} onChange={(event) => onChapterChange({ ...chapter, original: event.target.value })} />
            </label>
            <label className="field">
              <span className="field-label">Translation</span>
              <textarea
                rows={16}
                value={chapter.translated}
                disabled={loadingBody}
                data-testid="translation-text"
                onChange={(event) => onChapterChange({ ...chapter, translated: event.target.value })}
              />
            </label>
          </div>
        </section>
      ) : null}
    </div>
  );
}
