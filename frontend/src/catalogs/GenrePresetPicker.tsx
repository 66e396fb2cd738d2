// Chooses a genre (style) preset among those the project's language pair allows.

import { PresetPicker } from '../components/PresetPicker';
import { normalizeStyleChoice, presetsForProject, resolvePresetId, type ProjectLanguages } from '../bibles/stylePresets';

export function GenrePresetPicker({
  value,
  languages,
  onValueChange,
  disabled,
}: {
  value: string;
  languages: ProjectLanguages;
  onValueChange(id: string): void;
  disabled?: boolean;
}) {
  // A stored id the pair cannot use shows as the preset it will be saved as,
  // and a legacy id as the preset it is read as.
  const shown = resolvePresetId(String(normalizeStyleChoice({ style: value }, languages).style ?? value));
  const options = presetsForProject({}, languages).map((preset) => ({ id: preset.id, name: preset.name, description: preset.description }));
  return (
    <div className="field">
      <span className="field-label">Genre preset</span>
      <PresetPicker mode="radio" ariaLabel="Genre preset" options={options} value={shown} onValueChange={onValueChange} disabled={disabled} descriptionMode="selected" />
    </div>
  );
}
