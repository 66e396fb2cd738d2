// Privacy and diagnostics: the switches for extra troubleshooting detail,
// and the developer telemetry rows waiting to be exported or sent. Commands
// whose bodies are not built yet show their own "not available" text.

import { useCallback, useEffect, useState } from 'react';
import { Button } from '../../components/Button';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { isJsonObject } from '../../shell/jsonObject';
import { exportedText, failureNotice, flushedText, purgedText } from './appSettings';

export interface PrivacyApi {
  getLaunchSecuritySettings(): Promise<unknown>;
  getDevTelemetrySettings(): Promise<unknown>;
  setDebugFullRunTraces(args: { enabled: boolean }): Promise<unknown>;
  setShareRichDevTraces(args: { enabled: boolean }): Promise<unknown>;
  purgeDebugRunTraces(): Promise<unknown>;
  exportDevTelemetryBatch(): Promise<unknown>;
  flushDevTelemetryOutbox(): Promise<unknown>;
}

interface PrivacyState {
  debugFullRunTraces: boolean;
  shareRichDevTraces: boolean;
  devTelemetryUploadEnabled: boolean;
  devTelemetryPending: number;
  ingestUrlConfigured: boolean;
  exportDirConfigured: boolean;
}

type Notice = { text: string; tone: 'success' | 'error' | 'info' };

const flag = (record: Record<string, unknown>, key: string) => record[key] === true;

export function PrivacyCard({ api }: { api: PrivacyApi }) {
  const dialog = useAppDialog();
  const [state, setState] = useState<PrivacyState | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);

  const reload = useCallback(async () => {
    try {
      const launch = await api.getLaunchSecuritySettings();
      const l = isJsonObject(launch) ? launch : {};
      let t: Record<string, unknown> = {};
      try {
        const telemetry = await api.getDevTelemetrySettings();
        t = isJsonObject(telemetry) ? telemetry : {};
      } catch (error) {
        setNotice(failureNotice(error));
      }
      setState({
        debugFullRunTraces: flag(l, 'debugFullRunTraces'),
        shareRichDevTraces: flag(l, 'shareRichDevTraces'),
        devTelemetryUploadEnabled: flag(l, 'devTelemetryUploadEnabled'),
        devTelemetryPending: typeof l['devTelemetryPending'] === 'number' ? l['devTelemetryPending'] : 0,
        ingestUrlConfigured: flag(t, 'ingestUrlConfigured'),
        exportDirConfigured: flag(t, 'exportDirConfigured'),
      });
    } catch (error) {
      setNotice(failureNotice(error));
    }
  }, [api]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const run = async (name: string, action: () => Promise<void>) => {
    setBusy(name);
    try {
      await action();
    } catch (error) {
      setNotice(failureNotice(error));
    } finally {
      setBusy(null);
    }
  };

  const setExtraDetail = (on: boolean) =>
    run('debug', async () => {
      if (on) {
        const yes = await dialog.confirm(
          'Studio will save extra technical detail on this computer, including short prompt excerpts. Turn this off when you are done and delete saved detail.',
          'Keep extra detail on this device?',
        );
        if (!yes) return;
      }
      const reply = await api.setDebugFullRunTraces({ enabled: on });
      const value = isJsonObject(reply) && reply['debugFullRunTraces'] === true;
      if (!value && state?.shareRichDevTraces) await api.setShareRichDevTraces({ enabled: false });
      setState((current) => (current ? { ...current, debugFullRunTraces: value, shareRichDevTraces: value ? current.shareRichDevTraces : false } : current));
      setNotice({ text: value ? 'Extra detail saving is on.' : 'Extra detail saving is off.', tone: 'success' });
    });

  const setCheckDetails = (on: boolean) =>
    run('rich', async () => {
      if (on) {
        if (!state?.debugFullRunTraces) return setNotice({ text: 'Turn on extra detail on this device first.', tone: 'error' });
        const yes = await dialog.confirm(
          'Also save which translation quality checks ran and how long each step took in the extra detail on this device. Your manuscript and prompts are still not included. Only enable this if Tal Mosk support asks you to.',
          'Include translation check details?',
        );
        if (!yes) return;
      }
      const reply = await api.setShareRichDevTraces({ enabled: on });
      const value = isJsonObject(reply) && reply['shareRichDevTraces'] === true;
      setNotice({ text: value ? 'Translation check details will be saved in extra detail.' : 'Translation check details will not be saved in extra detail.', tone: 'success' });
      await reload();
    });

  const purge = () =>
    run('purge', async () => {
      const yes = await dialog.confirm('Remove saved troubleshooting detail from Activity on this device. Run history is kept.', 'Delete saved detail?');
      if (!yes) return;
      setNotice({ text: purgedText(await api.purgeDebugRunTraces()), tone: 'success' });
      await reload();
    });

  const exportPending = () =>
    run('export', async () => {
      setNotice({ text: exportedText(await api.exportDevTelemetryBatch()), tone: 'success' });
      await reload();
    });

  const sendPending = () =>
    run('send', async () => {
      const outcome = flushedText(await api.flushDevTelemetryOutbox());
      setNotice({ text: outcome.text, tone: outcome.error ? 'error' : 'success' });
      await reload();
    });

  const anyBusy = busy !== null;
  return (
    <TitledCard title="Privacy & diagnostics">
      <p className="t-body-sm text-secondary">
        Your manuscript, prompts, and API keys are never uploaded. Basic activity — run timing and translation check results — is always saved on this device.
      </p>
      {!state ? (
        <p className="t-body-sm">Loading…</p>
      ) : (
        <>
          <h3 className="t-overline">On this device</h3>
          <p className="t-body-sm">
            <strong>Save basic activity</strong> — Always on. Records model connection and failures only.
          </p>
          <h3 className="t-overline">Optional</h3>
          <label className="checkbox-row">
            <input type="checkbox" checked={state.debugFullRunTraces} disabled={anyBusy} onChange={(event) => void setExtraDetail(event.target.checked)} />
            <span>Keep extra detail on this device for troubleshooting</span>
          </label>
          <label className="checkbox-row">
            <input type="checkbox" checked={state.shareRichDevTraces} disabled={anyBusy || !state.debugFullRunTraces} onChange={(event) => void setCheckDetails(event.target.checked)} />
            <span>Include translation check details</span>
          </label>
          <p className="t-caption">Turn these on only when Tal Mosk support asks you to help debug a problem.</p>
          {state.devTelemetryUploadEnabled && state.devTelemetryPending > 0 ? <p className="t-body-sm" data-testid="privacy-pending">{state.devTelemetryPending} row(s) waiting to export or send.</p> : null}
          <div className="control-inline-row">
            <Button size="sm" disabled={anyBusy} onClick={() => void purge()}>{busy === 'purge' ? 'Deleting…' : 'Delete saved detail'}</Button>
            {state.devTelemetryUploadEnabled && state.exportDirConfigured ? (
              <Button size="sm" disabled={anyBusy} onClick={() => void exportPending()}>{busy === 'export' ? 'Exporting…' : 'Export pending stats'}</Button>
            ) : null}
            {state.devTelemetryUploadEnabled && state.ingestUrlConfigured ? (
              <Button size="sm" disabled={anyBusy} onClick={() => void sendPending()}>{busy === 'send' ? 'Sending…' : 'Send pending stats'}</Button>
            ) : null}
          </div>
        </>
      )}
      {notice ? <InlineNotice tone={notice.tone} testId="privacy-notice">{notice.text}</InlineNotice> : null}
    </TitledCard>
  );
}
