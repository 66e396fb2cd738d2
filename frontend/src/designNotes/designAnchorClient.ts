// The page's client of the design-note and design-session commands: listing,
// saving and dismissing a chapter's notes (at most five open), marking them
// proposed once a revise used them, the resume commands the compare sends to
// the session a chapter's notes were revised under, and closing that session
// when its proposal is accepted or kept. The hook gives the editor and its
// rail one list.
//
// A chapter's design session is the production revise that ran under its
// notes: the back end starts no other kind. So a session is never started
// here; the editor's revise starts it and the chapter tracks it while it waits
// at its compare.

import { useCallback, useEffect, useState } from 'react';
import {
  dropTrackedDesignSession,
  getTrackedDesignSession,
  removeDesignSession,
  resolveTrackedDesignSessionId,
  trackAnchorOnSession,
  trackEditorDesignSession,
  type TrackedDesignSession,
} from '../pageState/sessionRegistries';
import type { SessionRerunCommand } from '../production/chapterProduction';
import type { StudioApi } from '../shell/studioApi';
import { MAX_OPEN_DESIGN_ANCHORS, type AnchorSelection, type DesignIntent } from './anchors';

export interface DesignAnchor extends AnchorSelection {
  id: string;
  projectId: string;
  chapterId: string;
  intent: DesignIntent | string;
  instruction: string;
  status: 'open' | 'proposed' | 'dismissed' | string;
  linkedProposalId?: string | null;
  createdAt: string;
  updatedAt: string;
}

export type AnchorApi = Pick<StudioApi, 'listDesignAnchors' | 'upsertDesignAnchor' | 'updateDesignAnchorStatus'>;
export type SessionApi = Pick<StudioApi, 'teardownDesignSessionOnAccept'>;
export type SessionStateApi = Pick<StudioApi, 'getDesignSession'>;

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const errorText = (error: unknown, fallback: string): string => (error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : fallback);

export async function listDesignAnchors(api: AnchorApi, query: { projectId: string; chapterId: string; status?: string }): Promise<DesignAnchor[]> {
  const anchors = record(record(await api.listDesignAnchors(query)).result).anchors;
  return Array.isArray(anchors) ? (anchors as DesignAnchor[]) : [];
}

export async function saveDesignAnchor(api: AnchorApi, anchor: DesignAnchor): Promise<DesignAnchor> {
  const saved = record(record(await api.upsertDesignAnchor({ anchor })).result).anchor;
  if (!saved) throw new Error('Design anchor was not saved.');
  return saved as DesignAnchor;
}

export async function setDesignAnchorStatus(api: AnchorApi, id: string, status: string, linkedProposalId?: string): Promise<DesignAnchor> {
  const saved = record(record(await api.updateDesignAnchorStatus({ id, status, ...(linkedProposalId ? { linkedProposalId } : {}) })).result).anchor;
  if (!saved) throw new Error('Design anchor was not found.');
  return saved as DesignAnchor;
}

export async function markAnchorsProposed(api: AnchorApi, anchorIds: readonly string[], proposalId: string): Promise<void> {
  if (anchorIds.length === 0 || !proposalId.trim()) return;
  await Promise.all(anchorIds.map((id) => setDesignAnchorStatus(api, id, 'proposed', proposalId)));
}

const byCreated = (a: DesignAnchor, b: DesignAnchor) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0);

/** The open notes' ids, oldest first, at most five. */
export function openAnchorIds(anchors: readonly DesignAnchor[]): string[] {
  return anchors
    .filter((anchor) => anchor.status === 'open')
    .sort(byCreated)
    .slice(0, MAX_OPEN_DESIGN_ANCHORS)
    .map((anchor) => anchor.id);
}

/** After an accept: the chapter's design session is torn down; a failure is reported, never thrown. */
export async function finalizeDesignSessionAccept(
  api: SessionApi,
  input: { designSessionId?: string; proposalId: string; chapterId: string },
): Promise<{ teardownOk: boolean; error?: string }> {
  if (!input.proposalId.trim()) return { teardownOk: true };
  const sessionId = resolveTrackedDesignSessionId(input);
  if (!sessionId) return { teardownOk: true };
  try {
    await api.teardownDesignSessionOnAccept({ sessionId, proposalId: input.proposalId });
    removeDesignSession(sessionId);
    if (getTrackedDesignSession(input.chapterId)?.sessionId === sessionId) dropTrackedDesignSession(input.chapterId);
    return { teardownOk: true };
  } catch (error) {
    console.warn('Design session accept teardown failed:', error);
    return { teardownOk: false, error: errorText(error, 'Design session teardown failed.') };
  }
}

/** What the compare asks of a waiting design session: to run again, or to end as kept. */
export type DesignResumeCommand = SessionRerunCommand | { type: 'keep_current'; proposalId: string };

export function retryCommand(reviseDraftOverride?: string): SessionRerunCommand {
  const draft = reviseDraftOverride?.trim();
  return { type: 'retry', ...(draft ? { reviseDraftOverride: draft } : {}) };
}

export function addAnchorNoteCommand(input: { anchorId: string; note: string }): SessionRerunCommand {
  const note = input.note.trim();
  if (!note) throw new Error('Design note text is required.');
  return { type: 'add_anchor_note', anchorId: input.anchorId, note };
}

/** Remembers the session a revise under the chapter's notes left waiting at its compare. */
export function trackRevisedSession(record: TrackedDesignSession): void {
  if (record.sessionId.trim() && record.anchorIds.length > 0) trackEditorDesignSession(record);
}

/**
 * The chapter's tracked session when it still waits at its compare, with the
 * given notes (else its own) and baseline laid over it; null when there is
 * none. A session that ended or cannot be read is no longer tracked: only a
 * waiting session takes the compare's commands.
 */
export async function ensureEditorDesignSession(
  api: SessionStateApi,
  input: { chapterId: string; anchorIds?: readonly string[]; baselineProposalId?: string },
): Promise<TrackedDesignSession | null> {
  const tracked = getTrackedDesignSession(input.chapterId);
  if (!tracked) return null;
  let status = '';
  try {
    status = String(record(record(record(await api.getDesignSession({ sessionId: tracked.sessionId })).result).state).status ?? '');
  } catch (error) {
    console.warn('Design session could not be read:', error);
  }
  if (status !== 'interrupted') {
    dropTrackedDesignSession(input.chapterId);
    return null;
  }
  const anchorIds = input.anchorIds && input.anchorIds.length > 0 ? [...input.anchorIds].slice(0, MAX_OPEN_DESIGN_ANCHORS) : tracked.anchorIds;
  const updated = { ...tracked, anchorIds, ...(input.baselineProposalId ? { baselineProposalId: input.baselineProposalId } : {}) };
  trackEditorDesignSession(updated);
  return updated;
}

/**
 * A kept proposal ends the chapter's waiting session ("keep_current"), so it
 * does not wait for a decision already made. Never fails its caller.
 */
export async function endSessionOnKeep(api: Pick<StudioApi, 'resumeDesignSession'>, chapterId: string, proposalId: string): Promise<void> {
  const tracked = getTrackedDesignSession(chapterId);
  if (!tracked || !proposalId.trim()) return;
  dropTrackedDesignSession(chapterId);
  try {
    const command: DesignResumeCommand = { type: 'keep_current', proposalId: proposalId.trim() };
    await api.resumeDesignSession({ sessionId: tracked.sessionId, command });
    removeDesignSession(tracked.sessionId);
  } catch (error) {
    console.warn('Design session keep failed:', error);
  }
}

export interface NewNote extends AnchorSelection {
  intent: DesignIntent;
  instruction: string;
}

export function useDesignAnchors(api: AnchorApi, projectId: string, chapterId: string | null) {
  const [anchors, setAnchors] = useState<DesignAnchor[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async (): Promise<DesignAnchor[]> => {
    if (!projectId || !chapterId) {
      setAnchors([]);
      return [];
    }
    setLoading(true);
    try {
      const list = (await listDesignAnchors(api, { projectId, chapterId })).sort(byCreated);
      setAnchors(list);
      setError(null);
      return list;
    } catch (failure) {
      setAnchors([]);
      setError(errorText(failure, 'Could not load design notes.'));
      return [];
    } finally {
      setLoading(false);
    }
  }, [api, projectId, chapterId]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const openAnchors = anchors.filter((anchor) => anchor.status === 'open');

  const createAnchor = useCallback(
    async (note: NewNote): Promise<DesignAnchor> => {
      if (!projectId || !chapterId) throw new Error('Select a chapter before adding a design note.');
      if (anchors.filter((anchor) => anchor.status === 'open').length >= MAX_OPEN_DESIGN_ANCHORS) {
        throw new Error('You can keep at most 5 open design notes per chapter.');
      }
      const now = new Date().toISOString();
      const saved = await saveDesignAnchor(api, {
        id: crypto.randomUUID(),
        projectId,
        chapterId,
        paragraphIndex: note.paragraphIndex,
        startInParagraph: note.startInParagraph,
        endInParagraph: note.endInParagraph,
        excerpt: note.excerpt,
        intent: note.intent,
        instruction: note.instruction.trim(),
        status: 'open',
        createdAt: now,
        updatedAt: now,
      });
      setAnchors((list) => [...list.filter((item) => item.id !== saved.id), saved].sort(byCreated));
      trackAnchorOnSession(chapterId, saved.id);
      return saved;
    },
    [api, anchors, projectId, chapterId],
  );

  const dismissAnchor = useCallback(
    async (id: string) => {
      const saved = await setDesignAnchorStatus(api, id, 'dismissed');
      setAnchors((list) => list.map((item) => (item.id === id ? saved : item)));
    },
    [api],
  );

  return { anchors, openAnchors, loading, error, refresh, createAnchor, dismissAnchor };
}
