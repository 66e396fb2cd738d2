// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { DialogProvider } from '../../dialogs/DialogProvider';
import type { PanelApi } from '../../providers/modelsPanelActions';
import type { ProviderSettings } from '../../providers/providerSettings';
import { buildReadinessSnapshot } from '../../providers/readiness';
import { localStatusLine } from './ConnectionStatusCard';
import { ModelsPanel } from './ModelsPanel';

afterEach(cleanup);

const SERVER_REPLY = { success: true, models: [{ id: 'qwen-7b' }] };

function Harness({ api, initial }: { api: PanelApi; initial: ProviderSettings }) {
  const [settings, setSettings] = useState<ProviderSettings>(initial);
  const snapshot = buildReadinessSnapshot(settings, [], undefined, SERVER_REPLY);
  return (
    <DialogProvider>
      <p data-testid="status">{localStatusLine(snapshot)}</p>
      <ModelsPanel settings={settings} onUpdateSettings={setSettings} providerSnapshot={snapshot} variant="settings" section="local" embeddedInCard showReadinessPanel={false} showSetupInstructions={false} api={api} />
    </DialogProvider>
  );
}

describe('the local part of the models panel', () => {
  it('lists the models of a checked server instead of saying none are configured', async () => {
    let checks = 0;
    const api = { aiCheckServer: async () => (checks++, SERVER_REPLY) } as unknown as PanelApi;
    render(<Harness api={api} initial={{ providerProfileId: 'hybrid:v1', aiProvider: 'hybrid', models: [] }} />);
    expect(screen.getByTestId('status').textContent).toBe('Reachable · 1 model');
    await screen.findByRole('button', { name: /^qwen-7b/ });
    expect(screen.queryByText('No local models configured')).toBeNull();
    await waitFor(() => expect(checks).toBe(1));
  });

  it('leaves configured models alone', async () => {
    const api = { aiCheckServer: () => Promise.reject(new Error('not expected')) } as unknown as PanelApi;
    const models = [{ id: 'llama', name: 'llama', path: '', size: 'Manual', params: 'Remote', addedAt: '2026-01-01T00:00:00Z' }];
    render(<Harness api={api} initial={{ providerProfileId: 'hybrid:v1', aiProvider: 'hybrid', models }} />);
    expect(await screen.findByRole('button', { name: /^llama/ })).toBeTruthy();
    expect(screen.queryByRole('status')).toBeNull();
  });
});
