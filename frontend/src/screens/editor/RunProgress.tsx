import type { RunProgress as Progress } from './useEditorRuns';

/** Where the running translate or revise stands: its stage and, once the run knows it, "segment k of n" with a bar. */
export function RunProgress({ task, progress }: { task: 'translate' | 'revise'; progress: Progress | null }) {
  const verb = task === 'revise' ? 'Revising' : 'Translating';
  const segment = progress?.segment ?? null;
  return (
    <div className="editor-run-progress" role="status" data-testid="editor-progress">
      <p className="t-body-sm">
        <span className="t-label">{verb}</span>
        {' · '}
        <span data-testid="editor-progress-stage">{progress?.stage ?? 'Starting'}</span>
        {segment ? <span data-testid="editor-progress-segment">{` · segment ${segment.current} of ${segment.total}`}</span> : null}
      </p>
      {segment ? (
        <progress max={segment.total} value={segment.current - 1} aria-label={`${verb}: segment ${segment.current} of ${segment.total}`} />
      ) : (
        <progress aria-label={verb} />
      )}
    </div>
  );
}
