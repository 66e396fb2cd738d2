// The composer text of the active thread: taken from session storage when
// the project or thread changes, and stored 300 ms after the last change (a
// blank text removes it).

import { useEffect, useState } from 'react';
import { readChatDraft, writeChatDraft } from '../../pageState/sessionChoices';

export const DRAFT_SAVE_MS = 300;

export function useThreadDraft(projectId: string, threadId: string | undefined) {
  const [draft, setDraft] = useState(() => readChatDraft(projectId, threadId));
  useEffect(() => setDraft(readChatDraft(projectId, threadId)), [projectId, threadId]);
  useEffect(() => {
    const timer = setTimeout(() => writeChatDraft(projectId, threadId, draft), DRAFT_SAVE_MS);
    return () => clearTimeout(timer);
  }, [draft, projectId, threadId]);
  return [draft, setDraft] as const;
}
