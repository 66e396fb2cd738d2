// Loads the trace view of a chapter's current design session, and the
// supervisor run that dispatched it. The chapter's session comes from the
// page's session index; a caller that knows the session another way (a
// batch proposal names the session that made it) passes its id as a hint.

import { useCallback, useEffect, useRef, useState } from 'react';
import { getDesignSessionForChapter } from '../pageState/sessionRegistries';
import { isJsonObject } from '../shell/jsonObject';
import type { StudioApi } from '../shell/studioApi';
import { buildDesignTraceView, type DesignTraceView } from './traceView';

export type TraceApi = Pick<StudioApi, 'getDesignSession' | 'listSupervisorRuns'>;

export interface SupervisorParentRun {
  parentRunId: string;
  status: string;
  intent: string;
}

export interface LoadedDesignTrace {
  designTrace: DesignTraceView | null;
  supervisorParentRun: SupervisorParentRun | null;
}

const record = (value: unknown): Record<string, unknown> => (isJsonObject(value) ? value : {});
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The supervisor run whose parent run id is the trace group's; a failed or empty list gives none. */
async function supervisorRunOf(api: TraceApi, projectId: string, parentRunId: string): Promise<SupervisorParentRun | null> {
  try {
    const runs = record(await api.listSupervisorRuns({ projectId, limit: 40 }))['runs'];
    const run = (Array.isArray(runs) ? runs : []).map(record).find((item) => text(item['parentRunId']).trim() === parentRunId);
    return run ? { parentRunId, status: text(run['status']), intent: text(run['intent']) } : null;
  } catch {
    return null;
  }
}

/** One load: none without a chapter, a session or a stored state; failures are thrown to the caller. */
export async function loadDesignTrace(api: TraceApi, chapterId: string | null, projectId: string, sessionHint?: string | null): Promise<LoadedDesignTrace> {
  const none = { designTrace: null, supervisorParentRun: null };
  if (!chapterId) return none;
  const sessionId = getDesignSessionForChapter(chapterId)?.sessionId || sessionHint?.trim() || '';
  if (!sessionId) return none;
  const reply = record(await api.getDesignSession({ sessionId }));
  const state = record(reply['result'])['state'] ?? reply['state'];
  if (!isJsonObject(state)) return none;
  const designTrace = buildDesignTraceView(state);
  const parentRunId = designTrace.supervisorTraceGroup?.parentRunId;
  const supervisorParentRun = parentRunId && projectId ? await supervisorRunOf(api, projectId, parentRunId) : null;
  return { designTrace, supervisorParentRun };
}

const EMPTY: LoadedDesignTrace = { designTrace: null, supervisorParentRun: null };

export function useDesignTrace(api: TraceApi, chapterId: string | null, projectId: string, sessionHint?: string | null) {
  const [loaded, setLoaded] = useState<LoadedDesignTrace>(EMPTY);
  const [loading, setLoading] = useState(false);
  const generation = useRef(0);

  const refreshDesignTrace = useCallback(async () => {
    const mine = ++generation.current;
    if (!chapterId) {
      // Nothing to load: keep the empty state as it is (no render for a pane that shows no trace).
      setLoaded((current) => (current.designTrace === null && current.supervisorParentRun === null ? current : EMPTY));
      setLoading(false);
      return;
    }
    setLoading(true);
    try {
      const next = await loadDesignTrace(api, chapterId, projectId, sessionHint);
      if (mine === generation.current) setLoaded(next);
    } catch (error) {
      console.warn('Design trace load failed:', error);
      if (mine === generation.current) setLoaded(EMPTY);
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [api, chapterId, projectId, sessionHint]);

  useEffect(() => {
    void refreshDesignTrace();
  }, [refreshDesignTrace]);

  return { designTrace: loaded.designTrace, designTraceLoading: loading, supervisorParentRun: loaded.supervisorParentRun, refreshDesignTrace };
}
