// The hand-off to the reader admin, apart from its component: the stored
// hand-off record and target snapshot as the page reads them, the chapter
// alignment turned into mappings, which mappings still hold, the alignment
// summary that can block a mapped import, and the texts of the questions and
// summaries the screen shows.

import { replyRecord, type ReplyRecord } from '../../queries/replyFields';

const text = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');
const list = (value: unknown): ReplyRecord[] => (Array.isArray(value) ? value.map(replyRecord) : []);

export interface HandoffError {
  code: string;
  chapterId: string;
  message: string;
}

export interface HandoffRecord {
  status: string;
  importId: string;
  novelId: string;
  lastCheckedAt: unknown;
  errors: HandoffError[];
}

/** A hand-off record as the client hands it on, or null for none. */
export function handoffRecordOf(value: unknown): HandoffRecord | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = replyRecord(value);
  return {
    status: text(record.status),
    importId: text(record.importId),
    novelId: text(record.novelId),
    lastCheckedAt: record.lastCheckedAt,
    errors: list(record.errors).map((error) => ({ code: text(error.code), chapterId: text(error.chapterId), message: text(error.message) })),
  };
}

export interface SnapshotChapter {
  adminChapterId: string;
  title: string;
  order: number | null;
}

export interface TargetSnapshot {
  novelId: string;
  fetchedAt: string;
  adminBaseUrl: string;
  novel: {
    title: string;
    titleMy: string;
    author: string;
    translator: string;
    genre: string;
    publicationVisibility: string;
    chapterCount: string;
    updatedAtMs: unknown;
  };
  chapters: SnapshotChapter[];
}

export function targetSnapshotOf(reply: unknown): TargetSnapshot | null {
  const found = replyRecord(reply).snapshot;
  if (typeof found !== 'object' || found === null || Array.isArray(found)) return null;
  const snapshot = replyRecord(found);
  const novel = replyRecord(snapshot.novel);
  return {
    novelId: text(snapshot.novelId),
    fetchedAt: text(snapshot.fetchedAt),
    adminBaseUrl: text(snapshot.adminBaseUrl),
    novel: {
      title: text(novel.title),
      titleMy: text(novel.titleMy),
      author: text(novel.author),
      translator: text(novel.translator),
      genre: text(novel.genre),
      publicationVisibility: text(novel.publicationVisibility),
      chapterCount: text(novel.chapterCount),
      updatedAtMs: novel.updatedAtMs,
    },
    chapters: list(snapshot.chapters).map((chapter) => ({
      adminChapterId: text(chapter.adminChapterId),
      title: text(chapter.title),
      order: typeof chapter.order === 'number' && Number.isFinite(chapter.order) ? chapter.order : null,
    })),
  };
}

export interface AlignmentRow {
  studioChapterId: string;
  adminChapterId: string;
  confirmed: boolean;
  status: string;
  source: string;
}

export interface AlignmentWarning {
  code: string;
  studioChapterId: string;
  message: string;
}

export function alignmentOf(reply: unknown): { rows: AlignmentRow[]; warnings: AlignmentWarning[] } {
  const body = replyRecord(reply);
  return {
    rows: list(body.rows).map((row) => ({
      studioChapterId: text(row.studioChapterId),
      adminChapterId: text(row.adminChapterId),
      confirmed: row.confirmed === true,
      status: text(row.status),
      source: text(row.source),
    })),
    warnings: list(body.warnings).map((warning) => ({
      code: text(warning.code),
      studioChapterId: text(warning.studioChapterId),
      message: text(warning.message),
    })),
  };
}

export interface ChapterMapping {
  studioChapterId: string;
  adminChapterId: string;
  novelId: string;
  source: string;
  snapshotFetchedAt: string;
  stale?: boolean;
}

/** The confirmed rows that name an admin chapter, as mappings onto the target novel. */
export function mappingsFromAlignment(rows: readonly AlignmentRow[], targetNovelId: string, snapshotFetchedAt: string): ChapterMapping[] {
  return rows
    .filter((row) => row.confirmed && row.adminChapterId !== '')
    .map((row) => ({ studioChapterId: row.studioChapterId, adminChapterId: row.adminChapterId, novelId: targetNovelId, source: row.source, snapshotFetchedAt }));
}

/** What makes two mapping lists the same for the screen: each mapping's ids and fetch time, sorted. */
export function mappingIdentity(mappings: readonly ChapterMapping[]): string {
  return mappings
    .map((mapping) => [mapping.studioChapterId, mapping.adminChapterId, mapping.novelId, mapping.snapshotFetchedAt].join('\u0001'))
    .sort()
    .join('\u0002');
}

export function isMappingStale(mapping: ChapterMapping, snapshotFetchedAt: string): boolean {
  if (mapping.stale === true) return true;
  return snapshotFetchedAt !== '' && mapping.snapshotFetchedAt !== snapshotFetchedAt;
}

/** The mappings that still hold for the target: its own or unowned ones that are not stale, completed. */
export function effectiveMappings(mappings: readonly ChapterMapping[], targetNovelId: string, snapshot: TargetSnapshot | null): ChapterMapping[] {
  const target = targetNovelId.trim();
  if (target === '') return [];
  const fetchedAt = snapshot?.fetchedAt ?? '';
  return mappings
    .filter((mapping) => (mapping.novelId === '' || mapping.novelId === target) && !isMappingStale(mapping, fetchedAt))
    .map((mapping) => ({ ...mapping, novelId: target, snapshotFetchedAt: mapping.snapshotFetchedAt || fetchedAt }));
}

export interface AlignmentSummary {
  mapped: number;
  unresolved: number;
  stale: number;
  duplicates: number;
  blocksMappedImport: boolean;
}

const withoutTrailingSlashes = (url: string) => url.trim().replace(/\/+$/, '');

/** The alignment of the included chapters; duplicates, stale or conflicting rows or another admin URL block a mapped import. */
export function alignmentSummary(
  rows: readonly AlignmentRow[],
  included: ReadonlySet<string>,
  snapshotAdminUrl: string,
  configuredAdminUrl: string,
): AlignmentSummary {
  const mine = rows.filter((row) => included.has(row.studioChapterId));
  const mappedRows = mine.filter((row) => row.confirmed && row.adminChapterId !== '');
  const uses = new Map<string, number>();
  for (const row of mine) if (row.adminChapterId !== '') uses.set(row.adminChapterId, (uses.get(row.adminChapterId) ?? 0) + 1);
  const duplicates = [...uses.values()].filter((count) => count >= 2).length;
  const stale = mine.filter((row) => row.status === 'stale').length;
  const conflict = mine.some((row) => row.status === 'conflict');
  const otherUrl = snapshotAdminUrl.trim() !== '' && withoutTrailingSlashes(snapshotAdminUrl) !== withoutTrailingSlashes(configuredAdminUrl);
  return {
    mapped: mappedRows.length,
    unresolved: mine.length - mappedRows.length,
    stale,
    duplicates,
    blocksMappedImport: duplicates > 0 || stale > 0 || conflict || otherUrl,
  };
}

export const sameAdminUrl = (a: string, b: string) => withoutTrailingSlashes(a) === withoutTrailingSlashes(b);

/**
 * The chapter number in an admin chapter title: the text after the first of
 * "chapter", "episode", "ch." (else "ch") is scanned left to right; a "("
 * followed by a number, or the first digit, starts up to five digits, and the
 * number must be positive.
 */
export function adminChapterNumber(title: string): number | null {
  const lower = title.toLowerCase();
  const positive = (digits: string) => (Number(digits) > 0 ? Number(digits) : null);
  const scan = (rest: string): number | null => {
    for (let i = 0; i < rest.length; i += 1) {
      if (rest[i] === '(') {
        const inside = /^\s*(\d{1,5})/.exec(rest.slice(i + 1));
        if (inside) return positive(inside[1]!);
      } else if (/\d/.test(rest[i]!)) {
        return positive(/^\d{1,5}/.exec(rest.slice(i))![0]);
      }
    }
    return null;
  };
  for (const marker of ['chapter', 'episode', 'ch.']) {
    const at = lower.indexOf(marker);
    if (at < 0) continue;
    const number = scan(lower.slice(at + marker.length));
    if (number !== null) return number;
  }
  const loose = /ch\.?\s*/.exec(lower);
  return loose ? scan(lower.slice(loose.index + loose[0].length)) : null;
}

/** A stored date: milliseconds as a number or digit string, or a date text; anything else "Unknown". */
export function formatStoredDate(value: unknown): string {
  let date: Date | null = null;
  if (typeof value === 'number' && Number.isFinite(value)) date = new Date(value);
  else if (typeof value === 'string' && /^\d+$/.test(value.trim())) date = new Date(Number(value.trim()));
  else if (typeof value === 'string' && value.trim() !== '') date = new Date(value);
  return date && !Number.isNaN(date.getTime()) ? date.toLocaleString() : 'Unknown';
}

/** Where the reader admin shows an import; the id is one encoded path segment. */
export const readerAdminImportUrl = (adminBaseUrl: string, importId: string) =>
  `${withoutTrailingSlashes(adminBaseUrl)}/admin/publications/imports/${encodeURIComponent(importId)}`;

export const PROCEED_WITHOUT_MAPPINGS_TITLE = 'Proceed without mappings?';
export const BLOCKED_MAPPING_QUESTION =
  'Mapped import is blocked because chapter alignment has stale, duplicate, or conflicting mappings. Proceed without Admin chapter mappings?';
export const NO_MAPPING_QUESTION =
  'No order-matched Admin chapters for this target novel. Admin may treat chapters as new unless chapter numbers align after you fetch a snapshot. Proceed without mappings?';
export const HANDOFF_TITLE = 'Hand off to Tal Mosk Admin?';

/** The counts a hand-off reports: the alignment's when there is one, else from the mappings. */
export function handoffCounts(summary: AlignmentSummary | null, includedCount: number, mappedIncluded: number): AlignmentSummary {
  if (summary) return summary;
  return { mapped: mappedIncluded, unresolved: Math.max(0, includedCount - mappedIncluded), stale: 0, duplicates: 0, blocksMappedImport: false };
}

export function handoffSummaryText(input: {
  includedCount: number;
  targetNovelId: string;
  withMappings: boolean;
  counts: AlignmentSummary;
  visibility: string;
}): string {
  const lines = [`Included chapters: ${input.includedCount}`];
  if (input.targetNovelId) {
    lines.push(`Target novel: ${input.targetNovelId}`);
    if (!input.withMappings) lines.push('Admin chapter mappings: none (new chapters may be created in Admin)');
    else {
      lines.push(`Mapped chapters: ${input.counts.mapped}`, `Unresolved chapters: ${input.counts.unresolved}`);
      if (input.counts.stale > 0) lines.push(`Stale mappings: ${input.counts.stale}`);
      if (input.counts.duplicates > 0) lines.push(`Duplicate Admin ids: ${input.counts.duplicates}`);
    }
  }
  lines.push(`Import visibility: ${input.visibility}`, 'Public publish/unpublish stays in Tal Mosk Admin only.');
  return lines.join('\n');
}

export function exportSummary(input: {
  includedCount: number;
  targetNovelId: string;
  summary: AlignmentSummary | null;
  validationBlocked: boolean;
}): { tone: 'info' | 'warning' | 'error'; text: string } {
  if (input.includedCount === 0) return { tone: 'info', text: 'Select chapters to include before building the export package.' };
  const parts = [`Included ${input.includedCount}`];
  const summary = input.targetNovelId ? input.summary : null;
  if (summary) {
    parts.push(`Mapped ${summary.mapped}`, `Unresolved ${summary.unresolved}`);
    if (summary.stale > 0) parts.push(`Stale ${summary.stale}`);
    if (summary.duplicates > 0) parts.push(`Duplicate ${summary.duplicates}`);
  } else if (!input.targetNovelId) parts.push('No linked novel — reader platform may create a new title');
  const blocked = summary?.blocksMappedImport === true;
  const tail = blocked ? ' Resolve stale, duplicate, or conflicting mappings before mapped import.' : '';
  const tone = input.validationBlocked || blocked ? 'error' : summary && summary.unresolved > 0 ? 'warning' : 'info';
  return { tone, text: `Export summary: ${parts.join(' · ')}${tail}` };
}

/** The notice after an import: accepted with the chapters it created, or finished with errors. */
export function importNotice(reply: unknown): { accepted: boolean; text: string } {
  const body = replyRecord(reply);
  const response = replyRecord(body.response);
  const record = replyRecord(body.record);
  const accepted = body.success !== false && response.ok !== false;
  if (!accepted) return { accepted, text: 'Import finished with errors — see status below.' };
  const created = typeof response.createdChapterCount === 'number' ? response.createdChapterCount : typeof record.createdChapterCount === 'number' ? record.createdChapterCount : 0;
  return { accepted, text: `Import accepted — ${created} chapter(s) created.` };
}
