// A picker of preset tiles: one choice (radio), several (checkbox, with an
// optional cap and a caller's rule), or a list of actions. Descriptions show
// always, only for selected options, or never (then as the tooltip).

import { isCheckboxOptionDisabled, toggleSelected, type PickerOption } from './blockLogic';

interface Common {
  options: readonly PickerOption[];
  ariaLabel: string;
  layout?: 'grid' | 'stack';
  disabled?: boolean;
  descriptionMode?: 'always' | 'selected' | 'none';
}

export type PresetPickerProps =
  | (Common & { mode: 'radio'; value: string; onValueChange(id: string): void })
  | (Common & { mode: 'checkbox'; value: readonly string[]; onValueChange(ids: string[]): void; maxSelected?: number; isOptionDisabled?: (id: string, selected: readonly string[]) => boolean })
  | (Common & { mode: 'list'; onSelect(id: string): void });

export function PresetPicker(props: PresetPickerProps) {
  const { options, ariaLabel, layout = 'grid', disabled, descriptionMode = 'always' } = props;
  const selected: readonly string[] = props.mode === 'radio' ? [props.value] : props.mode === 'checkbox' ? props.value : [];
  const classes = ['preset-picker', layout === 'stack' ? 'preset-picker--stack' : null, props.mode === 'list' ? 'preset-picker--list' : null, descriptionMode === 'selected' ? 'preset-picker--desc-selected-only' : null]
    .filter(Boolean)
    .join(' ');
  const role = props.mode === 'radio' ? 'radiogroup' : props.mode === 'checkbox' ? 'group' : 'list';
  return (
    <div className={classes} role={role} aria-label={ariaLabel}>
      {options.map((option) => {
        const isSelected = selected.includes(option.id);
        const optionDisabled =
          props.mode === 'checkbox'
            ? isCheckboxOptionDisabled(option, props.value, { disabled, maxSelected: props.maxSelected, isOptionDisabled: props.isOptionDisabled })
            : Boolean(disabled || option.disabled);
        const showDescription = option.description && (descriptionMode === 'always' || (descriptionMode === 'selected' && isSelected));
        const onClick = () => {
          if (props.mode === 'radio') props.onValueChange(option.id);
          else if (props.mode === 'checkbox') props.onValueChange(toggleSelected(props.value, option.id, props.maxSelected));
          else props.onSelect(option.id);
        };
        const kind = props.mode === 'list' ? null : `preset-picker-option--${props.mode}`;
        return (
          <button
            key={option.id}
            type="button"
            role={props.mode === 'list' ? 'listitem' : props.mode}
            aria-checked={props.mode === 'list' ? undefined : isSelected}
            className={['preset-picker-option', kind, isSelected ? 'active' : null].filter(Boolean).join(' ')}
            disabled={optionDisabled}
            title={descriptionMode === 'none' ? option.description : undefined}
            onClick={onClick}
          >
            {props.mode === 'list' ? null : <span className="preset-picker-option__marker" aria-hidden="true" />}
            <span className="preset-picker-option__copy">
              <span className="preset-picker-option__name">{option.name}</span>
              {showDescription ? <span className="preset-picker-option__desc">{option.description}</span> : null}
            </span>
          </button>
        );
      })}
    </div>
  );
}
