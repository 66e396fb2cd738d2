// The page's select control: a button that shows the chosen option and
// opens a list box. Down and Up move to the next or previous enabled option,
// wrapping (when closed they only open the list); Home and End choose the
// first or last enabled option; Enter and Space toggle the list; Escape or a
// click outside closes it. A group heading comes before each run of options
// of one group.

import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { firstEnabledIndex, lastEnabledIndex, nextEnabledIndex } from './blockLogic';

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
  group?: string;
}

export interface SelectProps {
  value: string;
  options: readonly SelectOption[];
  onChange(value: string): void;
  id?: string;
  name?: string;
  className?: string;
  disabled?: boolean;
  size?: 'md' | 'sm';
  placeholder?: string;
  ariaLabel?: string;
  labelledBy?: string;
}

export function Select({ value, options, onChange, id, name, className, disabled, size = 'md', placeholder = 'Select...', ariaLabel, labelledBy }: SelectProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const listId = useId();
  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = options[selectedIndex];
  const flags = options.map((option) => option.disabled === true);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPointer);
    return () => document.removeEventListener('mousedown', onPointer);
  }, [open]);

  const choose = (index: number) => {
    const option = options[index];
    if (!option || option.disabled) return;
    if (option.value !== value) onChange(option.value);
    setOpen(false);
    trigger.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (disabled) return;
    const key = event.key;
    if (key === 'ArrowDown' || key === 'ArrowUp') {
      event.preventDefault();
      if (!open) return setOpen(true);
      choose(nextEnabledIndex(flags, selectedIndex < 0 ? (key === 'ArrowDown' ? -1 : 0) : selectedIndex, key === 'ArrowDown' ? 1 : -1));
      setOpen(true);
    } else if (key === 'Home' || key === 'End') {
      event.preventDefault();
      choose(key === 'Home' ? firstEnabledIndex(flags) : lastEnabledIndex(flags));
    } else if (key === 'Enter' || key === ' ') {
      event.preventDefault();
      setOpen((value) => !value);
    } else if (key === 'Escape' && open) {
      event.preventDefault();
      setOpen(false);
      trigger.current?.focus();
    }
  };

  const classes = ['ds-select', open ? 'ds-select--open' : null, size === 'sm' ? 'ds-select--sm' : null, className].filter(Boolean).join(' ');
  let lastGroup: string | undefined;
  return (
    <div className={classes} ref={root} onKeyDown={onKeyDown}>
      <button
        type="button"
        id={id}
        ref={trigger}
        className="ds-select__trigger"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={ariaLabel}
        aria-labelledby={labelledBy}
        onClick={() => setOpen((value) => !value)}
      >
        <span className={selected ? 'ds-select__value' : 'ds-select__value ds-select__value--placeholder'}>{selected ? selected.label : placeholder}</span>
        <span className="ds-select__chevron" aria-hidden="true" />
      </button>
      {name ? <input type="hidden" name={name} value={value} /> : null}
      {open ? (
        <ul className="ds-select__menu" role="listbox" id={listId} aria-label={ariaLabel}>
          {options.map((option, index) => {
            const heading = option.group && option.group !== lastGroup ? option.group : null;
            lastGroup = option.group;
            return (
              <li key={`${option.group ?? ''}:${option.value}`} className="ds-select__item" role="presentation">
                {heading ? <div className="ds-select__group" role="presentation">{heading}</div> : null}
                <div
                  className="ds-select__option"
                  role="option"
                  aria-selected={option.value === value}
                  aria-disabled={option.disabled || undefined}
                  onClick={() => choose(index)}
                >
                  {option.label}
                </div>
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}
