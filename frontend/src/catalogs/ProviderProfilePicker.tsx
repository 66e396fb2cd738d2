// Chooses the provider profile of a settings object from the loaded profiles.

import { useId } from 'react';
import { InlineNotice } from '../components/InlineNotice';
import { Select, type SelectOption } from '../components/Select';
import { selectProfile, type ProviderSettings } from '../providers/providerSettings';
import { useProviderProfiles } from './catalogs';

export function ProviderProfilePicker({ settings, onUpdateSettings }: { settings: ProviderSettings; onUpdateSettings(next: ProviderSettings): void }) {
  const { items, error } = useProviderProfiles();
  const labelId = useId();
  const value = typeof settings.providerProfileId === 'string' && settings.providerProfileId ? settings.providerProfileId : 'gemini:v1';
  const options: SelectOption[] =
    items.length > 0 ? items.map((profile) => ({ value: profile.id, label: profile.label })) : [{ value, label: 'Loading provider profiles...', disabled: true }];
  return (
    <div className="field">
      {error ? <InlineNotice tone="warning">{error}</InlineNotice> : null}
      <span className="field-label" id={labelId}>Provider profile</span>
      <Select value={value} options={options} onChange={(id) => onUpdateSettings(selectProfile(settings, id))} labelledBy={labelId} />
    </div>
  );
}
