// The Memory module: the project's continuity and style rollups, each
// chapter's compact notes and raw summary, purge and delete, the capture of a
// new summary from the chapter's translation, and the World Bible entries the
// chapter's source mentions. Every edit goes straight into the project state;
// the workspace autosave writes summaries.json.

import { useEffect, useMemo, useRef, useState } from 'react';
import { languageLabel } from '../../catalogs/localePairs';
import { isBodyless, loadMissingBodies, type Chapter } from '../../chapters/chapterModel';
import { Button } from '../../components/Button';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { ScrollableTabStrip } from '../../components/ScrollableTabStrip';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { captureChapterSummary, memoryRollup, requestSummaryPrompt, type SummaryRecord } from '../../production/summaryMemory';
import { errorMessageOf } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import type { WorldBible } from '../../world/worldEntries';
import {
  MEMORY_TABS,
  compactContinuity,
  compactStyle,
  deleteChapterMemoryQuestion,
  purgeQuestion,
  purgeRecords,
  rollupStats,
  scopedRecords,
  splitRawSummary,
  summaryRecords,
  tabLabel,
  worldSnapshot,
  type MemoryTab,
} from './memoryModule';

export interface MemoryPaneProps {
  projectPath: string;
  /** The chapters of the workbench scope, in order. */
  chapters: readonly Chapter[];
  /** Every chapter of the project: loaded bodies are merged into this list. */
  allChapters: readonly Chapter[];
  currentChapterId: string | null;
  summaries: readonly unknown[];
  scopeLabel: string | null;
  worldBible: WorldBible;
  memoryTab: MemoryTab;
  settings: Record<string, unknown>;
  languageFrom?: string;
  languageTo?: string;
  onSummariesChange(change: (summaries: unknown[]) => unknown[]): void;
  onUpdateSettings(next: Record<string, unknown>): void;
  onTabChange(tab: MemoryTab): void;
  onOpenWorld(entryId?: string): void;
  onOpenStyle(): void;
  onBodiesLoaded(chapters: Chapter[]): void;
}

const noTranslationText = (languageTo: string | undefined) =>
  `Translate or accept a proposal for this chapter before capture or preview — summaries are generated from the ${languageLabel(languageTo || 'Burmese')} draft.`;

/** A text area that keeps its own text while focused and hands it over, compacted by the caller, on blur. */
function NoteField({ label, rows, value, onCommit }: { label: string; rows: number; value: string; onCommit(text: string): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <textarea
        className="textarea"
        rows={rows}
        value={draft ?? value}
        onChange={(event) => setDraft(event.target.value)}
        onBlur={() => {
          if (draft !== null && draft !== value) onCommit(draft);
          setDraft(null);
        }}
      />
    </label>
  );
}

function Empty({ title, text }: { title: string; text: string }) {
  return (
    <div className="empty-state">
      <p className="t-heading-sm" data-testid="memory-empty">{title}</p>
      <p className="t-body-sm text-secondary">{text}</p>
    </div>
  );
}

export function MemoryPane(props: MemoryPaneProps) {
  const { chapters, currentChapterId, memoryTab, scopeLabel } = props;
  const dialog = useAppDialog();
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<{ tone: 'success' | 'error' | 'info'; text: string } | null>(null);
  const [preview, setPreview] = useState<{ systemPrompt: string; userPrompt: string } | null>(null);
  const records = useMemo(() => summaryRecords(props.summaries), [props.summaries]);
  const shown = useMemo(() => scopedRecords(records, new Set(chapters.map((chapter) => chapter.id))), [records, chapters]);
  const rollup = useMemo(() => memoryRollup(shown), [shown]);
  const chapterIndex = chapters.findIndex((chapter) => chapter.id === currentChapterId);
  const chapter = chapterIndex >= 0 ? chapters[chapterIndex] : undefined;
  const chapterRecords = chapter ? shown.filter((record) => record.chapterId === chapter.id) : [];
  const translated = Boolean(chapter && (chapter.translated.trim() || chapter.hasTranslated === true));

  useEffect(() => setPreview(null), [currentChapterId]);

  // A catalog project keeps only titles: the chosen chapter's texts are loaded for the world snapshot and capture.
  const latest = useRef({ chapters: props.allChapters, onBodiesLoaded: props.onBodiesLoaded });
  latest.current = { chapters: props.allChapters, onBodiesLoaded: props.onBodiesLoaded };
  const projectPath = props.projectPath;
  const bodyless = chapter && isBodyless(chapter) ? chapter.id : null;
  useEffect(() => {
    if (!bodyless || !projectPath.trim()) return;
    let live = true;
    void loadMissingBodies(projectPath, latest.current.chapters, [bodyless]).then((loaded) => {
      if (live) latest.current.onBodiesLoaded(loaded);
    });
    return () => {
      live = false;
    };
  }, [bodyless, projectPath]);

  const updateRecord = (id: string, change: (record: SummaryRecord) => SummaryRecord) =>
    props.onSummariesChange((all) => all.map((item) => (summaryRecords([item]).length === 1 && (item as SummaryRecord).id === id ? change(item as SummaryRecord) : item)));

  const purge = async (where: 'chapter' | 'project', field: 'continuity' | 'style') => {
    const targets = where === 'chapter' ? chapterRecords : shown;
    if (targets.length === 0) return;
    if (!(await dialog.confirm(purgeQuestion(field, where, scopeLabel), 'Purge memory'))) return;
    const ids = new Set(targets.map((record) => record.id));
    props.onSummariesChange((all) => {
      const purged = purgeRecords(summaryRecords(all), ids, field);
      const byId = new Map(purged.map((record) => [record.id, record]));
      return all.map((item) => byId.get((item as SummaryRecord).id) ?? item);
    });
  };

  const deleteSummary = async (id: string) => {
    if (!(await dialog.confirm('Delete this chapter summary? Compact continuity and style bullets for this chapter will be removed.', 'Delete summary'))) return;
    props.onSummariesChange((all) => all.filter((item) => (item as SummaryRecord).id !== id));
  };

  const deleteChapterMemory = async () => {
    if (!chapter || chapterRecords.length === 0) return;
    if (!(await dialog.confirm(deleteChapterMemoryQuestion(chapterRecords.length), 'Delete chapter memory'))) return;
    props.onSummariesChange((all) => all.filter((item) => (item as SummaryRecord).chapterId !== chapter.id));
  };

  const captureInput = () =>
    chapter
      ? {
          chapter: { id: chapter.id, title: chapter.title, original: chapter.original, translated: chapter.translated },
          chapterNumber: chapterIndex + 1,
          settings: props.settings,
          projectPath: props.projectPath,
          ...(props.languageFrom ? { languageFrom: props.languageFrom } : {}),
          ...(props.languageTo ? { languageTo: props.languageTo } : {}),
        }
      : null;

  /** Runs one summary operation for the chosen chapter with the busy flag; a throw is shown with the given prefix. */
  const runForChapter = async (failure: string, work: (input: NonNullable<ReturnType<typeof captureInput>>) => Promise<void>) => {
    const input = captureInput();
    if (!input) return;
    setBusy(true);
    setNotice(null);
    try {
      await work(input);
    } catch (error) {
      setNotice({ tone: 'error', text: `${failure}: ${errorMessageOf(error)}` });
    } finally {
      setBusy(false);
    }
  };

  const capture = () =>
    runForChapter('Summary capture failed', async (input) => {
      const out = await captureChapterSummary(studioApi, input);
      const summary = out.summary;
      if (summary) props.onSummariesChange((all) => [...all, summary]);
      setNotice({ tone: summary ? 'success' : 'error', text: out.message });
    });

  const previewRequest = () =>
    runForChapter('Summary prompt failed', async (input) => {
      const reply = await requestSummaryPrompt(studioApi, input);
      if (reply.ok === false || !reply.prompt) setNotice({ tone: 'error', text: `Summary prompt failed: ${reply.error || 'Unknown error'}.` });
      else setPreview({ systemPrompt: reply.prompt.systemPrompt ?? '', userPrompt: reply.prompt.userPrompt ?? '' });
    });

  const purgeButtons = (field: 'continuity' | 'style') => (
    <>
      <Button size="sm" variant="ghost" disabled={shown.length === 0} onClick={() => void purge('project', field)}>Purge project</Button>
      {chapterRecords.length > 0 ? (
        <Button size="sm" variant="ghost" onClick={() => void purge('chapter', field)}>Purge chapter</Button>
      ) : null}
    </>
  );

  const continuityTab = (
    <div className="stack-3">
      <div className="card-head">
        <h3 className="t-heading-sm">Project continuity memory</h3>
        <div className="card-head__actions">
          {purgeButtons('continuity')}
          {chapterRecords.length > 0 ? (
            <Button size="sm" variant="ghost" disabled={busy} onClick={() => void deleteChapterMemory()}>Delete chapter memory</Button>
          ) : null}
        </div>
      </div>
      <label className="field">
        <span className="field-label">Continuity rollup</span>
        <textarea className="textarea" rows={6} readOnly value={rollup.continuityMemory} placeholder="No continuity rollup saved yet." />
        <span className="field-hint">Newest unique points first (up to 18 lines). Edit chapter notes below to change what ships forward.</span>
      </label>
      <label className="checkbox-row">
        <input
          type="checkbox"
          checked={props.settings['captureSummaryBeforeTranslate'] === true}
          onChange={(event) => props.onUpdateSettings({ ...props.settings, captureSummaryBeforeTranslate: event.target.checked })}
        />
        <span>Auto-capture prior chapter summary before translate</span>
      </label>
      {props.settings['captureSummaryBeforeTranslate'] === true ? (
        <InlineNotice tone="info">Editor, Batch, and Literary Assistant offer to capture the prior chapter summary inline before translate — no Memory tab detour.</InlineNotice>
      ) : null}
      <p className="t-body-sm" data-testid="memory-stats">{rollupStats(shown)}</p>
      <section className="stack-2" aria-label="Chapter summaries">
        <h3 className="t-heading-sm">Chapter summaries</h3>
        <p className="t-body-sm text-secondary">Each capture saves short continuity and style notes for the chapter. The raw summary stays editable below.</p>
        {!chapter ? (
          <Empty title="No chapter selected" text="Select a chapter from the sidebar to edit chapter memory." />
        ) : (
          <>
            {chapterRecords.length === 0 ? (
              <Empty title="No summary saved" text="Capture a translation summary to seed continuity memory for this chapter." />
            ) : (
              chapterRecords.map((record) => (
                <div key={record.id} className="card card--flat stack-2" data-testid="memory-record">
                  <NoteField
                    label="Continuity memory"
                    rows={4}
                    value={(record.continuityMemory ?? '').trim() ? (record.continuityMemory as string) : record.text}
                    onCommit={(text) => updateRecord(record.id, (current) => ({ ...current, continuityMemory: compactContinuity(text) }))}
                  />
                  <label className="field">
                    <span className="field-label">Raw summary</span>
                    <textarea
                      className="textarea"
                      rows={3}
                      value={record.text}
                      onChange={(event) => {
                        const text = event.target.value;
                        updateRecord(record.id, (current) => ({ ...current, text }));
                      }}
                      onBlur={() => updateRecord(record.id, splitRawSummary)}
                    />
                  </label>
                  <div>
                    <Button size="sm" variant="ghost" onClick={() => void deleteSummary(record.id)}>Delete summary</Button>
                  </div>
                </div>
              ))
            )}
            {!translated ? <InlineNotice tone="warning" testId="memory-no-translation">{noTranslationText(props.languageTo)}</InlineNotice> : null}
            <p className="t-body-sm text-secondary">Preview the request first to check it, or capture to generate and save notes for this chapter.</p>
            <div className="action-row">
              <Button size="sm" disabled={busy || !translated} onClick={() => void previewRequest()}>Preview summary request</Button>
              <Button size="sm" variant="primary" disabled={busy || !translated} onClick={() => void capture()}>
                {busy ? 'Summarizing…' : 'Capture translation summary'}
              </Button>
            </div>
            {notice ? <InlineNotice tone={notice.tone} testId="memory-notice">{notice.text}</InlineNotice> : null}
            {preview ? (
              <div className="stack-2" data-testid="summary-request-preview">
                <span className="field-label">System prompt</span>
                <pre className="prompt-preview">{preview.systemPrompt}</pre>
                <span className="field-label">User prompt</span>
                <pre className="prompt-preview">{preview.userPrompt}</pre>
              </div>
            ) : null}
          </>
        )}
      </section>
    </div>
  );

  const styleTab = (
    <div className="stack-3">
      <div className="card-head">
        <h3 className="t-heading-sm">Project style memory</h3>
        <div className="card-head__actions">{purgeButtons('style')}</div>
      </div>
      <label className="field">
        <span className="field-label">Project style notes (read-only)</span>
        <textarea className="textarea" rows={6} readOnly value={rollup.styleMemory} placeholder="No project style notes loaded." />
        <span className="field-hint">
          Edit per-chapter style memory below, or open <Button size="xs" variant="link" onClick={props.onOpenStyle}>Style Bible</Button> for project rules.
        </span>
      </label>
      {!chapter ? (
        <Empty title="No chapter selected" text="Select a chapter from the sidebar to edit chapter style memory." />
      ) : chapterRecords.length === 0 ? (
        <Empty title="No summary saved" text="Capture a translation summary on the Continuity tab to add style bullets." />
      ) : (
        chapterRecords.map((record) => (
          <NoteField
            key={record.id}
            label="Style memory"
            rows={4}
            value={record.styleMemory ?? ''}
            onCommit={(text) => updateRecord(record.id, (current) => ({ ...current, styleMemory: compactStyle(text) }))}
          />
        ))
      )}
    </div>
  );

  const namingNotes = typeof props.worldBible.promptMemory === 'string' ? props.worldBible.promptMemory.trim() : '';
  const snapshot = chapter ? worldSnapshot(props.worldBible, chapter.original) : [];
  const worldTab = (
    <div className="stack-3">
      <div className="card-head">
        <h3 className="t-heading-sm">World Bible snapshot</h3>
        <div className="card-head__actions">
          <Button size="sm" variant="ghost" onClick={() => props.onOpenWorld()}>Open World module</Button>
        </div>
      </div>
      {namingNotes ? (
        <label className="field">
          <span className="field-label">World naming notes (read-only snapshot)</span>
          <textarea className="textarea" rows={4} readOnly value={namingNotes} />
          <span className="field-hint">Change these in the World module.</span>
        </label>
      ) : null}
      {!chapter ? (
        <Empty title="No chapter selected" text="Select a chapter to see world entries referenced in its source text." />
      ) : snapshot.length === 0 && !namingNotes ? (
        <Empty title="No chapter world entries" text="Accepted entries whose English names appear in this chapter's source will show here." />
      ) : (
        <ul className="stack-2">
          {snapshot.map((row) => (
            <li key={row.id} className="card card--flat">
              <div className="card-head">
                <span>
                  <strong>{row.name}</strong>
                  <span className="text-secondary">{row.meta}</span>
                </span>
                <Button size="xs" variant="link" onClick={() => props.onOpenWorld(row.id)}>Open in World</Button>
              </div>
              {row.description ? <p className="t-body-sm text-secondary">{row.description}</p> : null}
            </li>
          ))}
        </ul>
      )}
    </div>
  );

  return (
    <div className="memory-module" data-testid="memory-module">
      {scopeLabel ? <p className="t-body-sm text-secondary">Project rollups include chapters in {scopeLabel} only.</p> : null}
      <ScrollableTabStrip tabs={MEMORY_TABS} value={memoryTab} ariaLabel="Memory views" onChange={(id) => props.onTabChange(id as MemoryTab)} />
      <TitledCard title={tabLabel(memoryTab)}>
        {memoryTab === 'style' ? styleTab : memoryTab === 'world' ? worldTab : continuityTab}
      </TitledCard>
    </div>
  );
}
