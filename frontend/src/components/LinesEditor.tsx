// A text area that edits a list of lines; leaving it commits the trimmed, non-empty lines.

import type { TextareaHTMLAttributes } from 'react';
import { parseLines } from './blockLogic';
import { useDraft } from './useDraft';

export interface LinesEditorProps extends Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'value' | 'onChange' | 'onBlur'> {
  lines: readonly string[];
  onChange(lines: string[]): void;
  onBlur?: () => void;
}

export function LinesEditor({ lines, onChange, onBlur, ...rest }: LinesEditorProps) {
  const { fieldProps } = useDraft(lines.join('\n'));
  return <textarea {...rest} {...fieldProps((text) => onChange(parseLines(text)), onBlur)} />;
}
