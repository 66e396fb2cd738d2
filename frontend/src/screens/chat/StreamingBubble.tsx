// The reply being streamed, and the model's reasoning, outside the pane's
// own state: the pane writes at most once per frame into a small store and
// only this bubble renders again, so a long thread's stored bubbles, the
// composer and the rail stay as they are while deltas arrive.

import { useEffect, useSyncExternalStore, type RefObject } from 'react';
import { ScriptText } from '../../components/ScriptText';

export interface StreamSnapshot {
  /** The streamed text as shown, or null when no reply streams. */
  text: string | null;
  reasoning: string;
}

export class StreamView {
  private snapshot: StreamSnapshot = { text: null, reasoning: '' };
  private readonly listeners = new Set<() => void>();

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly get = (): StreamSnapshot => this.snapshot;

  set(next: Partial<StreamSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...next };
    for (const listener of this.listeners) listener();
  }
}

export function StreamingBubble({ view, list, follow }: { view: StreamView; list: RefObject<HTMLElement | null>; follow: RefObject<boolean> }) {
  const { text, reasoning } = useSyncExternalStore(view.subscribe, view.get);
  // While the list follows, each update scrolls it to the bottom, instantly.
  useEffect(() => {
    const element = list.current;
    if (element && follow.current && (text !== null || reasoning)) element.scrollTop = element.scrollHeight;
  }, [text, reasoning, list, follow]);
  return (
    <>
      {reasoning ? (
        <li className="chat-reasoning">
          <details open>
            <summary>Model reasoning</summary>
            <p><ScriptText text={reasoning} /></p>
          </details>
        </li>
      ) : null}
      {text !== null ? (
        <li className="chat-message chat-message--assistant chat-message--streaming" data-role="assistant" data-streaming="true" aria-busy="true">
          {text ? <ScriptText text={text} /> : '…'}
        </li>
      ) : null}
    </>
  );
}
