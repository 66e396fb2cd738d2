// Announces the editor chapter's next step once (a toast with its button and
// a feed entry in the project's hub) and takes the announcement back when
// the chapter, the step or the project changes.

import { useEffect, useRef } from 'react';
import type { AppNotification } from '../../notifications/model';
import { notificationService } from '../../notifications/notificationService';
import { chapterRunStackKey } from '../../notifications/toastMapping';
import {
  chapterNextActionKey,
  chapterNextActionNotification,
  chapterNextActionSignature,
  chapterNextActionToast,
  type ChapterNextAction,
} from '../../workflow/chapterNextAction';

export interface EditorAttentionInput {
  projectId: string;
  chapterId: string | null;
  /** The step for the chapter; null outside the editor, without a chapter or while a translation runs. */
  action: ChapterNextAction | null;
  publish(notification: AppNotification): void;
  dismiss(dedupeKey: string): void;
  /** Runs the step's button. */
  onAction(action: ChapterNextAction, chapterId: string): void;
}

export function useEditorAttention({ projectId, chapterId, action, publish, dismiss, onAction }: EditorAttentionInput) {
  const shown = useRef<{ signature: string; key: string; toastId: string | null } | null>(null);
  const latest = useRef({ publish, dismiss, onAction });
  latest.current = { publish, dismiss, onAction };
  const signature = action && chapterId ? chapterNextActionSignature(chapterId, action) : null;

  useEffect(() => {
    const previous = shown.current;
    if (previous && previous.signature === signature) return;
    if (previous) {
      latest.current.dismiss(previous.key);
      if (previous.toastId) notificationService()?.dismissToast(previous.toastId);
      shown.current = null;
    }
    if (!action || !chapterId || !signature) return;
    latest.current.publish(chapterNextActionNotification(action, chapterId, projectId));
    // It shares the chapter's run notices' place on screen: the newer of the two shows.
    const toast = { ...chapterNextActionToast(action, chapterId, () => latest.current.onAction(action, chapterId)), stackKey: chapterRunStackKey(projectId, chapterId) };
    const toastId = notificationService()?.pushToast(toast) ?? null;
    shown.current = { signature, key: chapterNextActionKey(chapterId, action), toastId };
    // The action is read through its signature: a new object with the same step is the same announcement.
  }, [signature, projectId]);

  // Leaving the project takes the announcement back.
  useEffect(
    () => () => {
      const previous = shown.current;
      if (!previous) return;
      latest.current.dismiss(previous.key);
      if (previous.toastId) notificationService()?.dismissToast(previous.toastId);
      shown.current = null;
    },
    [],
  );
}
