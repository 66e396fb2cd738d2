// Tier-1 proposals (Style Bible, World Bible, project metadata) on the page:
// saving the ones an assistant reply captured, the promote preview as text,
// and the promotion itself, announced to the supervisor first and reported
// to it afterwards. Nothing here touches a bible file directly: the back end
// writes it when the promotion completes.

import type { StudioApi } from '../shell/studioApi';
import { isStrictByDefault } from '../world/worldEntries';

export type Tier1Kind = 'style' | 'world' | 'metadata';

export type Tier1Api = Pick<
  StudioApi,
  | 'chatSaveStyleProposal'
  | 'chatSaveWorldProposal'
  | 'chatSaveMetadataProposal'
  | 'chatPreviewStyleProposalPromote'
  | 'chatPreviewWorldProposalPromote'
  | 'chatPreviewMetadataProposalPromote'
  | 'dispatchSupervisorHandoff'
  | 'observeSupervisorHandoff'
  | 'completeTier1ProposalPromote'
>;

export interface ProposalPreview {
  kind?: string;
  field?: string;
  summary?: string;
  before?: unknown;
  after?: unknown;
  proposed?: unknown;
  rationale?: string;
  unchanged?: boolean;
  [key: string]: unknown;
}

export const DEFAULT_PROMOTE_REASON = 'Promoted from Literary Assistant';
export const DEFAULT_SAVE_REASON = 'Saved from assistant reply';

export const STYLE_FIELD_LABELS: Readonly<Record<string, string>> = {
  toneRegister: 'Tone / register',
  genreReaderExperience: 'Genre & reader experience',
  narrationRules: 'Narration rules',
  dialogueRules: 'Dialogue rules',
  internalMonologueRules: 'Internal monologue rules',
  actionTechnicalSystemTextRules: 'Action / technical / system text',
  namesTermsHonorificsPronouns: 'Names, terms, honorifics & pronouns',
  doNotRules: 'Do-not rules',
  freeformNotes: 'Custom instructions',
  goldSamples: 'Gold samples',
};

export const METADATA_FIELD_LABELS: Readonly<Record<string, string>> = {
  description: 'Description',
  author: 'Author',
  series: 'Series',
  arc: 'Arc',
  genre: 'Genre',
  translationGoal: 'Translation goal',
  targetReaderExperience: 'Target reader experience',
  tags: 'Tags',
};

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** A field name split before its capitals, with its first letter capitalised ("Value" for none). */
export function spacedFieldName(field: string | undefined | null): string {
  if (!field) return 'Value';
  const spaced = field.replace(/([A-Z])/g, ' $1');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** A field's label: the known ones by name, another split before its capitals. */
export function fieldLabel(field: string | undefined | null): string {
  return (field ? (STYLE_FIELD_LABELS[field] ?? METADATA_FIELD_LABELS[field]) : undefined) ?? spacedFieldName(field);
}

function plainValue(value: unknown): string {
  if (value === null || value === undefined) return '(empty)';
  if (typeof value === 'string') return value.trim() || '(empty)';
  if (Array.isArray(value)) {
    if (value.length === 0) return '(empty list)';
    if (value.every((item) => typeof item === 'string')) return value.map((item) => `• ${item}`).join('\n');
    if (value.every((item) => isObject(item) && typeof item.text === 'string')) {
      return value.map((item) => `${text(record(item).label) || 'Sample'}\n${String(record(item).text)}`).join('\n\n');
    }
    return value.map((item) => `• ${JSON.stringify(item)}`).join('\n');
  }
  if (isObject(value)) return JSON.stringify(value, null, 2);
  return String(value);
}

function listLines(label: string, items: unknown): string[] {
  const values = Array.isArray(items) ? items.map((item) => text(item)).filter(Boolean) : [];
  if (values.length === 0) return [];
  if (values.length === 1) return [`${label}: ${values[0]}`];
  return [`${label}:`, ...values.map((item) => `  • ${item}`)];
}

function worldEntryText(entry: Record<string, unknown>): string {
  const naming = record(entry.naming);
  const character = record(entry.character);
  const content = record(entry.content);
  const line = (label: string, value: unknown) => (text(value) ? [`${label}: ${text(value)}`] : []);
  const usage = typeof entry.usageScore === 'number' ? [`Usage score: ${entry.usageScore}`] : [];
  const relationships = Array.isArray(entry.relationships) ? entry.relationships.map(record) : [];
  const lines = [
    ...line('Name', entry.canonicalName ?? entry.name),
    ...line('Type', entry.type),
    ...line('Confidence', entry.confidence),
    ...listLines('Aliases', entry.aliases),
    ...listLines('Source forms', naming.sourceForms),
    ...listLines('Target forms', naming.targetForms),
    ...(isStrictByDefault(text(entry.type) || undefined) ? ['Strict naming: Yes (automatic)'] : []),
    ...line('First mention rule', naming.firstMentionRule),
    ...line('Naming notes', naming.notes),
    ...line('Source prose', text(record(content.source).description) || entry.description),
    ...line('Target prose', record(content.target).description),
    ...line('Relationship', entry.relationship),
    ...listLines('Constraints', entry.constraints),
    ...line('Gender', character.gender),
    ...line('Role', character.role),
    ...line('Dialogue register', character.dialogueRegister),
    ...line('Character notes', character.translationNotes),
    ...usage,
    ...line('First appearance', entry.firstAppearance),
    ...line('Last confirmed state', entry.lastConfirmedState),
    ...line('Contradiction notes', entry.contradictionNotes),
    ...(relationships.length > 0
      ? [
          'Relationships:',
          ...relationships.map(
            (rel) => `  • ${text(rel.relation) || 'related'}${text(rel.note) ? ` — ${text(rel.note)}` : ''} → ${text(rel.targetId) || '?'}`,
          ),
        ]
      : []),
  ];
  return lines.length > 0 ? lines.join('\n') : 'Status: (empty entry record)';
}

/** The text a promote preview shows for one side of a change. */
export function formatPreviewValue(kind: string, value: unknown, field?: string | null): string {
  if (kind === 'world') {
    if (value === null || value === undefined) return 'Status: No existing entry — promoting will add a new World Bible entry.';
    if (isObject(value) && ('canonicalName' in value || 'type' in value || 'id' in value)) return worldEntryText(value);
    return plainValue(value);
  }
  return `Field: ${fieldLabel(field)}\n\n${plainValue(value)}`;
}

/** The before and after texts of a preview. */
export function previewTexts(kind: string, preview: ProposalPreview): { before: string; after: string } {
  const after = kind === 'world' && preview.proposed !== undefined ? preview.proposed : preview.after;
  return { before: formatPreviewValue(kind, preview.before, preview.field), after: formatPreviewValue(kind, after, preview.field) };
}

/** The kind a proposal path names through its folder, or null. */
export function proposalKindOfPath(path: string): Tier1Kind | 'chapter' | null {
  const normalized = path.replace(/\\/g, '/');
  const direct = /(?:^|\/)proposals\/(style|world|chapter|metadata)\/[^/]+$/.exec(normalized);
  if (direct) return direct[1] as Tier1Kind | 'chapter';
  const folder = /\/(style|world|metadata|chapter)-proposals\//.exec(`/${normalized}`);
  return folder ? (folder[1] as Tier1Kind | 'chapter') : null;
}

export async function loadPromotePreview(
  api: Tier1Api,
  host: { projectPath: string; ensureBibleOnDisk?: (kind: Tier1Kind) => Promise<void> },
  kind: Tier1Kind,
  ref: string,
): Promise<ProposalPreview | null> {
  if (kind !== 'metadata') await host.ensureBibleOnDisk?.(kind);
  const args = { projectPath: host.projectPath, storageRef: ref, relativePath: ref };
  const reply =
    kind === 'style'
      ? await api.chatPreviewStyleProposalPromote(args)
      : kind === 'world'
        ? await api.chatPreviewWorldProposalPromote(args)
        : await api.chatPreviewMetadataProposalPromote(args);
  const preview = record(reply).preview;
  return isObject(preview) ? (preview as ProposalPreview) : null;
}

export interface PromoteOutcome {
  promoted: boolean;
  applyResult?: Record<string, unknown>;
  invalidateDiffCache?: boolean;
}

export async function promoteTier1Proposal(
  api: Tier1Api,
  host: { projectId: string; projectPath: string },
  kind: Tier1Kind,
  ref: string,
  options: { reason?: string; invalidatePromoteDiffCache?: (ref: string) => void } = {},
): Promise<PromoteOutcome> {
  if (!ref.trim()) return { promoted: false };
  let parentRunId = '';
  if (host.projectId) {
    const dispatch = record(
      await api.dispatchSupervisorHandoff({
        input: { entryPoint: 'promoteChatProposalFile', projectId: host.projectId, promotionKind: kind, proposalRelativePath: ref },
      }),
    );
    parentRunId = text(dispatch.parentRunId);
    if (dispatch.ok === false || dispatch.blocked === true || !parentRunId) {
      throw new Error(text(dispatch.error) || 'Supervisor blocked chat proposal promotion.');
    }
  }
  const observe = (status: string) =>
    parentRunId ? api.observeSupervisorHandoff({ input: { parentRunId, status } }).catch(() => undefined) : Promise.resolve(undefined);
  let reply: Record<string, unknown>;
  try {
    reply = record(
      await api.completeTier1ProposalPromote({
        projectId: host.projectId,
        projectPath: host.projectPath,
        proposalRelativePath: ref,
        promotionKind: kind,
        reason: options.reason ?? DEFAULT_PROMOTE_REASON,
      }),
    );
  } catch (error) {
    await observe('failed');
    throw error;
  }
  const result = record(reply.result);
  if (reply.ok === false || result.ok === false) {
    await observe('failed');
    throw new Error(text(result.acceptBlock) || 'Chat proposal promotion failed.');
  }
  await observe('completed');
  if (result.invalidateDiffCache === true) options.invalidatePromoteDiffCache?.(ref);
  return { promoted: true, applyResult: record(result.applyResult), invalidateDiffCache: result.invalidateDiffCache === true };
}

export interface WorldProposalToSave {
  entry: Record<string, unknown>;
  rationale?: string;
  sourceQuote?: string;
  targetEntryId?: string;
}

/** Saves one kind of captured proposals; answers the saved records. */
export async function saveAssistantProposals(
  api: Tier1Api,
  projectPath: string,
  kind: Tier1Kind,
  captured: readonly Record<string, unknown>[],
  threadId: string | null,
): Promise<Record<string, unknown>[]> {
  const thread = threadId ? { threadId } : {};
  const saved: Record<string, unknown>[] = [];
  if (kind === 'world') {
    let skipped = 0;
    for (const item of captured as unknown as readonly WorldProposalToSave[]) {
      const reply = record(
        await api.chatSaveWorldProposal({
          projectPath,
          entry: item.entry,
          rationale: text(item.rationale) || DEFAULT_SAVE_REASON,
          ...(item.sourceQuote ? { sourceQuote: item.sourceQuote } : {}),
          ...(item.targetEntryId ? { targetEntryId: item.targetEntryId } : {}),
          ...thread,
        }),
      );
      const stored = savedItem(reply);
      if (stored.skipped === true) skipped += 1;
      else saved.push(stored);
    }
    if (captured.length > 0 && skipped === captured.length) {
      throw new Error(skipped === 1 ? 'That world entry is already in the World Bible.' : `${skipped} world proposals skipped — those entries are already in the World Bible.`);
    }
    return saved;
  }
  for (const patch of captured) {
    const reply = kind === 'style' ? await api.chatSaveStyleProposal({ projectPath, patch, ...thread }) : await api.chatSaveMetadataProposal({ projectPath, patch, ...thread });
    saved.push(savedItem(reply));
  }
  return saved;
}

// A save answers its stored record inside `result`.
const savedItem = (reply: unknown): Record<string, unknown> => {
  const outer = record(reply);
  return isObject(outer.result) ? outer.result : outer;
};

/** The reference a save reply names: its storage reference, else its path. */
export function savedReference(item: Record<string, unknown>): string {
  return text(item.storageRef) || text(item.relativePath) || text(item.id);
}
