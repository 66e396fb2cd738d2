// The editor's prompt preview: the compiled translation and revision prompts
// of the chapter, as the two tabs of the "Prompt Preview" dialog. The texts
// are built here; the dialog shows them as preformatted text.

import type { StudioApi } from '../../shell/studioApi';

export interface PromptPreviewState {
  activeTab: 'translation' | 'revision';
  tabs: { translation: string; revision: string };
  compiledAt: string;
}

export const DRAFT_PLACEHOLDER = '[Draft translation will be inserted here after first pass.]';

type Json = Record<string, unknown>;
const record = (value: unknown): Json => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : {});
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const json = (value: unknown): string => JSON.stringify(value ?? null, null, 2);
const heading = (title: string): string => `${title}\n${'='.repeat(title.length)}`;
const issueLine = (issue: unknown): string => (typeof issue === 'string' ? issue : text(record(issue).message) || text(record(issue).code) || json(issue));

export function translationTabText(reply: Json): string {
  const prompt = record(reply.prompt);
  const parts = [
    `${heading('System Prompt')}\n${text(prompt.systemPrompt)}`,
    `${heading('User Prompt')}\n${text(prompt.userPrompt)}`,
    `${heading('Debug')}\n${json(prompt.debug)}`,
  ];
  const harness = reply.harness === undefined || reply.harness === null ? null : record(reply.harness);
  if (harness) {
    parts.push(`${heading('Check stats')}\n${json(harness.stats)}`);
    const issues = list(harness.issues);
    if (issues.length > 0) parts.push(`Translation check issues:\n${issues.map(issueLine).join('\n')}`);
    const warnings = list(harness.warnings);
    if (warnings.length > 0) parts.push(`Translation check warnings:\n${warnings.map(issueLine).join('\n')}`);
  }
  const contract = reply.runContract === undefined || reply.runContract === null ? null : record(reply.runContract);
  if (contract) parts.push(`Method profile:\n${text(contract.promptVersion)} / ${text(contract.harnessVersion)} / hash ${text(contract.promptHash)}`);
  return parts.join('\n\n');
}

export function revisionTabText(reply: Json): string {
  if (reply.ok === false || !reply.prompt) return `Revision prompt preview failed: ${text(reply.error) || 'Unknown error'}.`;
  const prompt = record(reply.prompt);
  const parts = [`${heading('Revision System Prompt')}\n${text(prompt.systemPrompt)}`, `${heading('Revision User Prompt')}\n${text(prompt.userPrompt)}`];
  const issues = list(reply.issues);
  if (issues.length > 0) parts.push(`${heading('Revision check issues')}\n${issues.map(issueLine).join('\n')}`);
  const warnings = list(reply.warnings);
  if (warnings.length > 0) parts.push(`${heading('Revision check warnings')}\n${warnings.map(issueLine).join('\n')}`);
  return parts.join('\n\n');
}

export interface PreviewInput {
  projectPath: string;
  projectId: string;
  chapterId: string;
  chapterNumber: number;
  sourceText: string;
  languageFrom: string;
  languageTo: string;
  settings: Json;
  /** The previous chapter's latest summary, when it has one. */
  recentChapters: unknown[];
  /** The revise baseline, else the current translation. */
  draftText: string;
  designCompile?: Json | null;
}

export type PreviewApi = Pick<StudioApi, 'aiPreview' | 'aiRevisionPreview'>;

export async function compilePromptPreview(
  api: PreviewApi,
  input: PreviewInput,
  now: () => Date = () => new Date(),
): Promise<{ ok: true; preview: PromptPreviewState } | { ok: false; error: string }> {
  const request: Json = {
    settings: input.settings,
    style: input.settings['style'],
    customStyle: input.settings['customStyle'],
    languageFrom: input.languageFrom || 'English',
    languageTo: input.languageTo || 'Burmese',
    sourceText: input.sourceText,
    chapterNumber: input.chapterNumber,
    segmentNumber: 1,
    projectPath: input.projectPath,
    projectId: input.projectId,
    chapterId: input.chapterId,
    recentChapters: input.recentChapters,
  };
  const translation = record(await api.aiPreview({ request }));
  if (translation.ok === false || !translation.prompt) return { ok: false, error: `Prompt preview failed: ${text(translation.error) || 'Unknown error'}.` };
  const revisionRequest: Json = { ...request, draftText: input.draftText.trim() ? input.draftText : DRAFT_PLACEHOLDER };
  if (input.designCompile) revisionRequest['designCompile'] = input.designCompile;
  const revision = record(await api.aiRevisionPreview({ request: revisionRequest }));
  return {
    ok: true,
    preview: { activeTab: 'translation', tabs: { translation: translationTabText(translation), revision: revisionTabText(revision) }, compiledAt: now().toISOString() },
  };
}
