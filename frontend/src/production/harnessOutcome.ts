// What a production run's checks mean to the user: the message of each
// check for the project's locale pair, the run's quality state, the
// guardrail note that follows it, token-limit stops, and whether a retry
// with targeted style examples makes sense. Pure.

import { knownPairFromLanguages } from '../catalogs/localePairs';
import { messageTableFor, SOURCE_DRIFT_MESSAGE, TOKEN_LIMIT_ADVICE } from './harnessMessageTables';

export interface HarnessIssue {
  code: string;
  severity?: string;
  message?: string;
  lifecycle?: string;
  chapterId?: string;
}

export type QualityState = 'clean' | 'warning' | 'blocked_reviewable' | 'blocked_invalid' | 'failed';

type Json = Record<string, unknown>;
const record = (value: unknown): Json => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : {});
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const issuesOf = (value: unknown): HarnessIssue[] =>
  Array.isArray(value) ? value.filter((item): item is HarnessIssue => typeof record(item).code === 'string') : [];
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export interface MessageOptions {
  technical?: boolean;
  localePairId?: string | null;
}

// The heading check's own message names the heading the translation opens with and what it lacks; the table's
// sentence would only name the wanted form, as if the heading were still English.
const OWN_MESSAGE_FIRST = new Set(['H_OUT_CHAPTER_HEADING']);

export function issueMessage(issue: HarnessIssue, options: MessageOptions = {}): string {
  const own = text(issue.message).trim();
  if (options.technical) return own ? `[${issue.code}] ${own}` : `[${issue.code}]`;
  if (own && OWN_MESSAGE_FIRST.has(issue.code)) return own;
  return messageTableFor(options.localePairId)[issue.code] ?? (own || issue.code);
}

export function issueMessages(issues: readonly HarnessIssue[], limit = 3, options: MessageOptions = {}): string {
  return issues
    .slice(0, limit)
    .map((issue) => issueMessage(issue, options))
    .join(' · ');
}

export function blockingSummary(sourceHashMatches: boolean, issues: readonly HarnessIssue[], localePairId: string | null, blockingReason?: string | null): string {
  if (!sourceHashMatches) return SOURCE_DRIFT_MESSAGE;
  if (issues.length > 0) return issueMessages(issues, 3, { localePairId });
  return blockingReason ?? '';
}

export function isTokenLimitFinish(reason: unknown): boolean {
  const value = text(reason).trim().toLowerCase();
  return value === 'length' || value === 'max_tokens' || (value.includes('token') && value.includes('limit'));
}

export function tokenLimitMessage(localePairId?: string | null): string {
  const message = messageTableFor(localePairId)['H_OUT_TOKEN_LIMIT'] ?? 'Provider finish reason length.';
  return `${message} ${TOKEN_LIMIT_ADVICE}`;
}

export function finishReasonOf(debug: unknown): string {
  const d = record(debug);
  const revision = record(d.revision);
  return (
    text(record(record(revision.outputHarness).stats).providerFinishReason) ||
    text(record(record(d.outputHarness).stats).providerFinishReason) ||
    text(record(revision.providerMetadata).finishReason) ||
    text(record(d.providerMetadata).finishReason)
  ).trim();
}

/** The output checks that count for a run: the revision's when there was one. */
function outputChecks(debug: Json): { issues: HarnessIssue[]; warnings: HarnessIssue[]; errors: number } {
  const revision = record(debug.revision);
  const hasRevision = Object.keys(revision).length > 0;
  const output = record(hasRevision ? revision.outputHarness : debug.outputHarness);
  return {
    issues: [...issuesOf(output.issues), ...(hasRevision ? issuesOf(revision.issues) : [])],
    warnings: [...issuesOf(output.warnings), ...(hasRevision ? issuesOf(revision.warnings) : [])],
    errors: count(record(output.severity).errors) + (hasRevision ? issuesOf(revision.issues).length : 0),
  };
}

function promptIssues(debug: Json): HarnessIssue[] {
  const sections = record(record(debug.prompt).debug).sectionsUsed;
  const revisionPrompt = Array.isArray(sections) && sections.includes('revisionTaskPrompt');
  return issuesOf(record(debug.harness).issues).filter((issue) => !(revisionPrompt && issue.code === 'H_PRMT_SOURCE_MISSING'));
}

export function hitTokenLimit(debug: unknown): boolean {
  const d = record(debug);
  return outputChecks(d).issues.some((issue) => issue.code === 'H_OUT_TOKEN_LIMIT') || isTokenLimitFinish(finishReasonOf(d));
}

export function blockedAndWarnings(debug: unknown): { blocked: HarnessIssue[]; warnings: HarnessIssue[]; blockedCount: number; warningCount: number } {
  const d = record(debug);
  const output = outputChecks(d);
  const blocked = [...promptIssues(d), ...output.issues];
  const warnings = [...issuesOf(record(d.harness).warnings), ...output.warnings];
  return { blocked, warnings, blockedCount: blocked.length, warningCount: warnings.length };
}

export interface RunLike {
  ok?: boolean;
  error?: string | null;
  translation?: string;
  debug?: unknown;
  languageFrom?: string;
  languageTo?: string;
}

export function runHasBlockingIssues(result: RunLike): boolean {
  if (!result.ok) return true;
  const d = record(result.debug);
  const revision = record(d.revision);
  const hasRevision = Object.keys(revision).length > 0;
  const output = record(hasRevision ? revision.outputHarness : d.outputHarness);
  return promptIssues(d).length + count(record(output.severity).errors) + (hasRevision ? issuesOf(revision.issues).length : 0) > 0;
}

export function runFailureText(result: RunLike, localePairId?: string | null): string {
  const pair = localePairId ?? knownPairFromLanguages(result.languageFrom ?? 'English', result.languageTo ?? 'Burmese');
  const { blocked } = blockedAndWarnings(result.debug);
  if (blocked.length > 0) return issueMessages(blocked, 3, { localePairId: pair });
  if (result.ok) {
    const d = record(result.debug);
    const messages = [...issuesOf(record(d.harness).issues), ...issuesOf(record(d.outputHarness).issues)]
      .slice(0, 3)
      .map((issue) => text(issue.message).trim() || issue.code);
    return messages.length > 0 ? messages.join(' | ') : 'Blocking harness failure.';
  }
  return text(result.error).trim() || 'Run failed.';
}

const INVALID_CODES = new Set(['H_OUT_EMPTY', 'H_REV_EMPTY', 'H_OUT_TRUNCATED', 'H_OUT_TOKEN_LIMIT']);

function qualityChecks(debug: Json): { issues: HarnessIssue[]; warnings: HarnessIssue[] } {
  const output = outputChecks(debug);
  const hasRevision = Object.keys(record(debug.revision)).length > 0;
  const issues = hasRevision ? output.issues : [...issuesOf(record(debug.harness).issues).filter((issue) => issue.code !== 'H_PRMT_SOURCE_MISSING'), ...output.issues];
  const promptWarnings = issuesOf(record(debug.harness).warnings);
  const seen = new Set(promptWarnings.map((issue) => issue.code));
  const compile = issuesOf(debug.compileWarnings).filter((issue) => !seen.has(issue.code));
  return { issues, warnings: [...promptWarnings, ...compile, ...output.warnings] };
}

export function qualityStateOf(result: RunLike): QualityState {
  if (!result.ok) return 'failed';
  if (text(result.translation).trim() === '') return 'blocked_invalid';
  const { issues, warnings } = qualityChecks(record(result.debug));
  if (issues.length === 0) return warnings.length > 0 ? 'warning' : 'clean';
  return issues.some((issue) => INVALID_CODES.has(issue.code)) ? 'blocked_invalid' : 'blocked_reviewable';
}

export const isHardFailure = (state: QualityState | string | undefined): boolean => state === 'failed' || state === 'blocked_invalid';

export function warningCountOf(debug: unknown): number {
  return qualityChecks(record(debug)).warnings.length;
}

export function hasWarnings(debug: unknown): boolean {
  const d = record(debug);
  return issuesOf(record(d.harness).warnings).length + outputChecks(d).warnings.length > 0;
}

export const GUARDRAIL_SUFFIX = ' See Chapter checks for details.';

export function runOutcomeSummary(debug: unknown, localePairId: string | null, translation: string) {
  const d = record(debug);
  const { blocked, warnings } = blockedAndWarnings(d);
  const qualityState = qualityStateOf({ ok: true, translation, debug: d });
  let guardrailNote = '';
  if (blocked.length > 0 || warnings.length > 0) {
    const shown = blocked.length > 0 ? issueMessages(blocked, 3, { localePairId }) : issueMessages(warnings, 2, { localePairId });
    guardrailNote = ` ${shown}${GUARDRAIL_SUFFIX}`;
  }
  return {
    guardrailNote,
    compiledWorldEntryIds: Array.isArray(d.compiledWorldEntryIds) ? (d.compiledWorldEntryIds as unknown[]).filter((id): id is string => typeof id === 'string') : [],
    harnessBlocked: qualityState === 'blocked_reviewable',
    qualityState,
    harnessWarningCount: warningCountOf(d),
  };
}

const SCRIPT_CODES = new Set(['H_OUT_NO_TARGET_SCRIPT', 'H_OUT_NO_BURMESE_SCRIPT', 'H_OUT_NO_THAI_SCRIPT', 'H_OUT_NO_LATIN_SCRIPT', 'H_OUT_ENGLISH_LEAKAGE', 'H_OUT_ENGLISH_RATIO_HIGH']);
const NARRATION_CODES = new Set(['H_OUT_PROMPT_LEAK', 'H_OUT_SHORT_RATIO']);

export const isProtectedTermCode = (code: string): boolean =>
  code === 'H_OUT_WORLD_TARGET_MISSING' || code === 'H_REV_PROTECTED_TERM_MISSING' || (code.startsWith('H_REV_') && code.includes('PROTECTED_TERM'));

/** The Style Bible sections a style-example retry would target, or none. */
export function styleSectionsFor(codes: readonly string[]): string[] | null {
  if (codes.length === 0 || codes.some(isProtectedTermCode)) return null;
  const sections = new Set<string>();
  for (const code of codes) {
    if (SCRIPT_CODES.has(code)) {
      sections.add('narration');
      sections.add('dialogue');
    }
    if (NARRATION_CODES.has(code)) sections.add('narration');
  }
  return sections.size > 0 ? [...sections] : null;
}

export function retryCodes(debug: unknown): string[] {
  const { blocked, warnings } = blockedAndWarnings(debug);
  return [...new Set([...blocked, ...warnings].map((issue) => issue.code))].filter((code) => !isProtectedTermCode(code));
}

export interface StyleRetryRequest {
  issueCodes: string[];
  priorPickedIds?: string[];
}

export function styleRetryRequest(debug: unknown, priorPickedIds?: readonly string[]): StyleRetryRequest | null {
  const { blocked, warnings } = blockedAndWarnings(debug);
  // A protected name among the checks rules the retry out, even though the retry codes leave it out.
  if ([...blocked, ...warnings].some((issue) => isProtectedTermCode(issue.code))) return null;
  const issueCodes = retryCodes(debug);
  if (!styleSectionsFor(issueCodes)) return null;
  return priorPickedIds && priorPickedIds.length > 0 ? { issueCodes, priorPickedIds: [...priorPickedIds] } : { issueCodes };
}

export function canRetryWithStyleExamples(outcome: { qualityState?: string; harnessBlocked?: boolean; debug?: unknown }): boolean {
  if (isHardFailure(outcome.qualityState)) return false;
  const eligible = outcome.qualityState === 'blocked_reviewable' || (outcome.harnessBlocked === true && !outcome.qualityState);
  if (!eligible) return false;
  const picked = record(outcome.debug).gswPickedIds;
  return styleRetryRequest(outcome.debug, Array.isArray(picked) ? (picked as string[]) : undefined) !== null;
}

export function proposalRunContract(trace: Json) {
  const providerProfileId = text(trace.providerProfileId);
  const harnessProfileId = text(trace.harnessProfileId);
  const modelBehaviorProfileId = text(trace.modelBehaviorProfileId);
  if (!providerProfileId || !harnessProfileId || !modelBehaviorProfileId) return null;
  const pair = record(trace.localePair);
  return {
    providerProfileId,
    modelId: text(trace.modelId),
    harnessProfileId,
    modelBehaviorProfileId,
    effectiveProfileHash: text(trace.effectiveProfileHash),
    localePairId: text(trace.localePairId),
    localePair: { source: text(pair.source), target: text(pair.target) },
  };
}
