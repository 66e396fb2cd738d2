// The composer text of the active thread: read from session storage in the
// same render that switches the project or thread (a load in a later effect
// could land after the user had started typing and wipe it), stored 300 ms
// after the last change, and stored at once for the thread being left (a
// blank text removes it). `carryTo` hands what was typed while a new thread
// was being created to that thread, leaving the old one as it was.

import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { readChatDraft, writeChatDraft } from '../../pageState/sessionChoices';

export const DRAFT_SAVE_MS = 300;

interface HeldDraft {
  projectId: string;
  threadId: string | undefined;
  text: string;
}

const sameThread = (a: HeldDraft, projectId: string, threadId: string | undefined) => a.projectId === projectId && a.threadId === threadId;

export function useThreadDraft(projectId: string, threadId: string | undefined) {
  const [held, setHeld] = useState<HeldDraft>(() => ({ projectId, threadId, text: readChatDraft(projectId, threadId) }));
  let shown = held;
  if (!sameThread(held, projectId, threadId)) {
    shown = { projectId, threadId, text: readChatDraft(projectId, threadId) };
    setHeld(shown);
  }

  const latest = useRef(shown);
  latest.current = shown;
  // The text not yet stored, kept so that leaving its thread stores it at once.
  const unsaved = useRef<HeldDraft | null>(null);
  const store = useCallback((draft: HeldDraft) => {
    writeChatDraft(draft.projectId, draft.threadId, draft.text);
    if (unsaved.current === draft) unsaved.current = null;
  }, []);
  useEffect(() => {
    unsaved.current = held;
    const timer = setTimeout(() => store(held), DRAFT_SAVE_MS);
    return () => clearTimeout(timer);
  }, [held, store]);
  useEffect(
    () => () => {
      const left = unsaved.current;
      if (left && sameThread(left, projectId, threadId)) store(left);
    },
    [projectId, threadId, store],
  );

  const setDraft: Dispatch<SetStateAction<string>> = useCallback(
    (next) => setHeld((current) => ({ ...current, text: typeof next === 'function' ? next(current.text) : next })),
    [],
  );

  /**
   * Called just before `nextThreadId` becomes active: when the text changed since it was `textBefore` (typed while
   * the thread was being created), the new thread starts with it and the thread being left keeps `textBefore`.
   */
  const carryTo = useCallback((nextThreadId: string, textBefore: string) => {
    const now = latest.current;
    if (now.text === textBefore) return;
    writeChatDraft(now.projectId, nextThreadId, now.text);
    writeChatDraft(now.projectId, now.threadId, textBefore);
    unsaved.current = null;
  }, []);

  return [shown.text, setDraft, carryTo] as const;
}
