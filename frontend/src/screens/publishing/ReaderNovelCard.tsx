// The "Existing reader novel" card: the novel on the reader platform that
// the project publishes into, its snapshot fetch, the snapshot's metadata and
// the alignment's warnings. Every value from the admin renders as text.

import { Button } from '../../components/Button';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { formatStoredDate, sameAdminUrl, type AlignmentWarning, type TargetSnapshot } from './publicationHandoff';
import { ScriptText } from '../../components/ScriptText';

export function ReaderNovelCard({
  targetNovelId,
  locked,
  onTargetChange,
  supportsSnapshot,
  ready,
  fetching,
  onFetch,
  snapshot,
  configuredAdminUrl,
  warnings,
}: {
  targetNovelId: string;
  locked: boolean;
  onTargetChange(id: string): void;
  supportsSnapshot: boolean;
  ready: boolean;
  fetching: boolean;
  onFetch(): void;
  snapshot: TargetSnapshot | null;
  configuredAdminUrl: string;
  warnings: readonly AlignmentWarning[];
}) {
  const target = targetNovelId.trim();
  const current = snapshot && snapshot.novelId === target ? snapshot : null;
  const dash = (value: string) => (value.trim() === '' ? '—' : value);
  return (
    <TitledCard title="Existing reader novel">
      <p className="t-body-sm text-secondary">Link a novel already on the reader platform to update chapters in place. Mapped rows appear in the export table.</p>
      {!supportsSnapshot ? (
        <InlineNotice tone="info" testId="snapshot-unsupported">
          This connection cannot list remote chapters yet. Test the connection in App settings after upgrading the reader admin, or send an unmapped first import.
        </InlineNotice>
      ) : null}
      {locked ? (
        <div className="stack-1">
          <span className="field-label">Linked novel ID</span>
          <code data-testid="linked-novel-id">{target}</code>
          <p className="t-body-sm text-secondary">Saved on this project — later sends update this title.</p>
        </div>
      ) : (
        <label className="field">
          <span className="field-label">Novel ID on reader platform (optional)</span>
          <input className="input" value={targetNovelId} placeholder="Leave empty to create a new title on first send" onChange={(event) => onTargetChange(event.target.value)} />
          <span className="t-body-sm text-secondary">First send can create a new title. Paste an ID to map chapters by number on an existing novel.</span>
        </label>
      )}
      {target ? (
        <div className="inline-row">
          <Button size="sm" disabled={!supportsSnapshot || !ready || fetching} onClick={onFetch}>
            {fetching ? 'Fetching…' : 'Fetch snapshot'}
          </Button>
          <span className="t-body-sm text-secondary" data-testid="snapshot-line">
            {current ? `Last fetched ${formatStoredDate(current.fetchedAt)}` : 'Fetch remote chapters to fill the Mapped column before you send.'}
          </span>
        </div>
      ) : null}
      {current ? (
        <div className="stack-1" aria-label="Target metadata">
          <p className="t-heading-sm">Target metadata</p>
          <dl className="publishing-details">
            <dt>Title</dt>
            <dd><ScriptText text={dash(current.novel.title)} /></dd>
            {current.novel.titleMy.trim() ? (
              <>
                <dt>Title (MY)</dt>
                <dd><ScriptText text={current.novel.titleMy} /></dd>
              </>
            ) : null}
            <dt>Author</dt>
            <dd>{dash(current.novel.author)}</dd>
            <dt>Translator</dt>
            <dd>{dash(current.novel.translator)}</dd>
            <dt>Genre</dt>
            <dd>{dash(current.novel.genre)}</dd>
            <dt>Visibility</dt>
            <dd>{dash(current.novel.publicationVisibility)}</dd>
            <dt>Chapters</dt>
            <dd>{dash(current.novel.chapterCount)}</dd>
            <dt>Updated</dt>
            <dd>{current.novel.updatedAtMs === undefined || current.novel.updatedAtMs === null || current.novel.updatedAtMs === '' ? '—' : formatStoredDate(current.novel.updatedAtMs)}</dd>
          </dl>
          {current.novel.publicationVisibility === 'public' ? (
            <InlineNotice tone="warning" testId="target-public">This title is public on the reader platform — import stages changes; publish/unpublish stays there.</InlineNotice>
          ) : null}
        </div>
      ) : null}
      {snapshot && target && snapshot.novelId !== target ? (
        <InlineNotice tone="warning">Saved snapshot is for a different novel ID — fetch again after changing the novel field.</InlineNotice>
      ) : null}
      {current && !sameAdminUrl(current.adminBaseUrl, configuredAdminUrl) ? (
        <InlineNotice tone="warning">Saved snapshot URL differs from App settings. Refetch after confirming the reader admin URL.</InlineNotice>
      ) : null}
      {current
        ? warnings.map((warning, index) => (
            <InlineNotice key={`${warning.code}-${warning.studioChapterId}-${index}`} tone="warning">
              {warning.message}
            </InlineNotice>
          ))
        : null}
    </TitledCard>
  );
}
