// The pure rules behind the shared building blocks: parsing what list
// editors commit, the tab strip's scrolling, the preset picker's choices and
// the select control's keyboard moves.

/** Lines of a text area: split at line breaks, trimmed, empty lines dropped. */
export function parseLines(text: string): string[] {
  return text.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== '');
}

/** Items of a comma list: split at commas, trimmed, empty items dropped. */
export function parseCommaList(text: string): string[] {
  return text.split(',').map((item) => item.trim()).filter((item) => item !== '');
}

export interface StripMetrics {
  scrollLeft: number;
  clientWidth: number;
  scrollWidth: number;
}

export function canScrollLeft(m: StripMetrics): boolean {
  return m.scrollLeft > 1;
}

export function canScrollRight(m: StripMetrics): boolean {
  return m.scrollLeft + m.clientWidth < m.scrollWidth - 1;
}

/** How far an arrow scrolls: the larger of 60 % of the visible width and 120 pixels. */
export function arrowScrollStep(clientWidth: number): number {
  return Math.max(clientWidth * 0.6, 120);
}

/** A pointer drag pans the strip only after this many pixels sideways. */
export const PAN_THRESHOLD_PX = 4;
/** Clicks inside the strip are swallowed this long after a drag. */
export const PAN_CLICK_GUARD_MS = 300;

export interface PickerOption {
  id: string;
  name: string;
  description?: string;
  disabled?: boolean;
}

export interface CheckboxRules {
  disabled?: boolean;
  maxSelected?: number;
  isOptionDisabled?: (id: string, selected: readonly string[]) => boolean;
}

/** A checkbox option is disabled by the picker or itself, by the cap, or by the caller's rule — never when selected. */
export function isCheckboxOptionDisabled(option: PickerOption, selected: readonly string[], rules: CheckboxRules): boolean {
  if (selected.includes(option.id)) return false;
  if (rules.disabled || option.disabled) return true;
  if (rules.maxSelected !== undefined && selected.length >= rules.maxSelected) return true;
  return rules.isOptionDisabled?.(option.id, selected) ?? false;
}

/** Toggles an id; adding beyond the cap is ignored. */
export function toggleSelected(selected: readonly string[], id: string, maxSelected?: number): string[] {
  if (selected.includes(id)) return selected.filter((value) => value !== id);
  if (maxSelected !== undefined && selected.length >= maxSelected) return [...selected];
  return [...selected, id];
}

/** The next enabled index from `from` in `direction`, wrapping around; -1 when none is enabled. */
export function nextEnabledIndex(disabled: readonly boolean[], from: number, direction: 1 | -1): number {
  const n = disabled.length;
  for (let step = 1; step <= n; step++) {
    const index = (((from + direction * step) % n) + n) % n;
    if (!disabled[index]) return index;
  }
  return -1;
}

export function firstEnabledIndex(disabled: readonly boolean[]): number {
  return disabled.findIndex((d) => !d);
}

export function lastEnabledIndex(disabled: readonly boolean[]): number {
  for (let i = disabled.length - 1; i >= 0; i--) if (!disabled[i]) return i;
  return -1;
}
