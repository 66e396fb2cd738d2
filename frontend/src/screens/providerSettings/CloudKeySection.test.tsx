// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { DialogProvider } from '../../dialogs/DialogProvider';
import type { PanelApi } from '../../providers/modelsPanelActions';
import type { ProviderSettings } from '../../providers/providerSettings';
import { CloudKeySection } from './CloudKeySection';

afterEach(cleanup);

const KEY = 'sk-unit-typed-0042';

function Harness({ api, seen }: { api: PanelApi; seen: ProviderSettings[] }) {
  const [settings, setSettings] = useState<ProviderSettings>({ providerProfileId: 'openai:v1', modelId: 'gpt-4o-mini' });
  return (
    <DialogProvider>
      <CloudKeySection
        settings={settings}
        onUpdateSettings={(next) => {
          seen.push(next);
          setSettings(next);
        }}
        mode="api"
        variant="settings"
        embeddedInCard
        api={api}
      />
    </DialogProvider>
  );
}

describe('the cloud key section', () => {
  it('takes the key in a password field and keeps only the returned reference after saving', async () => {
    const api = {
      saveProviderSecret: async () => ({ secretRef: 'openai:default' }),
      aiGetAvailableModels: () => Promise.reject('ai_get_available_models is not available yet.'),
      providerSecretConfigured: async () => ({ configured: true }),
    } as unknown as PanelApi;
    const seen: ProviderSettings[] = [];
    render(<Harness api={api} seen={seen} />);
    const field = screen.getByLabelText('OpenAI API key') as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(field.autocomplete).toBe('off');
    fireEvent.change(field, { target: { value: KEY } });
    fireEvent.click(screen.getByRole('button', { name: 'Save key' }));
    await screen.findByText('API key saved on this computer. It is not written to project files.');
    expect(seen.at(-1)).toMatchObject({ openaiSecretRef: 'openai:default', openaiSecretConfigured: true });
    expect(JSON.stringify(seen.at(-1))).not.toContain(KEY);
    expect(field.value).toBe('');
    expect(document.body.textContent).not.toContain(KEY);

    fireEvent.click(screen.getByRole('button', { name: 'Load models' }));
    await screen.findByText('ai_get_available_models is not available yet.');
  });

  it('clears the local reference when the keychain says the key is already gone', async () => {
    const api = {
      saveProviderSecret: async () => ({ secretRef: 'openai:default' }),
      deleteProviderSecret: () => Promise.reject(new Error('Failed to delete provider secret: not found')),
    } as unknown as PanelApi;
    const seen: ProviderSettings[] = [];
    render(<Harness api={api} seen={seen} />);
    fireEvent.change(screen.getByLabelText('OpenAI API key'), { target: { value: KEY } });
    fireEvent.click(screen.getByRole('button', { name: 'Save key' }));
    await screen.findByText('API key saved on this computer. It is not written to project files.');
    fireEvent.click(screen.getByRole('button', { name: 'Remove key' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Confirm' }));
    await screen.findByText('Keychain credential was already absent. Local state cleared.');
    await waitFor(() => expect(seen.at(-1)).toMatchObject({ openaiSecretRef: null, openaiSecretConfigured: false }));
  });
});
