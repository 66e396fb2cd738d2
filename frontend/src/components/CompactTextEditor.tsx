// A text area whose committed text passes through the caller's `compact`.

import type { TextareaHTMLAttributes } from 'react';
import { useDraft } from './useDraft';

export interface CompactTextEditorProps extends Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'value' | 'onChange' | 'onBlur'> {
  value: string;
  onChange(value: string): void;
  compact(text: string): string;
  onBlur?: () => void;
}

export function CompactTextEditor({ value, onChange, compact, onBlur, ...rest }: CompactTextEditorProps) {
  const { fieldProps } = useDraft(value);
  return <textarea {...rest} {...fieldProps((text) => onChange(compact(text)), onBlur)} />;
}
