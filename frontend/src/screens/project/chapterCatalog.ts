// The chapter catalog's rules: a row per chapter with its production stage,
// QA score and export readiness, the search and stage filter, pages of 20
// and where opening a row leads. Pure. Rows are built for the page in view
// only: the filter reads titles, and stages only when a stage is chosen.

import { hasTranslation, type Chapter } from '../../chapters/chapterModel';
import { isActiveChapterProposal, refOfProposal, type PendingProposal } from '../../proposals/chapterProposals';
import { stageOfChapter, type ProductionStageId, type ReviewIssue } from '../../workflow/workflowGuidance';

export const CATALOG_PAGE_SIZE = 20;

export type QualityAttention = 'blocked' | 'warning' | 'clean' | 'none';

export interface ChapterCatalogRow {
  chapterId: string;
  title: string;
  /** The chapter's title in the translation (`titleMy`), its heading in an export; "" when it has none. */
  translatedTitle: string;
  chapterNumber: number;
  stage: ProductionStageId;
  quality: { label: string; score: number | null; attention: QualityAttention };
  blockedIssueCount: number;
  warningIssueCount: number;
  hasPendingProposal: boolean;
  proposalRelativePath: string | null;
  exportReady: boolean;
}

const timeOf = (text: string | undefined): number => Date.parse(text ?? '') || 0;

/** The newest active proposal of each chapter. */
export function newestProposals(proposals: readonly PendingProposal[]): Map<string, PendingProposal> {
  const newest = new Map<string, PendingProposal>();
  for (const proposal of proposals) {
    if (!isActiveChapterProposal(proposal) || !proposal.chapterId) continue;
    const current = newest.get(proposal.chapterId);
    if (!current || timeOf(proposal.createdAt) > timeOf(current.createdAt)) newest.set(proposal.chapterId, proposal);
  }
  return newest;
}

const FAILED_STATES = new Set(['blocked_invalid', 'failed']);
const LABEL_OF_STATE: Readonly<Record<string, string>> = {
  clean: 'Clean',
  warning: 'Warning',
  blocked_reviewable: 'Review',
  blocked_invalid: 'Blocked',
  failed: 'Blocked',
};

export function qualityOf(qs: string | undefined, b: number, w: number, p: boolean, t: boolean): ChapterCatalogRow['quality'] {
  if (!p && !t) return { label: '-', score: null, attention: 'none' };
  if (t && !p && b === 0 && w === 0) return { label: 'Clean', score: 100, attention: 'clean' };
  const attention: QualityAttention =
    (qs && (FAILED_STATES.has(qs) || qs === 'blocked_reviewable')) || b > 0
      ? 'blocked'
      : qs === 'warning'
        ? 'warning'
        : qs === 'clean'
          ? 'clean'
          : 'none';
  let label: string;
  if (!p && b === 0 && w === 0) label = '-';
  else if (qs && LABEL_OF_STATE[qs]) label = LABEL_OF_STATE[qs]!;
  else label = b > 0 ? 'Blocked' : w > 0 ? 'Warning' : p ? 'Pending' : '-';
  let score: number | null = null;
  if (qs === 'clean' && b === 0 && w === 0) score = 100;
  else if (attention !== 'none') {
    const penalty = 12 * b + 5 * w + (qs && FAILED_STATES.has(qs) ? 25 : 0) + (qs === 'blocked_reviewable' ? 10 : 0);
    score = Math.min(100, Math.max(0, 100 - penalty));
  }
  return { label, score, attention };
}

/** What a catalog row reads besides its chapter: the newest active proposal and the open issues of each chapter. */
export interface CatalogLookup {
  newest: ReadonlyMap<string, PendingProposal>;
  openIssues: ReadonlyMap<string, readonly ReviewIssue[]>;
}

const NO_ISSUES: readonly ReviewIssue[] = [];

export function catalogLookup(pendingProposals: readonly PendingProposal[], reviewIssues: readonly ReviewIssue[]): CatalogLookup {
  const openIssues = new Map<string, ReviewIssue[]>();
  for (const issue of reviewIssues) {
    if (issue.lifecycle !== 'open' || !issue.chapterId) continue;
    const list = openIssues.get(issue.chapterId) ?? [];
    list.push(issue);
    openIssues.set(issue.chapterId, list);
  }
  return { newest: newestProposals(pendingProposals), openIssues };
}

/** The chapter's production stage as the catalog shows it: the one rule of every screen that lists stages. */
export const catalogStage = (chapter: Chapter, lookup: CatalogLookup): ProductionStageId =>
  stageOfChapter(chapter, lookup.newest.get(chapter.id) ?? null, null, lookup.openIssues.get(chapter.id) ?? NO_ISSUES);

/** The row of the chapter at `index` of the scope. */
export function catalogRow(chapter: Chapter, index: number, lookup: CatalogLookup): ChapterCatalogRow {
  const proposal = lookup.newest.get(chapter.id) ?? null;
  const open = lookup.openIssues.get(chapter.id) ?? NO_ISSUES;
  const b = open.filter((issue) => issue.severity === 'blocked').length;
  const w = open.filter((issue) => issue.severity === 'warning').length;
  const stage = catalogStage(chapter, lookup);
  return {
    chapterId: chapter.id,
    title: chapter.title,
    translatedTitle: typeof chapter.titleMy === 'string' ? chapter.titleMy.trim() : '',
    chapterNumber: index + 1,
    stage,
    quality: qualityOf(proposal?.qualityState, b, w, proposal !== null, hasTranslation(chapter)),
    blockedIssueCount: b,
    warningIssueCount: w,
    hasPendingProposal: proposal !== null,
    proposalRelativePath: proposal ? refOfProposal(proposal) : null,
    exportReady: stage === 'format_export' && proposal === null && b === 0,
  };
}

export function buildChapterCatalogRows(input: {
  chapters: readonly Chapter[];
  pendingProposals: readonly PendingProposal[];
  reviewIssues: readonly ReviewIssue[];
}): ChapterCatalogRow[] {
  const lookup = catalogLookup(input.pendingProposals, input.reviewIssues);
  return input.chapters.map((chapter, index) => catalogRow(chapter, index, lookup));
}

/**
 * The positions in `chapters` of those whose title holds the search (any case) and whose stage is the one chosen.
 * A chapter's stage is worked out only when a stage is chosen and its title matched; no row is built.
 */
export function filterCatalogChapters(
  chapters: readonly Chapter[],
  search: string,
  stage: 'all' | ProductionStageId,
  lookup: CatalogLookup,
): number[] {
  const wanted = search.trim().toLowerCase();
  const positions: number[] = [];
  chapters.forEach((chapter, index) => {
    if (wanted !== '' && !(chapter.title ?? '').toLowerCase().includes(wanted)) return;
    if (stage !== 'all' && catalogStage(chapter, lookup) !== stage) return;
    positions.push(index);
  });
  return positions;
}

/** How many of `chapters` are ready for export. */
export function exportReadyCount(chapters: readonly Chapter[], lookup: CatalogLookup): number {
  let ready = 0;
  chapters.forEach((chapter, index) => {
    if (catalogRow(chapter, index, lookup).exportReady) ready += 1;
  });
  return ready;
}

export interface CatalogPage<T = ChapterCatalogRow> {
  page: number;
  totalPages: number;
  rows: T[];
  first: number;
  last: number;
  total: number;
}

export function catalogPage<T>(rows: readonly T[], requested: number): CatalogPage<T> {
  const totalPages = Math.max(1, Math.ceil(rows.length / CATALOG_PAGE_SIZE));
  const page = Math.min(Math.max(1, Math.floor(requested) || 1), totalPages);
  const start = (page - 1) * CATALOG_PAGE_SIZE;
  const shown = rows.slice(start, start + CATALOG_PAGE_SIZE);
  return { page, totalPages, rows: shown, first: shown.length ? start + 1 : 0, last: start + shown.length, total: rows.length };
}

/** "Page <p> of <n> · " (only with several pages) and "Showing <first>–<last> of <total>". */
export function catalogFooterText(view: CatalogPage<unknown>): string {
  const pages = view.totalPages > 1 ? `Page ${view.page} of ${view.totalPages} · ` : '';
  return `${pages}Showing ${view.first}–${view.last} of ${view.total}`;
}

/** The page that holds a chapter among the filtered chapters (their ids in order), or null when it is not there. */
export function pageOfChapter(chapterIds: readonly string[], chapterId: string): number | null {
  const index = chapterIds.indexOf(chapterId);
  return index < 0 ? null : Math.floor(index / CATALOG_PAGE_SIZE) + 1;
}

export type CatalogOpenTarget =
  | { kind: 'compare'; chapterId: string; proposalPath: string }
  | { kind: 'review'; chapterId: string }
  | { kind: 'editor'; chapterId: string };

export function openCatalogRow(row: ChapterCatalogRow): CatalogOpenTarget {
  if (row.hasPendingProposal && row.proposalRelativePath) return { kind: 'compare', chapterId: row.chapterId, proposalPath: row.proposalRelativePath };
  if (row.blockedIssueCount > 0 || row.warningIssueCount > 0) return { kind: 'review', chapterId: row.chapterId };
  return { kind: 'editor', chapterId: row.chapterId };
}

export function issuesText(row: Pick<ChapterCatalogRow, 'blockedIssueCount' | 'warningIssueCount'>): string {
  const parts = [
    row.blockedIssueCount > 0 ? `${row.blockedIssueCount} blocked` : null,
    row.warningIssueCount > 0 ? `${row.warningIssueCount} warn` : null,
  ].filter(Boolean);
  return parts.length ? parts.join(' · ') : 'none';
}
