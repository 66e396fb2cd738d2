// World Bible maintenance started from the page, under the supervisor:
// extraction of world proposals from chapters, repair of extraction
// proposals, and the pass before translating that can accept low-risk
// proposals automatically. A refused hand-off never starts the work.

import type { StudioApi } from '../shell/studioApi';
import { isExtractionBlocked, isLowRiskAutoFill, type ExtractionProposal, type WorldEntry } from '../world/worldEntries';
import { handoffRefusal } from './chapterProduction';

export type WorldPassApi = Pick<
  StudioApi,
  | 'dispatchSupervisorHandoff'
  | 'observeSupervisorHandoff'
  | 'startMaintenanceSession'
  | 'resumeMaintenanceSession'
  | 'extractWorldProposalsForChapters'
  | 'repairWorldExtractionProposals'
  | 'listWorldExtractionProposals'
  | 'acceptWorldExtractionProposal'
>;

type Json = Record<string, unknown>;
const record = (value: unknown): Json => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : {});

export interface PassProject {
  projectId: string;
  projectPath: string;
  settings: Json;
  worldLocale?: string;
  ensureBiblesOnDisk?: () => Promise<void>;
}

export interface PassChapter {
  id: string;
  title?: string;
  original: string;
  translated?: string;
}

/** The supervisor refused a launch: its reason is the whole message. */
export class HandoffRefused extends Error {}

/** One maintenance launch: hand-off, session start, the work, the resume, the observed outcome. */
export async function supervisedMaintenance<T>(
  api: WorldPassApi,
  input: { project: PassProject; entryPoint: string; task: 'extract' | 'repair'; chapterIds?: string[]; proposalIds?: string[]; refusal: string; readiness?: Json },
  work: (parentRunId: string) => Promise<T>,
): Promise<T> {
  const { project, task } = input;
  const dispatch = record(
    await api.dispatchSupervisorHandoff({
      input: {
        entryPoint: input.entryPoint,
        readiness: input.readiness ?? {},
        scope: {
          projectId: project.projectId,
          maintenanceTask: task,
          ...(input.chapterIds ? { chapterIds: input.chapterIds } : {}),
          ...(input.proposalIds ? { proposalIds: input.proposalIds } : {}),
        },
      },
    }),
  );
  const refusal = handoffRefusal(dispatch, input.refusal);
  if (refusal) throw new HandoffRefused(refusal);
  const parentRunId = String(dispatch['parentRunId']).trim();
  const observe = (status: string) => api.observeSupervisorHandoff({ input: { parentRunId, status } }).catch(() => undefined);
  try {
    const started = record(
      await api.startMaintenanceSession({
        projectId: project.projectId,
        projectPath: project.projectPath,
        chapterIds: input.chapterIds ?? input.proposalIds ?? [],
        mode: task,
        settings: project.settings,
        supervisorParentRunId: parentRunId,
      }),
    );
    const result = await work(parentRunId);
    const state = started['state'] ?? record(started['result'])['state'];
    if (state !== undefined && state !== null) {
      await api.resumeMaintenanceSession({ state, entryNode: task === 'repair' ? 'process_repair_output' : 'process_extract_output' });
    }
    await observe('completed');
    return result;
  } catch (error) {
    await observe('failed');
    throw error;
  }
}

export interface ExtractWorldResult {
  ok: true;
  insertedCount: number;
  chapterCount: number;
  /** The back end's whole answer: skipped counts, per-chapter passes, salvage and chapter errors. */
  result: Json;
}

export async function extractWorld(api: WorldPassApi, project: PassProject, chapters: readonly PassChapter[]): Promise<ExtractWorldResult> {
  if (chapters.length === 0) return { ok: true, insertedCount: 0, chapterCount: 0, result: {} };
  await project.ensureBiblesOnDisk?.();
  const ids = chapters.map((chapter) => chapter.id);
  return supervisedMaintenance(
    api,
    {
      project,
      entryPoint: 'worldExtractionLaunch',
      task: 'extract',
      chapterIds: ids,
      refusal: 'Supervisor blocked world extraction.',
      readiness: { missingSource: !chapters.some((chapter) => chapter.original.trim()) },
    },
    async () => {
      const reply = record(
        await api.extractWorldProposalsForChapters({
          projectId: project.projectId,
          projectPath: project.projectPath,
          chapters: chapters.map((chapter) => ({
            chapterId: chapter.id,
            chapterTitle: chapter.title ?? '',
            sourceText: chapter.original,
            ...(chapter.translated?.trim() ? { translatedText: chapter.translated } : {}),
          })),
          settings: project.settings,
          worldLocale: project.worldLocale ?? '',
        }),
      );
      const result = record(reply['result']);
      const inserted = result['insertedCount'];
      return { ok: true as const, insertedCount: typeof inserted === 'number' ? inserted : 0, chapterCount: chapters.length, result };
    },
  );
}

export async function repairWorldProposals(api: WorldPassApi, project: PassProject, proposalIds: readonly string[], mode?: string): Promise<{ ok: true; repairedCount: number }> {
  if (proposalIds.length === 0) return { ok: true, repairedCount: 0 };
  return supervisedMaintenance(
    api,
    { project, entryPoint: 'repairWorldExtractionProposals', task: 'repair', proposalIds: [...proposalIds], refusal: 'Supervisor blocked world extraction repair.' },
    async () => {
      const reply = record(
        await api.repairWorldExtractionProposals({
          projectId: project.projectId,
          projectPath: project.projectPath,
          proposalIds: [...proposalIds],
          settings: project.settings,
          ...(mode ? { mode } : {}),
          worldLocale: project.worldLocale ?? '',
        }),
      );
      const repaired = record(reply['result'])['repairedCount'] ?? reply['repairedCount'];
      return { ok: true as const, repairedCount: typeof repaired === 'number' ? repaired : 0 };
    },
  );
}

export interface PassBeforeTranslate {
  ok: boolean;
  reason?: string;
  acceptedCount: number;
  skippedBlockedCount: number;
  skippedReviewCount: number;
  appliedEntries: WorldEntry[];
}

const NO_PASS: PassBeforeTranslate = { ok: true, acceptedCount: 0, skippedBlockedCount: 0, skippedReviewCount: 0, appliedEntries: [] };

export const wantsPassBeforeTranslate = (settings: Json): boolean =>
  settings['extractBeforeTranslate'] === true || settings['worldAutomationMode'] === 'translate_gate';

export async function worldPassBeforeTranslate(api: WorldPassApi, project: PassProject, chapters: readonly PassChapter[]): Promise<PassBeforeTranslate> {
  const withSource = chapters.filter((chapter) => chapter.original.trim());
  if (!wantsPassBeforeTranslate(project.settings) || withSource.length === 0) return NO_PASS;
  try {
    await extractWorld(api, project, withSource);
  } catch (error) {
    return { ...NO_PASS, ok: false, reason: error instanceof Error ? error.message : String(error) };
  }
  return settleExtraction(api, project, withSource.map((chapter) => chapter.id));
}

/**
 * After an extraction over the chapters: their pending proposals, the low-risk
 * auto-fill ones accepted at once when the settings allow it, the others
 * counted as blocked or as waiting for review.
 */
export async function settleExtraction(api: WorldPassApi, project: PassProject, chapterIds: readonly string[]): Promise<PassBeforeTranslate> {
  const listed = record(await api.listWorldExtractionProposals({ projectId: project.projectId, status: 'pending', detail: true }));
  const all = (Array.isArray(listed['proposals']) ? listed['proposals'] : Array.isArray(record(listed['result'])['proposals']) ? record(listed['result'])['proposals'] : []) as ExtractionProposal[];
  const ids = new Set(chapterIds);
  const mine = all.filter((proposal) => proposal.chapterId !== undefined && ids.has(proposal.chapterId));
  const appliedEntries: WorldEntry[] = [];
  const accepted = new Set<string>();
  if (project.settings['worldAutoConfirmLowRisk'] === true) {
    for (const proposal of mine.filter(isLowRiskAutoFill)) {
      const reply = record(
        await api.acceptWorldExtractionProposal({ projectId: project.projectId, proposalId: proposal.id, projectPath: project.projectPath, reason: 'Auto-accepted before translate' }),
      );
      const entry = reply['appliedEntry'] ?? record(reply['result'])['appliedEntry'];
      if (entry) {
        appliedEntries.push(entry as WorldEntry);
        accepted.add(proposal.id);
      }
    }
  }
  const blocked = mine.filter(isExtractionBlocked).length;
  return {
    ok: true,
    acceptedCount: appliedEntries.length,
    skippedBlockedCount: blocked,
    skippedReviewCount: mine.filter((proposal) => !accepted.has(proposal.id) && !isExtractionBlocked(proposal)).length,
    appliedEntries,
  };
}

/** What a finished pass tells the user: accepted ("… auto-accepted <n> proposal(s) <where>."), blocked or waiting; none when nothing is left. */
export function worldPassNotice(pass: PassBeforeTranslate, where: string): string | undefined {
  if (pass.acceptedCount > 0) return `World extraction finished — auto-accepted ${pass.acceptedCount} proposal(s) ${where}.`;
  if (pass.skippedBlockedCount > 0) return `World extraction finished — ${pass.skippedBlockedCount} proposal(s) blocked and left in World → Proposals.`;
  if (pass.skippedReviewCount > 0) return `World extraction finished — ${pass.skippedReviewCount} proposal(s) need review in World → Proposals.`;
  return undefined;
}
