// The cloud part of the models panel: the service switch (hybrid), the key
// field, saving and removing the key, and the model list. A typed key stays
// in memory until it is saved; the field is a password field, so the key is
// never shown, and after saving only the keychain reference remains.

import { useId, useState } from 'react';
import { Button } from '../../components/Button';
import { Select } from '../../components/Select';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { deleteKeychainKey } from '../../providers/keychain';
import {
  DEFAULT_KEY_PLACEHOLDER,
  KEY_SLOTS,
  detachSecretRef,
  hasSecretRef,
  isSlotConfigured,
  keyFieldLabel,
  modelFieldLabel,
  pendingKeyOf,
  secretRefOf,
  slotOfService,
} from '../../providers/keySlots';
import { loadCloudModels, removeKeyQuestion, saveTypedKey, type PanelApi, type PanelMessage } from '../../providers/modelsPanelActions';
import { cloudServiceOf, resolveProviderChoice, selectCloudService, selectModel, type ProviderSettings } from '../../providers/providerSettings';

export interface CloudKeySectionProps {
  settings: ProviderSettings;
  onUpdateSettings(next: ProviderSettings): void;
  mode: 'api' | 'hybrid' | 'local';
  variant: 'tool' | 'settings';
  embeddedInCard: boolean;
  api: PanelApi;
}

export function CloudKeySection({ settings, onUpdateSettings, mode, variant, embeddedInCard, api }: CloudKeySectionProps) {
  const dialog = useAppDialog();
  const [models, setModels] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<PanelMessage | null>(null);
  const resolved = resolveProviderChoice(settings);
  const service = cloudServiceOf(resolved, settings) === 'gemini' ? 'gemini' : 'openai';
  const slot = slotOfService(service);
  const typed = pendingKeyOf(settings, slot);
  const configured = isSlotConfigured(settings, slot);
  const settingsVariant = variant === 'settings';
  const keyFieldId = useId();

  const setTyped = (text: string) => {
    setMessage(null);
    onUpdateSettings({ ...settings, apiService: slot.apiService, [slot.legacyPlaintextField]: text });
  };

  const save = async () => {
    setSaving(true);
    const outcome = await saveTypedKey(api, settings, service, variant);
    setSaving(false);
    setMessage(outcome.message);
    onUpdateSettings(outcome.settings);
  };

  const remove = async () => {
    const yes = await dialog.confirm(removeKeyQuestion(slot.displayName), 'Remove keychain credential');
    if (!yes) return;
    const ref = secretRefOf(settings, slot);
    onUpdateSettings(detachSecretRef(settings, slot));
    setModels([]);
    if (!ref) return;
    const outcome = await deleteKeychainKey(api, ref);
    setMessage({ text: outcome.message, tone: outcome.tone });
  };

  const load = async () => {
    setLoading(true);
    setMessage(null);
    const outcome = await loadCloudModels(api, settings, service);
    setLoading(false);
    setModels(outcome.models);
    setMessage(outcome.message);
    onUpdateSettings(outcome.settings);
  };

  const modelOptions = (models.length > 0 ? models : [resolved.modelId]).map((id) => ({ value: id, label: id }));
  const profileLabel = resolved.descriptor?.label ?? `${slot.displayName} API`;
  return (
    <div className="models-cloud">
      {mode === 'hybrid' ? (
        <div className="field">
          <span className="field-label">{embeddedInCard ? 'Provider' : 'Cloud fallback'}</span>
          <div className="segmented-control segmented-control--sm" role="radiogroup" aria-label={embeddedInCard ? 'Provider' : 'Cloud fallback'}>
            {KEY_SLOTS.map((candidate) => (
              <button
                key={candidate.id}
                type="button"
                role="radio"
                aria-checked={candidate.id === slot.id}
                className={candidate.id === slot.id ? 'active' : ''}
                onClick={() => {
                  setModels([]);
                  setMessage(null);
                  onUpdateSettings(selectCloudService(settings, candidate.apiService));
                }}
              >
                {candidate.displayName}
              </button>
            ))}
          </div>
        </div>
      ) : (
        <h4 className="t-label">{profileLabel}</h4>
      )}

      <div className="field">
        <label className="field-label" htmlFor={keyFieldId}>{keyFieldLabel(slot)}</label>
        <input
          id={keyFieldId}
          aria-describedby={`${keyFieldId}-hint`}
          type="password"
          autoComplete="off"
          spellCheck={false}
          value={typed}
          placeholder={configured ? (settingsVariant ? 'Key saved on this computer — paste to replace' : 'Keychain configured — enter a new key to replace') : slot.apiKeyPlaceholder || DEFAULT_KEY_PLACEHOLDER}
          onChange={(event) => setTyped(event.target.value)}
          onPaste={(event) => {
            const pasted = event.clipboardData.getData('text');
            if (pasted.trim() !== '') {
              event.preventDefault();
              setTyped(pasted.trim());
            }
          }}
        />
        <span className="field-hint" id={`${keyFieldId}-hint`}>
          {configured
            ? settingsVariant ? 'Saved on this computer, not in project files.' : 'Stored in OS keychain (not in project settings.json).'
            : settingsVariant ? 'Paste your API key, then save it.' : 'Paste your API key, then Save to Keychain.'}
        </span>
      </div>
      <div className="control-inline-row">
        <Button size="sm" variant="primary" disabled={typed.trim() === '' || saving} onClick={() => void save()}>
          {settingsVariant ? 'Save key' : 'Save to Keychain'}
        </Button>
        <Button size="sm" variant="danger" disabled={!hasSecretRef(settings, slot)} onClick={() => void remove()}>
          {settingsVariant ? 'Remove key' : 'Remove Keychain'}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => setTyped('')}>Clear field</Button>
      </div>

      <div className="field">
        <span className="field-label" id={`cloud-model-${slot.id}`}>{modelFieldLabel(slot)}</span>
        <div className="control-inline-row model-load-row">
          <Select size="sm" labelledBy={`cloud-model-${slot.id}`} value={resolved.modelId} options={modelOptions} onChange={(id) => onUpdateSettings(selectModel(settings, id))} />
          <Button size="sm" disabled={loading || (typed.trim() === '' && !configured)} onClick={() => void load()}>
            {loading ? 'Loading…' : 'Load models'}
          </Button>
        </div>
        {models.length === 0 ? (
          <span className="field-hint">
            {settingsVariant ? 'Refresh the model list from your provider, or keep the default until then.' : 'Load models from your provider, or keep the default id until then.'}
          </span>
        ) : null}
      </div>
      {message ? (
        <p className={`field-feedback field-feedback--${message.tone}`} role={message.tone === 'error' ? 'alert' : 'status'} data-testid="key-message">
          {message.text}
        </p>
      ) : null}
    </div>
  );
}
