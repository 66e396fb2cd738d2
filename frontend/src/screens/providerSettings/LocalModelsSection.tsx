// The local part of the models panel: server address, connect, compact
// compile switch and the local model list.

import { useState } from 'react';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { chooseLocalModel, currentLocalModel, manualModelEntry, modelsOf, removeLocalModel, withModelEntry } from '../../providers/localModels';
import type { ProviderSettings } from '../../providers/providerSettings';
import { AddLocalModelDialog } from './AddLocalModelDialog';
import type { PanelMessage } from '../../providers/modelsPanelActions';

const COMPACT_CHOICES = [
  ['auto', 'Auto'],
  ['on', 'On'],
  ['off', 'Off'],
] as const;

export interface LocalModelsSectionProps {
  settings: ProviderSettings;
  onUpdateSettings(next: ProviderSettings): void;
  mode: 'local' | 'hybrid' | 'api';
  connected: boolean;
  connecting: boolean;
  serverStatus: 'running' | 'stopped' | 'error';
  serverMessage: PanelMessage | null;
  showStatusLine: boolean;
  onConnect(): void;
  onDisconnect(): void;
}

export function LocalModelsSection(props: LocalModelsSectionProps) {
  const { settings, onUpdateSettings, mode, connected, connecting, serverStatus, serverMessage } = props;
  const dialog = useAppDialog();
  const [adding, setAdding] = useState(false);
  const models = modelsOf(settings);
  const current = currentLocalModel(settings);
  const compact = typeof settings.compactProductionCompile === 'string' ? settings.compactProductionCompile : 'auto';

  const remove = async (id: string, label: string) => {
    const yes = await dialog.confirm(`Remove "${label}" from local model settings? The model file is not deleted from disk.`, 'Remove local model');
    if (yes) onUpdateSettings(removeLocalModel(settings, id));
  };

  return (
    <div className="models-local">
      <div className="control-inline-row server-address-row">
        <label className="field field--sm">
          <span className="field-label">Host</span>
          <input
            value={settings.localServerHost ?? ''}
            placeholder="localhost"
            onChange={(event) => onUpdateSettings({ ...settings, localServerHost: event.target.value, localServerContextWindowTokens: null })}
          />
        </label>
        <label className="field field--sm">
          <span className="field-label">Port</span>
          <input
            inputMode="numeric"
            value={String(settings.localServerPort ?? '')}
            placeholder="8080"
            onChange={(event) => {
              const port = Number.parseInt(event.target.value, 10);
              onUpdateSettings({ ...settings, localServerPort: Number.isFinite(port) ? port : 8080, localServerContextWindowTokens: null });
            }}
          />
        </label>
        {/* Distinct keys: when a background check flips the panel to connected, the button under the pointer is
            replaced, not relabelled, so a click aimed at Connect never lands as Disconnect. */}
        {connected ? (
          <Button key="disconnect" size="sm" onClick={props.onDisconnect}>Disconnect</Button>
        ) : (
          <Button key="connect" size="sm" variant="primary" onClick={props.onConnect} disabled={connecting}>{connecting ? 'Connecting…' : 'Connect'}</Button>
        )}
      </div>
      {props.showStatusLine ? (
        <p className="server-status-line t-caption">
          <span className={`status-dot ${serverStatus === 'running' ? 'running' : serverStatus === 'error' ? 'error' : ''}`} />{' '}
          {serverStatus === 'running' ? 'Server connected' : serverStatus === 'error' ? 'Connection failed' : 'Server disconnected'}
        </p>
      ) : null}
      {serverMessage ? (
        <p className={`field-feedback field-feedback--${serverMessage.tone}`} role={serverMessage.tone === 'error' ? 'alert' : 'status'} data-testid="server-message">
          {serverMessage.text}
        </p>
      ) : null}

      <div className="field">
        <span className="field-label">Compact production compile</span>
        <div className="segmented-control segmented-control--sm" role="radiogroup" aria-label="Compact production compile">
          {COMPACT_CHOICES.map(([value, label]) => (
            <button key={value} type="button" role="radio" aria-checked={compact === value} className={compact === value ? 'active' : ''} onClick={() => onUpdateSettings({ ...settings, compactProductionCompile: value })}>
              {label}
            </button>
          ))}
        </div>
        <span className="field-hint">Trims style, memory, and glossary on small context windows. Auto applies when probed context is 8k or less.</span>
      </div>

      <div className="models-local-list">
        <div className="models-local-list__head">
          <h4 className="t-label">Local models</h4>
          <Button size="xs" onClick={() => setAdding(true)}>Add model</Button>
        </div>
        {models.length === 0 ? (
          <div className="empty-state empty-state--compact">
            <p className="empty-state-title">No local models configured</p>
            <p className="empty-state-hint">{mode === 'hybrid' ? 'Add a local model path to use llama.cpp before cloud fallback.' : 'Add a local model path for your local server.'}</p>
          </div>
        ) : (
          // A plain list: each row's choice and its remove button are two controls side by side, never one inside the other.
          <ul className="model-list" aria-label="Local models">
            {models.map((model) => (
              <li key={model.id} className={model.id === current ? 'model-list-item is-current' : 'model-list-item'}>
                <button
                  type="button"
                  className="model-list-item__choose"
                  aria-pressed={model.id === current}
                  onClick={() => onUpdateSettings(chooseLocalModel(settings, model.id))}
                >
                  <span className="model-list-item__name">{model.name || model.id}</span>
                  <span className="model-list-item__meta t-caption">
                    {model.params} params · {model.size}
                    {model.path ? ` · ${model.path}` : ''}
                  </span>
                </button>
                <button
                  type="button"
                  className="btn-icon"
                  aria-label={`Remove ${model.name || model.id}`}
                  onClick={() => void remove(model.id, model.name || model.id)}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      {adding ? (
        <AddLocalModelDialog
          onClose={() => setAdding(false)}
          onAdd={(name, note) => {
            const entry = manualModelEntry(name, note, new Date().toISOString());
            onUpdateSettings(chooseLocalModel({ ...settings, models: withModelEntry(models, entry) }, entry.id));
            setAdding(false);
          }}
        />
      ) : null}
    </div>
  );
}
