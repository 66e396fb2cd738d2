// The World module's Proposals tab: the extraction queue (pending and
// blocked) with accept and reject. Entries, evidence and reasons render as
// text. Running an extraction or a repair is not offered here yet.

import { useCallback, useEffect, useState } from 'react';
import { Button } from '../../components/Button';
import { InlineNotice } from '../../components/InlineNotice';
import { ScrollableTabStrip } from '../../components/ScrollableTabStrip';
import { envelopeErrorText, errorTextOr, isEnvelopeOk } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import {
  automationOf,
  entriesOf,
  extractionBlockReasons,
  extractionWarnings,
  firstQuote,
  isExtractionBlocked,
  isRepairExhausted,
  laneLabel,
  proposedName,
  proposedSummary,
  relationshipText,
  type ExtractionProposal,
  type WorldBible,
  type WorldEntry,
} from '../../world/worldEntries';
import { mergeAppliedEntry } from './worldModule';
import { acceptMessage, blockedCountText, matchesExisting, refusedAcceptText, type TargetFill } from './worldProposals';
import { replyRecord as record } from '../../queries/replyFields';

const proposalsOf = (reply: unknown): ExtractionProposal[] => {
  const list = record(reply).proposals;
  return Array.isArray(list) ? (list as ExtractionProposal[]) : [];
};

export function WorldProposals({
  projectId,
  projectPath,
  worldBible,
  onWorldChange,
  onWorldPersisted,
}: {
  projectId: string;
  projectPath: string;
  worldBible: WorldBible;
  onWorldChange(change: (world: WorldBible) => WorldBible): void;
  onWorldPersisted(change: (world: WorldBible) => WorldBible): void;
}) {
  const [tab, setTab] = useState<'pending' | 'blocked'>('pending');
  const [rows, setRows] = useState<ExtractionProposal[]>([]);
  const [counts, setCounts] = useState({ pending: 0, blocked: 0 });
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [accepted, setAccepted] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      const reply = await studioApi.listWorldExtractionProposals({ projectId, status: tab, detail: true });
      if (!isEnvelopeOk(reply)) {
        setRows([]);
        setError('Could not load extraction proposals.');
      } else setRows(proposalsOf(reply));
    } catch (failure) {
      setRows([]);
      setError(errorTextOr(failure, 'Could not load extraction proposals.'));
    }
    const count = async (status: string) =>
      proposalsOf(await studioApi.listWorldExtractionProposals({ projectId, status, detail: false }).catch(() => ({}))).length;
    setCounts({ pending: await count('pending'), blocked: await count('blocked') });
  }, [projectId, tab]);

  useEffect(() => {
    void load();
  }, [load]);

  const accept = async (proposal: ExtractionProposal) => {
    setError(null);
    setAccepted(null);
    if (isExtractionBlocked(proposal)) {
      setError(refusedAcceptText(proposal));
      return;
    }
    if (!projectPath.trim()) {
      setError('Project path is missing — cannot accept (world bible is loaded from disk).');
      return;
    }
    setBusy(proposal.id);
    try {
      const reply = record(
        await studioApi.acceptWorldExtractionProposal({ projectId, proposalId: proposal.id, projectPath, reason: 'Accepted from extraction queue' }),
      );
      const applied = record(reply.appliedEntry);
      if (!isEnvelopeOk(reply) || !applied.id) {
        setError('Accept did not return the applied entry.');
        return;
      }
      const matched = matchesExisting(entriesOf(worldBible), proposal);
      const persisted = reply.persisted === true;
      const merge = (world: WorldBible) => mergeAppliedEntry(world, applied as WorldEntry);
      if (persisted) onWorldPersisted(merge);
      else onWorldChange(merge);
      setRows((current) => current.filter((row) => row.id !== proposal.id));
      setAccepted(
        acceptMessage(proposedName(applied as WorldEntry), { persisted, matchedExisting: matched, targetFill: (reply.targetFill ?? null) as TargetFill | null }),
      );
    } catch (failure) {
      setError(errorTextOr(failure));
    } finally {
      setBusy(null);
    }
  };

  const reject = async (proposal: ExtractionProposal) => {
    setError(null);
    setBusy(proposal.id);
    setRows((current) => current.filter((row) => row.id !== proposal.id));
    try {
      const reply = await studioApi.rejectWorldExtractionProposal({ proposalId: proposal.id });
      if (!isEnvelopeOk(reply)) throw new Error(envelopeErrorText(reply));
    } catch (failure) {
      // The row comes back where it was when the reject did not take.
      setRows((current) => (current.some((row) => row.id === proposal.id) ? current : [...current, proposal]));
      setError(errorTextOr(failure));
    } finally {
      setBusy(null);
    }
  };

  return (
    <section className="card stack-2" aria-label="Extraction queue">
      <h2 className="t-heading">Extraction queue ({rows.length})</h2>
      <p className="t-body-sm text-secondary">Model-inferred entries — accept to write to the world bible or reject to discard.</p>
      {counts.blocked > 0 && tab !== 'blocked' ? (
        <InlineNotice
          tone="warning"
          actions={
            <Button size="sm" onClick={() => setTab('blocked')}>
              Open Blocked tab
            </Button>
          }
        >
          {blockedCountText(counts.blocked)}
        </InlineNotice>
      ) : null}
      {error ? <InlineNotice tone="error">{error}</InlineNotice> : null}
      {accepted ? <InlineNotice tone="success">{accepted}</InlineNotice> : null}
      <ScrollableTabStrip
        ariaLabel="Proposal queue"
        tabs={[
          { id: 'pending', label: `Pending (${counts.pending})` },
          { id: 'blocked', label: `Blocked (${counts.blocked})` },
        ]}
        value={tab}
        onChange={(id) => setTab(id === 'blocked' ? 'blocked' : 'pending')}
      />
      {rows.length === 0 ? (
        <div className="empty-state">
          <p className="t-heading-sm">{tab === 'pending' ? 'No extraction proposals' : 'No blocked proposals'}</p>
          <p className="t-body-sm text-secondary">
            {tab === 'pending' ? 'Run extraction on a chapter to queue world bible proposals.' : 'Harness-blocked rows appear here after extraction or repair.'}
          </p>
        </div>
      ) : null}
      <ul className="world-proposals" aria-label="Extraction proposals">
        {rows.map((proposal) => {
          const entry = proposal.entry ?? ({ id: proposal.id } as WorldEntry);
          const automation = automationOf(proposal);
          const blocked = isExtractionBlocked(proposal);
          const reasons = extractionBlockReasons(proposal);
          const evidence = record(((proposal as { evidence?: unknown[] }).evidence ?? [])[0]);
          const quote = String(evidence.quote ?? evidence.text ?? '').trim() || firstQuote(entry);
          const relationship = relationshipText(entry);
          const tone = automation.risk === 'high' ? 'warning' : automation.risk === 'low' ? 'success' : 'info';
          return (
            <li key={proposal.id} className="card world-proposal stack-1">
              <div className="inline-row">
                <span className="badge">{entry.type || 'entry'}</span>
                <strong>{proposedName(entry)}</strong>
                <span className={`badge badge--${tone}`}>{laneLabel(automation.lane)}</span>
                {matchesExisting(entriesOf(worldBible), proposal) ? (
                  <span className="badge" title="Already in session world bible — accept will merge">
                    In bible
                  </span>
                ) : null}
                {isRepairExhausted(proposal) ? (
                  <span className="badge badge--warning" title="Repair loop exhausted — retry or edit before accept">
                    Repair exhausted
                  </span>
                ) : null}
              </div>
              <p className="t-body-sm">{proposedSummary(entry)}</p>
              {automation.reasons.slice(0, 2).map((reason) => (
                <p key={reason} className="t-body-sm text-secondary">
                  {reason}
                </p>
              ))}
              {!blocked ? extractionWarnings(proposal).map((warning) => <InlineNotice key={warning} tone="warning">{warning}</InlineNotice>) : null}
              {quote || relationship || blocked ? (
                <details open={blocked}>
                  <summary>
                    Source evidence {blocked ? <span className="badge badge--warning">Blocked</span> : null}
                  </summary>
                  {relationship ? <p className="t-body-sm">Relationship {relationship}</p> : null}
                  {quote ? <blockquote>"{quote}"</blockquote> : null}
                  {blocked ? <p className="t-body-sm">Blocked: {reasons.length > 0 ? reasons.join('; ') : 'missing evidence'}</p> : null}
                </details>
              ) : null}
              <div className="inline-row">
                <Button size="sm" variant="primary" disabled={blocked || busy !== null} onClick={() => void accept(proposal)}>
                  {busy === proposal.id ? 'Accepting…' : 'Accept'}
                </Button>
                <Button size="sm" disabled={busy !== null} onClick={() => void reject(proposal)}>
                  {busy === proposal.id ? 'Rejecting…' : 'Reject'}
                </Button>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
