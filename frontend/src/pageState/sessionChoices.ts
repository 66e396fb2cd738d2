// Per-window choices kept in session storage: the active book and volume of
// a project, the workbench-mode escape flag and the unsent chat drafts.
// Every access is guarded (browserStorage.ts): without session storage reads
// give the fallback and writes do nothing.

import { readSession, removeSession, writeSession } from './browserStorage';

export const ALL_VOLUMES = '__all__';
export const WORKBENCH_ESCAPE_KEY = 'tal-mosk-workbench-mode-escape';

const activeBookKey = (projectId: string) => `tal-mosk-active-book:${projectId}`;
const activeVolumeKey = (projectId: string, bookId: string) => `tal-mosk-active-volume:${projectId}:${bookId}`;
const chatDraftKey = (projectId: string, threadId?: string | null) => `tm-chat-draft:${projectId}:${threadId || 'new'}`;

/** The books a project's layout lists, and its default book when it names one. */
export interface BookLayoutLike {
  books: readonly { id: string }[];
  defaultBookId?: string | null;
}

export function readActiveBook(projectId: string, layout: BookLayoutLike): string {
  const ids = layout.books.map((book) => book.id);
  const stored = readSession(activeBookKey(projectId));
  if (stored !== null && ids.includes(stored)) return stored;
  if (ids.includes('book-1')) return 'book-1';
  if (ids.includes('main')) return 'main';
  if (layout.defaultBookId && ids.includes(layout.defaultBookId)) return layout.defaultBookId;
  return ids[0] ?? 'main';
}

export function writeActiveBook(projectId: string, bookId: string): void {
  writeSession(activeBookKey(projectId), bookId);
}

export function readActiveVolume(projectId: string, bookId: string): string {
  const stored = readSession(activeVolumeKey(projectId, bookId))?.trim();
  return stored ? stored : ALL_VOLUMES;
}

export function writeActiveVolume(projectId: string, bookId: string, volumeId: string): void {
  writeSession(activeVolumeKey(projectId, bookId), volumeId);
}

export function isEscapeActive(): boolean {
  return readSession(WORKBENCH_ESCAPE_KEY) === '1';
}

export function setEscapeActive(on: boolean): void {
  if (on) writeSession(WORKBENCH_ESCAPE_KEY, '1');
  else removeSession(WORKBENCH_ESCAPE_KEY);
}

export function readChatDraft(projectId: string, threadId?: string | null): string {
  return readSession(chatDraftKey(projectId, threadId)) ?? '';
}

/** Stores the draft; a blank draft removes the key. */
export function writeChatDraft(projectId: string, threadId: string | null | undefined, text: string): void {
  if (text.trim() === '') removeSession(chatDraftKey(projectId, threadId));
  else writeSession(chatDraftKey(projectId, threadId), text);
}
