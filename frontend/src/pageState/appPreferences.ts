// The app preferences: one JSON object under the local key
// "tal-mosk-app-preferences", laid over the defaults when read. The admin
// token never lives here: a stored `adminAuthToken` is dropped on read.

import { ADMIN_DESTINATION_ID } from '../catalogs/publishingDestinations';
import { isJsonObject } from '../shell/jsonObject';
import { readLocal, writeLocal } from './browserStorage';

export const APP_PREFERENCES_KEY = 'tal-mosk-app-preferences';

export type RevisionMode = 'manual' | 'auto' | 'off';
export type AiProviderMode = 'hybrid' | 'api' | 'local';
export type WorkbenchMode = 'effortless' | 'full' | 'master';
export type WorkbenchNavLayout = 'full' | 'master';

export interface AppPreferences {
  defaultRevisionMode: RevisionMode;
  defaultReviseAgentRetrieve: boolean;
  defaultBatchStopOnBlock: boolean;
  defaultExtractBeforeTranslate: boolean;
  defaultCaptureSummaryBeforeTranslate: boolean;
  defaultAiProvider: AiProviderMode;
  showProviderQuotaHints: boolean;
  workbenchNavLayout: WorkbenchNavLayout;
  workbenchMode: WorkbenchMode;
  workbenchModePromptDismissed: boolean;
  enabledPublishingDestinations: string[];
  defaultPublishingDestination: string;
  adminBaseUrl: string;
  workbenchModuleVisits?: { review?: number; batch?: number };
  workbenchModeSuggestionDismissed?: boolean;
  adminLastProbeAt?: string;
  adminLastProbeOk?: boolean;
  adminLastProbeMessage?: string;
  adminSupportsNovelSnapshot?: boolean;
}

export const DEFAULT_PUBLISHING_DESTINATION = 'export-fpub-local';

export function defaultAppPreferences(): AppPreferences {
  return {
    defaultRevisionMode: 'manual',
    defaultReviseAgentRetrieve: true,
    defaultBatchStopOnBlock: true,
    defaultExtractBeforeTranslate: false,
    defaultCaptureSummaryBeforeTranslate: true,
    defaultAiProvider: 'hybrid',
    showProviderQuotaHints: true,
    workbenchNavLayout: 'full',
    workbenchMode: 'full',
    workbenchModePromptDismissed: false,
    enabledPublishingDestinations: [DEFAULT_PUBLISHING_DESTINATION],
    defaultPublishingDestination: DEFAULT_PUBLISHING_DESTINATION,
    adminBaseUrl: '',
  };
}

/**
 * The stored preferences over the defaults. A record stored before the
 * opening-mode prompt existed (no `workbenchModePromptDismissed` at all)
 * reads as dismissed, so only a fresh install sees the prompt.
 */
export function loadAppPreferences(): AppPreferences {
  const text = readLocal(APP_PREFERENCES_KEY);
  if (text === null) return defaultAppPreferences();
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return defaultAppPreferences();
  }
  if (!isJsonObject(stored)) return defaultAppPreferences();
  const { adminAuthToken: _dropped, ...members } = stored;
  const prefs = { ...defaultAppPreferences(), ...members } as AppPreferences;
  if (!('workbenchModePromptDismissed' in members)) prefs.workbenchModePromptDismissed = true;
  return prefs;
}

/** Writes the whole record; a storage failure reaches the caller. */
export function saveAppPreferences(prefs: AppPreferences): void {
  const { adminAuthToken: _never, ...record } = prefs as AppPreferences & { adminAuthToken?: unknown };
  writeLocal(APP_PREFERENCES_KEY, JSON.stringify(record));
}

/** The enabled destinations: the stored list when it is a non-empty list, else the default one. */
export function enabledDestinationsOf(prefs: AppPreferences): string[] {
  const list = prefs.enabledPublishingDestinations;
  return Array.isArray(list) && list.length > 0 ? [...list] : [DEFAULT_PUBLISHING_DESTINATION];
}

/** Whether the Tal Mosk Admin hand-off is among the enabled destinations. */
export const adminEnabled = (prefs: AppPreferences) => enabledDestinationsOf(prefs).includes(ADMIN_DESTINATION_ID);

/** The id of App settings' "Publishing & reader export" section: a link to `/settings/app#<id>` opens it. */
export const PUBLISHING_SECTION_ID = 'publishing';
