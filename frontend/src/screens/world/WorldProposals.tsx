// The World module's Proposals tab: running an extraction over one chapter
// or many, and the extraction queue (pending and blocked) with accept, retry
// repair and reject. Entries, evidence and reasons render as text.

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
import type { Chapter, HydrationMode } from '../../chapters/chapterModel';
import { acceptExtractionProposal, type ExtractionOutcome } from '../../production/worldExtraction';
import { repairWorldProposals } from '../../production/worldPasses';
import { mergeAppliedEntry } from './worldModule';
import { WorldExtractionRun } from './WorldExtractionRun';
import { acceptMessage, blockedCountText, matchesExisting, refusedAcceptText, type TargetFill } from './worldProposals';
import { replyRecord as record } from '../../queries/replyFields';

const proposalsOf = (reply: unknown): ExtractionProposal[] => {
  const list = record(reply).proposals;
  return Array.isArray(list) ? (list as ExtractionProposal[]) : [];
};

export function WorldProposals({
  projectId,
  projectPath,
  languageTo,
  worldBible,
  chapters,
  hydration,
  settings,
  onBodiesLoaded,
  onWorldChange,
  onWorldPersisted,
  holdWorldBible,
  refreshToken = 0,
}: {
  projectId: string;
  projectPath: string;
  languageTo: string;
  worldBible: WorldBible;
  chapters: readonly Chapter[];
  hydration: HydrationMode;
  /** The project's settings with the provider references it calls with. */
  settings: Record<string, unknown>;
  onBodiesLoaded?(chapters: Chapter[]): void;
  onWorldChange(change: (world: WorldBible) => WorldBible): void;
  onWorldPersisted(change: (world: WorldBible) => WorldBible): void;
  /** Keeps the autosave off world-bible.json while the back end writes it; the answer ends the hold. */
  holdWorldBible(): () => void;
  /** Changes when proposals were decided elsewhere (the Literary Assistant's review): the queue loads again. */
  refreshToken?: number;
}) {
  const [tab, setTab] = useState<'pending' | 'blocked'>('pending');
  // The rows of the tab they were loaded for: that tab's count is their number, so a row accepted or rejected here
  // leaves its count at once.
  const [loaded, setLoaded] = useState<{ tab: 'pending' | 'blocked'; rows: ExtractionProposal[] }>({ tab: 'pending', rows: [] });
  const rows = loaded.rows;
  const setRows = (change: (current: ExtractionProposal[]) => ExtractionProposal[]) => setLoaded((current) => ({ ...current, rows: change(current.rows) }));
  const [storedCounts, setCounts] = useState({ pending: 0, blocked: 0 });
  const counts = { ...storedCounts, [loaded.tab]: rows.length };
  const [busy, setBusy] = useState<string | null>(null);
  const [extracting, setExtracting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [salvage, setSalvage] = useState<string | null>(null);
  const [accepted, setAccepted] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      const reply = await studioApi.listWorldExtractionProposals({ projectId, status: tab, detail: true });
      if (!isEnvelopeOk(reply)) {
        setLoaded({ tab, rows: [] });
        setError('Could not load extraction proposals.');
      } else setLoaded({ tab, rows: proposalsOf(reply) });
    } catch (failure) {
      setLoaded({ tab, rows: [] });
      setError(errorTextOr(failure, 'Could not load extraction proposals.'));
    }
    const count = async (status: string) =>
      proposalsOf(await studioApi.listWorldExtractionProposals({ projectId, status, detail: false }).catch(() => ({}))).length;
    setCounts({ pending: await count('pending'), blocked: await count('blocked') });
  }, [projectId, tab]);

  useEffect(() => {
    void load();
  }, [load, refreshToken]);

  const clearNotices = () => {
    setError(null);
    setSalvage(null);
    setAccepted(null);
  };

  const extracted = (outcome: ExtractionOutcome) => {
    setExtracting(false);
    if (outcome.error) setError(outcome.error);
    if (outcome.salvage) setSalvage(outcome.salvage);
    const summary = [outcome.summary, outcome.chapterLines.join(' · ')].filter(Boolean).join(' ');
    if (outcome.ok && summary) setAccepted(summary);
    if (outcome.openTab && outcome.openTab !== tab) setTab(outcome.openTab);
    else void load();
  };

  const repair = async (proposal: ExtractionProposal) => {
    if (busy !== null || extracting) return;
    clearNotices();
    setBusy(proposal.id);
    try {
      await repairWorldProposals(studioApi, { projectId, projectPath, settings, worldLocale: languageTo }, [proposal.id]);
      await load();
      setAccepted(`Repair finished for “${proposedName(proposal.entry ?? ({ id: proposal.id } as WorldEntry))}”.`);
    } catch (failure) {
      setError(errorTextOr(failure));
    } finally {
      setBusy(null);
    }
  };

  const accept = async (proposal: ExtractionProposal) => {
    clearNotices();
    if (isExtractionBlocked(proposal)) {
      setError(refusedAcceptText(proposal));
      return;
    }
    if (extracting) {
      setError('Wait for extraction to finish before accepting proposals.');
      return;
    }
    if (!projectPath.trim()) {
      setError('Project path is missing — cannot accept (world bible is loaded from disk).');
      return;
    }
    setBusy(proposal.id);
    const release = holdWorldBible();
    try {
      const applied = await acceptExtractionProposal(studioApi, { projectId, proposalId: proposal.id, projectPath, reason: 'Accepted from extraction queue' }).finally(release);
      const matched = matchesExisting(entriesOf(worldBible), proposal);
      const merge = (world: WorldBible) => mergeAppliedEntry(world, applied.entry);
      if (applied.persisted) onWorldPersisted(merge);
      else onWorldChange(merge);
      setRows((current) => current.filter((row) => row.id !== proposal.id));
      setAccepted(
        acceptMessage(proposedName(applied.entry), { persisted: applied.persisted, matchedExisting: matched, targetFill: applied.targetFill as TargetFill | null }),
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
    <>
    <WorldExtractionRun
      projectId={projectId}
      projectPath={projectPath}
      languageTo={languageTo}
      chapters={chapters}
      hydration={hydration}
      settings={settings}
      blocked={busy !== null}
      {...(onBodiesLoaded ? { onBodiesLoaded } : {})}
      onStart={() => {
        clearNotices();
        setExtracting(true);
      }}
      onDone={extracted}
    />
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
      {salvage ? <InlineNotice tone="warning">{salvage}</InlineNotice> : null}
      {accepted ? <InlineNotice tone="success" testId="world-proposals-notice">{accepted}</InlineNotice> : null}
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
          <p className="t-heading-sm" data-testid="proposals-empty">{tab === 'pending' ? 'No extraction proposals' : 'No blocked proposals'}</p>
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
                <strong data-testid="proposal-name">{proposedName(entry)}</strong>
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
                {blocked || isRepairExhausted(proposal) ? (
                  <Button size="sm" disabled={busy !== null || extracting} onClick={() => void repair(proposal)}>
                    Retry repair
                  </Button>
                ) : null}
                <Button size="sm" disabled={busy !== null} onClick={() => void reject(proposal)}>
                  {busy === proposal.id ? 'Rejecting…' : 'Reject'}
                </Button>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
    </>
  );
}
