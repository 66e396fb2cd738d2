// Creating a project from the wizard's answers: the folder, its settings
// (defaults, app preferences, then the wizard's provider settings), its genre
// and style, then the open that lands on its dashboard.

import { customStyleTemplate, isCustomStyleTemplate } from '../../bibles/customStyleTemplate';
import { normalizeStyleChoice } from '../../bibles/stylePresets';
import { refreshSecretConfiguredFlags } from '../../pageState/globalProviderSettings';
import { defaultProjectSettings, normalizeSettingsForSave, type ProviderSettings } from '../../providers/providerSettings';
import type { StudioApi } from '../../shell/studioApi';
import { finishNewProjectSettings, type OpenApi } from '../../projectOpen/openProject';
import { broadStoryType } from './appHome';

export interface CreateOptions {
  series?: string;
  imprint?: string;
  stylePresetId?: string;
  providerSettings?: ProviderSettings;
  broadStoryTypeId?: string;
}

export type CreateApi = OpenApi & Pick<StudioApi, 'saveProject' | 'readProjectFile' | 'stampCreationRunPlan'>;

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const json = (value: unknown) => JSON.stringify(value, null, 2);

async function readJsonFile(api: CreateApi, projectPath: string, relativePath: string): Promise<Record<string, unknown>> {
  const reply = await api.readProjectFile({ projectPath, relativePath });
  const textValue = typeof reply === 'string' ? reply : typeof record(reply).content === 'string' ? String(record(reply).content) : '';
  return textValue.trim() ? record(JSON.parse(textValue)) : {};
}

/** Writes the genre into project.json and, on a quick create with a preset,
 * the style into settings.json, normalised for the language pair. */
export async function applyGenre(
  api: CreateApi,
  projectPath: string,
  options: { broadStoryTypeId?: string; stylePresetId?: string; applyStyleOnQuickCreate: boolean },
  languages: { languageFrom: string; languageTo: string },
  now: () => Date = () => new Date(),
): Promise<void> {
  const type = broadStoryType(options.broadStoryTypeId) ?? broadStoryType(options.stylePresetId);
  if (!type && !options.stylePresetId && !options.applyStyleOnQuickCreate) return;
  if (type) {
    const project = await readJsonFile(api, projectPath, 'project.json');
    await api.writeProjectFile({
      projectPath,
      relativePath: 'project.json',
      content: json({ ...project, genre: type.genreLabel, updated_at: now().toISOString() }),
    });
  }
  if (options.applyStyleOnQuickCreate && options.stylePresetId) {
    const settings = await readJsonFile(api, projectPath, 'settings.json');
    const styled = normalizeStyleChoice({ ...settings, style: options.stylePresetId }, languages);
    await api.writeProjectFile({ projectPath, relativePath: 'settings.json', content: json(styled) });
  }
}

/** Creates the project folder and prepares it; answers its path. Throws the
 * back end's text (or "Could not create the project.") when a step fails. */
export async function createProject(
  api: CreateApi,
  name: string,
  languageFrom: string,
  languageTo: string,
  options: CreateOptions,
): Promise<string> {
  const data: Record<string, unknown> = { path: '', name, from: languageFrom, to: languageTo, projectType: 'translation' };
  if (options.series?.trim()) data.series = options.series.trim();
  if (options.imprint?.trim()) data.imprint = options.imprint.trim();
  let reply: Record<string, unknown>;
  try {
    reply = record(await api.saveProject({ data }));
  } catch (error) {
    throw new Error(error instanceof Error && error.message ? error.message : 'Could not create the project.');
  }
  const path = typeof reply.path === 'string' ? reply.path : '';
  if (reply.success === false || !path) {
    throw new Error(typeof reply.error === 'string' && reply.error ? reply.error : 'Could not create the project.');
  }
  await finishNewProjectSettings(api, path);
  if (options.providerSettings) {
    const stored = record(record(await api.readProjectSettingsSanitized({ projectPath: path })).settings);
    const merged = await refreshSecretConfiguredFlags({ ...defaultProjectSettings(), ...stored, ...options.providerSettings }, api);
    // The wizard's settings carry the template for no language in particular.
    if (isCustomStyleTemplate(merged.customStyle)) merged.customStyle = customStyleTemplate(languageTo);
    await api.writeProjectSettingsSanitized({ projectPath: path, settings: normalizeSettingsForSave(merged) });
  }
  await applyGenre(
    api,
    path,
    {
      ...(options.broadStoryTypeId ? { broadStoryTypeId: options.broadStoryTypeId } : {}),
      ...(options.stylePresetId ? { stylePresetId: options.stylePresetId } : {}),
      applyStyleOnQuickCreate: Boolean(options.stylePresetId),
    },
    { languageFrom, languageTo },
  );
  return path;
}
