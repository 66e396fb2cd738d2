// What the user should do next in a project: the attention queue, one
// primary action with its production stage, the next chapter to translate or
// revise, progress and readiness warnings. The dashboard, the simplified
// home, the library cards and the notice after an accept all read this one
// computation. Pure; "now" is always passed in.

import { type Chapter, hasTranslation, nextUntranslatedId, translatedCount } from '../chapters/chapterModel';
import {
  type PendingProposal,
  hasDraft,
  isActiveChapterProposal,
  latestProposalByChapter,
  latestProposalOf,
  refOfProposal,
} from '../proposals/chapterProposals';

export const CHAPTER_PRODUCTION_STAGES = [
  { id: 'import', label: 'Import', shortLabel: 'Import', description: 'Bring source chapters into the project.' },
  { id: 'build_draft', label: 'Build Draft', shortLabel: 'Draft', description: 'Create the first translated draft.' },
  {
    id: 'design_revise',
    label: 'Design / Revise',
    shortLabel: 'Revise',
    description: 'Shape style, voice, and pinned revision notes.',
  },
  { id: 'qa', label: 'QA', shortLabel: 'QA', description: 'Resolve translation checks and review findings.' },
  {
    id: 'human_edit',
    label: 'Human Edit',
    shortLabel: 'Edit',
    description: 'Compare proposals and accept the human-reviewed draft.',
  },
  {
    id: 'format_export',
    label: 'Format & Export',
    shortLabel: 'Export',
    description: 'Prepare chapters for publication handoff.',
  },
] as const;

export type ProductionStageId = (typeof CHAPTER_PRODUCTION_STAGES)[number]['id'];
export type AttentionClass = 'blocked' | 'needs_review' | 'ready';
export type AttentionKind = 'provider' | 'blocked_proposal' | 'warn_proposal' | 'review_issue';
export type ActionKind =
  | 'open_provider_setup'
  | 'open_compare'
  | 'open_review'
  | 'translate_chapter'
  | 'revise_chapter'
  | 'open_editor'
  | 'open_intake'
  | 'publishing_readiness'
  | 'idle';
export type GuidanceSurface = 'default' | 'dashboard' | 'effortless';

export const ACTION_LABELS: Readonly<Record<ActionKind, string>> = {
  open_provider_setup: 'Connect provider',
  open_compare: 'Review draft',
  open_review: 'Open review',
  translate_chapter: 'Continue',
  revise_chapter: 'Continue',
  open_editor: 'Open in Editor',
  open_intake: 'Import chapters',
  publishing_readiness: 'Check publishing',
  idle: 'Continue',
};

export const DEFAULT_STALE_REMINDER_DAYS = 14;
const DAY_MS = 86_400_000;

const PROVIDER_MESSAGE = 'Connect a provider in Settings before translating.';
const NO_CHAPTERS = 'Add chapters before translating.';
const PROVIDER_NEEDED = 'Provider setup needed.';

export interface ReviewIssue {
  id: string;
  chapterId?: string | null;
  code?: string;
  severity?: string;
  lifecycle?: string;
  message?: string;
}

export interface AttentionItem {
  chapterId: string | null;
  kind: AttentionKind;
  attentionClass: 'blocked' | 'needs_review';
  plainMessage: string;
  proposalRelativePath?: string;
  proposalStale?: boolean;
  proposalAgeDays?: number;
  reviewDeepLink?: string;
}

export interface PrimaryAction {
  kind: ActionKind;
  attentionClass: AttentionClass;
  label: string;
  message: string;
  chapterId: string | null;
  proposalRelativePath?: string;
  reviewIssueId?: string;
}

export const IDLE_ACTION: PrimaryAction = { kind: 'idle', attentionClass: 'ready', label: '', message: '', chapterId: null };

export interface GuidanceInputs {
  chapters: readonly Chapter[];
  proposals: readonly PendingProposal[];
  providerOk: boolean;
  issues: readonly ReviewIssue[];
  reminderDays?: number | null;
  referenceDate?: Date;
}

export interface Guidance {
  primaryAction: PrimaryAction;
  productionStage: ProductionStageId;
  attentionQueue: AttentionItem[];
  primaryAttention: AttentionItem | null;
  nextTranslateChapterId: string | null;
  nextReviseChapterId: string | null;
  remainingTranslateChapterIds: string[];
  nextProposalReview: { chapterId: string; relativePath: string } | null;
  progress: { acceptedCount: number; totalCount: number };
  readiness: { providerOk: boolean; hasChapters: boolean; canTranslate: boolean; warnings: string[] };
}

// ---------------------------------------------------------------------------
// Staleness

/** Null (no reminders) for 0; a positive finite value rounded down; else 14. */
export function staleReminderDays(value: unknown): number | null {
  if (value === 0) return null;
  if (typeof value === 'number' && Number.isFinite(value) && value > 0) return Math.floor(value);
  return DEFAULT_STALE_REMINDER_DAYS;
}

export function ageInDays(time: string | undefined, now: Date): number {
  const then = Date.parse(time ?? '');
  if (Number.isNaN(then)) return 0;
  return Math.max(0, Math.floor((now.getTime() - then) / DAY_MS));
}

export function isStale(time: string | undefined, reminderDays: number | null, now: Date): boolean {
  return reminderDays !== null && ageInDays(time, now) >= reminderDays;
}

// ---------------------------------------------------------------------------
// The attention queue

export function proposalAttentionKind(proposal: PendingProposal): 'blocked_proposal' | 'warn_proposal' {
  const quality = proposal.qualityState;
  if (quality === 'blocked_reviewable' || quality === 'blocked_invalid') return 'blocked_proposal';
  if (quality === 'warning' || quality === 'clean') return 'warn_proposal';
  return proposal.harnessBlocked === true ? 'blocked_proposal' : 'warn_proposal';
}

export function attentionClassOf(kind: AttentionKind, issue?: ReviewIssue): 'blocked' | 'needs_review' {
  if (kind === 'provider' || kind === 'blocked_proposal') return 'blocked';
  if (kind === 'review_issue') return issue?.severity === 'blocked' ? 'blocked' : 'needs_review';
  return 'needs_review';
}

const days = (n: number): string => (n === 1 ? '1 day' : `${n} days`);

export function proposalMessage(blocked: boolean, stale: boolean, ageDays: number): string {
  if (stale) {
    return blocked
      ? `This draft has blocking issues and has been waiting ${days(ageDays)} — review before continuing.`
      : `This draft has been waiting ${days(ageDays)} — review before continuing.`;
  }
  return blocked ? 'This draft has blocking issues — review before continuing.' : 'A draft is waiting for your review.';
}

export function reviewIssueMessage(issue: ReviewIssue): string {
  const own = issue.message?.trim();
  if (own) return own;
  return issue.severity === 'blocked' ? 'A blocking review issue needs attention.' : 'A review issue needs attention.';
}

function activeProposalsByChapter(proposals: readonly PendingProposal[]): Map<string, PendingProposal> {
  const latest = latestProposalByChapter(proposals);
  const result = new Map<string, PendingProposal>();
  for (const [chapterId, ref] of latest) {
    const proposal = proposals.find((item) => isActiveChapterProposal(item) && refOfProposal(item) === ref);
    if (proposal) result.set(chapterId, proposal);
  }
  return result;
}

const pathOf = (proposal: PendingProposal): string => proposal.relativePath?.trim() || refOfProposal(proposal);
const fallbackChapter = (chapters: readonly Chapter[]): string | null => nextUntranslatedId(chapters) ?? chapters[0]?.id ?? null;
const KIND_ORDER: readonly AttentionKind[] = ['provider', 'blocked_proposal', 'warn_proposal', 'review_issue'];
const SEVERITY_ORDER = (issue: ReviewIssue): number => (issue.severity === 'blocked' ? 0 : issue.severity === 'warning' ? 1 : 2);

export function attentionQueue(
  chapters: readonly Chapter[],
  proposals: readonly PendingProposal[],
  providerOk: boolean,
  issues: readonly ReviewIssue[],
  reminderDays: number | null,
  now: Date,
): AttentionItem[] {
  const items: AttentionItem[] = [];
  if (!providerOk) {
    items.push({
      chapterId: fallbackChapter(chapters),
      kind: 'provider',
      attentionClass: 'blocked',
      plainMessage: PROVIDER_MESSAGE,
    });
  }
  const active = activeProposalsByChapter(proposals);
  for (const chapter of chapters) {
    const proposal = active.get(chapter.id);
    if (!proposal) continue;
    const kind = proposalAttentionKind(proposal);
    const stale = isStale(proposal.createdAt, reminderDays, now);
    const age = ageInDays(proposal.createdAt, now);
    items.push({
      chapterId: chapter.id,
      kind,
      attentionClass: attentionClassOf(kind),
      plainMessage: proposalMessage(kind === 'blocked_proposal', stale, age),
      proposalRelativePath: pathOf(proposal),
      ...(stale ? { proposalStale: true, proposalAgeDays: age } : {}),
    });
  }
  const openIssues = issues.filter((issue) => (issue.lifecycle ?? 'open') === 'open');
  const sortedIssues = [...openIssues].sort((a, b) => SEVERITY_ORDER(a) - SEVERITY_ORDER(b));
  for (const issue of sortedIssues) {
    items.push({
      chapterId: issue.chapterId?.trim() || fallbackChapter(chapters),
      kind: 'review_issue',
      attentionClass: attentionClassOf('review_issue', issue),
      plainMessage: reviewIssueMessage(issue),
      reviewDeepLink: issue.id,
    });
  }
  return items
    .map((item, order) => ({ item, order }))
    .sort(
      (a, b) =>
        KIND_ORDER.indexOf(a.item.kind) - KIND_ORDER.indexOf(b.item.kind) ||
        Number(b.item.proposalStale === true) - Number(a.item.proposalStale === true) ||
        (b.item.proposalAgeDays ?? 0) - (a.item.proposalAgeDays ?? 0) ||
        a.order - b.order,
    )
    .map(({ item }) => item);
}

export function nextProposalReview(
  chapters: readonly Chapter[],
  proposals: readonly PendingProposal[],
): { chapterId: string; relativePath: string } | null {
  const active = activeProposalsByChapter(proposals);
  const next = nextUntranslatedId(chapters);
  const nextProposal = next ? active.get(next) : undefined;
  if (next && nextProposal) return { chapterId: next, relativePath: pathOf(nextProposal) };
  for (const [chapterId, proposal] of active) return { chapterId, relativePath: pathOf(proposal) };
  return null;
}

export function nextReviseChapter(
  chapters: readonly Chapter[],
  proposals: readonly PendingProposal[],
  issues: readonly ReviewIssue[],
): string | null {
  const active = activeProposalsByChapter(proposals);
  const warned = new Set(
    issues
      .filter((issue) => (issue.lifecycle ?? 'open') === 'open' && issue.severity === 'warning')
      .map((issue) => issue.chapterId),
  );
  return chapters.find((chapter) => !active.has(chapter.id) && hasDraft(chapter, proposals) && warned.has(chapter.id))?.id ?? null;
}

// ---------------------------------------------------------------------------
// The primary action and the stage

interface ActionContext {
  chapters: readonly Chapter[];
  providerOk: boolean;
  queue: readonly AttentionItem[];
  review: { chapterId: string; relativePath: string } | null;
  translateId: string | null;
  reviseId: string | null;
}

const action = (kind: ActionKind, attentionClass: AttentionClass, message: string, chapterId: string | null, extra: Partial<PrimaryAction> = {}): PrimaryAction => ({
  kind,
  attentionClass,
  label: ACTION_LABELS[kind],
  message,
  chapterId,
  ...extra,
});

function actionOf(context: ActionContext, surface: GuidanceSurface): PrimaryAction {
  const { chapters, queue } = context;
  if (!context.providerOk) return action('open_provider_setup', 'blocked', PROVIDER_MESSAGE, fallbackChapter(chapters));
  if (chapters.length === 0) return action('open_intake', 'needs_review', NO_CHAPTERS, null);
  if (context.review) {
    const { chapterId, relativePath } = context.review;
    const proposalItems = queue.filter((item) => item.kind === 'blocked_proposal' || item.kind === 'warn_proposal');
    const item =
      proposalItems.find((candidate) => candidate.proposalRelativePath === relativePath) ??
      proposalItems.find((candidate) => candidate.chapterId === chapterId);
    return action('open_compare', item?.attentionClass ?? 'needs_review', item?.plainMessage ?? 'A draft is waiting for your review.', chapterId, {
      proposalRelativePath: relativePath,
    });
  }
  const first = queue[0];
  if (first?.kind === 'review_issue' && first.attentionClass === 'blocked') {
    return action('open_review', 'blocked', first.plainMessage, first.chapterId, { reviewIssueId: first.reviewDeepLink ?? '' });
  }
  if (context.translateId) {
    return action(surface === 'effortless' ? 'translate_chapter' : 'open_editor', 'ready', 'Continue with the next chapter.', context.translateId);
  }
  if (surface === 'effortless' && context.reviseId) {
    return action('revise_chapter', 'needs_review', 'Revise the chapter with open review warnings.', context.reviseId);
  }
  if (chapters.every(hasTranslation)) {
    return action(
      'publishing_readiness',
      'ready',
      'All chapters accepted — check export or publishing readiness.',
      chapters[chapters.length - 1]?.id ?? null,
    );
  }
  return action('idle', 'ready', 'No pending translation work.', nextUntranslatedId(chapters));
}

const STAGE_OF_ACTION: Readonly<Record<ActionKind, ProductionStageId>> = {
  open_intake: 'import',
  open_provider_setup: 'import',
  translate_chapter: 'build_draft',
  open_editor: 'build_draft',
  revise_chapter: 'design_revise',
  open_review: 'qa',
  open_compare: 'human_edit',
  publishing_readiness: 'format_export',
  idle: 'format_export',
};

export const stageOfAction = (primary: Pick<PrimaryAction, 'kind'>): ProductionStageId => STAGE_OF_ACTION[primary.kind];

export function stageOfChapter(
  chapter: Chapter | null | undefined,
  pendingProposal: PendingProposal | null | undefined,
  reviewStatus: string | null | undefined,
  openIssues: readonly ReviewIssue[],
): ProductionStageId {
  if (!chapter || !(chapter.hasSource === true || (chapter.original ?? '').trim() !== '')) return 'import';
  if (!hasTranslation(chapter) && !pendingProposal) return 'build_draft';
  if (pendingProposal) return 'human_edit';
  if (reviewStatus === 'blocked' || reviewStatus === 'warnings') return 'qa';
  if (openIssues.some((issue) => issue.severity === 'blocked' || issue.severity === 'warning')) return 'qa';
  return 'format_export';
}

const openIssuesOf = (issues: readonly ReviewIssue[], chapterId: string) =>
  issues.filter((issue) => (issue.lifecycle ?? 'open') === 'open' && issue.chapterId === chapterId);

/** The whole guidance of a project at `referenceDate`, for one surface. */
export function guidance(inputs: GuidanceInputs, surface: GuidanceSurface = 'default'): Guidance {
  const { chapters, proposals, providerOk, issues } = inputs;
  const reminderDays = inputs.reminderDays === undefined ? DEFAULT_STALE_REMINDER_DAYS : inputs.reminderDays;
  const now = inputs.referenceDate ?? new Date();
  const queue = attentionQueue(chapters, proposals, providerOk, issues, reminderDays, now);
  const review = nextProposalReview(chapters, proposals);
  const remaining = chapters.filter((chapter) => !hasTranslation(chapter)).map((chapter) => chapter.id);
  const translateId = review || remaining.length === 0 ? null : nextUntranslatedId(chapters) ?? remaining[0] ?? null;
  const reviseId = review || translateId ? null : nextReviseChapter(chapters, proposals, issues);
  const primaryAction = actionOf({ chapters, providerOk, queue, review, translateId, reviseId }, surface);
  const actionChapter = chapters.find((chapter) => chapter.id === primaryAction.chapterId);
  const warnings = [...(chapters.length === 0 ? [NO_CHAPTERS] : []), ...(providerOk ? [] : [PROVIDER_NEEDED])];
  return {
    primaryAction,
    // The stage of the chapter the action names, by the rule the chapter catalog uses, so the dashboard never puts a
    // chapter the catalog calls a draft at Import; an action without a chapter keeps the stage of its kind.
    productionStage: actionChapter
      ? stageOfChapter(actionChapter, latestProposalOf(proposals, actionChapter.id), null, openIssuesOf(issues, actionChapter.id))
      : stageOfAction(primaryAction),
    attentionQueue: queue,
    primaryAttention: queue[0] ?? null,
    nextTranslateChapterId: translateId,
    nextReviseChapterId: reviseId,
    remainingTranslateChapterIds: remaining,
    nextProposalReview: review,
    progress: { acceptedCount: translatedCount(chapters), totalCount: chapters.length },
    readiness: { providerOk, hasChapters: chapters.length > 0, canTranslate: providerOk && chapters.length > 0, warnings },
  };
}

function titleOf(chapters: readonly Chapter[], id: string | null): string | null {
  const title = chapters.find((chapter) => chapter.id === id)?.title?.trim();
  return title ? title : null;
}

export function nextStepText(result: Pick<Guidance, 'primaryAction'>, chapters: readonly Chapter[]): string | null {
  const { kind, chapterId } = result.primaryAction;
  switch (kind) {
    case 'open_compare': {
      if (!chapterId) return 'Next: Review the remaining draft.';
      const title = titleOf(chapters, chapterId);
      return title ? `Next: Review draft for “${title}”.` : 'Next: Review draft for next chapter.';
    }
    case 'translate_chapter':
    case 'revise_chapter':
    case 'open_editor': {
      if (!chapterId) return null;
      return `Next: Continue with “${titleOf(chapters, chapterId) ?? 'next chapter'}”.`;
    }
    case 'open_provider_setup':
      return 'Next: Connect a provider before translating again.';
    case 'open_intake':
      return 'Next: Import chapters to continue.';
    default:
      return null;
  }
}

export interface AfterAccept {
  hint: string | null;
  primaryAction: PrimaryAction;
}

/** What to suggest after a chapter was accepted. The accepted chapter's own
 * review issues are set aside: they belong to the text just replaced. */
export function afterAcceptGuidance(
  modeOrSurface: string | null | undefined,
  acceptedChapterId: string | null,
  inputs: GuidanceInputs,
): AfterAccept {
  const surface: GuidanceSurface =
    modeOrSurface === 'effortless'
      ? 'effortless'
      : modeOrSurface === 'full' || modeOrSurface === 'master'
        ? 'dashboard'
        : modeOrSurface === 'default' || modeOrSurface === 'dashboard'
          ? modeOrSurface
          : 'dashboard';
  const issues = acceptedChapterId ? inputs.issues.filter((issue) => issue.chapterId !== acceptedChapterId) : inputs.issues;
  const result = guidance({ ...inputs, issues }, surface);
  const kind = result.primaryAction.kind;
  if (kind === 'publishing_readiness' || kind === 'open_review') return { hint: null, primaryAction: IDLE_ACTION };
  const hint = nextStepText(result, inputs.chapters);
  if (acceptedChapterId && kind === 'open_compare') return { hint, primaryAction: IDLE_ACTION };
  return { hint, primaryAction: result.primaryAction };
}

export interface SnapshotSummary {
  guidance: Guidance;
  warnings: string[];
  progress: { acceptedCount: number; totalCount: number };
  canTranslate: boolean;
  card: { kind: ActionKind; label: string; attentionClass: AttentionClass };
}

/** The simplified home's summary of a project snapshot taken at `takenAt`. */
export function snapshotSummary(inputs: GuidanceInputs, takenAt: Date, experimentalPairWarning?: string | null): SnapshotSummary {
  const result = guidance({ ...inputs, referenceDate: takenAt }, 'effortless');
  const extra = experimentalPairWarning?.trim();
  if (extra && !result.readiness.warnings.includes(extra)) result.readiness.warnings.push(extra);
  return {
    guidance: result,
    warnings: result.readiness.warnings,
    progress: result.progress,
    canTranslate: inputs.providerOk && inputs.chapters.length > 0,
    card: {
      kind: result.primaryAction.kind,
      label: result.primaryAction.label,
      attentionClass: result.primaryAction.attentionClass,
    },
  };
}
