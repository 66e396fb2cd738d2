// The page-wide dialog service's requests and the rules for answering them.
// Pure: the provider keeps one request at a time and the view renders it.

export type DialogKind = 'alert' | 'confirm' | 'prompt';

export interface PromptOptions {
  placeholder?: string;
  defaultValue?: string;
  /** The text field's label; an override note when not given. */
  label?: string;
}

export type DialogAnswer = undefined | boolean | string | null;

export interface DialogRequest {
  kind: DialogKind;
  title: string;
  message: string;
  options: PromptOptions;
  /** Delivers the answer; only the first call has any effect. */
  answer(value: DialogAnswer): void;
}

export const DEFAULT_TITLES: Readonly<Record<DialogKind, string>> = {
  alert: 'Tal Mosk Studio',
  confirm: 'Confirm',
  prompt: 'Input required',
};

/** The answer a dialog gives when it is closed, cancelled or replaced by a newer request. */
export const CANCEL_ANSWER: Readonly<Record<DialogKind, DialogAnswer>> = {
  alert: undefined,
  confirm: false,
  prompt: null,
};

/** Wraps a resolver so that only the first answer reaches it. */
export function firstAnswerOnly(resolve: (value: DialogAnswer) => void): (value: DialogAnswer) => void {
  let answered = false;
  return (value) => {
    if (answered) return;
    answered = true;
    resolve(value);
  };
}

export interface EnterKeyContext {
  isComposing: boolean;
  targetIsButton: boolean;
  targetIsTextField: boolean;
  withCommandModifier: boolean;
}

/**
 * Whether Enter submits the dialog: never while IME composition is under way
 * or with the focus on a button (the button answers for itself), and inside
 * the prompt's text field only with Ctrl or the command key held.
 */
export function enterSubmits(context: EnterKeyContext): boolean {
  if (context.isComposing || context.targetIsButton) return false;
  return !context.targetIsTextField || context.withCommandModifier;
}

/** The prompt's answer for a text: the trimmed text, or nothing to submit while it is blank. */
export function promptSubmission(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}
