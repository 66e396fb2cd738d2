// The standing notices of background work: a running translation, a busy
// back-end worker and an unreachable one. Each is pushed as a toast keyed by
// its notification and raised again only when what it shows changed.

import { WORKER_NOT_RESPONDING_MESSAGE } from '../app/frameMessages';
import { backgroundTaskLabel } from './channels';
import type { ToastAction, ToastInput } from './model';
import { notificationService } from './notificationService';
import { chapterRunStackKey } from './toastMapping';
import { truncateAtWord } from './truncate';

export const NOTICE_TEXT_LIMIT = 72;

export interface TranslationJob {
  chapterId: string;
  chapterTitle: string;
  task: 'translate' | 'revise' | 'draft';
}

export interface BackendWorkerStatus {
  busy?: boolean;
  method?: string | null;
  /** False when the status poll could not reach the worker. */
  reachable?: boolean;
}

export interface BackgroundNoticeInput {
  projectId: string;
  translationJob?: TranslationJob | null;
  progressText?: string | null;
  backendWorkerStatus?: BackendWorkerStatus | null;
  onCancelTranslation?: (() => void) | null;
  onOpenTranslationChapter?: (() => void) | null;
}

const TASK_WORDS = { translate: ['Translating', 'ai_translate'], revise: ['Revising', 'ai_revise'], draft: ['Drafting', null] } as const;

const signatures = new Map<string, string>();

function signatureOf(toast: ToastInput): string {
  const actions = (toast.actions ?? []).map((a) => `${a.kind ?? ''}:${a.label}`).join(',');
  return [toast.dedupeKey, toast.title, toast.message, toast.detail, toast.progress, actions].join('\u0000');
}

const keyOfSignature = (signature: string) => signature.split('\u0000')[0] ?? '';

function remove(slot: string): void {
  const signature = signatures.get(slot);
  if (signature === undefined) return;
  signatures.delete(slot);
  const key = keyOfSignature(signature);
  if (key) notificationService()?.dismissFeedByDedupeKey(key);
}

function push(slot: string, toast: ToastInput): void {
  const signature = signatureOf(toast);
  const previous = signatures.get(slot);
  if (previous === signature) return;
  if (previous !== undefined && keyOfSignature(previous) !== toast.dedupeKey) remove(slot);
  signatures.set(slot, signature);
  notificationService()?.pushToast(toast);
}

function syncJob(input: BackgroundNoticeInput): void {
  const job = input.translationJob;
  if (!job) {
    remove('job');
    return;
  }
  const [verb] = TASK_WORDS[job.task];
  const key = `translation-job:${input.projectId}:${job.chapterId}:${job.task}`;
  const progress = input.progressText?.trim() ?? '';
  const summary = progress || `${verb} ${job.chapterTitle} — you can switch modules; the result will appear when finished.`;
  const actions: ToastAction[] = [];
  if (input.onCancelTranslation) actions.push({ label: 'Cancel', kind: 'cancel_translation', onClick: input.onCancelTranslation });
  if (input.onOpenTranslationChapter) actions.push({ label: 'Open chapter', kind: 'open_chapter', onClick: input.onOpenTranslationChapter });
  const message = progress ? truncateAtWord(progress, NOTICE_TEXT_LIMIT) : `${job.chapterTitle} — switch modules; result when finished.`;
  const toast: ToastInput = {
    tone: 'info',
    channel: 'production.progress',
    title: verb,
    message,
    progress: 0,
    dismissible: false,
    dedupeKey: key,
    stackKey: chapterRunStackKey(input.projectId, job.chapterId),
    actions,
    durationMs: 0,
  };
  // The detail holds what the message had to leave out: a progress text cut short. The short waiting sentence says
  // all the long one does, so it gets no detail (the toast would say its sentence twice).
  if (progress && summary !== message) toast.detail = summary;
  push('job', toast);
}

function syncWorker(input: BackgroundNoticeInput): void {
  const status = input.backendWorkerStatus;
  const jobMethod = input.translationJob ? TASK_WORDS[input.translationJob.task][1] : null;
  const busy = status?.busy === true && (!input.translationJob || status.method !== jobMethod);
  if (busy) {
    const busyKey = `worker:busy:${status?.method || 'unknown'}`;
    const summary = `${backgroundTaskLabel(status?.method)} is running in the background — other AI tasks wait until it finishes. You can keep browsing the project.`;
    push('busy', { tone: 'info', channel: 'worker.busy', title: 'Background task', message: 'AI work running — other tasks wait until it finishes.', detail: summary, progress: 0, dismissible: false, dedupeKey: busyKey, durationMs: 0 });
  } else {
    remove('busy');
  }
  if (status?.reachable === false && status.busy !== true) {
    push('unavailable', { tone: 'warning', channel: 'worker.unavailable', title: 'Worker unavailable', message: truncateAtWord(WORKER_NOT_RESPONDING_MESSAGE, NOTICE_TEXT_LIMIT), dismissible: false, dedupeKey: 'worker:unavailable', durationMs: 0 });
  } else {
    remove('unavailable');
  }
}

export function syncBackgroundNotices(input: BackgroundNoticeInput): void {
  syncJob(input);
  syncWorker(input);
}

export function clearBackgroundNotices(): void {
  for (const slot of [...signatures.keys()]) remove(slot);
}
