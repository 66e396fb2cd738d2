// Starting a world extraction from the World module: one chapter, or a
// chosen set of chapters in bulk. The run itself and the texts of its result
// are the page's one extraction routine; this card only chooses chapters,
// shows the progress line and hands the outcome to the queue below it.

import { useEffect, useState } from 'react';
import { Button } from '../../components/Button';
import { ScrollableTabStrip } from '../../components/ScrollableTabStrip';
import { hasTranslation, type Chapter, type HydrationMode } from '../../chapters/chapterModel';
import { chaptersForExtraction, runWorldExtraction, type ExtractionMode, type ExtractionOutcome } from '../../production/worldExtraction';
import { studioApi } from '../../shell/studioApi';

const MODES = [
  { id: 'single', label: 'Single chapter' },
  { id: 'bulk', label: 'Bulk extract' },
] as const;

export const lackingDraftText = (n: number) => `${n} selected chapter${n === 1 ? '' : 's'} lack a translated draft — extraction may be thin or skip naming fill.`;

export interface WorldExtractionRunProps {
  projectId: string;
  projectPath: string;
  languageTo: string;
  chapters: readonly Chapter[];
  hydration: HydrationMode;
  /** The project's settings with the provider references it calls with. */
  settings: Record<string, unknown>;
  /** Another operation of the queue (an accept) is running. */
  blocked: boolean;
  onBodiesLoaded?(chapters: Chapter[]): void;
  onStart(): void;
  onDone(outcome: ExtractionOutcome): void;
}

export function WorldExtractionRun({ projectId, projectPath, languageTo, chapters, hydration, settings, blocked, onBodiesLoaded, onStart, onDone }: WorldExtractionRunProps) {
  const [mode, setMode] = useState<ExtractionMode>('single');
  const [single, setSingle] = useState(chapters[0]?.id ?? '');
  const [selected, setSelected] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);

  // The single chapter falls back to the first when it disappears.
  useEffect(() => {
    if (!chapters.some((chapter) => chapter.id === single)) setSingle(chapters[0]?.id ?? '');
  }, [chapters, single]);

  const drafted = chapters.filter(hasTranslation);
  const lacking = selected.filter((id) => !drafted.some((chapter) => chapter.id === id)).length;
  const run = async (ids: string[]) => {
    if (ids.length === 0 || running || blocked) return;
    onStart();
    setRunning(true);
    const first = chapters.find((chapter) => chapter.id === ids[0]);
    if (mode === 'bulk') setProgress(`Chapter 0 of ${ids.length}: ${first?.title || ids[0]}`);
    try {
      const passChapters = await chaptersForExtraction({ projectPath, hydration, chapters, ...(onBodiesLoaded ? { onBodiesLoaded } : {}) }, ids);
      const outcome = await runWorldExtraction(
        studioApi,
        { projectId, projectPath, settings, worldLocale: languageTo },
        passChapters,
        mode,
      );
      onDone(outcome);
    } finally {
      setRunning(false);
      setProgress(null);
    }
  };

  return (
    <section className="card stack-2" aria-label="World extraction">
      <h2 className="t-heading">Run extraction</h2>
      <ScrollableTabStrip ariaLabel="Extraction mode" tabs={MODES} value={mode} onChange={(id) => setMode(id === 'bulk' ? 'bulk' : 'single')} />
      {mode === 'single' ? (
        <div className="inline-row">
          <label className="field">
            <span className="field-label">Chapter</span>
            <select className="select" aria-label="Chapter for extraction" value={single} disabled={running} onChange={(event) => setSingle(event.target.value)}>
              {chapters.length === 0 ? <option value="">No chapters</option> : null}
              {chapters.map((chapter) => (
                <option key={chapter.id} value={chapter.id}>
                  {chapter.title || chapter.id}
                </option>
              ))}
            </select>
          </label>
          <Button variant="primary" disabled={!single || running || blocked} onClick={() => void run([single])}>
            {running ? 'Extracting…' : 'Run extraction'}
          </Button>
        </div>
      ) : (
        <div className="stack-2">
          <p className="t-body-sm text-secondary">
            Extraction uses the translated chapter draft when present. {drafted.length} of {chapters.length} chapters have a draft.
          </p>
          <div className="inline-row">
            <Button size="sm" disabled={running} onClick={() => setSelected(drafted.map((chapter) => chapter.id))}>Select translated</Button>
            <Button size="sm" disabled={running} onClick={() => setSelected(chapters.map((chapter) => chapter.id))}>Select all</Button>
            <Button size="sm" disabled={running} onClick={() => setSelected([])}>Clear</Button>
          </div>
          <ul className="world-extraction-chapters" aria-label="Chapters to extract">
            {chapters.map((chapter) => (
              <li key={chapter.id}>
                <label className="inline-row">
                  <input
                    type="checkbox"
                    checked={selected.includes(chapter.id)}
                    disabled={running}
                    onChange={(event) => {
                      const checked = event.target.checked;
                      setSelected((ids) => (checked ? [...ids, chapter.id] : ids.filter((id) => id !== chapter.id)));
                    }}
                  />
                  <span>{chapter.title || chapter.id}</span>
                  {hasTranslation(chapter) ? null : <span className="badge">No draft</span>}
                </label>
              </li>
            ))}
          </ul>
          {lacking > 0 ? <p className="t-body-sm text-secondary">{lackingDraftText(lacking)}</p> : null}
          <Button
            variant="primary"
            disabled={selected.length === 0 || running || blocked}
            onClick={() => void run(chapters.filter((chapter) => selected.includes(chapter.id)).map((chapter) => chapter.id))}
          >
            {running ? 'Extracting…' : `Extract ${selected.length} chapters`}
          </Button>
        </div>
      )}
      {progress ? <p className="t-body-sm" role="status">{progress}</p> : null}
    </section>
  );
}
