import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PRIVACY_TITLE, resetPrivacyNoticePromptForTests, runPrivacyNoticePrompt } from './usePrivacyNoticePrompt';

function fakeApi(settings: unknown, fail = false) {
  const calls: unknown[] = [];
  return {
    calls,
    api: {
      initAppDatabase: async () => {
        calls.push('init');
        if (fail) throw 'database locked';
        return { success: true };
      },
      getDevTelemetrySettings: async () => {
        calls.push('settings');
        return settings;
      },
      acknowledgeDevTelemetryPrivacy: async (args?: { enabled?: unknown }) => {
        calls.push(['ack', args]);
        return { success: true };
      },
    },
  };
}

beforeEach(() => {
  resetPrivacyNoticePromptForTests();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

describe('the privacy notice prompt', () => {
  it('asks once when the notice is required and sends the answer', async () => {
    const { api, calls } = fakeApi({ success: true, privacyNoticeRequired: true });
    const confirm = vi.fn(async (_message: string, _title?: string) => false);
    await Promise.all([runPrivacyNoticePrompt(api, { confirm }), runPrivacyNoticePrompt(api, { confirm })]);
    await runPrivacyNoticePrompt(api, { confirm });
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(confirm.mock.calls[0]?.[1]).toBe(PRIVACY_TITLE);
    expect(calls).toEqual(['init', 'settings', ['ack', { enabled: false }]]);
  });

  it('does not ask when no notice is required', async () => {
    const { api, calls } = fakeApi({ success: true, privacyNoticeRequired: false });
    const confirm = vi.fn(async () => true);
    await runPrivacyNoticePrompt(api, { confirm });
    expect(confirm).not.toHaveBeenCalled();
    expect(calls).toEqual(['init', 'settings']);
  });

  it('swallows a failure and tries again on the next mount', async () => {
    const failing = fakeApi({}, true);
    await expect(runPrivacyNoticePrompt(failing.api, { confirm: vi.fn() })).resolves.toBeUndefined();
    const working = fakeApi({ privacyNoticeRequired: false });
    await runPrivacyNoticePrompt(working.api, { confirm: vi.fn() });
    expect(working.calls).toEqual(['init', 'settings']);
  });
});
