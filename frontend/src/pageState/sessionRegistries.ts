// Two page-lifetime indexes: the open design sessions (by session id, and
// each chapter's open session) and the supervisor run of each chat thread's
// latest turn. Records are copied in and out so callers cannot alter them.

export interface DesignSessionRecord {
  sessionId: string;
  chapterId: string;
  [member: string]: unknown;
}

const sessions = new Map<string, DesignSessionRecord>();
const sessionOfChapter = new Map<string, string>();

export function registerDesignSession(record: DesignSessionRecord): void {
  sessions.set(record.sessionId, { ...record });
  sessionOfChapter.set(record.chapterId, record.sessionId);
}

export function getDesignSession(sessionId: string): DesignSessionRecord | undefined {
  const record = sessions.get(sessionId);
  return record ? { ...record } : undefined;
}

export function getDesignSessionForChapter(chapterId: string): DesignSessionRecord | undefined {
  const sessionId = sessionOfChapter.get(chapterId);
  return sessionId === undefined ? undefined : getDesignSession(sessionId);
}

export function removeDesignSession(sessionId: string): void {
  const record = sessions.get(sessionId);
  sessions.delete(sessionId);
  if (record && sessionOfChapter.get(record.chapterId) === sessionId) sessionOfChapter.delete(record.chapterId);
}

export function listDesignSessions(): DesignSessionRecord[] {
  return [...sessions.values()].map((record) => ({ ...record }));
}

const supervisorOfThread = new Map<string, string>();

/** Remembers the supervisor parent run of a thread's latest turn; blank ids are ignored. */
export function setThreadSupervisor(threadId: string, parentRunId: string): void {
  const thread = threadId.trim();
  const run = parentRunId.trim();
  if (thread === '' || run === '') return;
  supervisorOfThread.set(thread, run);
}

export function getThreadSupervisor(threadId: string): string | undefined {
  return supervisorOfThread.get(threadId.trim());
}

/** For tests: empty both indexes. */
export function resetSessionRegistriesForTests(): void {
  sessions.clear();
  sessionOfChapter.clear();
  supervisorOfThread.clear();
}
