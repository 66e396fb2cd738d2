// Proposals an assistant reply carries: the JSON blocks in its text read as
// style, metadata and world proposals, a world-extraction suggestion marker,
// world proposals already in the World Bible set aside, and the prose shown
// without the blocks and the lines that lead into them.

import { fieldLabel } from '../../proposals/tier1Proposals';
import { findEntryByName, type WorldBible } from '../../world/worldEntries';
import { isJsonObject } from '../../shell/jsonObject';
import { record } from './chatValues';

export interface StyleProposal {
  field: string;
  suggestedText: string;
  rationale: string;
  applyMode?: 'replace' | 'append';
  [key: string]: unknown;
}

export interface MetadataProposal {
  field: string;
  suggestedText: string;
  rationale: string;
  evidenceQuote?: string;
  [key: string]: unknown;
}

export interface WorldProposal {
  entry: Record<string, unknown>;
  rationale?: string;
  sourceQuote?: string;
  targetEntryId?: string;
}

export interface SkippedWorld {
  matchedName: string;
  entryId: string;
  matchKind: 'exact';
}

export interface WorldExtractSuggestion {
  chapterIds: string[];
  hints: string[];
}

export interface ProposalCapture {
  style: StyleProposal[];
  world: WorldProposal[];
  metadata: MetadataProposal[];
  worldExtract?: WorldExtractSuggestion | null;
  skippedWorld?: SkippedWorld[];
}

export const emptyCapture = (): ProposalCapture => ({ style: [], world: [], metadata: [] });

const isObject = isJsonObject;
const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const nonBlank = (value: unknown): boolean => typeof value === 'string' && value.trim() !== '';
const list = <T = Record<string, unknown>>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

const FENCE = /```(?:json)?[^\n`]*\n?([\s\S]*?)```/gi;
const MARKER = /<!--\s*tal-mosk:world-extract-suggestion\s*-->/i;

function parse(textValue: string): unknown {
  try {
    return JSON.parse(textValue);
  } catch {
    return undefined;
  }
}

/** The JSON values a reply text offers: its fenced blocks, else its outermost braces. */
export function proposalCandidates(content: string): unknown[] {
  const parsed = [...content.matchAll(FENCE)].map((match) => parse((match[1] ?? '').trim())).filter((value) => value !== undefined);
  if (parsed.length === 0) {
    const first = content.indexOf('{');
    const last = content.lastIndexOf('}');
    if (first >= 0 && last > first) {
      const value = parse(content.slice(first, last + 1));
      if (value !== undefined) parsed.push(value);
    }
  }
  return parsed.flatMap((value) => (Array.isArray(value) ? value : isObject(value) && Array.isArray(value.proposals) ? value.proposals : [value]));
}

function applyModeOf(source: Record<string, unknown>): 'replace' | 'append' | undefined {
  const mode = source.applyMode ?? source.rewrite;
  if (mode === 'replace' || mode === true) return 'replace';
  if (mode === 'append' || mode === false) return 'append';
  return undefined;
}

function styleFrom(source: Record<string, unknown>, outerRationale: unknown): StyleProposal | null {
  if (!nonBlank(source.field) || !nonBlank(source.suggestedText)) return null;
  const mode = applyModeOf(source);
  return {
    field: str(source.field).trim(),
    suggestedText: str(source.suggestedText),
    rationale: str(source.rationale) || str(outerRationale),
    ...(mode ? { applyMode: mode } : {}),
  };
}

export function readStyleProposal(candidate: unknown): StyleProposal | null {
  if (!isObject(candidate) || (candidate.kind !== undefined && candidate.kind !== 'style')) return null;
  return (isObject(candidate.patch) ? styleFrom(candidate.patch, candidate.rationale) : null) ?? styleFrom(candidate, '');
}

export function readMetadataProposal(candidate: unknown): MetadataProposal | null {
  if (!isObject(candidate) || (candidate.kind !== undefined && candidate.kind !== 'metadata')) return null;
  const from = (source: Record<string, unknown>, outer: Record<string, unknown>): MetadataProposal | null => {
    if (!nonBlank(source.field)) return null;
    const quote = str(source.evidenceQuote) || str(outer.evidenceQuote);
    return {
      field: str(source.field).trim(),
      suggestedText: str(source.suggestedText),
      rationale: str(source.rationale) || str(outer.rationale),
      ...(quote ? { evidenceQuote: quote } : {}),
    };
  };
  return (isObject(candidate.patch) ? from(candidate.patch, candidate) : null) ?? from(candidate, {});
}

const nameOf = (entry: Record<string, unknown>): string => str(entry.canonicalName).trim() || str(entry.name).trim();
const OWN_KEYS = ['kind', 'rationale', 'sourceQuote', 'proposals', 'entries', 'entry', 'patch'];

export function readWorldProposals(candidate: unknown): WorldProposal[] {
  if (!isObject(candidate)) return [];
  const extras = {
    ...(nonBlank(candidate.rationale) ? { rationale: str(candidate.rationale) } : {}),
    ...(nonBlank(candidate.sourceQuote) ? { sourceQuote: str(candidate.sourceQuote) } : {}),
  };
  const of = (entry: Record<string, unknown>): WorldProposal => ({ entry, ...extras });
  if (candidate.kind === 'world_patch') {
    const target = (str(candidate.targetEntryId) || str(candidate.entryId)).trim();
    if (!target) return [];
    const base = isObject(candidate.entry) ? candidate.entry : isObject(candidate.patch) ? candidate.patch : {};
    return [{ entry: { ...base, id: target }, targetEntryId: target, ...extras }];
  }
  if (candidate.kind !== undefined && candidate.kind !== 'world') return [];
  if (isObject(candidate.entry)) return [of(candidate.entry)];
  if (Array.isArray(candidate.entry)) return candidate.entry.filter(isObject).map(of);
  if (Array.isArray(candidate.entries)) return candidate.entries.filter(isObject).map(of);
  if (isObject(candidate.patch) && nameOf(candidate.patch) && nonBlank(candidate.patch.type)) return [of(candidate.patch)];
  if (nameOf(candidate) && nonBlank(candidate.type)) {
    return [of(Object.fromEntries(Object.entries(candidate).filter(([key]) => !OWN_KEYS.includes(key))))];
  }
  return [];
}

export function worldExtractSuggestion(content: string): WorldExtractSuggestion | null {
  const marker = MARKER.exec(content);
  if (!marker) return null;
  const rest = content.slice(marker.index + marker[0].length);
  const open = rest.indexOf('{');
  const close = rest.indexOf('}', open);
  if (open < 0 || close < 0) return null;
  const value = record(parse(rest.slice(open, close + 1)));
  const strings = (items: unknown) => list<unknown>(items).filter((item): item is string => typeof item === 'string');
  const suggestion = { chapterIds: strings(value.chapterIds), hints: strings(value.hints) };
  return suggestion.chapterIds.length === 0 && suggestion.hints.length === 0 ? null : suggestion;
}

/** The proposals parsed from a reply text. */
export function parseCapture(content: string): ProposalCapture {
  const capture = emptyCapture();
  const seenMeta = new Set<string>();
  const seenWorld = new Set<string>();
  for (const candidate of proposalCandidates(content)) {
    const style = readStyleProposal(candidate);
    if (style && capture.style.length === 0) capture.style.push(style);
    const meta = readMetadataProposal(candidate);
    if (meta && !seenMeta.has(`${meta.field}\u0000${meta.suggestedText}`)) {
      seenMeta.add(`${meta.field}\u0000${meta.suggestedText}`);
      capture.metadata.push(meta);
    }
    for (const world of readWorldProposals(candidate)) {
      const key = JSON.stringify(world.entry);
      if (seenWorld.has(key)) continue;
      seenWorld.add(key);
      capture.world.push(world);
    }
  }
  const suggestion = worldExtractSuggestion(content);
  if (suggestion) capture.worldExtract = suggestion;
  return capture;
}

export function captureHasAny(capture: ProposalCapture | null | undefined): boolean {
  if (!capture) return false;
  return capture.style.length + capture.world.length + capture.metadata.length > 0 || !!capture.worldExtract || (capture.skippedWorld?.length ?? 0) > 0;
}

const hasProposals = (capture: ProposalCapture): boolean => capture.style.length + capture.world.length + capture.metadata.length > 0;

/** A capture as the back end stored it on a message's harness, normalised. */
export function storedCapture(harness: unknown): ProposalCapture | null {
  const raw = record(record(harness).proposalCapture);
  const capture: ProposalCapture = {
    style: list<StyleProposal>(raw.style),
    world: list<WorldProposal>(raw.world),
    metadata: list<MetadataProposal>(raw.metadata),
    ...(isObject(raw.worldExtract) ? { worldExtract: raw.worldExtract as unknown as WorldExtractSuggestion } : {}),
    ...(Array.isArray(raw.skippedWorld) ? { skippedWorld: raw.skippedWorld as SkippedWorld[] } : {}),
  };
  return captureHasAny(capture) ? capture : null;
}

/** Sets aside world proposals whose entry the World Bible already has. */
export function skipKnownWorld(capture: ProposalCapture, worldBible: WorldBible | null | undefined): ProposalCapture {
  if (!worldBible || capture.world.length === 0) return capture;
  const entries = Array.isArray(worldBible.entries) ? worldBible.entries : [];
  const skipped = [...(capture.skippedWorld ?? [])];
  const kept: WorldProposal[] = [];
  for (const proposal of capture.world) {
    if (proposal.targetEntryId) {
      if (entries.some((entry) => entry.id === proposal.targetEntryId)) kept.push(proposal);
      continue;
    }
    const naming = record(proposal.entry.naming);
    const names = [nameOf(proposal.entry), ...list<unknown>(naming.sourceForms), ...list<unknown>(proposal.entry.aliases)]
      .map((name) => str(name).trim().toLowerCase())
      .filter((name, index, all) => name !== '' && all.indexOf(name) === index);
    let match: SkippedWorld | null = null;
    for (const name of names) {
      const entry = findEntryByName(entries, name);
      if (entry) {
        match = { matchedName: name, entryId: entry.id, matchKind: 'exact' };
        break;
      }
    }
    if (!match) kept.push(proposal);
    else if (!skipped.some((item) => item.entryId === match.entryId)) skipped.push(match);
  }
  return { ...capture, world: kept, ...(skipped.length > 0 ? { skippedWorld: skipped } : {}) };
}

/** The capture of a stored message: its harness capture, else what its text holds; known world entries set aside. */
export function captureOfMessage(message: { content: string; harness?: unknown }, worldBible: WorldBible | null | undefined): ProposalCapture | null {
  const capture = storedCapture(message.harness) ?? parseCapture(message.content);
  const checked = skipKnownWorld(capture, worldBible);
  return captureHasAny(checked) ? checked : null;
}

function isProposalJson(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(isProposalJson);
  if (!isObject(value)) return false;
  if (value.kind === 'style' || value.kind === 'world' || value.kind === 'metadata') return true;
  if (value.kind === 'world_patch') return nonBlank(value.targetEntryId) || nonBlank(value.entryId);
  return nameOf(value) !== '' && nonBlank(value.type) && !('entry' in value);
}

const LEAD_IN = [
  /^.*json.*(?:proposals?|အဆိုပြုချက်).*(?:\r?\n)*/gim,
  /^.*(?:proposals?|အဆိုပြုချက်).*json.*(?:\r?\n)*/gim,
  /^.*(?:စုစည်းထားပါ|listed below|following json).*(?:\r?\n)*/gim,
];

/** The prose of a reply without its proposal blocks and their lead-in lines. */
export function stripProposalJson(content: string): string {
  let textValue = content.replace(FENCE, (block, inner: string) => (isProposalJson(parse(inner.trim())) ? '' : block));
  for (const pattern of LEAD_IN) textValue = textValue.replace(pattern, '');
  const marker = MARKER.exec(textValue);
  if (marker) {
    const after = textValue.slice(marker.index);
    const blank = after.search(/\n\s*\n/);
    textValue = textValue.slice(0, marker.index) + (blank >= 0 ? after.slice(blank) : '');
  }
  return textValue.replace(/\n{3,}/g, '\n\n').replace(/\s+$/, '');
}

export function captureSummary(capture: ProposalCapture): string {
  const parts = [
    ...capture.style.map((proposal) =>
      proposal.rationale?.trim()
        ? `Style Bible — ${fieldLabel(proposal.field)}: ${proposal.rationale.trim()}`
        : `Style Bible — ${fieldLabel(proposal.field)} proposal captured. Use Preview promote or Save style proposal below.`,
    ),
    ...capture.metadata.map((proposal) =>
      proposal.rationale?.trim() ? `Metadata — ${proposal.field}: ${proposal.rationale.trim()}` : `Metadata — ${proposal.field} proposal captured.`,
    ),
    ...capture.world.map((proposal) => `World Bible — ${str(proposal.entry.canonicalName) || str(proposal.entry.id) || 'entity'} proposal captured.`),
  ];
  return parts.join('\n\n');
}

/** The text an assistant bubble shows. */
export function assistantDisplayText(message: { content: string; harness?: unknown }): string {
  const prose = stripProposalJson(message.content);
  const stored = storedCapture(message.harness);
  const strict = record(message.harness).strictProposalDisplay === true;
  if (stored && hasProposals(stored) && (strict || prose.trim() === '')) return captureSummary(stored);
  return prose;
}

/** "Captured proposal" counts: "1 style, 2 world, …". */
export function captureCounts(capture: ProposalCapture): string {
  const skipped = capture.skippedWorld?.length ?? 0;
  return [
    capture.style.length > 0 ? `${capture.style.length} style` : '',
    capture.world.length > 0 ? `${capture.world.length} world` : '',
    capture.metadata.length > 0 ? `${capture.metadata.length} metadata` : '',
    capture.worldExtract ? 'world extraction' : '',
    skipped > 0 ? `${skipped} skipped ${skipped === 1 ? 'duplicate' : 'duplicates'}` : '',
  ]
    .filter(Boolean)
    .join(', ');
}

export function skippedText(skipped: readonly SkippedWorld[]): string {
  const head = skipped.length === 1 ? `Skipped “${skipped[0]?.matchedName ?? ''}” — already in the World Bible.` : `Skipped ${skipped.length} world proposals already in the World Bible.`;
  return `${head} Use a world patch (targetEntryId) or edit the existing row in World.`;
}

/** A save failure in the words the user can act on. */
export function saveErrorText(error: unknown): string {
  const raw = error instanceof Error ? `Error: ${error.message}` : typeof error === 'string' ? error : 'Request failed.';
  if (/Style proposal field|suggestedText cannot be empty|Metadata proposal field/.test(raw)) return raw;
  if (raw.includes('canonicalName')) return 'World proposal is missing canonicalName. Use {"kind":"world","entry":{"canonicalName":"…","type":"location",…}}.';
  if (raw.includes('Invalid enum') && raw.includes('type')) return 'World proposal has an invalid type. Use location, character, term, faction, artifact, power_system, or other.';
  if (raw.includes('confidence')) return 'World proposal had an invalid confidence value; use confirmed, inferred, planned, or deprecated (chat saves default to inferred).';
  return raw;
}
