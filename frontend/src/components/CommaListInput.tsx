// An input that edits a list as "a, b, c"; leaving it (or `commitItems()`)
// commits the trimmed, non-empty items.

import { forwardRef, useImperativeHandle, type InputHTMLAttributes } from 'react';
import { parseCommaList } from './blockLogic';
import { useDraft } from './useDraft';

export interface CommaListInputHandle {
  commitItems(): string[];
}

export interface CommaListInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange' | 'onBlur'> {
  items: readonly string[];
  onChange(items: string[]): void;
  onBlur?: () => void;
  resetKey?: unknown;
}

export const CommaListInput = forwardRef<CommaListInputHandle, CommaListInputProps>(function CommaListInput(
  { items, onChange, onBlur, resetKey, ...rest },
  ref,
) {
  const { draft, fieldProps } = useDraft(items.join(', '), resetKey);
  const commit = (text: string) => {
    const parsed = parseCommaList(text);
    onChange(parsed);
    return parsed;
  };
  useImperativeHandle(ref, () => ({ commitItems: () => commit(draft) }));
  return <input {...rest} {...fieldProps(commit, onBlur)} />;
});
