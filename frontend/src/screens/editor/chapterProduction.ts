// A chapter produced from the editor: the supervisor hand-off, the design
// session that runs the production graph in the back end, the observed
// outcome, and the pending chapter proposal it leaves. The result never goes
// straight into the chapter: the user accepts or dismisses the proposal.

import type { StudioApi } from '../../shell/studioApi';
import { dispatchRefusal } from '../chat/chatTurn';

export type ProductionApi = Pick<StudioApi, 'dispatchSupervisorHandoff' | 'startDesignSession' | 'observeSupervisorHandoff'>;

export interface ProductionInput {
  projectId: string;
  projectPath: string;
  chapterId: string;
  sourceText: string;
  currentTranslation: string;
  task: 'translate' | 'revise';
  languageFrom: string;
  languageTo: string;
  settings: Record<string, unknown>;
}

export interface ProductionOutcome {
  ok: boolean;
  sessionId: string | null;
  error: string | null;
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : 'Request failed.';

/** Runs one chapter production. A refused or unavailable hand-off stops it
 * before any work, with its text. */
export async function runChapterProduction(api: ProductionApi, input: ProductionInput): Promise<ProductionOutcome> {
  const dispatch = record(
    await api.dispatchSupervisorHandoff({
      input: { entryPoint: 'runChapterProduction', task: input.task, scope: { projectId: input.projectId, chapterId: input.chapterId } },
    }),
  );
  const refusal = dispatchRefusal(dispatch);
  if (refusal) throw new Error(refusal);
  const parentRunId = text(dispatch.parentRunId);
  const observe = (status: string, childRunId?: string) =>
    api
      .observeSupervisorHandoff({ input: { parentRunId, status, ...(childRunId ? { childRunId } : {}) } })
      .catch(() => undefined);
  let reply: Record<string, unknown>;
  try {
    reply = record(
      await api.startDesignSession({
        projectId: input.projectId,
        entrySurface: 'editor',
        scopeChapterIds: [input.chapterId],
        targetChapterIds: [input.chapterId],
        productionActRequest: {
          task: input.task,
          request: {
            projectPath: input.projectPath,
            chapterId: input.chapterId,
            sourceText: input.sourceText,
            ...(input.task === 'revise' ? { currentTranslated: input.currentTranslation } : {}),
            languageFrom: input.languageFrom,
            languageTo: input.languageTo,
            supervisorParentRunId: parentRunId,
            settings: input.settings,
          },
        },
      }),
    );
  } catch (error) {
    await observe('failed');
    throw new Error(errorText(error));
  }
  const result = record(reply.result);
  const state = record(result.state);
  const sessionId = text(state.sessionId) || null;
  const runId = text(record(state.trace).runId) || undefined;
  const ok = result.ok !== false;
  await observe(ok ? 'completed' : 'failed', runId);
  return { ok, sessionId, error: ok ? null : text(result.error) || 'Production failed.' };
}
