// The page's client of the design-note and design-session commands: listing,
// saving and dismissing a chapter's notes (at most five open), marking them
// proposed once a revise used them, and tearing a chapter's session down
// when its proposal is accepted. The hook gives the editor and its rail one
// list.

import { useCallback, useEffect, useState } from 'react';
import { getDesignSessionForChapter, removeDesignSession } from '../pageState/sessionRegistries';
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
  const sessionId = input.designSessionId?.trim() || getDesignSessionForChapter(input.chapterId)?.sessionId || '';
  if (!sessionId) return { teardownOk: true };
  try {
    await api.teardownDesignSessionOnAccept({ sessionId, proposalId: input.proposalId });
    removeDesignSession(sessionId);
    return { teardownOk: true };
  } catch (error) {
    console.warn('Design session accept teardown failed:', error);
    return { teardownOk: false, error: errorText(error, 'Design session teardown failed.') };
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
