// Pending chapter proposals on the page: how a stored proposal is referenced,
// which proposals are active, the latest one of each chapter, sectional
// proposals that replace part of a chapter, and the text a chapter has while
// a proposal waits. Pure.

export const PROPOSAL_REF_PREFIX = 'sqlite:pending_proposals:';

export interface SectionScope {
  startParagraphIndex: number;
  endParagraphIndex: number;
  startInParagraph?: number;
  endInParagraph?: number;
}

export interface PendingProposal {
  id: string;
  kind?: string;
  status?: string;
  relativePath?: string;
  storageRef?: string;
  chapterId?: string;
  createdAt?: string;
  updatedAt?: string;
  summary?: string;
  suggestedText?: string;
  compareDraft?: string;
  productionTask?: string;
  proposalSource?: string;
  harnessBlocked?: boolean;
  qualityState?: string;
  sectionScope?: SectionScope | null;
  sectionalSuggestedText?: string;
  [key: string]: unknown;
}

const BARE_PROPOSAL_ID = /^[0-9a-fA-F-]{36}$/;
const slashes = (text: string): string => text.replace(/\\/g, '/').trim();

export function proposalRef(id: string): string {
  const trimmed = id.trim();
  if (!trimmed) throw new Error('Proposal id is required.');
  return `${PROPOSAL_REF_PREFIX}${trimmed}`;
}

export function isProposalRef(text: string): boolean {
  const value = slashes(text);
  return value.startsWith(PROPOSAL_REF_PREFIX) || BARE_PROPOSAL_ID.test(value);
}

export function normalizeProposalRef(text: string): string {
  const value = slashes(text);
  if (!value) throw new Error('Proposal storageRef is required.');
  if (value.startsWith(PROPOSAL_REF_PREFIX)) {
    const id = value.slice(PROPOSAL_REF_PREFIX.length).trim();
    if (!id || id.includes('/')) throw new Error('Proposal storageRef is missing id.');
    return `${PROPOSAL_REF_PREFIX}${id}`;
  }
  if (BARE_PROPOSAL_ID.test(value)) return `${PROPOSAL_REF_PREFIX}${value}`;
  throw new Error('Proposal storageRef must be sqlite:pending_proposals:{id} or a proposal UUID.');
}

export function proposalIdOfRef(text: string): string {
  return normalizeProposalRef(text).slice(PROPOSAL_REF_PREFIX.length);
}

export function refOfProposal(proposal: Pick<PendingProposal, 'id' | 'storageRef' | 'relativePath'>): string {
  if (proposal.storageRef?.trim()) {
    try {
      return normalizeProposalRef(proposal.storageRef);
    } catch {
      // An unreadable stored reference falls back to the path or the id.
    }
  }
  if (proposal.relativePath && isProposalRef(proposal.relativePath)) return normalizeProposalRef(proposal.relativePath);
  return proposalRef(proposal.id);
}

export function isActiveChapterProposal(proposal: Pick<PendingProposal, 'kind' | 'status'>): boolean {
  return proposal.kind === 'chapter' && proposal.status !== 'promoted' && proposal.status !== 'dismissed';
}

export function hasActiveProposal(proposals: readonly PendingProposal[], pathOrRef: string): boolean {
  const wanted = slashes(pathOrRef);
  return proposals.some(
    (proposal) =>
      isActiveChapterProposal(proposal) &&
      (slashes(proposal.relativePath ?? '') === wanted || refOfProposal(proposal) === wanted),
  );
}

const timeOf = (text: string | undefined): number => Date.parse(text ?? '') || 0;

/** Chapter id → the reference of its newest active chapter proposal. */
export function latestProposalByChapter(proposals: readonly PendingProposal[]): Map<string, string> {
  const newest = new Map<string, PendingProposal>();
  for (const proposal of proposals) {
    if (!isActiveChapterProposal(proposal) || !proposal.chapterId) continue;
    const current = newest.get(proposal.chapterId);
    if (!current || timeOf(proposal.createdAt) > timeOf(current.createdAt)) newest.set(proposal.chapterId, proposal);
  }
  return new Map([...newest].map(([chapterId, proposal]) => [chapterId, refOfProposal(proposal)]));
}

/** The newest active proposal of the chapter, or none. */
export function latestProposalOf(proposals: readonly PendingProposal[], chapterId: string): PendingProposal | null {
  const ref = latestProposalByChapter(proposals).get(chapterId);
  return ref ? proposals.find((proposal) => isActiveChapterProposal(proposal) && refOfProposal(proposal) === ref) ?? null : null;
}

// ---------------------------------------------------------------------------
// Sectional text

export function paragraphsOf(text: string): string[] {
  return text
    .split(/(?:\r?\n){2,}/)
    .map((block) => block.trim())
    .filter(Boolean);
}

const joinParagraphs = (paragraphs: readonly string[]): string => paragraphs.join('\n\n');

export function isInParagraphScope(scope: SectionScope): boolean {
  return (
    scope.startParagraphIndex === scope.endParagraphIndex &&
    typeof scope.startInParagraph === 'number' &&
    typeof scope.endInParagraph === 'number' &&
    scope.endInParagraph > scope.startInParagraph
  );
}

function clampRange(scope: SectionScope, count: number): [number, number] {
  const last = Math.max(count - 1, 0);
  const start = Math.min(Math.max(scope.startParagraphIndex, 0), last);
  const end = Math.max(Math.min(Math.max(scope.endParagraphIndex, 0), last), start);
  return [start, end];
}

function clampOffsets(scope: SectionScope, paragraph: string): [number, number] {
  const start = Math.min(Math.max(scope.startInParagraph ?? 0, 0), paragraph.length);
  const end = Math.min(Math.max(scope.endInParagraph ?? 0, start), paragraph.length);
  return [start, end];
}

export function scopedText(text: string, scope: SectionScope): string {
  const paragraphs = paragraphsOf(text);
  if (paragraphs.length === 0) return '';
  const [start, end] = clampRange(scope, paragraphs.length);
  if (isInParagraphScope(scope)) {
    const paragraph = paragraphs[start]!;
    const [from, to] = clampOffsets(scope, paragraph);
    return paragraph.slice(from, to);
  }
  return joinParagraphs(paragraphs.slice(start, end + 1));
}

export function spliceScoped(text: string, replacement: string, scope: SectionScope): string {
  const paragraphs = paragraphsOf(text);
  if (paragraphs.length === 0) return replacement.trim();
  const [start, end] = clampRange(scope, paragraphs.length);
  if (isInParagraphScope(scope)) {
    const paragraph = paragraphs[start]!;
    const [from, to] = clampOffsets(scope, paragraph);
    paragraphs[start] = `${paragraph.slice(0, from)}${replacement}${paragraph.slice(to)}`;
    return joinParagraphs(paragraphs);
  }
  const incoming = paragraphsOf(replacement);
  if (incoming.length === 0) return joinParagraphs(paragraphs);
  paragraphs.splice(start, end - start + 1, ...incoming);
  return joinParagraphs(paragraphs);
}

export function scopedCompare(draft: string, revised: string, scope: SectionScope) {
  return { draft: scopedText(draft, scope), revised: scopedText(revised, scope), sectional: true as const };
}

/** The text a chapter's newest pending proposal suggests, '' when it has none (what memory capture reads as a draft). */
export function pendingTextOf(proposals: readonly PendingProposal[]): (chapterId: string) => string {
  return (chapterId) => {
    const latest = latestProposalOf(proposals, chapterId);
    return latest ? effectiveSuggestedText(latest) : '';
  };
}

export function effectiveSuggestedText(proposal: PendingProposal): string {
  const suggested = (proposal.suggestedText ?? '').trim();
  const scope = proposal.sectionScope;
  const sectional = proposal.sectionalSuggestedText;
  if (!scope || !sectional?.trim()) return suggested;
  const base = proposal.compareDraft?.trim() ? proposal.compareDraft : suggested;
  if (isInParagraphScope(scope)) return spliceScoped(base, sectional, scope);
  const covered = Math.max(scope.endParagraphIndex - scope.startParagraphIndex + 1, 1);
  if (paragraphsOf(suggested).length > covered) return suggested;
  return spliceScoped(base, sectional, scope);
}

// ---------------------------------------------------------------------------
// A chapter's text while a proposal waits

export interface ChapterTexts {
  id: string;
  translated?: string;
  hasTranslated?: boolean;
}

export function revisionDraftOf(chapter: ChapterTexts, proposals: readonly PendingProposal[]): string {
  const translated = (chapter.translated ?? '').trim();
  if (translated) return translated;
  const latest = latestProposalOf(proposals, chapter.id);
  return latest ? effectiveSuggestedText(latest) : '';
}

export function hasDraft(chapter: ChapterTexts, proposals: readonly PendingProposal[]): boolean {
  return revisionDraftOf(chapter, proposals) !== '' || chapter.hasTranslated === true;
}
