// The "Export chapters" card: the review hand-offs, the chapter table (20 a
// page) with its include boxes and columns, the import visibility, the
// hand-off status with "Open reader admin", the export summary and the
// "Rebuild preview" and "Send for publication" actions.

import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { StageBadge } from '../project/StageBadge';
import { formatStoredDate, readerAdminImportUrl, type HandoffRecord } from './publicationHandoff';
import { CHAPTERS_PER_PAGE, pageOf, type PublishingRow, type ReviewHandoff } from './publishingChapters';
import { ScriptText } from '../../components/ScriptText';

function IncludeMenu({ onIncludeAll, onIncludePage }: { onIncludeAll(): void; onIncludePage(): void }) {
  const [open, setOpen] = useState(false);
  const holder = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onClick = (event: MouseEvent) => {
      if (!holder.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onClick);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onClick);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const choose = (action: () => void) => () => {
    action();
    setOpen(false);
  };
  return (
    <div className="publishing-include-menu" ref={holder}>
      <Button size="sm" variant="ghost" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((value) => !value)}>
        Include
      </Button>
      {open ? (
        <div className="publishing-include-list" role="menu">
          <button type="button" role="menuitem" onClick={choose(onIncludeAll)}>
            Include all
          </button>
          <button type="button" role="menuitem" onClick={choose(onIncludePage)}>
            Include current {CHAPTERS_PER_PAGE}
          </button>
        </div>
      ) : null}
    </div>
  );
}

export interface HandoffStatusProps {
  record: HandoffRecord | null;
  adminBaseUrl: string;
  refreshing: boolean;
  ready: boolean;
  onRefresh(): void;
}

function HandoffStatus({ record, adminBaseUrl, refreshing, ready, onRefresh }: HandoffStatusProps) {
  if (!record) return <p className="t-body-sm text-secondary" data-testid="handoff-none">No export sent yet. Send a package to track import status here.</p>;
  const url = adminBaseUrl.trim();
  return (
    <div className="stack-1" aria-label="Handoff status">
      <dl className="publishing-details">
        <dt>Status</dt>
        <dd data-testid="handoff-status">{record.status || '—'}</dd>
        <dt>Import ID</dt>
        <dd data-testid="handoff-import-id">{record.importId || '—'}</dd>
        <dt>Novel ID</dt>
        <dd data-testid="handoff-novel-id">{record.novelId || '—'}</dd>
        <dt>Last checked</dt>
        <dd>{formatStoredDate(record.lastCheckedAt)}</dd>
      </dl>
      {record.errors.map((error, index) => (
        <InlineNotice key={`${error.code}-${error.chapterId}-${index}`} tone="error">
          {error.message || error.code}
        </InlineNotice>
      ))}
      {!url && record.importId ? <p className="t-body-sm text-secondary">Open the reader admin and search for import {record.importId}.</p> : null}
      <div className="inline-row">
        <Button size="sm" disabled={refreshing || !ready} onClick={onRefresh}>
          Refresh status
        </Button>
        {url && record.importId ? (
          <Button size="sm" variant="ghost" onClick={() => window.open(readerAdminImportUrl(url, record.importId), '_blank', 'noopener,noreferrer')}>
            Open reader admin
          </Button>
        ) : null}
      </div>
    </div>
  );
}

export function ExportChaptersCard({
  rows,
  includedCount,
  building,
  onToggle,
  onIncludeAll,
  onIncludeIds,
  handoffs,
  onOpenReviewForChapter,
  onOpenReviewWorkbench,
  visibility,
  onVisibility,
  status,
  summary,
  canSend,
  onRebuild,
  onSend,
  adminHandoff,
}: {
  rows: readonly PublishingRow[];
  includedCount: number;
  building: boolean;
  onToggle(chapterId: string): void;
  onIncludeAll(): void;
  onIncludeIds(ids: string[]): void;
  handoffs: readonly ReviewHandoff[];
  onOpenReviewForChapter(chapterId: string, severity: 'blocked' | 'warning'): void;
  onOpenReviewWorkbench(severity: 'blocked' | 'warning'): void;
  visibility: 'draft' | 'staged';
  onVisibility(value: 'draft' | 'staged'): void;
  status: HandoffStatusProps;
  summary: { tone: 'info' | 'warning' | 'error'; text: string };
  canSend: boolean;
  onRebuild(): void;
  onSend(): void;
  /** Whether the Tal Mosk Admin hand-off is an enabled destination: its visibility, status, summary and send show only then. */
  adminHandoff: boolean;
}) {
  const [page, setPage] = useState(1);
  useEffect(() => setPage(1), [rows.length]);
  const shown = pageOf(rows, page);
  return (
    <TitledCard title="Export chapters" actions={<IncludeMenu onIncludeAll={onIncludeAll} onIncludePage={() => onIncludeIds(shown.rows.map((row) => row.chapter.id))} />}>
      {handoffs.map((handoff) => (
        <InlineNotice key={handoff.severity} tone={handoff.severity === 'blocked' ? 'error' : 'warning'}>
          <span data-testid={`review-handoff-${handoff.severity}`}>{handoff.text}</span>{' '}
          <Button size="sm" variant="ghost" onClick={() => onOpenReviewWorkbench(handoff.severity)}>
            {handoff.action}
          </Button>
          <span className="inline-row">
            {handoff.links.map((link) => (
              <button key={link.chapterId} type="button" className="link-button" onClick={() => onOpenReviewForChapter(link.chapterId, handoff.severity)}>
                {link.text}
              </button>
            ))}
          </span>
        </InlineNotice>
      ))}
      {rows.length === 0 ? (
        building ? (
          <p className="t-body-sm text-secondary">Building package…</p>
        ) : (
          <div className="empty-state">
            <p className="t-heading-sm">No chapters in project</p>
            <p className="t-body-sm text-secondary">Add chapters in the editor before publishing handoff.</p>
          </div>
        )
      ) : (
        <>
          <div className="inline-row">
            {shown.pages > 1 ? (
              <>
                <Button size="sm" variant="ghost" disabled={shown.page <= 1} onClick={() => setPage(shown.page - 1)}>
                  Previous
                </Button>
                <span className="t-body-sm">{`Page ${shown.page} of ${shown.pages} · ${rows.length} chapters`}</span>
                <Button size="sm" variant="ghost" disabled={shown.page >= shown.pages} onClick={() => setPage(shown.page + 1)}>
                  Next
                </Button>
              </>
            ) : (
              <span className="t-body-sm">{`${rows.length} chapters`}</span>
            )}
          </div>
          <table className="data-table" aria-label="Export chapters">
            <thead>
              <tr>
                <th scope="col">
                  <span className="visually-hidden">Include</span>
                </th>
                <th scope="col">#</th>
                <th scope="col">Chapter</th>
                <th scope="col">Mapped</th>
                <th scope="col">Stage</th>
                <th scope="col">Words</th>
                <th scope="col">Review</th>
              </tr>
            </thead>
            <tbody>
              {shown.rows.map((row) => (
                <tr key={row.chapter.id}>
                  <td>
                    <input type="checkbox" aria-label={`Include ${row.chapter.title}`} checked={row.included} onChange={() => onToggle(row.chapter.id)} />
                  </td>
                  <td>{row.number}</td>
                  <td><ScriptText text={row.title} /></td>
                  <td title={row.mapped.title}><ScriptText text={row.mapped.text} /></td>
                  <td>
                    <StageBadge stage={row.stage} />
                  </td>
                  <td>{row.words}</td>
                  <td>
                    {row.review.kind === 'link' ? (
                      <button type="button" className="link-button" onClick={() => onOpenReviewForChapter(row.chapter.id, (row.review as { severity: 'blocked' | 'warning' }).severity)}>
                        {row.review.text}
                      </button>
                    ) : row.review.kind === 'badge' ? (
                      <span className="badge badge--outline">{row.review.text}</span>
                    ) : (
                      <span className="text-secondary">{row.review.text}</span>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      {rows.length > 0 && includedCount === 0 ? (
        <p className="t-body-sm text-secondary" data-testid="include-none">Select at least one chapter to include, or use Include all, before handoff.</p>
      ) : null}
      {adminHandoff ? (
        <>
          <fieldset className="radio-group">
            <legend className="field-label">Import visibility in Admin</legend>
            {(['draft', 'staged'] as const).map((value) => (
              <label key={value} className="radio-row">
                <input type="radio" name="import-visibility" checked={visibility === value} onChange={() => onVisibility(value)} /> {value === 'draft' ? 'Draft' : 'Staged'}
              </label>
            ))}
          </fieldset>
          <HandoffStatus {...status} />
          <InlineNotice tone={summary.tone} testId="handoff-summary">{summary.text}</InlineNotice>
        </>
      ) : null}
      <div className="inline-row">
        <Button size="sm" disabled={building} onClick={onRebuild}>
          {building ? 'Rebuilding…' : 'Rebuild preview'}
        </Button>
        {adminHandoff ? (
          <Button size="sm" variant="primary" disabled={!canSend} onClick={onSend}>
            Send for publication
          </Button>
        ) : null}
      </div>
    </TitledCard>
  );
}
