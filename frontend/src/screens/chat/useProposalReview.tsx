// Saving the proposals a reply captured and reviewing them in the "Promote
// proposal" overlay: one queue of pending style, world and metadata
// proposals, a preview of each as before and after text, promotion through
// the supervised tier-1 promotion and dismissal.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { dispatchChapterProposalsChanged, onChapterProposalsChanged } from '../../shell/pageEvents';
import { studioApi } from '../../shell/studioApi';
import {
  loadPromotePreview,
  previewTexts,
  promoteTier1Proposal,
  proposalKindOfPath,
  saveAssistantProposals,
  savedReference,
  type ProposalPreview,
  type Tier1Kind,
} from '../../proposals/tier1Proposals';
import { ChatDialog } from './ChatDialog';
import { saveErrorText, type ProposalCapture } from './chatProposals';
import { record, errorText } from './chatValues';


interface Listed {
  ref: string;
  kind: string;
  createdAt: string;
}

interface ReviewState {
  queue: string[];
  position: number;
  loading: boolean;
  busy: boolean;
  preview: ProposalPreview | null;
  kind: Tier1Kind | null;
}

export interface ProposalReviewHost {
  projectId: string;
  projectPath: string;
  threadId: string | null;
  setNotice(text: string): void;
  setError(text: string): void;
  /** Called with a promotion's outcome, so the page's copy of the bible follows. */
  onPromoted(kind: Tier1Kind, preview: ProposalPreview | null, applyResult: Record<string, unknown>): void;
}

const CAPTURE_KEY: Readonly<Record<Tier1Kind, keyof ProposalCapture>> = { style: 'style', world: 'world', metadata: 'metadata' };

async function listPending(projectPath: string): Promise<Listed[]> {
  const reply = record(await studioApi.chatListProposals({ projectPath }));
  const proposals = Array.isArray(reply.proposals) ? reply.proposals.map(record) : [];
  return proposals
    .filter((proposal) => proposal.kind !== 'chapter' && proposal.status !== 'promoted' && proposal.status !== 'dismissed')
    .map((proposal) => ({
      ref: String(proposal.storageRef || proposal.relativePath || proposal.id || ''),
      kind: String(proposal.kind ?? ''),
      createdAt: String(proposal.createdAt ?? ''),
    }))
    .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

export function useProposalReview(host: ProposalReviewHost) {
  const dialog = useAppDialog();
  const savedRefs = useRef(new Map<string, string[]>());
  const handled = useRef(new Set<string>());
  const kinds = useRef(new Map<string, string>());
  const [operating, setOperating] = useState(false);
  const [review, setReview] = useState<ReviewState | null>(null);
  const hostRef = useRef(host);
  hostRef.current = host;

  const saveKind = useCallback(async (messageId: string, kind: Tier1Kind, capture: ProposalCapture): Promise<string[]> => {
    const items = capture[CAPTURE_KEY[kind]] as unknown as Record<string, unknown>[];
    const { projectPath, threadId } = hostRef.current;
    const saved = await saveAssistantProposals(studioApi, projectPath, kind, items, threadId);
    const refs = saved.map(savedReference).filter(Boolean);
    for (const ref of refs) kinds.current.set(ref, kind);
    savedRefs.current.set(`${messageId}:${kind}`, refs);
    return refs;
  }, []);

  const load = useCallback(async (queue: string[], position: number, retries = 0): Promise<void> => {
    const ref = queue[position];
    if (ref === undefined) {
      setReview(null);
      return;
    }
    const { projectPath } = hostRef.current;
    const pending = await listPending(projectPath).catch(() => [] as Listed[]);
    for (const item of pending) kinds.current.set(item.ref, item.kind);
    const kindText = proposalKindOfPath(ref) ?? kinds.current.get(ref) ?? null;
    if (kindText !== 'style' && kindText !== 'world' && kindText !== 'metadata') return;
    const kind: Tier1Kind = kindText;
    handled.current.delete(ref);
    setReview({ queue, position, loading: true, busy: false, preview: null, kind });
    let failure: string | null = null;
    let preview: ProposalPreview | null = null;
    try {
      preview = await loadPromotePreview(studioApi, { projectPath }, kind, ref);
      if (!preview) failure = 'Could not load promote preview for this proposal.';
    } catch (error) {
      failure = errorText(error);
    }
    if (failure) {
      hostRef.current.setError(failure);
      if (queue.length === 1) {
        setReview(null);
        return;
      }
      if (position + 1 < queue.length && retries < queue.length - 1) {
        await load(queue, position + 1, retries + 1);
        return;
      }
    }
    setReview({ queue, position, loading: false, busy: false, preview, kind });
  }, []);

  const open = useCallback(
    async (refs: string[]) => {
      const first = refs[0];
      if (!first) return;
      const pending = await listPending(hostRef.current.projectPath).catch(() => [] as Listed[]);
      const queue = [...new Set(refs)];
      for (const item of pending) if (!queue.includes(item.ref)) queue.push(item.ref);
      await load(queue, 0);
    },
    [load],
  );

  const saveAndPreview = useCallback(
    async (messageId: string, kind: Tier1Kind, capture: ProposalCapture) => {
      const key = `${messageId}:${kind}`;
      const known = savedRefs.current.get(key);
      setOperating(true);
      try {
        if (known && known.length > 0) {
          if (handled.current.has(known[0] ?? '')) {
            hostRef.current.setNotice('Proposal saved. Use Preview on the output file to review the promote diff again.');
            return;
          }
          hostRef.current.setNotice('Opening promote preview for the saved proposal.');
          await open(known);
          return;
        }
        const refs = await saveKind(messageId, kind, capture);
        if (refs.length === 0) return;
        hostRef.current.setNotice(refs.length === 1 ? 'Proposal saved — previewing promote diff.' : `Saved ${refs.length} proposals — review each in promote preview.`);
        await open(refs);
      } catch (error) {
        hostRef.current.setError(saveErrorText(error));
      } finally {
        setOperating(false);
      }
    },
    [open, saveKind],
  );

  const save = useCallback(
    async (messageId: string, kind: Tier1Kind, capture: ProposalCapture) => {
      setOperating(true);
      try {
        await saveKind(messageId, kind, capture);
        const total = capture.style.length + capture.world.length + capture.metadata.length;
        hostRef.current.setNotice(total === 1 ? 'Proposal saved — use Preview promote on the reply or Output → Preview.' : `Saved ${total} proposals — use Preview promote or Output for each file.`);
      } catch (error) {
        hostRef.current.setError(saveErrorText(error));
      } finally {
        setOperating(false);
      }
    },
    [saveKind],
  );

  const advance = useCallback(
    async (state: ReviewState) => {
      const pending = await listPending(hostRef.current.projectPath).catch(() => [] as Listed[]);
      const queue = pending.map((item) => item.ref);
      if (queue.length === 0) {
        setReview(null);
        return;
      }
      const next = state.queue.length === 1 ? 0 : Math.max(0, Math.min(state.position, state.queue.length - 2, queue.length - 1));
      await load(queue, next);
    },
    [load],
  );

  const close = useCallback(() => {
    setReview((state) => {
      const ref = state?.queue[state.position];
      if (ref) handled.current.add(ref);
      return null;
    });
  }, []);

  const promote = useCallback(async () => {
    const state = review;
    const ref = state?.queue[state.position];
    if (!state || !ref || !state.kind) return;
    setReview({ ...state, busy: true });
    try {
      const { projectId, projectPath } = hostRef.current;
      const outcome = await promoteTier1Proposal(studioApi, { projectId, projectPath }, state.kind, ref);
      if (outcome.promoted) {
        for (const [key, refs] of savedRefs.current) if (refs.includes(ref)) savedRefs.current.delete(key);
        hostRef.current.onPromoted(state.kind, state.preview, outcome.applyResult ?? {});
        hostRef.current.setNotice('Proposal promoted into the project.');
        await advance(state);
      }
    } catch (error) {
      hostRef.current.setError(errorText(error));
      setReview({ ...state, busy: false });
    }
  }, [advance, review]);

  const dismiss = useCallback(async () => {
    const state = review;
    const ref = state?.queue[state.position];
    if (!state || !ref) return;
    if (!(await dialog.confirm('Remove this proposal from the pending review list? The chat-output file remains on disk.', 'Dismiss proposal'))) return;
    setReview({ ...state, busy: true });
    const { projectPath } = hostRef.current;
    try {
      await studioApi.chatDismissProposal({ projectPath, storageRef: ref, relativePath: ref }).catch((error: unknown) => {
        if (!/already (promoted|dismissed)/i.test(errorText(error))) throw error;
      });
      handled.current.add(ref);
      hostRef.current.setNotice('Proposal dismissed.');
      dispatchChapterProposalsChanged(projectPath);
      await advance(state);
    } catch (error) {
      hostRef.current.setError(errorText(error));
      setReview({ ...state, busy: false });
    }
  }, [advance, dialog, review]);

  // Another screen changed the proposals: reload when the shown one has gone.
  useEffect(
    () =>
      onChapterProposalsChanged(host.projectPath, () => {
        const state = review;
        const ref = state?.queue[state.position];
        if (!state || !ref || state.loading || state.busy) return;
        void listPending(host.projectPath).then((pending) => {
          if (pending.some((item) => item.ref === ref)) return;
          const queue = pending.map((item) => item.ref);
          if (queue.length === 0) setReview(null);
          else void load(queue, Math.min(state.position, queue.length - 1));
        });
      }),
    [host.projectPath, load, review],
  );

  const overlay = review ? (
    <PromoteOverlay
      state={review}
      onMove={(delta) => void load(review.queue, review.position + delta)}
      onPromote={() => void promote()}
      onDismiss={() => void dismiss()}
      onClose={close}
    />
  ) : null;

  return { operating: operating || review?.busy === true, save, saveAndPreview, overlay };
}

function PromoteOverlay({
  state,
  onMove,
  onPromote,
  onDismiss,
  onClose,
}: {
  state: ReviewState;
  onMove(delta: number): void;
  onPromote(): void;
  onDismiss(): void;
  onClose(): void;
}) {
  const ref = state.queue[state.position] ?? '';
  const name = ref.split(/[\\/]/).pop() ?? ref;
  const texts = state.preview && state.kind ? previewTexts(state.kind, state.preview) : null;
  const target = state.kind === 'style' ? 'Style Bible' : state.kind === 'world' ? 'World Bible' : 'project metadata';
  const idle = !state.busy && !state.loading;
  return (
    <ChatDialog title="Promote proposal" titleId="chat-promote-title" className="chat-promote-dialog" testId="promote-overlay" idle={idle} onClose={onClose}>
      <p className="t-caption">
        {name}
        {state.queue.length > 1 ? ` · ${state.position + 1} of ${state.queue.length}` : ''}
      </p>
      <div className="chat-promote-nav">
        <Button size="xs" variant="ghost" disabled={!idle || state.position === 0} onClick={() => onMove(-1)}>Previous proposal</Button>
        <Button size="xs" variant="ghost" disabled={!idle || state.position >= state.queue.length - 1} onClick={() => onMove(1)}>Next proposal</Button>
      </div>
      {state.loading ? <p className="loading-row">Loading diff…</p> : null}
      {!state.loading && !texts ? <p className="notice notice--warning">Could not load promote preview for this proposal.</p> : null}
      {texts ? (
        <section className="chat-promote-compare" aria-label="Proposal">
          <p className="t-eyebrow">Proposal</p>
          <h3 className="t-label">Compare current → proposed ({target})</h3>
          <div className="chat-promote-sides">
            <pre data-testid="promote-before">{texts.before}</pre>
            <pre data-testid="promote-after">{texts.after}</pre>
          </div>
          {state.preview?.rationale ? <p className="t-body-sm">{state.preview.rationale}</p> : null}
          <div className="chat-promote-actions">
            <Button variant="primary" disabled={!idle} onClick={onPromote}>Promote proposal</Button>
            <Button disabled={!idle} onClick={onClose}>Keep current</Button>
          </div>
        </section>
      ) : null}
      <div className="chat-promote-foot">
        <Button size="xs" variant="ghost" disabled={!idle} onClick={onDismiss}>Dismiss proposal</Button>
        <Button size="sm" disabled={!idle} onClick={onClose}>Close</Button>
      </div>
    </ChatDialog>
  );
}
