import { beforeEach, describe, expect, it } from 'vitest';
import { APP_PREFERENCES_KEY, defaultAppPreferences, enabledDestinationsOf, loadAppPreferences, saveAppPreferences } from '../../pageState/appPreferences';
import { memoryStore, useStoragesForTests } from '../../pageState/browserStorage';
import { exportedText, failureNotice, flushedText, lastProbeText, preferencesAfterProbe, preferencesForSave, purgedText, toggleDestination } from './appSettings';

let local = memoryStore();
beforeEach(() => {
  local = memoryStore();
  useStoragesForTests(local, memoryStore());
});

describe('app settings rules', () => {
  it('unticking the default destination makes the next enabled one the default; unticking all reads back the built-in default', () => {
    let prefs = { ...defaultAppPreferences(), enabledPublishingDestinations: ['export-fpub-local', 'export-epub-local'] };
    prefs = toggleDestination(prefs, 'export-fpub-local', false);
    expect(prefs.defaultPublishingDestination).toBe('export-epub-local');
    prefs = toggleDestination(prefs, 'export-epub-local', false);
    expect(prefs).toMatchObject({ enabledPublishingDestinations: [], defaultPublishingDestination: 'export-fpub-local' });
    saveAppPreferences(prefs);
    expect(enabledDestinationsOf(loadAppPreferences())).toEqual(['export-fpub-local']);
    // Ticking another box then adds to what the empty list reads as: the local FPUB export stays enabled.
    expect(toggleDestination(prefs, 'export-epub-local', true)).toMatchObject({
      enabledPublishingDestinations: ['export-fpub-local', 'export-epub-local'],
      defaultPublishingDestination: 'export-fpub-local',
    });
  });

  it('shows a command that is not built yet as a calm line, any other failure as an error', () => {
    expect(failureNotice(new Error('get_dev_telemetry_settings_command is not available yet.'))).toEqual({ text: 'Not available in this version.', tone: 'info' });
    expect(failureNotice(new Error('disk full'))).toEqual({ text: 'Error: disk full', tone: 'error' });
    expect(failureNotice('Profile store is locked.')).toEqual({ text: 'Profile store is locked.', tone: 'error' });
  });

  it('stores the mode normalised with its own layout', () => {
    expect(preferencesForSave({ ...defaultAppPreferences(), workbenchMode: 'expert' as never, workbenchNavLayout: 'master' })).toMatchObject({ workbenchMode: 'full', workbenchNavLayout: 'full' });
    expect(preferencesForSave({ ...defaultAppPreferences(), workbenchMode: 'master' }).workbenchNavLayout).toBe('master');
  });

  it('keeps a connection test result and refuses a failure that carries an error', () => {
    const kept = preferencesAfterProbe(defaultAppPreferences(), { ok: true, message: 'Admin reachable', supportsNovelSnapshot: 'yes' }, '2026-01-02T03:04:05.000Z');
    expect('prefs' in kept && kept.prefs).toMatchObject({ adminLastProbeOk: true, adminLastProbeMessage: 'Admin reachable', adminSupportsNovelSnapshot: false });
    expect(preferencesAfterProbe(defaultAppPreferences(), { ok: false, error: 'HTTP 401' }, 'x')).toEqual({ error: 'HTTP 401' });
    if ('prefs' in kept) {
      saveAppPreferences(kept.prefs);
      expect(JSON.parse(local.getItem(APP_PREFERENCES_KEY) ?? '{}').adminLastProbeAt).toBe('2026-01-02T03:04:05.000Z');
      expect(lastProbeText(kept.prefs)).toMatch(/^Last probe .+ — ok: Admin reachable$/);
    }
  });

  it.each([
    [purgedText({ purged: 3, l2OutboxPurged: 2 }), 'Deleted detail from 3 activity record(s); cleared 2 pending row(s).'],
    [purgedText({ purged: 0, l2OutboxPurged: 0 }), 'Deleted detail from 0 activity record(s).'],
    [exportedText({ exported: 4, path: '/tmp/out.jsonl' }), 'Exported 4 row(s) to /tmp/out.jsonl.'],
    [exportedText({ exported: 0 }), 'Nothing pending to export.'],
    [flushedText({ flushed: 2, failed: 1 }).text, 'Send completed with 1 failure(s); 2 row(s) sent.'],
    [flushedText({ flushed: 0, failed: 0 }).text, 'Nothing pending to send.'],
  ])('%s', (text, expected) => {
    expect(text).toBe(expected);
  });
});
