// The draft a list or text editor keeps while it has focus: outside changes
// of the value replace the draft only while the control is not focused, or
// when the reset key changes. Leaving the control commits the draft.

import { useEffect, useRef, useState } from 'react';

export function useDraft(outside: string, resetKey?: unknown) {
  const [draft, setDraft] = useState(outside);
  const focused = useRef(false);
  const lastReset = useRef(resetKey);
  useEffect(() => {
    const reset = lastReset.current !== resetKey;
    lastReset.current = resetKey;
    if (!focused.current || reset) setDraft(outside);
  }, [outside, resetKey]);

  /** The props of the text control: its value, and the commit when it loses focus. */
  const fieldProps = (commit: (text: string) => void, onBlur?: () => void) => ({
    value: draft,
    onFocus: () => {
      focused.current = true;
    },
    onChange: (event: { target: { value: string } }) => setDraft(event.target.value),
    onBlur: () => {
      focused.current = false;
      commit(draft);
      onBlur?.();
    },
  });
  return { draft, fieldProps };
}
