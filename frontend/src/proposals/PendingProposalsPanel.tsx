// The pending proposals panel of the dashboard and the bible modules: what
// the assistant and production runs proposed and nobody promoted or
// dismissed yet, with preview, promote, dismiss and clear-all. Every
// proposal text is shown as text.

import { useCallback, useEffect, useState } from 'react';
import { RevisionComparePane } from '../compare/RevisionComparePane';
import { Button } from '../components/Button';
import { useAppDialog } from '../dialogs/DialogProvider';
import { onChapterProposalsChanged } from '../shell/pageEvents';
import { studioApi } from '../shell/studioApi';
import { dismissProposal } from './chapterProposalActions';
import { refOfProposal, type PendingProposal } from './chapterProposals';
import { createdAtLabel, proposalRowSummary, visibleProposals, type PanelKind } from './pendingProposalRows';
import { ScriptText } from '../components/ScriptText';
import {
  dismissAllPendingProposals,
  formatPreviewValue,
  isPendingProposal,
  loadPromotePreview,
  promoteTier1Proposal,
  type ProposalPreview,
  type Tier1Kind,
} from './proposalPromotion';

const HEADINGS: Record<PanelKind, string> = { combined: 'Pending proposals', style: 'Style proposals', world: 'World proposals', metadata: 'Metadata proposals' };
const EMPTY: Record<PanelKind, string> = {
  combined: 'No assistant proposals yet. ',
  metadata: 'No metadata proposals yet. ',
  style: 'No style proposals yet. ',
  world: 'No pending proposals yet. ',
};
const HINTS: Record<PanelKind, string> = {
  combined: 'Assistant style, world, metadata, and chapter diff proposals appear here after capture or batch runs.',
  metadata: 'Saved chat metadata proposals will appear here.',
  world: 'Literary Assistant world-bible proposals appear here after capture in chat.',
  style: 'Saved chat proposals for this bible will appear here.',
};
const BIBLE_NAMES: Record<Tier1Kind, string> = { style: 'Style Bible', world: 'World Bible', metadata: 'project metadata' };

const NO_TITLE = () => null;

const errorText = (error: unknown, fallback: string): string => (error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : fallback);

export function PendingProposalsPanel({
  projectId,
  projectPath,
  kind = 'combined',
  surface = 'default',
  chapterTitleOf = NO_TITLE,
  onPendingProposalsCleared,
}: {
  projectId: string;
  projectPath: string;
  kind?: PanelKind;
  surface?: 'default' | 'dashboard';
  /** The title of a chapter of the project, which names a chapter draft's row. */
  chapterTitleOf?: (chapterId: string) => string | null | undefined;
  onPendingProposalsCleared?: (count: number) => void;
}) {
  const dialog = useAppDialog();
  const [proposals, setProposals] = useState<PendingProposal[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [open, setOpen] = useState<{ ref: string; kind: Tier1Kind; preview: ProposalPreview } | null>(null);

  const load = useCallback(async () => {
    try {
      const reply = (await studioApi.chatListProposals({ projectPath })) as { proposals?: PendingProposal[]; ok?: boolean; error?: string };
      if (reply.ok === false) throw new Error(reply.error || 'Could not load chat proposals for this project.');
      const list = Array.isArray(reply.proposals) ? reply.proposals : [];
      setProposals(list);
      setLoadError(null);
      setOpen((current) => (current && list.some((item) => refOfProposal(item) === current.ref && isPendingProposal(item)) ? current : null));
    } catch (error) {
      setProposals([]);
      setLoadError(errorText(error, 'Could not load chat proposals for this project.'));
    }
  }, [projectPath]);

  useEffect(() => {
    void load();
    return onChapterProposalsChanged(projectPath, () => void load());
  }, [projectPath, load]);

  const shown = visibleProposals(proposals, kind);

  const preview = async (proposal: PendingProposal) => {
    if (proposal.kind === 'chapter') {
      await dialog.alert('Open Batch and use Review proposal to compare this chapter proposal.', 'Chapter proposal');
      return;
    }
    setOpen(null);
    const ref = refOfProposal(proposal);
    const loaded = await loadPromotePreview(studioApi, projectPath, proposal.kind as Tier1Kind, ref).catch(() => null);
    if (!loaded) {
      await dialog.alert('Could not load promote preview for this proposal.', 'Proposal preview failed');
      return;
    }
    setOpen({ ref, kind: proposal.kind as Tier1Kind, preview: loaded });
  };

  const promote = async (proposal: PendingProposal, confirmed = false) => {
    const ref = refOfProposal(proposal);
    const tier = proposal.kind as Tier1Kind;
    if (!confirmed) {
      const question = tier === 'metadata' ? 'Promote this assistant proposal into project.json?' : 'Promote this assistant proposal into the project bible?';
      if (!(await dialog.confirm(question, 'Promote proposal'))) return;
    }
    setBusy(ref);
    try {
      const { promoted } = await promoteTier1Proposal(studioApi, { projectId, projectPath, kind: tier, ref, reason: 'Promoted from Chat Output proposal' });
      if (promoted) setOpen(null);
      await load();
    } catch (error) {
      await dialog.alert(errorText(error, 'Chat proposal promotion failed.'), 'Proposal promote failed');
    } finally {
      setBusy(null);
    }
  };

  const dismiss = async (proposal: PendingProposal) => {
    if (!(await dialog.confirm('Remove this proposal from the pending review list? The chat-output file remains on disk.', 'Dismiss proposal'))) return;
    const ref = refOfProposal(proposal);
    setBusy(ref);
    try {
      await dismissProposal(studioApi, projectPath, proposal);
      setOpen((current) => (current?.ref === ref ? null : current));
      await load();
    } catch (error) {
      await dialog.alert(errorText(error, 'Dismiss failed.'), 'Dismiss failed');
    } finally {
      setBusy(null);
    }
  };

  const clearAll = async () => {
    const n = shown.length;
    if (!(await dialog.confirm(`Dismiss all ${n} pending proposal(s)? Review proposal sessions will be cleared. Files stay in chat-output as dismissed.`, 'Clear pending proposals'))) return;
    setBusy('*');
    try {
      const { dismissed } = await dismissAllPendingProposals(studioApi, projectPath);
      await load();
      onPendingProposalsCleared?.(dismissed);
    } catch (error) {
      await dialog.alert(errorText(error, 'Could not clear pending proposals.'), 'Clear pending proposals failed');
    } finally {
      setBusy(null);
    }
  };

  const openProposal = open ? shown.find((item) => refOfProposal(item) === open.ref) : undefined;
  const actions = (
    <div className="notice-actions">
      {kind === 'combined' && shown.length > 0 ? (
        <Button size="sm" loading={busy === '*'} disabled={busy !== null} onClick={() => void clearAll()}>Clear pending proposals</Button>
      ) : null}
      <Button size="sm" onClick={() => void load()}>Refresh</Button>
    </div>
  );
  // On the dashboard the panel lies inside a titled folding card: it shows its actions at the top, not a second title.
  const Frame = surface === 'dashboard' ? 'div' : 'section';
  return (
    <Frame
      className={surface === 'dashboard' ? 'pending-proposals stack-2' : 'card pending-proposals'}
      {...(surface === 'dashboard' ? {} : { 'aria-label': HEADINGS[kind] })}
      data-testid="pending-proposals"
    >
      {surface === 'dashboard' ? (
        actions
      ) : (
        <header className="compare-pane-head">
          <h2 className="t-heading">{HEADINGS[kind]}</h2>
          {actions}
        </header>
      )}
      {loadError ? <p className="notice notice--error">{loadError}</p> : null}
      {shown.length === 0 ? (
        surface === 'dashboard' ? (
          <p className="t-body-sm text-secondary">
            <strong>No pending proposals</strong> {kind === 'combined' ? 'No pending assistant or chapter proposals.' : 'Saved chat metadata proposals will appear here.'}
          </p>
        ) : (
          <p className="t-body-sm text-secondary">{`${EMPTY[kind]}${HINTS[kind]}`}</p>
        )
      ) : (
        <>
          <p className="t-body-sm text-secondary">
            {kind === 'metadata' ? 'Assistant metadata patches stay pending until promoted to project.json.' : 'Assistant proposals stay pending until promoted by you.'}
          </p>
          <ul className="rail-list">
            {shown.map((proposal) => {
              const ref = refOfProposal(proposal);
              const rowBusy = busy === ref || busy === '*';
              return (
                <li key={ref} className="rail-glossary-row" data-testid="pending-proposal-row">
                  <span className="badge">{proposal.kind}</span>
                  <span><ScriptText text={proposalRowSummary(proposal, chapterTitleOf)} /></span>
                  <span className="t-body-sm text-secondary">{createdAtLabel(proposal.createdAt)}</span>
                  <Button size="sm" disabled={rowBusy} onClick={() => void preview(proposal)}>{proposal.kind === 'chapter' ? 'Review' : 'Preview'}</Button>
                  <Button size="sm" disabled={rowBusy} onClick={() => void dismiss(proposal)}>Dismiss</Button>
                  {proposal.kind !== 'chapter' ? (
                    <Button size="sm" disabled={rowBusy} onClick={() => void promote(proposal)}>Promote</Button>
                  ) : null}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {open && openProposal ? (
        <section className="card" aria-label="Promote preview">
          <header className="compare-pane-head">
            <div>
              <h3 className="t-heading">Promote preview</h3>
              <p className="t-body-sm text-secondary"><ScriptText text={open.preview.field || open.preview.summary || ''} /></p>
            </div>
            <div className="notice-actions">
              <Button size="sm" onClick={() => void dismiss(openProposal)}>Dismiss</Button>
              <Button size="sm" onClick={() => setOpen(null)}>Close</Button>
            </div>
          </header>
          <RevisionComparePane
            eyebrow="Proposal"
            title={`Compare current → proposed (${BIBLE_NAMES[open.kind]})`}
            draft={formatPreviewValue(open.kind, open.preview.before, open.preview.field)}
            revised={formatPreviewValue(open.kind, open.kind === 'world' ? (open.preview.proposed ?? open.preview.after) : open.preview.after, open.preview.field)}
            acceptLabel="Promote proposal"
            rejectLabel="Keep current"
            acceptDisabled={false}
            acceptBusy={busy === open.ref}
            onAccept={() => void promote(openProposal, false)}
            onReject={() => setOpen(null)}
            rationale={open.preview.rationale ?? null}
          />
        </section>
      ) : null}
    </Frame>
  );
}
