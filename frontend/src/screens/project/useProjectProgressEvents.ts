// The project's share of the back end's progress events: chapter production,
// consult and batch progress of this project become notifications on the
// project's hub; payloads of another project are ignored.

import { useCallback } from 'react';
import { consultProgressNotification, type ConsultProgress } from '../../notifications/consultProgress';
import { makeNotification } from '../../notifications/notifications';
import { progressNotification, type ChapterProductionProgress } from '../../notifications/productionProgress';
import type { AppNotification } from '../../notifications/model';
import { BACKEND_EVENTS, useBackendEvent } from '../../shell/backendEvents';

interface BatchProgress {
  projectId?: string;
  batchRunId?: string;
  runId?: string;
  jobId?: string;
  chapterId?: string;
  step?: string;
  status?: string;
  jobIndex?: number;
  jobTotal?: number;
  notification?: { channel?: string; summary?: string };
}

export function batchProgressNotification(payload: BatchProgress) {
  const own = payload.notification;
  if (own?.channel && own.summary) return { createdAtMs: Date.now(), ...own } as ReturnType<typeof makeNotification>;
  const status = payload.status ?? '';
  const severity = status === 'failed' || status === 'cancelled' ? 'error' : status === 'completed' || status === 'completed_with_warnings' ? 'success' : 'info';
  const position = typeof payload.jobIndex === 'number' && typeof payload.jobTotal === 'number' ? ` (${payload.jobIndex + 1}/${payload.jobTotal})` : '';
  return makeNotification({
    channel: 'production.progress',
    severity,
    summary: `Batch translate ${payload.step ?? ''}: ${status}${position}`,
    ...(payload.runId ? { runId: payload.runId } : {}),
    ...(payload.projectId ? { projectId: payload.projectId } : {}),
    ...(payload.chapterId ? { chapterId: payload.chapterId } : {}),
    dedupeKey: `native-batch:${payload.batchRunId ?? ''}:${payload.jobId ?? ''}:${payload.step ?? ''}:${status}`,
    ttlMs: 0,
  });
}

export interface ProjectProgressOptions {
  onChapterProgress?: (event: ChapterProductionProgress) => void;
  onConsultProgress?: (event: ConsultProgress) => void;
  /** False while the Assistant is on screen: it shows a turn's progress in its own footer, and a toast over its
   * composer would cover the Stop button. */
  consultNotifications?: boolean;
}

export function useProjectProgressEvents(
  projectId: string,
  publish: (list: readonly AppNotification[]) => void,
  { onChapterProgress, onConsultProgress, consultNotifications = true }: ProjectProgressOptions = {},
): void {
  const onChapter = useCallback(
    (payload: ChapterProductionProgress) => {
      if (payload?.projectId !== projectId) return;
      onChapterProgress?.(payload);
      publish([progressNotification(payload)]);
    },
    [projectId, publish, onChapterProgress],
  );
  const onConsult = useCallback(
    (payload: ConsultProgress) => {
      if (payload?.projectId !== projectId) return;
      onConsultProgress?.(payload);
      if (consultNotifications) publish([consultProgressNotification(payload)]);
    },
    [projectId, publish, onConsultProgress, consultNotifications],
  );
  const onBatch = useCallback(
    (payload: BatchProgress) => {
      if (payload?.projectId === projectId) publish([batchProgressNotification(payload)]);
    },
    [projectId, publish],
  );
  useBackendEvent(BACKEND_EVENTS.chapterProductionProgress, onChapter);
  useBackendEvent(BACKEND_EVENTS.consultProgress, onConsult);
  useBackendEvent(BACKEND_EVENTS.batchProductionProgress, onBatch);
}
