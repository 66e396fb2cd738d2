// The stage line of a running chapter production, the same in the editor and
// in a batch row: what the run is doing ("Waiting for model" with the seconds
// waited while a request is out), "segment k of n" with a bar once the run is
// segmented, else a bar without a value.

import { useEffect, useState } from 'react';
import type { RunStage } from '../notifications/productionProgress';

/** Whole seconds since `sinceMs`, counted every second; null without a start. */
function useSecondsSince(sinceMs: number | null): number | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (sinceMs === null) return undefined;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [sinceMs]);
  return sinceMs === null ? null : Math.max(0, Math.floor((now - sinceMs) / 1000));
}

export function ProductionStageLine({ task, progress, testId, className }: { task: string; progress: RunStage | null; testId: string; className?: string }) {
  const verb = task === 'revise' ? 'Revising' : 'Translating';
  const segment = progress?.segment ?? null;
  const seconds = useSecondsSince(progress?.waitingSinceMs ?? null);
  return (
    <div className={className ? `production-stage ${className}` : 'production-stage'} role="status" data-testid={testId}>
      <p className="t-body-sm">
        <span className="t-label">{verb}</span>
        {' · '}
        <span data-testid={`${testId}-stage`}>{progress?.stage ?? 'Starting'}</span>
        {/* The count is for the eye: a live region read out every second would drown the stage. */}
        {seconds !== null ? <span aria-hidden="true" data-testid={`${testId}-seconds`}>{` · ${seconds} s`}</span> : null}
        {segment ? <span data-testid={`${testId}-segment`}>{` · segment ${segment.current} of ${segment.total}`}</span> : null}
      </p>
      {segment ? (
        <progress max={segment.total} value={segment.current - 1} aria-label={`${verb}: segment ${segment.current} of ${segment.total}`} />
      ) : (
        <progress aria-label={verb} />
      )}
    </div>
  );
}
