// The draft a list or text editor keeps while it has focus: outside changes
// of the value replace the draft only while the control is not focused, or
// when the reset key changes.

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
  return {
    draft,
    setDraft,
    onFocus: () => {
      focused.current = true;
    },
    onBlurred: () => {
      focused.current = false;
    },
  };
}
