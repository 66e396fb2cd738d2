// Chooses a genre (style) preset among those the project's language pair allows.

import { PresetPicker } from '../components/PresetPicker';
import { presetsForProject, type ProjectLanguages } from '../bibles/stylePresets';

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
  const options = presetsForProject({}, languages).map((preset) => ({ id: preset.id, name: preset.name, description: preset.description }));
  return (
    <div className="field">
      <span className="field-label">Genre preset</span>
      <PresetPicker mode="radio" ariaLabel="Genre preset" options={options} value={value} onValueChange={onValueChange} disabled={disabled} descriptionMode="selected" />
    </div>
  );
}
