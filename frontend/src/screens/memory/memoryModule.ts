// The Memory module's rules: which summary records it shows, their rollup
// statistics, edits compacted to the per-record limits, the raw summary split
// into its continuity and style notes, purge and delete confirmations, and the
// World Bible entries a chapter's source mentions.

import { LIMITS, parseSummaryMemories, trimMemory, type SummaryRecord } from '../../production/summaryMemory';
import { entriesMentionedIn, type WorldBible, type WorldEntry } from '../../world/worldEntries';

export type MemoryTab = 'continuity' | 'style' | 'world';
export type MemoryField = 'continuity' | 'style' | 'both';

export const MEMORY_TABS: readonly { id: MemoryTab; label: string }[] = [
  { id: 'continuity', label: 'Continuity' },
  { id: 'style', label: 'Style' },
  { id: 'world', label: 'World' },
];

export const tabLabel = (tab: unknown): string => MEMORY_TABS.find((item) => item.id === tab)?.label ?? 'Memory';

/** The summary records of the project state that are well formed. */
export function summaryRecords(summaries: readonly unknown[]): SummaryRecord[] {
  return summaries.filter(
    (item): item is SummaryRecord =>
      typeof item === 'object' && item !== null && typeof (item as SummaryRecord).id === 'string' && typeof (item as SummaryRecord).chapterId === 'string',
  );
}

export function scopedRecords(records: readonly SummaryRecord[], chapterIds: ReadonlySet<string>): SummaryRecord[] {
  return records.filter((record) => chapterIds.has(record.chapterId));
}

export function rollupStats(records: readonly SummaryRecord[]): string {
  if (records.length === 0) return 'No chapter summaries stored yet.';
  const continuity = records.filter((record) => (record.continuityMemory ?? '').trim()).length;
  const style = records.filter((record) => (record.styleMemory ?? '').trim()).length;
  return `${continuity} of ${records.length} chapters contribute continuity notes to translation; ${style} include style notes.`;
}

export const compactContinuity = (text: string): string => trimMemory([text], ...LIMITS.summaryContinuity);
export const compactStyle = (text: string): string => trimMemory([text], ...LIMITS.summaryStyle);

/** The record after its raw summary was edited: both notes re-derived from the text, compacted. */
export function splitRawSummary(record: SummaryRecord): SummaryRecord {
  const parts = parseSummaryMemories(record.text);
  return {
    ...record,
    continuityMemory: compactContinuity(parts.continuityMemory || record.text),
    styleMemory: compactStyle(parts.styleMemory),
  };
}

export function purgeQuestion(field: MemoryField, where: 'chapter' | 'project', scopeLabel?: string | null): string {
  const what = field === 'continuity' ? 'continuity memory' : field === 'style' ? 'style memory' : 'all compact memory';
  const place = where === 'chapter' ? 'this chapter' : scopeLabel?.trim() || 'the whole project';
  return `Purge ${what} for ${place}? Raw summary text will stay.`;
}

/** The records after a purge: the chosen compact field(s) emptied on the named records only. */
export function purgeRecords(records: readonly SummaryRecord[], ids: ReadonlySet<string>, field: MemoryField): SummaryRecord[] {
  return records.map((record) => {
    if (!ids.has(record.id)) return record;
    return {
      ...record,
      ...(field !== 'style' ? { continuityMemory: '' } : {}),
      ...(field !== 'continuity' ? { styleMemory: '' } : {}),
    };
  });
}

export const deleteChapterMemoryQuestion = (count: number): string =>
  `Delete all ${count} summary record(s) for this chapter? Compact continuity and style bullets will be removed.`;

export interface WorldSnapshotRow {
  id: string;
  name: string;
  meta: string;
  description: string;
}

function shorten(text: string, max = 160): string {
  return text.length > max ? `${text.slice(0, max)}…` : text;
}

/** The World Bible entries the chapter's source mentions, most used first. */
export function worldSnapshot(worldBible: WorldBible | null | undefined, sourceText: string): WorldSnapshotRow[] {
  return entriesMentionedIn(worldBible, sourceText).map((entry: WorldEntry) => ({
    id: entry.id,
    name: entry.canonicalName ?? entry.name ?? entry.id,
    meta: ` · ${entry.type ?? 'term'} · ${entry.confidence ?? 'unknown'}`,
    description: shorten((entry.description ?? '').trim()),
  }));
}
