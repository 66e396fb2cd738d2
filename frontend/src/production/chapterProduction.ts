// A chapter produced from the page: the supervisor hand-off, the design
// session that runs the production graph in the back end, the observed
// outcome, and the pending chapter proposal it leaves. The result never goes
// straight into the chapter: the user accepts or dismisses the proposal.
//
// A run the studio left unfinished (it stopped or was killed while the run
// went on) is found again from its hand-off, which names its session, and is
// continued from what the session stored: an answer the model already gave is
// never asked for again, and the run ends in the same one proposal.

import { knownPairFromLanguages } from '../catalogs/localePairs';
import { isHardFailure, runFailureText, runOutcomeSummary, type QualityState } from './harnessOutcome';
import { withPlanWindow } from './segmentPlan';
import type { StudioApi } from '../shell/studioApi';

export type ProductionApi = Pick<StudioApi, 'dispatchSupervisorHandoff' | 'startDesignSession' | 'observeSupervisorHandoff'>;
export type SessionResumeApi = Pick<StudioApi, 'dispatchSupervisorHandoff' | 'resumeDesignSession' | 'observeSupervisorHandoff'>;
export type ResumeApi = Pick<StudioApi, 'listSupervisorRuns' | 'getDesignSession' | 'resumeDesignSession' | 'observeSupervisorHandoff'>;

export interface ProductionInput {
  projectId: string;
  projectPath: string;
  chapterId: string;
  /** The chapter's 1-based place in the reading order; the prompts name it. */
  chapterNumber?: number;
  sourceText: string;
  currentTranslation: string;
  task: 'translate' | 'revise';
  languageFrom: string;
  languageTo: string;
  settings: Record<string, unknown>;
  /** The screen the run starts from, as the supervisor's hand-off rules name it. */
  entryPoint?: string;
  /** The surface the design session records ("editor" unless said). */
  entrySurface?: 'editor' | 'assistant' | 'batch';
  /** A chat revise: its brief, the chapters read as context, the thread the proposal belongs to. */
  chatContext?: { compareRevisionBrief?: string; contextChapterIds?: string[]; contextConsultRevise?: boolean; chatThreadId?: string };
  proposalSource?: string;
  /** The draft a revise works on: a pending proposal's text when the chapter has no translation yet. */
  reviseDraft?: string;
  /** Open design notes the revise works under (at most five are sent). */
  anchorIds?: string[];
  baselineProposalId?: string;
  goalAim?: string;
  /** Readiness flags laid over the computed ones (for instance a compare revision of a drifted proposal). */
  readiness?: Record<string, boolean>;
  /** A rerun with targeted style examples for the checks that failed. */
  gswRemediation?: { issueCodes: string[]; priorPickedIds?: string[] };
}

export interface ProductionOutcome {
  ok: boolean;
  sessionId: string | null;
  error: string | null;
  runId?: string;
  translation?: string;
  debug?: unknown;
  qualityState?: QualityState;
  harnessBlocked?: boolean;
  guardrailNote?: string;
  proposalRelativePath?: string;
  proposalPersistenceError?: string;
  compare?: { draft: string; revised: string; proposalRelativePath?: string };
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : 'Request failed.';

export const PRODUCTION_REFUSED = 'Supervisor blocked production handoff.';
export const MAX_SESSION_ANCHORS = 5;

/** Why a hand-off reply refuses the launch, or null when it may go on. */
export function handoffRefusal(reply: Record<string, unknown>, fallback: string): string | null {
  if (reply.ok === false || reply.success === false || reply.blocked === true || text(reply.parentRunId).trim() === '') {
    return text(reply.error).trim() || fallback;
  }
  return null;
}

/** Runs one chapter production. A refused or unavailable hand-off stops it
 * before any work, with its text. */
export async function runChapterProduction(api: ProductionApi, input: ProductionInput): Promise<ProductionOutcome> {
  const missingSource = input.task === 'translate' && input.sourceText.trim() === '';
  const { parentRunId, observe } = await dispatchLaunch(api, {
    entryPoint: input.entryPoint ?? 'runChapterProduction',
    task: input.task,
    readiness: { missingSource, ...(input.readiness ?? {}) },
    scope: {
      projectId: input.projectId,
      chapterId: input.chapterId,
      task: input.task,
      ...(input.proposalSource ? { proposalSource: input.proposalSource } : {}),
      ...(input.readiness?.['sourceDrift'] !== undefined ? { compareRevision: true } : {}),
    },
  });
  const draft = input.task === 'revise' ? (input.reviseDraft ?? input.currentTranslation) : '';
  const anchorIds = (input.anchorIds ?? []).slice(0, MAX_SESSION_ANCHORS);
  let reply: Record<string, unknown>;
  try {
    reply = record(
      await api.startDesignSession({
        projectId: input.projectId,
        // The back end labels the proposal by the surface that started the session.
        entrySurface: input.entrySurface ?? (input.proposalSource === 'Batch' ? 'batch' : 'editor'),
        scopeChapterIds: [input.chapterId],
        targetChapterIds: [input.chapterId],
        ...(anchorIds.length > 0 ? { anchorIds } : {}),
        ...(input.goalAim ? { goalAim: input.goalAim } : {}),
        ...(input.baselineProposalId ? { baselineProposalId: input.baselineProposalId } : {}),
        productionActRequest: {
          task: input.task,
          request: {
            projectPath: input.projectPath,
            projectId: input.projectId,
            chapterId: input.chapterId,
            ...(input.chapterNumber !== undefined && input.chapterNumber > 0 ? { chapterNumber: input.chapterNumber } : {}),
            sourceText: input.sourceText,
            ...(input.task === 'revise' ? { draftText: draft } : {}),
            languageFrom: input.languageFrom,
            languageTo: input.languageTo,
            proposalSource: input.proposalSource ?? 'Editor',
            ...(input.gswRemediation ? { gswRemediation: input.gswRemediation } : {}),
            ...(input.chatContext ?? {}),
            supervisorParentRunId: parentRunId,
            settings: withPlanWindow(input.settings),
          },
        },
      }),
    );
  } catch (error) {
    await observe('failed');
    throw new Error(errorText(error));
  }
  return settleRun(reply, { task: input.task, languageFrom: input.languageFrom, languageTo: input.languageTo, compareDraft: input.task === 'revise' ? draft : input.currentTranslation }, observe);
}

type Observe = (status: string, childRunId?: string) => Promise<unknown>;

/** Hands a launch to the supervisor; a refused or unavailable hand-off stops it before any work, with its text. */
async function dispatchLaunch(
  api: Pick<StudioApi, 'dispatchSupervisorHandoff' | 'observeSupervisorHandoff'>,
  input: { entryPoint: string; task: string; readiness: Record<string, boolean>; scope: Record<string, unknown> },
): Promise<{ parentRunId: string; observe: Observe }> {
  const dispatch = record(await api.dispatchSupervisorHandoff({ input }));
  const refusal = handoffRefusal(dispatch, PRODUCTION_REFUSED);
  if (refusal) throw new Error(refusal);
  const parentRunId = text(dispatch.parentRunId).trim();
  const observe: Observe = (status, childRunId) =>
    api
      .observeSupervisorHandoff({ input: { parentRunId, status, ...(childRunId ? { childRunId } : {}) } })
      .catch(() => undefined);
  return { parentRunId, observe };
}

/** A command that has a waiting design session run the model again. */
export type SessionRerunCommand = { type: 'retry'; reviseDraftOverride?: string } | { type: 'add_anchor_note'; anchorId: string; note: string };

/**
 * A revise session waiting at its compare, run again by the compare (a retry,
 * a note added): a launch like a start, so it is handed to the supervisor
 * first and observed after, and its outcome is read as a start's. The session
 * stores its proposal under its own id, so the pending proposal is replaced.
 */
export async function rerunDesignSession(
  api: SessionResumeApi,
  input: { projectId: string; chapterId: string; sessionId: string; command: SessionRerunCommand; languageFrom: string; languageTo: string; readiness?: Record<string, boolean> },
): Promise<ProductionOutcome> {
  const { observe } = await dispatchLaunch(api, {
    entryPoint: 'runChapterProduction',
    task: 'revise',
    readiness: { missingSource: false, ...(input.readiness ?? {}) },
    scope: { projectId: input.projectId, chapterId: input.chapterId, task: 'revise', proposalSource: 'Editor', childRunId: input.sessionId },
  });
  let reply: Record<string, unknown>;
  try {
    reply = record(await api.resumeDesignSession({ sessionId: input.sessionId, command: input.command }));
  } catch (error) {
    await observe('failed', input.sessionId);
    throw new Error(errorText(error));
  }
  const result = record(reply.result);
  if (result.ok === undefined || !record(result.state).status) {
    await observe('failed', input.sessionId);
    throw new Error(text(result.error).trim() || 'Design session did not resume.');
  }
  const stored = record(record(record(result.state).productionActRequest).request);
  return settleRun(reply, { task: 'revise', languageFrom: input.languageFrom, languageTo: input.languageTo, compareDraft: text(stored.draftText) }, observe);
}

/** What reading a run's reply needs besides the reply. */
interface RunContext {
  task: 'translate' | 'revise';
  languageFrom: string;
  languageTo: string;
  /** The text the proposal is compared with: the revise draft, or the chapter's translation. */
  compareDraft: string;
}

/** The outcome of a design session's reply (a start or a continue), observed by the supervisor. */
async function settleRun(replyValue: unknown, run: RunContext, observe: Observe): Promise<ProductionOutcome> {
  const reply = record(replyValue);
  const result = record(reply.result);
  const state = record(result.state);
  const act = record(state.act);
  const sessionId = text(state.sessionId) || null;
  const runId = text(record(state.trace).runId) || undefined;
  const translation = text(act.translation);
  const debug = act.debug;
  const pair = knownPairFromLanguages(run.languageFrom, run.languageTo);
  const ranOk = result.ok !== false && act.ok !== false && translation.trim() !== '';
  const base: ProductionOutcome = { ok: false, sessionId, error: null, ...(runId ? { runId } : {}), ...(debug !== undefined ? { debug } : {}) };
  if (!ranOk) {
    await observe('failed', runId);
    const error =
      (debug !== undefined ? runFailureText({ ok: false, error: text(act.error) || text(result.error), debug }, pair) : '') ||
      text(act.error) ||
      text(result.error) ||
      (run.task === 'translate' ? 'Translation failed.' : 'Revision failed.');
    return { ...base, error };
  }
  const summary = runOutcomeSummary(debug, pair, translation);
  const qualityState = (text(act.qualityState) as QualityState) || summary.qualityState;
  if (isHardFailure(qualityState)) {
    await observe('failed', runId);
    return { ...base, error: runFailureText({ ok: true, translation, debug }, pair), qualityState, translation };
  }
  const proposalRelativePath = text(act.proposalRelativePath) || undefined;
  if (!proposalRelativePath) {
    await observe('failed', runId);
    const persistence = text(record(act.pendingChapterProposalSave).error) || 'Design graph production did not persist a chapter proposal.';
    return { ...base, error: persistence, proposalPersistenceError: persistence, translation, qualityState };
  }
  await observe('completed', runId);
  return {
    ...base,
    ok: true,
    translation,
    qualityState,
    harnessBlocked: qualityState === 'blocked_reviewable',
    guardrailNote: summary.guardrailNote,
    proposalRelativePath,
    compare: { draft: run.compareDraft, revised: translation, proposalRelativePath },
  };
}

/** A chapter's production run that the studio left unfinished. */
export interface UnfinishedProduction {
  sessionId: string;
  /** The supervisor hand-off the run was started under. */
  parentRunId: string;
  chapterId: string;
  task: 'translate' | 'revise';
}

/** How many of the project's latest hand-offs are looked through. */
export const HANDOFF_LOOKBACK = 40;

const taskOf = (value: unknown): 'translate' | 'revise' | null => (value === 'translate' || value === 'revise' ? value : null);

/**
 * The chapter's latest production run when the studio left it unfinished: its
 * hand-off was never told how it ended and its session still reads "running".
 * A run that ended while nobody watched (its session interrupted at the
 * compare, completed or failed) is reported to the supervisor now and is not
 * unfinished. Any failure to read counts as none.
 */
export async function findUnfinishedProduction(api: ResumeApi, projectId: string, chapterId: string): Promise<UnfinishedProduction | null> {
  try {
    const runs = record(await api.listSupervisorRuns({ projectId, limit: HANDOFF_LOOKBACK })).runs;
    const latest = (Array.isArray(runs) ? runs : [])
      .map(record)
      .find((run) => text(run.childGraphKind) === 'production' && text(record(run.scope).chapterId) === chapterId);
    if (!latest || text(latest.status) !== 'dispatched') return null;
    const parentRunId = text(latest.parentRunId).trim();
    const sessionId = text(record(latest.scope).childRunId).trim();
    if (!parentRunId || !sessionId) return null;
    const state = record(record(record(await api.getDesignSession({ sessionId })).result).state);
    const status = text(state.status);
    if (status !== 'running') {
      if (status) {
        await api
          .observeSupervisorHandoff({ input: { parentRunId, status: status === 'failed' ? 'failed' : 'completed', childRunId: sessionId } })
          .catch(() => undefined);
      }
      return null;
    }
    const task = taskOf(record(state.productionActRequest).task) ?? taskOf(state.task) ?? taskOf(record(latest.scope).task);
    return task ? { sessionId, parentRunId, chapterId, task } : null;
  } catch {
    return null;
  }
}

/**
 * Continues an unfinished run from what its session stored and reads its
 * outcome as a started run's; the hand-off it was started under is told how
 * it ended. The languages and the current translation stand in for what the
 * stored request does not say.
 */
export async function resumeChapterProduction(
  api: ResumeApi,
  run: UnfinishedProduction,
  current: { languageFrom: string; languageTo: string; currentTranslation: string },
): Promise<ProductionOutcome> {
  const observe: Observe = (status, childRunId) =>
    api
      .observeSupervisorHandoff({ input: { parentRunId: run.parentRunId, status, ...(childRunId ? { childRunId } : {}) } })
      .catch(() => undefined);
  let reply: unknown;
  try {
    reply = await api.resumeDesignSession({ sessionId: run.sessionId, command: { type: 'continue' } });
  } catch (error) {
    await observe('failed', run.sessionId);
    throw new Error(errorText(error));
  }
  const request = record(record(record(record(reply).result).state).productionActRequest).request;
  const stored = record(request);
  return settleRun(
    reply,
    {
      task: run.task,
      languageFrom: text(stored.languageFrom) || current.languageFrom,
      languageTo: text(stored.languageTo) || current.languageTo,
      compareDraft: run.task === 'revise' ? text(stored.draftText) : current.currentTranslation,
    },
    observe,
  );
}
