// Tier-1 proposals (Style Bible, World Bible, project metadata): the promote
// preview as text, the promotion under the supervisor, and clearing every
// pending proposal. Chapter proposals are accepted from the editor instead.

import { dispatchChapterProposalsChanged } from '../shell/pageEvents';
import type { StudioApi } from '../shell/studioApi';
import { isStrictByDefault } from '../world/worldEntries';
import type { PendingProposal } from './chapterProposals';
import { METADATA_FIELD_LABELS, STYLE_FIELD_LABELS, spacedFieldName, type ProposalPreview } from './tier1Proposals';

export type Tier1Kind = 'style' | 'world' | 'metadata';

export function fieldLabel(kind: string, field: string | undefined | null): string {
  const known = field ? (kind === 'style' ? STYLE_FIELD_LABELS : kind === 'metadata' ? METADATA_FIELD_LABELS : {})[field] : undefined;
  return known ?? spacedFieldName(field);
}

type Json = Record<string, unknown>;
const isRecord = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const record = (value: unknown): Json => (isRecord(value) ? value : {});
const trimmedText = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

export function formatPlainValue(value: unknown): string {
  if (value === undefined || value === null) return '(empty)';
  if (typeof value === 'string') return value.trim() || '(empty)';
  if (Array.isArray(value)) {
    if (value.length === 0) return '(empty list)';
    if (value.every((item) => typeof item === 'string')) return value.map((item) => `• ${item}`).join('\n');
    if (value.every((item) => isRecord(item) && typeof item['text'] === 'string')) {
      return value.map((item) => `${trimmedText(record(item)['label']) || 'Sample'}\n${String(record(item)['text'])}`).join('\n\n');
    }
    return value.map((item) => `• ${JSON.stringify(item)}`).join('\n');
  }
  if (isRecord(value)) return JSON.stringify(value, null, 2);
  return String(value);
}

function listLines(label: string, items: unknown): string[] {
  const list = Array.isArray(items) ? items.map(trimmedText).filter(Boolean) : [];
  if (list.length === 0) return [];
  if (list.length === 1) return [`${label}: ${list[0]}`];
  return [`${label}:`, ...list.map((item) => `  • ${item}`)];
}

function worldEntryText(entry: Json): string {
  const naming = record(entry['naming']);
  const character = record(entry['character']);
  const lines: string[] = [];
  const line = (label: string, value: unknown) => {
    const text = typeof value === 'number' ? String(value) : trimmedText(value);
    if (text) lines.push(`${label}${text}`);
  };
  line('Name: ', entry['canonicalName']);
  line('Type: ', entry['type']);
  line('Confidence: ', entry['confidence']);
  lines.push(...listLines('Aliases', entry['aliases']));
  lines.push(...listLines('Source forms', naming['sourceForms']));
  lines.push(...listLines('Target forms', naming['targetForms']));
  if (isStrictByDefault(trimmedText(entry['type']))) lines.push('Strict naming: Yes (automatic)');
  line('First mention rule: ', naming['firstMentionRule']);
  line('Naming notes: ', naming['notes']);
  line('Source prose: ', trimmedText(record(record(entry['content'])['source'])['description']) || entry['description']);
  line('Target prose: ', record(record(entry['content'])['target'])['description']);
  line('Relationship: ', entry['relationship']);
  lines.push(...listLines('Constraints', entry['constraints']));
  line('Gender: ', character['gender']);
  line('Role: ', character['role']);
  line('Dialogue register: ', character['dialogueRegister']);
  line('Character notes: ', character['translationNotes']);
  line('Usage score: ', entry['usageScore']);
  line('First appearance: ', entry['firstAppearance']);
  line('Last confirmed state: ', entry['lastConfirmedState']);
  line('Contradiction notes: ', entry['contradictionNotes']);
  const relationships = Array.isArray(entry['relationships']) ? entry['relationships'].map(record) : [];
  if (relationships.length > 0) {
    lines.push('Relationships:');
    for (const item of relationships) {
      const note = trimmedText(item['note']);
      lines.push(`  • ${trimmedText(item['relation']) || 'related'}${note ? ` — ${note}` : ''} → ${trimmedText(item['targetId']) || '?'}`);
    }
  }
  return lines.length > 0 ? lines.join('\n') : 'Status: (empty entry record)';
}

export function formatPreviewValue(kind: string, value: unknown, field?: string | null): string {
  if (kind === 'world') {
    if (value === undefined || value === null) return 'Status: No existing entry — promoting will add a new World Bible entry.';
    const entry = record(value);
    if (!isRecord(value) || !('canonicalName' in entry || 'type' in entry || 'id' in entry)) return formatPlainValue(value);
    return worldEntryText(entry);
  }
  return `Field: ${fieldLabel(kind, field)}\n\n${formatPlainValue(value)}`;
}

export type { ProposalPreview };

export type PromotionApi = Pick<
  StudioApi,
  | 'chatPreviewStyleProposalPromote'
  | 'chatPreviewWorldProposalPromote'
  | 'chatPreviewMetadataProposalPromote'
  | 'dispatchSupervisorHandoff'
  | 'observeSupervisorHandoff'
  | 'completeTier1ProposalPromote'
  | 'chatDismissAllPendingProposals'
>;

export async function loadPromotePreview(api: PromotionApi, projectPath: string, kind: Tier1Kind, ref: string): Promise<ProposalPreview | null> {
  const args = { projectPath, storageRef: ref, relativePath: ref };
  const call =
    kind === 'style' ? api.chatPreviewStyleProposalPromote(args) : kind === 'world' ? api.chatPreviewWorldProposalPromote(args) : api.chatPreviewMetadataProposalPromote(args);
  const reply = record(await call);
  const preview = reply['preview'] ?? record(reply['result'])['preview'];
  return isRecord(preview) ? (preview as ProposalPreview) : null;
}

export async function promoteTier1Proposal(
  api: PromotionApi,
  input: { projectId: string; projectPath: string; kind: Tier1Kind; ref: string; reason?: string },
): Promise<{ promoted: boolean; result?: Json }> {
  if (!input.ref.trim()) return { promoted: false };
  let parentRunId = '';
  if (input.projectId) {
    const dispatch = record(
      await api.dispatchSupervisorHandoff({
        input: { entryPoint: 'promoteChatProposalFile', scope: { projectId: input.projectId, promotionKind: input.kind, proposalRelativePath: input.ref.trim() } },
      }),
    );
    parentRunId = trimmedText(dispatch['parentRunId']);
    if (dispatch['ok'] === false || dispatch['blocked'] === true || !parentRunId) {
      throw new Error(trimmedText(dispatch['error']) || 'Supervisor blocked chat proposal promotion.');
    }
  }
  const observe = (status: string) =>
    parentRunId ? api.observeSupervisorHandoff({ input: { parentRunId, status } }).catch(() => undefined) : Promise.resolve(undefined);
  let result: Json;
  try {
    const reply = record(
      await api.completeTier1ProposalPromote({
        projectId: input.projectId,
        projectPath: input.projectPath,
        proposalRelativePath: input.ref,
        promotionKind: input.kind,
        reason: input.reason ?? 'Promoted from Literary Assistant',
      }),
    );
    result = record(reply['result']);
    if (reply['ok'] === false || result['ok'] === false) {
      throw new Error(trimmedText(result['acceptBlock']) || 'Chat proposal promotion failed.');
    }
  } catch (error) {
    await observe('failed');
    throw error;
  }
  await observe('completed');
  dispatchChapterProposalsChanged(input.projectPath);
  return { promoted: true, result };
}

export async function dismissAllPendingProposals(api: PromotionApi, projectPath: string): Promise<{ dismissed: number }> {
  try {
    const reply = record(await api.chatDismissAllPendingProposals({ projectPath }));
    const result = isRecord(reply['result']) ? record(reply['result']) : reply;
    return { dismissed: typeof result['dismissed'] === 'number' ? result['dismissed'] : 0 };
  } finally {
    dispatchChapterProposalsChanged(projectPath);
  }
}

export const isPendingProposal = (proposal: Pick<PendingProposal, 'status'>): boolean => proposal.status !== 'promoted' && proposal.status !== 'dismissed';
