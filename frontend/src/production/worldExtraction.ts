// A world extraction started from the page, wherever it is started (the
// World module's single and bulk runs, the Literary Assistant's extraction
// of attached chapters): the chosen chapters with their texts, the
// supervised pass over them, and what its answer tells the user (summary,
// warnings, per-chapter passes, the queue tab to open). Accepting one
// extraction proposal into the World Bible is here too: both reviews accept
// the same way and differ only in their reason and messages.

import { loadBodiesInCatalogMode, type Chapter, type HydrationMode } from '../chapters/chapterModel';
import { isEnvelopeOk } from '../shell/envelope';
import type { StudioApi } from '../shell/studioApi';
import type { WorldEntry } from '../world/worldEntries';
import { HandoffRefused, extractWorld, settleExtraction, worldPassNotice, type PassChapter, type PassProject, type WorldPassApi } from './worldPasses';

type Json = Record<string, unknown>;
const record = (value: unknown): Json => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : {});
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export type ExtractionMode = 'single' | 'bulk';

export interface ExtractionOutcome {
  ok: boolean;
  /** The refusal or failure shown as the error (empty when there is none). */
  error: string;
  insertedCount: number;
  /** The success notice. */
  summary: string;
  /** The warning notice: repaired JSON, exhausted repairs, chapter errors beside queued proposals. */
  salvage: string;
  /** Bulk runs: "<title>: <k> proposal(s), <x> extract pass(es)…" for the chapters worth a line. */
  chapterLines: string[];
  /** The queue tab the result points at, if any. */
  openTab: 'pending' | 'blocked' | null;
}

export const PROJECT_PATH_MISSING = 'Project path is missing — cannot extract.';
export const NO_APPLIED_ENTRY = 'Accept did not return the applied entry.';

/** The chosen chapters in the order asked, with their texts (bodies loaded first when the project keeps only a catalog). */
export async function chaptersForExtraction<C extends Chapter>(
  project: { projectPath: string; hydration: HydrationMode; chapters: readonly C[]; onBodiesLoaded?(chapters: C[]): void },
  ids: readonly string[],
): Promise<PassChapter[]> {
  const wanted = ids.filter((id) => project.chapters.some((chapter) => chapter.id === id));
  const loaded = await loadBodiesInCatalogMode(project.projectPath, project.hydration, project.chapters, wanted);
  if (project.hydration === 'catalog' && wanted.length > 0) project.onBodiesLoaded?.(loaded);
  return wanted.flatMap((id) => {
    const chapter = loaded.find((item) => item.id === id);
    return chapter ? [{ id, title: chapter.title ?? '', original: chapter.original ?? '', translated: chapter.translated ?? '' }] : [];
  });
}

function countsSummary(result: Json): string[] {
  const inserted = count(result['insertedCount']);
  const parts: string[] = [];
  if (inserted > 0) parts.push(`Queued ${inserted} new ${inserted === 1 ? 'proposal.' : 'proposals.'}`);
  const existing = count(result['skippedExisting']);
  if (existing > 0) parts.push(`${existing} skipped — already in your World Bible.`);
  const generic = count(result['skippedGeneric']);
  if (generic > 0) parts.push(`${plural(generic, 'generic term', 'generic terms')} filtered out.`);
  const thin = count(result['warnedGeneric']);
  if (thin > 0) parts.push(`${plural(thin, 'thin term', 'thin terms')} flagged — review warnings before accept.`);
  return parts;
}

/**
 * The queue tab a run points at: Pending when it queued rows that are not
 * blocked, else Blocked when it queued blocked rows. An exhausted repair
 * whose rows came through clean points at nothing blocked.
 */
function tabOfRun(inserted: number, blocked: number): 'pending' | 'blocked' | null {
  if (inserted > blocked) return 'pending';
  if (blocked > 0) return 'blocked';
  return inserted > 0 ? 'pending' : null;
}

/** What one chapter's pass reported: at the top of a single chapter's answer, else in its per-chapter row. */
function chapterPasses(result: Json): Json {
  const rows = Array.isArray(result['perChapter']) ? result['perChapter'].map(record) : [];
  return 'extractAttempts' in result || rows.length !== 1 ? result : rows[0]!;
}

/** The messages of a single chapter's run. */
export function singleRunOutcome(result: Json): Omit<ExtractionOutcome, 'ok' | 'error' | 'chapterLines'> & { error: string } {
  const inserted = count(result['insertedCount']);
  const passes = chapterPasses(result);
  const parts = countsSummary(result);
  if ('extractAttempts' in passes || 'fillAttemptsMax' in passes) {
    const fill = count(passes['fillAttemptsMax']);
    parts.push(`(extract passes: ${count(passes['extractAttempts'])}${fill > 0 ? `; fill passes: up to ${fill}` : ''})`);
  }
  const warnings: string[] = [];
  if (result['jsonSalvaged'] === true) warnings.push('Model JSON was partially repaired — review each proposal before accept.');
  const blocked = count(result['blockedCount'] ?? passes['blockedCount']);
  if (record(passes['repairMeta'])['exhausted'] === true && blocked > 0) {
    warnings.push('Extract/fill repair exhausted on one or more checks — review blocked rows before accept.');
  }
  const errors = chapterErrorsText(result);
  if (errors && inserted > 0) warnings.push(errors);
  return {
    error: errors && inserted === 0 ? errors : '',
    insertedCount: inserted,
    summary: parts.join(' '),
    salvage: warnings.join(' '),
    openTab: tabOfRun(inserted, blocked),
  };
}

const chapterErrorsText = (result: Json): string =>
  (Array.isArray(result['chapterErrors']) ? result['chapterErrors'] : []).filter((item): item is string => typeof item === 'string' && item.trim() !== '').join(' ');

/** The messages of a run over several chapters. */
export function bulkRunOutcome(result: Json, chapters: readonly PassChapter[]): Omit<ExtractionOutcome, 'ok'> {
  const inserted = count(result['insertedCount']);
  const rows = Array.isArray(result['perChapter']) ? result['perChapter'].map(record) : [];
  const titleOf = (id: unknown) => chapters.find((chapter) => chapter.id === id)?.title || String(id ?? '');
  const chapterLines = rows.flatMap((row) => {
    const proposals = count(row['proposalCount']);
    const extracts = typeof row['extractAttempts'] === 'number' ? count(row['extractAttempts']) : 1;
    const fills = count(row['fillAttemptsMax']);
    if (proposals === 0 && extracts <= 1 && fills === 0) return [];
    return [`${titleOf(row['chapterId'])}: ${proposals} proposal(s), ${extracts} extract pass(es)${fills > 0 ? `, ${fills} fill pass(es)` : ''}`];
  });
  // Only a chapter that left rows blocked has anything on the Blocked tab.
  const exhausted = rows.filter((row) => record(row['repairMeta'])['exhausted'] === true && count(row['blockedCount']) > 0).length;
  const warnings: string[] = [];
  if (exhausted > 0) warnings.push(`Repair exhausted on ${exhausted} chapter(s) — check the Blocked tab before accept.`);
  const errors = chapterErrorsText(result);
  if (errors && inserted > 0) warnings.push(errors);
  if (result['jsonSalvaged'] === true) warnings.push('One or more chapters returned repaired JSON — review proposals before accept.');
  const parts = countsSummary(result);
  const duplicates = count(result['skippedDuplicates']);
  if (duplicates > 0) parts.push(`${duplicates} duplicate pending/blocked ${duplicates === 1 ? 'row' : 'rows'} skipped.`);
  if (parts.length === 0 && inserted > 0) parts.push(`Queued ${inserted} new proposal(s) from ${chapters.length} chapter(s).`);
  return {
    error: errors && inserted === 0 ? errors : '',
    insertedCount: inserted,
    summary: parts.join(' '),
    salvage: warnings.join(' '),
    chapterLines,
    openTab: tabOfRun(inserted, count(result['blockedCount'])),
  };
}

/** Runs the supervised extraction over the chapters; a refusal or failure comes back as the outcome's error. */
export async function runWorldExtraction(api: WorldPassApi, project: PassProject, chapters: readonly PassChapter[], mode: ExtractionMode): Promise<ExtractionOutcome> {
  const failed = (error: string): ExtractionOutcome => ({ ok: false, error, insertedCount: 0, summary: '', salvage: '', chapterLines: [], openTab: null });
  if (!project.projectPath.trim()) return failed(PROJECT_PATH_MISSING);
  try {
    const run = await extractWorld(api, project, chapters);
    const outcome = mode === 'single' ? { ...singleRunOutcome(run.result), chapterLines: [] } : bulkRunOutcome(run.result, chapters);
    return { ...outcome, ok: outcome.error === '' };
  } catch (error) {
    return failed(error instanceof Error ? error.message : String(error));
  }
}

export const NOTHING_TO_ACCEPT = 'World extraction finished — no new proposals to accept.';

/**
 * The extraction a user starts over the source chapters right after an
 * import: the chapters' proposals are queued, the low-risk ones accepted into
 * the World Bible when the settings allow it. A refusal answers its reason;
 * any other failure "World extraction failed: <error>".
 */
export async function extractWorldFromSource(
  api: WorldPassApi,
  project: PassProject,
  chapters: readonly PassChapter[],
): Promise<{ ok: boolean; message: string; appliedEntries: WorldEntry[] }> {
  if (!project.projectPath.trim()) return { ok: false, message: PROJECT_PATH_MISSING, appliedEntries: [] };
  const withSource = chapters.filter((chapter) => chapter.original.trim() !== '');
  try {
    await extractWorld(api, project, withSource);
    const pass = await settleExtraction(api, project, withSource.map((chapter) => chapter.id));
    return { ok: true, message: worldPassNotice(pass, 'into the World Bible') ?? NOTHING_TO_ACCEPT, appliedEntries: pass.appliedEntries };
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    return { ok: false, message: error instanceof HandoffRefused ? text : `World extraction failed: ${text}`, appliedEntries: [] };
  }
}

export interface AcceptedExtraction {
  entry: WorldEntry;
  persisted: boolean;
  targetFill: unknown;
}

/** Accepts one extraction proposal into the World Bible on disk; throws when no applied entry comes back. */
export async function acceptExtractionProposal(
  api: Pick<StudioApi, 'acceptWorldExtractionProposal'>,
  input: { projectId: string; projectPath: string; proposalId: string; reason: string },
): Promise<AcceptedExtraction> {
  const reply = record(await api.acceptWorldExtractionProposal(input));
  const applied = record(reply['appliedEntry'] ?? record(reply['result'])['appliedEntry']);
  if (!isEnvelopeOk(reply) || typeof applied['id'] !== 'string' || applied['id'] === '') throw new Error(NO_APPLIED_ENTRY);
  return { entry: applied as unknown as WorldEntry, persisted: reply['persisted'] === true, targetFill: reply['targetFill'] ?? null };
}
