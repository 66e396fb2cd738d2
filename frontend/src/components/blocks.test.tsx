// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(cleanup);
import { isCheckboxOptionDisabled, nextEnabledIndex, parseCommaList, parseLines, toggleSelected } from './blockLogic';
import { CommaListInput } from './CommaListInput';
import { LinesEditor } from './LinesEditor';
import { PresetPicker } from './PresetPicker';
import { Select } from './Select';

describe('building block rules', () => {
  it('parse committed lists without empty entries', () => {
    expect(parseCommaList('a, ,b,, c ,')).toEqual(['a', 'b', 'c']);
    expect(parseLines(' one \n\n two\r\n')).toEqual(['one', 'two']);
  });

  it.each([
    [[false, true, false], 2, 1, 0],
    [[false, true, false], 0, -1, 2],
    [[true, true], 0, 1, -1],
  ] as const)('next enabled in %j from %d going %d is %d', (disabled, from, direction, expected) => {
    expect(nextEnabledIndex(disabled, from, direction)).toBe(expected);
  });

  it('caps checkbox choices without disabling what is selected', () => {
    const rules = { maxSelected: 2 };
    expect(isCheckboxOptionDisabled({ id: 'c', name: 'C' }, ['a', 'b'], rules)).toBe(true);
    expect(isCheckboxOptionDisabled({ id: 'a', name: 'A', disabled: true }, ['a', 'b'], rules)).toBe(false);
    expect(toggleSelected(['a', 'b'], 'c', 2)).toEqual(['a', 'b']);
    expect(toggleSelected(['a', 'b'], 'a', 2)).toEqual(['b']);
  });
});

function ControlledSelect({ onChange }: { onChange(value: string): void }) {
  const [value, setValue] = useState('b');
  return (
    <Select
      ariaLabel="Pick"
      value={value}
      options={[{ value: 'a', label: 'A', group: 'One' }, { value: 'b', label: 'B', group: 'One' }, { value: 'c', label: 'C', disabled: true, group: 'Two' }]}
      onChange={(next) => {
        setValue(next);
        onChange(next);
      }}
    />
  );
}

describe('the select control', () => {
  it('opens on Down, wraps past the last enabled option, skips disabled ones and closes on Escape', () => {
    const onChange = vi.fn();
    render(<ControlledSelect onChange={onChange} />);
    const trigger = screen.getByRole('button', { name: 'Pick' });
    fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    expect(screen.getByRole('listbox')).toBeTruthy();
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.getByText('One')).toBeTruthy();
    fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    expect(onChange).toHaveBeenLastCalledWith('a');
    fireEvent.keyDown(trigger, { key: 'End' });
    expect(onChange).toHaveBeenLastCalledWith('b');
    fireEvent.keyDown(trigger, { key: 'Enter' });
    fireEvent.keyDown(trigger, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('does not call onChange when the chosen option is already selected', () => {
    const onChange = vi.fn();
    render(<ControlledSelect onChange={onChange} />);
    fireEvent.click(screen.getByRole('button', { name: 'Pick' }));
    fireEvent.click(screen.getByRole('option', { name: 'B' }));
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('draft-while-editing inputs', () => {
  it('keep typed text while focused and commit parsed values on blur', () => {
    const onChange = vi.fn();
    const { rerender } = render(<LinesEditor aria-label="Rules" lines={['x']} onChange={onChange} />);
    const area = screen.getByLabelText('Rules') as HTMLTextAreaElement;
    act(() => area.focus());
    fireEvent.focus(area);
    fireEvent.change(area, { target: { value: 'typed\n\n more ' } });
    rerender(<LinesEditor aria-label="Rules" lines={['from outside']} onChange={onChange} />);
    expect(area.value).toBe('typed\n\n more ');
    fireEvent.blur(area);
    expect(onChange).toHaveBeenCalledWith(['typed', 'more']);
  });

  it('commit a comma list without empty items', () => {
    const onChange = vi.fn();
    render(<CommaListInput aria-label="Tags" items={[]} onChange={onChange} />);
    const input = screen.getByLabelText('Tags');
    fireEvent.change(input, { target: { value: 'a,, b ,' } });
    fireEvent.blur(input);
    expect(onChange).toHaveBeenCalledWith(['a', 'b']);
  });
});

describe('the preset picker', () => {
  it('toggles checkbox options up to the cap', () => {
    const onValueChange = vi.fn();
    render(
      <PresetPicker mode="checkbox" ariaLabel="Mods" value={['a']} maxSelected={1} onValueChange={onValueChange} options={[{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }]} />,
    );
    expect((screen.getByRole('checkbox', { name: 'B' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: 'A' }));
    expect(onValueChange).toHaveBeenCalledWith([]);
  });
});
