// What the side rail shows of the last turn: the prompt line, the project
// context the assistant read, provider tool calling, chapter attach results,
// the retrieval and orchestration of the turn and the harness notes, from the
// turn's diagnostics.

import labels from './railLabels.json';
import { record } from './chatValues';

const SECTION_LABELS: Readonly<Record<string, string>> = labels.sections;
const SLOT_LABELS: Readonly<Record<string, string>> = labels.slots;

const list = (value: unknown): Record<string, unknown>[] => (Array.isArray(value) ? value.map(record) : []);
const strings = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const blanks = (text: string) => text.replace(/_/g, ' ');

export function sectionLabel(name: string): string {
  return SECTION_LABELS[name] ?? blanks(name);
}

export function slotLabel(nodeId: string): string {
  const label = SLOT_LABELS[nodeId];
  return label ? `${label} (${nodeId})` : nodeId;
}

export interface TurnDiagnostics {
  contextManifest?: unknown;
  toolManifest?: unknown;
  promptHarness?: unknown;
  responseHarness?: unknown;
  skillOutput?: unknown;
  consultTrace?: unknown;
}

export interface RailSection {
  name: string;
  label: string;
  charCount: number;
  included: boolean;
}

export interface RailTool {
  label: string;
  charCount: number;
}

export interface RailModel {
  promptLine: string | null;
  full: boolean;
  degradedWarning: string | null;
  skillContract: { active: string; expected: string; strict: boolean } | null;
  tools: RailTool[];
  toolCalling: [string, string][];
  agentTrace: { label: string; detail: string }[];
  attach: { resolved: string[]; unresolved: string[] };
  sections: RailSection[];
  notes: string[];
  chapterContextCount: number;
  /** "Turn diagnostics": project retrieval rows (none without retrieval data) and consult orchestration rows. */
  retrieval: [string, string][] | null;
  orchestration: [string, string][] | null;
}

/** The harness messages of a prompt or response harness: issues, then warnings. */
export function harnessMessages(harness: unknown): string[] {
  const source = record(harness);
  return [...(Array.isArray(source.issues) ? source.issues : []), ...(Array.isArray(source.warnings) ? source.warnings : [])]
    .map((item) => (typeof item === 'string' ? item : typeof record(item).message === 'string' ? String(record(item).message) : ''))
    .filter(Boolean);
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** "Project retrieval": the turn's query, passes, packed chunks, each retrieval pass, the read tools used and the auto-attached chapters. */
export function retrievalRows(manifest: Record<string, unknown>, trace: Record<string, unknown>): [string, string][] | null {
  const query = typeof manifest.retrievalQuery === 'string' ? manifest.retrievalQuery.trim() : '';
  const toolsUsed = strings(manifest.retrievalToolsUsed);
  const autoAttached = strings(manifest.retrievalAutoAttached);
  const passes = num(manifest.retrievalPasses);
  const chunks = num(manifest.retrievalChunkCount);
  const packed = num(manifest.retrievalPackedChars);
  const passList = list(trace.retrievalPass);
  if (!query && toolsUsed.length === 0 && autoAttached.length === 0 && passes === null && chunks === null && passList.length === 0) return null;
  const rows: [string, string][] = [];
  if (query) rows.push(['Query', query]);
  if (passes !== null) rows.push(['Passes', String(passes)]);
  if (chunks !== null) rows.push(['Chunks packed', `${chunks}${packed !== null ? ` · ${packed} snippet chars` : ''}`]);
  passList.forEach((pass, index) => {
    const number = num(pass.pass) ?? index + 1;
    const found = num(pass.chunkCount) ?? 0;
    const chapterIds = strings(pass.chapterIds);
    const chapters = chapterIds.length > 0 ? ` · ${chapterIds.slice(0, 3).join(', ')}${chapterIds.length > 3 ? '…' : ''}` : '';
    const passQuery = typeof pass.query === 'string' ? pass.query : '';
    rows.push([`Pass ${number}`, `${passQuery}${found > 0 ? ` · ${plural(found, 'chunk')}` : ' · no matches'}${chapters}`]);
  });
  for (const tool of toolsUsed) rows.push(['Used', tool]);
  for (const chapter of autoAttached) rows.push(['Auto-attached this turn', chapter]);
  return rows;
}

/** "Consult orchestration": the shell and turn slices of the compiled prompt, when it has shell blocks. */
export function orchestrationRows(compileManifest: Record<string, unknown>): [string, string][] | null {
  const shell = strings(compileManifest.shellBlocks);
  if (shell.length === 0) return null;
  const revision = typeof compileManifest.shellRevision === 'string' && compileManifest.shellRevision ? ` · ${compileManifest.shellRevision}` : '';
  const rows: [string, string][] = [['Shell slices', `${shell.map(blanks).join(', ')}${revision}`]];
  const turn = strings(compileManifest.turnBlocks);
  if (turn.length > 0) rows.push(['Turn slices', turn.map(blanks).join(', ')]);
  return rows;
}

export function railModel(diagnostics: TurnDiagnostics): RailModel {
  const manifest = record(diagnostics.contextManifest);
  const toolManifest = record(diagnostics.toolManifest);
  const trace = record(diagnostics.consultTrace);
  const budget = record(toolManifest.contextBudget);
  const promptChars = num(manifest.estimatedPromptChars);
  const chapterContextCount = num(manifest.chapterContextCount) ?? 0;
  const used = num(budget.usedChars) ?? 0;
  const promptLine =
    promptChars === null
      ? null
      : `~${promptChars} prompt chars${chapterContextCount > 0 ? ` · ${chapterContextCount} ${chapterContextCount === 1 ? 'chapter' : 'chapters'}` : ''}${
          used > 0 ? ` · ${used}/${num(budget.maxChars) ?? '?'} context chars` : ''
        }`;
  const tools = list(toolManifest.tools)
    .filter((tool) => tool.included !== false && !tool.droppedReason)
    .map((tool) => ({
      label: typeof tool.argsSummary === 'string' && tool.argsSummary ? sectionLabel(tool.argsSummary) : typeof tool.name === 'string' && tool.name ? blanks(tool.name) : 'tool',
      charCount: num(tool.charCount) ?? 0,
    }));
  const sections = tools.length > 0 ? [] : list(manifest.sections).map((section) => ({
    name: String(section.name ?? ''),
    label: sectionLabel(String(section.name ?? '')),
    charCount: num(section.charCount) ?? 0,
    included: section.included === true,
  }));
  const calling = Object.keys(record(manifest.providerToolCalling)).length > 0 ? record(manifest.providerToolCalling) : record(trace.providerToolCalling);
  const toolCalling: [string, string][] = [];
  if (Object.keys(calling).length > 0) {
    toolCalling.push(['Transport', typeof calling.transportMode === 'string' ? calling.transportMode : 'unknown']);
    toolCalling.push(['Native calls', String(num(calling.nativeCallCount) ?? 0)]);
    const defs = num(calling.definitionCount);
    toolCalling.push(['Results', `${num(calling.resultCount) ?? 0}${defs !== null ? ` · ${defs} defs` : ''}`]);
    const invalid = num(calling.invalidArgsDropped) ?? 0;
    const unknown = num(calling.unknownToolDropped) ?? 0;
    if (invalid > 0 || unknown > 0) toolCalling.push(['Dropped', `${invalid} invalid args · ${unknown} unknown`]);
    if (typeof calling.stoppedReason === 'string' && calling.stoppedReason) toolCalling.push(['Stopped', blanks(calling.stoppedReason)]);
    if (calling.degraded === true) {
      const step = typeof calling.degradeStep === 'string' && calling.degradeStep ? blanks(calling.degradeStep) : 'budget tight';
      toolCalling.push(['Degraded', `${step}${calling.partialFinalPass === true ? ' · partial final pass' : ''}`]);
    }
    const skipped = list(calling.skippedTools).map((tool) => String(tool.name ?? ''));
    if (skipped.length > 0) toolCalling.push(['Skipped tools', skipped.map(blanks).join(', ')]);
    if (typeof calling.unreadScopeHint === 'string' && calling.unreadScopeHint) toolCalling.push(['Unread scope', calling.unreadScopeHint]);
    if (calling.aborted === true) toolCalling.push(['Aborted', 'Turn cancelled']);
  }
  let degradedWarning: string | null = null;
  if (calling.degraded === true) {
    const step = calling.degradeStep;
    const reason =
      step === 'partial_final' || calling.partialFinalPass === true
        ? ' Answered from partial project reads.'
        : step === 'skip_optional'
          ? ' Optional reads were deferred to stay within budget.'
          : ' Tool history was compacted to stay within budget.';
    const skipped = list(calling.skippedTools).map((tool) => blanks(String(tool.name ?? '')));
    const skippedText = skipped.length > 0 ? ` Skipped: ${skipped.slice(0, 6).join(', ')}${skipped.length > 6 ? '...' : ''}.` : '';
    const hint = typeof calling.unreadScopeHint === 'string' && calling.unreadScopeHint ? ` ${calling.unreadScopeHint}` : '';
    degradedWarning = `Read-tool budget tight -${reason}${skippedText}${hint}`;
  }
  const skill = record(diagnostics.skillOutput);
  const skillContract =
    Object.keys(skill).length > 0
      ? {
          active: typeof skill.consultTemplateLabel === 'string' ? skill.consultTemplateLabel : '',
          expected: typeof skill.expectationSummary === 'string' && skill.expectationSummary ? skill.expectationSummary : 'Consult reply',
          strict: skill.strictProposalJson === true,
        }
      : null;
  const agentTrace = list(trace.milestones)
    .filter((milestone) => milestone.nodeId === 'agent_tool_round' || milestone.nodeId === 'agent_final')
    .map((milestone) => ({
      label: slotLabel(String(milestone.nodeId)),
      detail: typeof milestone.detail === 'string' && milestone.detail ? milestone.detail : milestone.ok === false ? 'Failed' : 'OK',
    }));
  const resolution = record(manifest.attachResolution);
  const attach = { resolved: strings(resolution.resolvedTitles), unresolved: strings(resolution.unresolvedTokens) };
  const notes = [...harnessMessages(diagnostics.promptHarness), ...harnessMessages(diagnostics.responseHarness)];
  const compileManifest = strings(record(manifest.compileManifest).shellBlocks).length > 0 ? record(manifest.compileManifest) : record(trace.compileManifest);
  const shellBlocks = strings(compileManifest.shellBlocks).length > 0;
  const full =
    shellBlocks ||
    list(trace.milestones).length > 0 ||
    toolCalling.length > 0 ||
    attach.resolved.length + attach.unresolved.length > 0 ||
    skillContract !== null ||
    notes.length > 0;
  return {
    promptLine,
    full,
    degradedWarning,
    skillContract,
    tools,
    toolCalling,
    agentTrace,
    attach,
    sections,
    notes,
    chapterContextCount,
    retrieval: retrievalRows(manifest, trace),
    orchestration: orchestrationRows(compileManifest),
  };
}
