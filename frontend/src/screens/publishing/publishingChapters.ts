// The "Export chapters" table of the Publishing screen, apart from its
// component: the chapter set (workbench scope or every book), one row per
// chapter with its Mapped, Stage, Words and Review cells, the pages of 20, and
// the review hand-offs the package's validation asks for.

import type { Chapter } from '../../chapters/chapterModel';
import type { PendingProposal } from '../../proposals/chapterProposals';
import { catalogLookup, catalogStage } from '../project/chapterCatalog';
import type { ProductionStageId, ReviewIssue } from '../../workflow/workflowGuidance';
import { adminChapterNumber, isMappingStale, type ChapterMapping, type TargetSnapshot } from './publicationHandoff';
import { chaptersWithReviewCode, type PackagePreview } from './publicationPackage';

export const CHAPTERS_PER_PAGE = 20;

/** The line over the table when the scope holds only part of a several-book project; null when there is none. */
export function chapterSetLine(input: { hasMultipleBooks: boolean; scopeLabel: string; scopeCount: number; projectCount: number; includeAllBooks: boolean }) {
  if (!input.hasMultipleBooks || input.projectCount <= input.scopeCount) return null;
  return input.includeAllBooks
    ? { text: `Exporting all ${input.projectCount} project chapters.`, action: 'Use workbench scope only' }
    : { text: `Workbench scope: ${input.scopeLabel} (${input.scopeCount} chapters).`, action: 'Include all books' };
}

/**
 * The chapters of a package build, by id only: the back end reads their texts from the chapter store. None when every
 * chapter of the project is included; else the included ids in chapter order (an empty list when none is).
 */
export function packageChapterIds(chapterIds: readonly string[], included: ReadonlySet<string>, projectChapterCount: number): { chapterIds?: string[] } {
  const chosen = chapterIds.filter((id) => included.has(id));
  return chosen.length === projectChapterCount ? {} : { chapterIds: chosen };
}

export type MappedCell = { text: string; title?: string };

export function mappedCell(adminChapterId: string, mapping: ChapterMapping | undefined, snapshot: TargetSnapshot | null): MappedCell {
  if (mapping && isMappingStale(mapping, snapshot?.fetchedAt ?? '')) return { text: 'Stale', title: 'Mapping is stale relative to the latest Admin snapshot' };
  const id = adminChapterId || mapping?.adminChapterId || '';
  if (!id) return { text: '—', title: 'Not mapped to an Admin chapter' };
  const admin = snapshot?.chapters.find((chapter) => chapter.adminChapterId === id);
  if (!admin) return { text: id };
  const number = adminChapterNumber(admin.title) ?? admin.order;
  return { text: `#${number ?? '?'} · ${admin.title}` };
}

export type ReviewCell =
  | { kind: 'link'; status: 'blocked' | 'warnings'; severity: 'blocked' | 'warning'; text: string }
  | { kind: 'badge'; text: string }
  | { kind: 'plain'; text: string };

export interface PublishingRow {
  chapter: Chapter;
  included: boolean;
  number: number;
  title: string;
  mapped: MappedCell;
  stage: ProductionStageId;
  words: string;
  review: ReviewCell;
}

const openIssuesByChapter = (issues: readonly ReviewIssue[]) => {
  const byChapter = new Map<string, ReviewIssue[]>();
  for (const issue of issues) {
    if ((issue.lifecycle ?? 'open') !== 'open' || !issue.chapterId) continue;
    byChapter.set(issue.chapterId, [...(byChapter.get(issue.chapterId) ?? []), issue]);
  }
  return byChapter;
};

const countOf = (issues: readonly ReviewIssue[] | undefined, severity: 'blocked' | 'warning') =>
  (issues ?? []).filter((issue) => issue.severity === severity).length;

export const wordsOf = (textValue: string) => textValue.split(/\s+/).filter(Boolean).length;

export function publishingRows(input: {
  chapters: readonly Chapter[];
  included: ReadonlySet<string>;
  preview: PackagePreview | null;
  mappings: readonly ChapterMapping[];
  snapshot: TargetSnapshot | null;
  pendingProposals: readonly PendingProposal[];
  reviewIssues: readonly ReviewIssue[];
}): PublishingRow[] {
  const inPackage = new Map((input.preview?.chapters ?? []).map((chapter) => [chapter.studioChapterId, chapter]));
  const mappingOf = new Map(input.mappings.map((mapping) => [mapping.studioChapterId, mapping]));
  const lookup = catalogLookup(input.pendingProposals, input.reviewIssues);
  const open = openIssuesByChapter(input.reviewIssues);
  return input.chapters.map((chapter, index) => {
    const included = input.included.has(chapter.id);
    const packaged = included ? inPackage.get(chapter.id) : undefined;
    const issues = open.get(chapter.id);
    let review: ReviewCell;
    if (packaged && (packaged.reviewStatus === 'blocked' || packaged.reviewStatus === 'warnings')) {
      const severity = packaged.reviewStatus === 'blocked' ? 'blocked' : 'warning';
      review = { kind: 'link', status: packaged.reviewStatus, severity, text: `${packaged.reviewStatus} (${countOf(issues, severity)})` };
    } else if (packaged) review = { kind: 'badge', text: packaged.reviewStatus };
    else review = { kind: 'plain', text: included ? 'not in preview' : 'excluded' };
    let words = '—';
    if (packaged?.wordCount !== undefined && packaged.wordCount !== null) words = String(packaged.wordCount);
    else if (included && !packaged) words = String(wordsOf(chapter.translated ?? ''));
    return {
      chapter,
      included,
      number: packaged?.order ?? index + 1,
      title: packaged?.titleMy ? `${chapter.title} · ${packaged.titleMy}` : chapter.title,
      mapped: mappedCell(packaged?.adminChapterId ?? '', mappingOf.get(chapter.id), input.snapshot),
      // The catalog's own rule, so a chapter stands at the same stage on every screen.
      stage: catalogStage(chapter, lookup),
      words,
      review,
    };
  });
}

export function pageOf<T>(rows: readonly T[], page: number): { rows: T[]; page: number; pages: number } {
  const pages = Math.max(1, Math.ceil(rows.length / CHAPTERS_PER_PAGE));
  const current = Math.min(Math.max(1, page), pages);
  return { rows: rows.slice((current - 1) * CHAPTERS_PER_PAGE, current * CHAPTERS_PER_PAGE), page: current, pages };
}

export interface ReviewHandoff {
  severity: 'blocked' | 'warning';
  text: string;
  action: string;
  links: { chapterId: string; text: string }[];
}

/** The review hand-offs the package's validation asks for: blocked chapters first, then warnings. */
export function reviewHandoffs(preview: PackagePreview | null, chapters: readonly Chapter[], issues: readonly ReviewIssue[]): ReviewHandoff[] {
  const open = openIssuesByChapter(issues);
  const titleOf = (id: string) => chapters.find((chapter) => chapter.id === id)?.title ?? id;
  const handoffs: ReviewHandoff[] = [];
  const blocked = chaptersWithReviewCode(preview, 'publication.review_blocked');
  if (blocked.length > 0) {
    handoffs.push({
      severity: 'blocked',
      text: `Open blocked review issues on ${blocked.length} chapter${blocked.length === 1 ? '' : 's'} — fix, accept, or ignore in Review before handoff.`,
      action: 'Open Review (blocked)',
      links: blocked.map((id) => {
        const k = countOf(open.get(id), 'blocked');
        return { chapterId: id, text: k > 0 ? `${titleOf(id)} — ${k} blocked` : titleOf(id) };
      }),
    });
  }
  const warned = chaptersWithReviewCode(preview, 'publication.review_warnings');
  if (warned.length > 0) {
    handoffs.push({
      severity: 'warning',
      text: `Open review warnings on ${warned.length} chapter${warned.length === 1 ? '' : 's'} — inspect in Review before handoff.`,
      action: 'Open Review (warnings)',
      links: warned.map((id) => {
        const k = countOf(open.get(id), 'warning');
        return { chapterId: id, text: k > 0 ? `${titleOf(id)} — ${k} warning(s)` : titleOf(id) };
      }),
    });
  }
  return handoffs;
}
