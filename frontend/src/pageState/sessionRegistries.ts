// Page-lifetime indexes: the open design sessions (by session id, and each
// chapter's open session), the session each chapter's design notes were last
// revised under (the editor's tracked session, which the compare's retry and
// added notes resume), and the supervisor run of each chat thread's latest
// turn. Records are copied in and out so callers cannot alter them.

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

/** The session a chapter's design notes were last revised under. */
export interface TrackedDesignSession {
  sessionId: string;
  chapterId: string;
  baselineProposalId?: string;
  anchorIds: string[];
}

const trackedOfChapter = new Map<string, TrackedDesignSession>();
const copyTracked = (record: TrackedDesignSession): TrackedDesignSession => ({ ...record, anchorIds: [...record.anchorIds] });

export function trackEditorDesignSession(record: TrackedDesignSession): void {
  trackedOfChapter.set(record.chapterId, copyTracked(record));
}

export function getTrackedDesignSession(chapterId: string): TrackedDesignSession | undefined {
  const record = trackedOfChapter.get(chapterId);
  return record ? copyTracked(record) : undefined;
}

export function dropTrackedDesignSession(chapterId: string): void {
  trackedOfChapter.delete(chapterId);
}

/** A note added while the chapter has a tracked session joins that session's notes. */
export function trackAnchorOnSession(chapterId: string, anchorId: string): void {
  const record = trackedOfChapter.get(chapterId);
  if (record && !record.anchorIds.includes(anchorId)) record.anchorIds.push(anchorId);
}

/** The chapter's tracked session, else the registry's open session for it. */
export function trackedDesignSessionForChapter(chapterId: string): string | undefined {
  return trackedOfChapter.get(chapterId)?.sessionId ?? sessionOfChapter.get(chapterId);
}

/** The given session id when not blank; else the chapter's registry session, else its tracked one. */
export function resolveTrackedDesignSessionId(input: { designSessionId?: string; chapterId?: string }): string {
  const given = input.designSessionId?.trim();
  if (given) return given;
  if (!input.chapterId) return '';
  return sessionOfChapter.get(input.chapterId) ?? trackedOfChapter.get(input.chapterId)?.sessionId ?? '';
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

/** For tests: empty every index. */
export function resetSessionRegistriesForTests(): void {
  sessions.clear();
  sessionOfChapter.clear();
  trackedOfChapter.clear();
  supervisorOfThread.clear();
}
