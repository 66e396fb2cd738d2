// The Style Bible's gold samples: the table of samples and the warehouse
// browser that searches curated examples and appends one. Every row, preview
// and error renders as text.

import { useEffect, useRef, useState } from 'react';
import type { GoldSample, StyleBible } from '../../bibles/bibleTemplates';
import { Button } from '../../components/Button';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { errorTextOr } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import { shownGoldSamples } from './styleModule';
import { replyRecord as record } from '../../queries/replyFields';
import { filledFieldLang, useProjectLanguageTags } from '../../catalogs/ProjectLanguageContext';
import { ScriptText } from '../../components/ScriptText';

interface WarehouseRow {
  id: string;
  label: string;
  kind: string;
  preview: string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export const SEARCH_LIMIT = 20;
/** How long the browser waits before it asks again while the warehouse's search is being prepared. */
export const PREPARING_RETRY_MS = 2000;
/** The back end's answer to a search with a query while the warehouse's text index is still being built. */
export const SEARCH_BEING_PREPARED = 'The sample search is being prepared for this warehouse. Try again in a moment.';

function rowsOf(reply: unknown): WarehouseRow[] {
  const rows = record(reply).rows;
  return (Array.isArray(rows) ? rows : []).map((row) => {
    const item = record(row);
    return { id: text(item.id), label: text(item.label), kind: text(item.kind), preview: text(item.preview) };
  });
}

type WarehouseStatus = { state: 'checking' } | { state: 'ready' } | { state: 'unavailable'; reason: string } | { state: 'unreachable'; error: string };

function Warehouse({ pairId, genreId, onAdd }: { pairId: string; genreId: string | undefined; onAdd(sample: GoldSample): void }) {
  const [status, setStatus] = useState<WarehouseStatus>({ state: 'checking' });
  const [query, setQuery] = useState('');
  const [rows, setRows] = useState<WarehouseRow[]>([]);
  const [searching, setSearching] = useState(false);
  const [preparing, setPreparing] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const [rowError, setRowError] = useState<string | null>(null);
  // The latest search: an answer to an earlier one (or after the browser
  // closed) is dropped, and so is its pending retry.
  const latest = useRef(0);
  const retry = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // While the search is being prepared the request is sent again, quietly,
  // until it answers: the rows appear without another press of Search.
  const send = async (request: Record<string, unknown>, generation: number, quiet: boolean) => {
    if (!quiet) setSearching(true);
    try {
      const reply = await studioApi.goldSampleSearch({ request });
      if (generation !== latest.current) return;
      setPreparing(false);
      setSearchError(null);
      setRows(rowsOf(reply));
    } catch (error) {
      if (generation !== latest.current) return;
      const message = errorTextOr(error, 'Search failed.');
      setRows([]);
      if (message === SEARCH_BEING_PREPARED) {
        setPreparing(true);
        setSearchError(null);
        retry.current = setTimeout(() => void send(request, generation, true), PREPARING_RETRY_MS);
      } else {
        setPreparing(false);
        setSearchError(message);
      }
    } finally {
      if (!quiet && generation === latest.current) setSearching(false);
    }
  };

  const search = async () => {
    clearTimeout(retry.current);
    latest.current += 1;
    const trimmed = query.trim();
    await send(
      { pairId, ...(genreId ? { genreId } : {}), ...(trimmed ? { query: trimmed } : {}), limit: SEARCH_LIMIT },
      latest.current,
      false,
    );
  };

  useEffect(
    () => () => {
      clearTimeout(retry.current);
      latest.current += 1;
    },
    [],
  );

  // The status is checked each time the browser opens (this component mounts).
  useEffect(() => {
    void (async () => {
      try {
        const reply = record(await studioApi.goldSampleStatus());
        if (reply.ready === true) {
          setStatus({ state: 'ready' });
          await search();
        } else {
          const reason = text(reply.reason).trim();
          setStatus({ state: 'unavailable', reason: reason || 'Warehouse is not ready.' });
        }
      } catch (error) {
        setStatus({ state: 'unreachable', error: errorTextOr(error, 'Could not reach gold sample warehouse.') });
      }
    })();
  }, []);

  const add = async (row: WarehouseRow) => {
    setAdding(row.id);
    setRowError(null);
    try {
      const found = record(record(await studioApi.goldSampleGet({ id: row.id })).record);
      if (Object.keys(found).length === 0) setRowError('That warehouse row is no longer available.');
      else onAdd({ label: text(found.label), text: text(found.text) });
    } catch {
      setRowError('Could not load warehouse row.');
    } finally {
      setAdding(null);
    }
  };

  if (status.state === 'checking') return <p className="loading-row" role="status">Checking warehouse…</p>;
  if (status.state === 'unavailable') {
    return (
      <InlineNotice tone="warning">
        Warehouse unavailable: {status.reason} Install or initialize the gold sample warehouse to browse curated examples.
      </InlineNotice>
    );
  }
  if (status.state === 'unreachable') return <InlineNotice tone="error">{status.error}</InlineNotice>;
  return (
    <div className="gold-warehouse stack-2">
      <div className="inline-row">
        <input
          type="search"
          className="input"
          aria-label="Search warehouse"
          placeholder="Search label or text"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void search();
          }}
        />
        <Button size="sm" onClick={() => void search()} disabled={searching}>
          Search
        </Button>
      </div>
      {searching ? <p className="loading-row" role="status">Searching…</p> : null}
      {!searching && preparing ? (
        <div className="loading-row" role="status" aria-label="Search being prepared">
          <progress aria-label="Preparing the sample search" />
          <span>The sample search is being prepared for this warehouse. The rows appear here when it is ready.</span>
        </div>
      ) : null}
      {searchError ? <InlineNotice tone="error">{searchError}</InlineNotice> : null}
      {rowError ? <InlineNotice tone="error">{rowError}</InlineNotice> : null}
      {!searching && !preparing && !searchError && rows.length === 0 ? (
        <div className="empty-state">
          <p className="t-heading-sm">No warehouse matches</p>
          <p className="t-body-sm text-secondary">Try clearing the search filter or choose a different genre preset.</p>
        </div>
      ) : null}
      <ul className="gold-warehouse__rows" aria-label="Warehouse rows">
        {rows.map((row) => (
          <li key={row.id} className="gold-warehouse__row">
            <div>
              <strong>{row.label}</strong> <span className="badge">{row.kind}</span>
              <p className="t-body-sm"><ScriptText text={row.preview} /></p>
            </div>
            <Button
              size="sm"
              title="Add to Style Bible"
              aria-label={`Add ${row.label} to gold samples`}
              disabled={adding !== null}
              onClick={() => void add(row)}
            >
              {adding === row.id ? 'Adding…' : 'Add'}
            </Button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function GoldSamplesCard({
  styleBible,
  targetLanguage,
  pairId,
  genreId,
  onChange,
}: {
  styleBible: StyleBible;
  /** The project's target language as the screens name it. */
  targetLanguage: string;
  pairId: string;
  genreId: string | undefined;
  onChange(samples: GoldSample[]): void;
}) {
  const dialog = useAppDialog();
  const languageTags = useProjectLanguageTags();
  const [browsing, setBrowsing] = useState(false);
  const samples = Array.isArray(styleBible.goldSamples) ? styleBible.goldSamples : [];
  const shown = shownGoldSamples(styleBible);

  const edit = (position: number, patch: Partial<GoldSample>) =>
    onChange(samples.map((sample, index) => (index === position - 1 ? { ...sample, ...patch } : sample)));
  const remove = async (position: number) => {
    const sample = samples[position - 1];
    if (!sample) return;
    const hasContent = sample.label.trim() !== '' || sample.text.trim() !== '';
    if (
      hasContent &&
      !(await dialog.confirm(`Remove gold sample ${position}? This reference will no longer guide style matching.`, 'Remove gold sample'))
    ) {
      return;
    }
    onChange(samples.filter((_, index) => index !== position - 1));
  };

  return (
    <TitledCard
      title="Gold samples"
      actions={
        <Button size="sm" variant="ghost" aria-expanded={browsing} onClick={() => setBrowsing((open) => !open)}>
          {browsing ? 'Hide warehouse' : 'Browse warehouse'}
        </Button>
      }
    >
      <p className="t-body-sm text-secondary" data-testid="gold-samples-intro">{targetLanguage} reference lines for narration, dialogue, and register.</p>
      {browsing ? <Warehouse pairId={pairId} genreId={genreId} onAdd={(sample) => onChange([...samples, sample])} /> : null}
      {shown.length === 0 ? (
        <div className="empty-state">
          <p className="t-heading-sm">No gold samples yet</p>
          <p className="t-body-sm text-secondary" data-testid="gold-samples-empty">Add a labeled {targetLanguage} line the translator should imitate.</p>
        </div>
      ) : (
        <table className="data-table gold-samples">
          <thead>
            <tr>
              <th scope="col">Kind</th>
              <th scope="col">Reference</th>
              <th scope="col">
                <span className="visually-hidden">Remove</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {shown.map(({ sample, position }) => (
              <tr key={position}>
                <td>
                  <input
                    className="input"
                    placeholder="Narration"
                    aria-label={`Gold sample ${position} kind`}
                    value={sample.label}
                    onChange={(event) => edit(position, { label: event.target.value })}
                  />
                </td>
                <td>
                  <textarea
                    className="textarea"
                    rows={4}
                    placeholder={`Short ${targetLanguage} reference line in your target voice`}
                    aria-label={`Gold sample ${position} reference`}
                    lang={filledFieldLang(sample.text, languageTags.target)}
                    value={sample.text}
                    onChange={(event) => edit(position, { text: event.target.value })}
                  />
                </td>
                <td>
                  <Button size="sm" variant="ghost" title="Remove gold sample" aria-label={`Remove gold sample ${position}`} onClick={() => void remove(position)}>
                    ×
                  </Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div>
        <Button size="sm" onClick={() => onChange([...samples, { label: 'Sample', text: '' }])}>
          Add gold sample
        </Button>
      </div>
    </TitledCard>
  );
}
