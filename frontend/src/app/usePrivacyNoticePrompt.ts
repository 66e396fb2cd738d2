// The one-time question whether this install may share anonymous usage
// stats. Runs once per page load: a flag is set after a completed run, and
// concurrent mounts share one attempt. A failed attempt is swallowed (written
// to the console) and may run again on the next mount.

import { useEffect } from 'react';
import { useAppDialog, type AppDialogService } from '../dialogs/DialogProvider';
import { replyRecord } from '../queries/replyFields';
import { studioApi, type StudioApi } from '../shell/studioApi';

export const PRIVACY_TITLE = 'Share anonymous usage stats?';
export const PRIVACY_MESSAGE =
  'This install can send anonymous usage stats to Tal Mosk when your administrator has set that up. ' +
  'Stats include timing and quality check codes — not your manuscript, prompts, or API keys. ' +
  'You can turn this off anytime under App settings → Privacy & diagnostics.';

type PrivacyApi = Pick<StudioApi, 'initAppDatabase' | 'getDevTelemetrySettings' | 'acknowledgeDevTelemetryPrivacy'>;

let completed = false;
let inFlight: Promise<void> | null = null;

function noticeRequired(settings: unknown): boolean {
  return replyRecord(settings)['privacyNoticeRequired'] === true;
}

async function askOnce(api: PrivacyApi, dialog: Pick<AppDialogService, 'confirm'>): Promise<void> {
  await api.initAppDatabase();
  const settings = await api.getDevTelemetrySettings();
  if (noticeRequired(settings)) {
    const enabled = await dialog.confirm(PRIVACY_MESSAGE, PRIVACY_TITLE);
    await api.acknowledgeDevTelemetryPrivacy({ enabled });
  }
  completed = true;
}

/** Runs the prompt unless it completed already in this page load; resolves when done or failed. */
export function runPrivacyNoticePrompt(api: PrivacyApi, dialog: Pick<AppDialogService, 'confirm'>): Promise<void> {
  if (completed) return Promise.resolve();
  inFlight ??= askOnce(api, dialog)
    .catch((error: unknown) => console.warn('[privacy] notice prompt skipped:', error))
    .finally(() => {
      inFlight = null;
    });
  return inFlight;
}

/** For tests: forget that the prompt ran. */
export function resetPrivacyNoticePromptForTests(): void {
  completed = false;
  inFlight = null;
}

export function usePrivacyNoticePrompt(api: PrivacyApi = studioApi): void {
  const dialog = useAppDialog();
  useEffect(() => {
    void runPrivacyNoticePrompt(api, dialog);
  }, [api, dialog]);
}
