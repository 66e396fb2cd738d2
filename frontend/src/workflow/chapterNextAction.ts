// The editor's next step for the chapter on screen, drawn from the project's
// guidance (provider, pending drafts, review issues, the next chapter to
// translate), and the toast and feed notification that announce it.

import { hasTranslation } from '../chapters/chapterModel';
import { makeNotification } from '../notifications/notifications';
import type { AppNotification, ToastInput } from '../notifications/model';
import { truncateAtWord } from '../notifications/truncate';
import type { AttentionClass, Guidance } from './workflowGuidance';
import type { Chapter } from '../chapters/chapterModel';

export type ChapterNextActionKind = 'open_provider_setup' | 'open_compare' | 'open_review' | 'open_editor';

export interface ChapterNextAction {
  kind: ChapterNextActionKind;
  attentionClass: AttentionClass;
  headline: string;
  message: string;
  actionLabel: string;
  proposalRelativePath?: string;
  reviewIssueId?: string;
}

export interface ChapterNextActionInput {
  chapterId: string | null;
  translationBusy: boolean;
  /** The project's guidance, computed with the pending proposals and open issues. */
  guidance: Pick<Guidance, 'attentionQueue' | 'nextTranslateChapterId'>;
  chapters: readonly Chapter[];
  providerOk: boolean;
}

const PENDING_DRAFT = 'A chapter proposal is pending — compare before anything writes to canon.';

/** None without a chapter or while a translation runs. */
export function chapterNextAction(input: ChapterNextActionInput): ChapterNextAction | null {
  const { chapterId } = input;
  if (!chapterId || input.translationBusy) return null;
  if (!input.providerOk) {
    return {
      kind: 'open_provider_setup',
      attentionClass: 'blocked',
      headline: 'Provider needed',
      message: 'Connect a provider in Settings before translating this chapter.',
      actionLabel: 'Open provider settings',
    };
  }
  const items = input.guidance.attentionQueue.filter((item) => item.chapterId === chapterId);
  const draft = items.find((item) => item.kind === 'blocked_proposal' || item.kind === 'warn_proposal');
  if (draft) {
    const blocked = draft.kind === 'blocked_proposal';
    return {
      kind: 'open_compare',
      attentionClass: draft.attentionClass,
      headline: 'Draft waiting',
      message: blocked ? draft.plainMessage : PENDING_DRAFT,
      actionLabel: 'Review draft',
      ...(draft.proposalRelativePath ? { proposalRelativePath: draft.proposalRelativePath } : {}),
    };
  }
  const issue = items.find((item) => item.kind === 'review_issue');
  if (issue) {
    return {
      kind: 'open_review',
      attentionClass: issue.attentionClass,
      headline: 'Review attention',
      message: issue.plainMessage,
      actionLabel: 'Open Review',
      ...(issue.reviewDeepLink ? { reviewIssueId: issue.reviewDeepLink } : {}),
    };
  }
  const chapter = input.chapters.find((item) => item.id === chapterId);
  if (chapter && !hasTranslation(chapter) && input.guidance.nextTranslateChapterId === chapterId) {
    return {
      kind: 'open_editor',
      attentionClass: 'ready',
      headline: 'Ready to translate',
      message: 'Translate this chapter — output saves as a proposal until you accept in compare.',
      actionLabel: 'Translate chapter',
    };
  }
  return null;
}

const TONE = { blocked: 'error', needs_review: 'warning', ready: 'info' } as const;
const BUTTON: Record<ChapterNextActionKind, string> = { open_review: 'Review', open_compare: 'Compare', open_provider_setup: 'Settings', open_editor: 'Translate' };
const MESSAGE_LIMIT = 64;

function toastTitle(action: ChapterNextAction): string {
  switch (action.kind) {
    case 'open_review':
      return 'Review needed';
    case 'open_compare':
      return action.attentionClass === 'blocked' ? 'Draft blocked' : 'Draft waiting';
    case 'open_provider_setup':
      return 'Provider needed';
    case 'open_editor':
      return 'Ready to translate';
  }
}

function toastMessage(action: ChapterNextAction): string {
  switch (action.kind) {
    case 'open_review':
      return /mostly unchanged/i.test(action.message) ? 'Revision barely changed — confirm fluency in Review.' : truncateAtWord(action.message, MESSAGE_LIMIT);
    case 'open_compare':
      return action.attentionClass === 'blocked' ? truncateAtWord(action.message, MESSAGE_LIMIT) : 'Draft pending — compare before accept.';
    case 'open_provider_setup':
      return 'Connect a provider before translating.';
    case 'open_editor':
      return 'Saves as a proposal until you accept.';
  }
}

export const chapterNextActionKey = (chapterId: string, action: Pick<ChapterNextAction, 'kind'>) => `editor-production-command:${chapterId}:${action.kind}`;

/** What makes two announcements the same one: chapter, kind, headline and message. */
export const chapterNextActionSignature = (chapterId: string, action: ChapterNextAction) =>
  [chapterId, action.kind, action.headline, action.message].join('\u0000');

/** The toast, with one button for the step: it lasts as long as a toast of its tone (a blocked step until closed) and leaves with the chapter; the feed entry stays. */
export function chapterNextActionToast(action: ChapterNextAction, chapterId: string, onAction: () => void): ToastInput {
  return {
    tone: TONE[action.attentionClass],
    title: toastTitle(action),
    message: toastMessage(action),
    dedupeKey: chapterNextActionKey(chapterId, action),
    dismissible: true,
    actions: [{ label: BUTTON[action.kind], kind: action.kind, onClick: onAction }],
  };
}

export function chapterNextActionNotification(action: ChapterNextAction, chapterId: string, projectId: string): AppNotification {
  return makeNotification({
    channel: 'production.result',
    severity: TONE[action.attentionClass],
    summary: toastMessage(action),
    projectId,
    chapterId,
    dedupeKey: chapterNextActionKey(chapterId, action),
    ttlMs: 0,
  });
}
