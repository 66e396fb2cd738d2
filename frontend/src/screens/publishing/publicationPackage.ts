// The package preview the back end builds, read into the fields the
// Publishing screen shows, and the readiness headline above it.

import { replyRecord, type ReplyRecord } from '../../queries/replyFields';

export interface PackageChapter {
  studioChapterId: string;
  order: number | null;
  titleMy: string;
  wordCount: number | null;
  reviewStatus: string;
  adminChapterId: string;
}

export interface ValidationMessage {
  severity: string;
  code: string;
  message: string;
  chapterId: string;
}

export interface PackagePreview {
  project: { title: string; titleMy: string; projectType: string; author: string; translator: string; genre: string; description: string };
  publishing: { visibility: string; requestedAt: string; replaceExistingChapters: boolean };
  chapters: PackageChapter[];
  validation: { ok: boolean; blocked: boolean; messages: ValidationMessage[] };
  meta: { coverPresent: boolean; coverImagePath: string; includedChapterCount: number; totalChapterCount: number; tags: string[] };
}

const text = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');
const numberOr = <T>(value: unknown, fallback: T): number | T => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const list = (value: unknown): ReplyRecord[] => (Array.isArray(value) ? value.map(replyRecord) : []);

export function packagePreviewOf(reply: unknown): PackagePreview {
  const body = replyRecord(reply);
  const pkg = replyRecord(body.package);
  const project = replyRecord(pkg.project);
  const publishing = replyRecord(pkg.publishing);
  const validation = replyRecord(body.validation);
  const meta = replyRecord(body.meta);
  const tags = replyRecord(meta.localProjectMetadata).tags;
  return {
    project: {
      title: text(project.title),
      titleMy: text(project.titleMy),
      projectType: text(project.projectType),
      author: text(project.author),
      translator: text(project.translator),
      genre: text(project.genre),
      description: text(project.description),
    },
    publishing: {
      visibility: text(publishing.visibility) || 'draft',
      requestedAt: text(publishing.requestedAt),
      replaceExistingChapters: publishing.replaceExistingChapters === true,
    },
    chapters: list(pkg.chapters).map((chapter) => ({
      studioChapterId: text(chapter.studioChapterId),
      order: numberOr(chapter.order, null),
      titleMy: text(chapter.titleMy),
      wordCount: numberOr(chapter.wordCount, null),
      reviewStatus: text(chapter.reviewStatus),
      adminChapterId: text(chapter.adminChapterId),
    })),
    validation: {
      ok: validation.ok === true,
      blocked: validation.blocked === true,
      messages: list(validation.messages).map((message) => ({
        severity: text(message.severity),
        code: text(message.code),
        message: text(message.message),
        chapterId: text(message.chapterId),
      })),
    },
    meta: {
      coverPresent: meta.coverPresent === true,
      coverImagePath: text(meta.coverImagePath),
      includedChapterCount: numberOr(meta.includedChapterCount, 0),
      totalChapterCount: numberOr(meta.totalChapterCount, 0),
      tags: Array.isArray(tags) ? tags.filter((tag): tag is string => typeof tag === 'string') : [],
    },
  };
}

const REVIEW_CODES = ['publication.review_blocked', 'publication.review_warnings'];

/** The distinct trimmed blocking messages, apart from the per-chapter review hand-offs. */
export function blockingReasons(preview: PackagePreview): string[] {
  const reasons = preview.validation.messages
    .filter((message) => message.severity === 'blocking' && !REVIEW_CODES.includes(message.code))
    .map((message) => message.message.trim())
    .filter(Boolean);
  return [...new Set(reasons)];
}

export type NoticeTone = 'info' | 'error' | 'warning' | 'success';

export function packageHeadline(preview: PackagePreview | null): { tone: NoticeTone; text: string } {
  if (!preview) return { tone: 'info', text: 'Build a publication package to preview export readiness.' };
  if (preview.validation.blocked) {
    return {
      tone: 'error',
      text:
        blockingReasons(preview).length > 0
          ? 'Export is blocked until validation issues are resolved.'
          : 'Export is blocked — see Package preview for chapters with open review issues.',
    };
  }
  if (preview.validation.messages.some((message) => message.severity === 'warning')) {
    return { tone: 'warning', text: 'Export is allowed, but review warnings remain — confirm before sending.' };
  }
  return { tone: 'success', text: 'Package is ready for draft or staged import on the reader platform.' };
}

/** The chapters the package names under a review code, in the order first named. */
export function chaptersWithReviewCode(preview: PackagePreview | null, code: 'publication.review_blocked' | 'publication.review_warnings'): string[] {
  if (!preview) return [];
  const ids = preview.validation.messages.filter((message) => message.code === code && message.chapterId).map((message) => message.chapterId);
  return [...new Set(ids)];
}
