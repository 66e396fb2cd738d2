// The Tal Mosk Admin connection: its base address (an app preference), the
// integration token (kept only in the credential store; typed into a password
// field, cleared after saving, never shown) and the connection test.

import { useState } from 'react';
import { Button } from '../../components/Button';
import { InlineNotice } from '../../components/InlineNotice';
import { useAppDialog } from '../../dialogs/DialogProvider';
import type { AppPreferences } from '../../pageState/appPreferences';
import { errorTextOr } from '../../shell/envelope';
import { lastProbeText, preferencesAfterProbe } from './appSettings';

export interface AdminApi {
  saveAdminPublicationToken(args: { secret: string }): Promise<unknown>;
  deleteAdminPublicationToken(): Promise<unknown>;
  probeAdminPublicationConnection(args: { adminBaseUrl: string }): Promise<unknown>;
}

export interface AdminConnectionSectionProps {
  prefs: AppPreferences;
  onEdit(prefs: AppPreferences): void;
  /** Stores the edited preferences together with the test's result. */
  onStoreNow(prefs: AppPreferences): void;
  tokenConfigured: boolean;
  onTokenConfigured(configured: boolean): void;
  api: AdminApi;
}

type Notice = { text: string; tone: 'success' | 'error' | 'info' };

export function AdminConnectionSection({ prefs, onEdit, onStoreNow, tokenConfigured, onTokenConfigured, api }: AdminConnectionSectionProps) {
  const dialog = useAppDialog();
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);
  const [testing, setTesting] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const url = prefs.adminBaseUrl ?? '';

  const saveToken = async () => {
    if (token.trim() === '') return setNotice({ text: 'Paste the Admin integration token before saving.', tone: 'error' });
    setBusy(true);
    try {
      await api.saveAdminPublicationToken({ secret: token });
      setToken('');
      onTokenConfigured(true);
      setNotice({ text: 'Admin integration token saved to OS keychain.', tone: 'success' });
    } catch (error) {
      setNotice({ text: errorTextOr(error), tone: 'error' });
    } finally {
      setBusy(false);
    }
  };

  const clearToken = async () => {
    const yes = await dialog.confirm(
      'Remove the Tal Mosk Admin integration token from the OS keychain? You will need to paste it again before Admin handoff can run.',
      'Clear Admin token',
    );
    if (!yes) return;
    setBusy(true);
    try {
      await api.deleteAdminPublicationToken();
      onTokenConfigured(false);
      setNotice({ text: 'Admin integration token removed from OS keychain.', tone: 'success' });
    } catch (error) {
      setNotice({ text: errorTextOr(error), tone: 'error' });
    } finally {
      setBusy(false);
    }
  };

  const test = async () => {
    if (url.trim() === '') return setNotice({ text: 'Enter an Admin base URL first.', tone: 'error' });
    if (!tokenConfigured) return setNotice({ text: 'Save the Admin integration token to the OS keychain first.', tone: 'error' });
    setTesting(true);
    try {
      const reply = await api.probeAdminPublicationConnection({ adminBaseUrl: url });
      const outcome = preferencesAfterProbe(prefs, reply, new Date().toISOString());
      if ('error' in outcome) {
        setNotice({ text: outcome.error, tone: 'error' });
      } else {
        onStoreNow(outcome.prefs);
        setNotice({ text: outcome.message || (outcome.ok ? 'Connection ok.' : 'Connection failed.'), tone: outcome.ok ? 'success' : 'error' });
      }
    } catch (error) {
      setNotice({ text: errorTextOr(error), tone: 'error' });
    } finally {
      setTesting(false);
    }
  };

  const last = lastProbeText(prefs);
  return (
    <div className="admin-connection" data-testid="admin-connection">
      <h3 className="t-subheading">Publishing destination — Tal Mosk Admin</h3>
      <p className="t-body-sm text-secondary">
        Connect the Admin site you send finished chapters to. The URL is stored as an app preference; the integration token lives in the OS keychain only.
      </p>
      {url.trim() !== '' && !tokenConfigured ? <InlineNotice tone="warning">Admin URL is set but no integration token is in the keychain.</InlineNotice> : null}
      {url.trim() === '' && tokenConfigured ? <InlineNotice tone="warning">Integration token is saved but Admin base URL is missing.</InlineNotice> : null}
      <label className="field">
        <span className="field-label">Admin base URL</span>
        <input type="url" value={url} placeholder="https://admin.example.com" onChange={(event) => onEdit({ ...prefs, adminBaseUrl: event.target.value })} />
      </label>
      <label className="field">
        <span className="field-label">Admin integration token</span>
        <input
          type="password"
          autoComplete="off"
          spellCheck={false}
          value={token}
          placeholder={tokenConfigured ? 'Token saved in OS keychain' : 'Paste integration token'}
          onChange={(event) => setToken(event.target.value)}
        />
      </label>
      <InlineNotice tone="info">
        {tokenConfigured ? 'A token is configured. Paste a new token only to rotate it.' : 'Create this token in Tal Mosk Admin and save it here once.'}
      </InlineNotice>
      <div className="control-inline-row">
        <Button size="sm" variant="primary" disabled={busy} onClick={() => void saveToken()}>Save token to keychain</Button>
        {tokenConfigured ? <Button size="sm" variant="danger" disabled={busy} onClick={() => void clearToken()}>Clear token</Button> : null}
        <Button size="sm" disabled={testing || url.trim() === '' || !tokenConfigured} onClick={() => void test()}>Test connection</Button>
      </div>
      {last ? <p className="t-caption" data-testid="admin-last-probe">{last}</p> : null}
      {notice ? <InlineNotice tone={notice.tone} testId="admin-notice">{notice.text}</InlineNotice> : null}
    </div>
  );
}
