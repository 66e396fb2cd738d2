// The back end's named events, and how a screen subscribes to them.
//
// A screen subscribes when it mounts and unsubscribes when it unmounts; the
// subscription completes asynchronously, so one that completes after the
// screen went away is undone at once, and messages that arrive after the
// screen started to unmount are ignored.

import { useEffect, useRef } from 'react';
import { listen as pageListen, type EventHandler, type UnlistenFn } from './bridge';

export const BACKEND_EVENTS = {
  chatStreamChunk: 'chat-stream-chunk',
  consultProgress: 'native-consult-progress',
  chapterProductionProgress: 'native-chapter-production-progress',
  batchProductionProgress: 'native-batch-production-progress',
} as const;

export type ListenFn = <T>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;

/**
 * Subscribes for as long as the returned function is not called. Safe to
 * undo before the subscription completed; a failed subscription is written
 * to the console and leaves nothing behind. `onReady` runs once the
 * subscription is in place (events emitted from then on arrive), unless it
 * was undone first.
 */
export function subscribe<T>(
  listen: ListenFn,
  event: string,
  onPayload: (payload: T) => void,
  onReady?: () => void,
): () => void {
  let active = true;
  let unlisten: UnlistenFn | null = null;
  listen<T>(event, (message) => {
    if (active) onPayload(message.payload);
  }).then(
    (undo) => {
      if (!active) {
        undo();
        return;
      }
      unlisten = undo;
      onReady?.();
    },
    (error: unknown) => console.warn(`[events] could not listen to ${event}:`, error),
  );
  return () => {
    active = false;
    unlisten?.();
  };
}

/** Subscribes a component to an event for as long as it is mounted; the newest handler is always called. */
export function useBackendEvent<T>(event: string, onPayload: (payload: T) => void, listen: ListenFn = pageListen): void {
  const handler = useRef(onPayload);
  handler.current = onPayload;
  useEffect(() => subscribe<T>(listen, event, (payload) => handler.current(payload)), [event, listen]);
}

/** One piece of a streamed chat reply. */
export interface ChatStreamChunk {
  runId?: unknown;
  delta?: unknown;
  channel?: unknown;
}

export interface AcceptedChunk {
  text: string;
  reasoning: boolean;
}

/**
 * The text a chunk adds to the expected run's reply, or null when it adds
 * nothing: a chunk of another run, or one with an empty delta.
 */
export function acceptChatChunk(expectedRunId: string, chunk: ChatStreamChunk): AcceptedChunk | null {
  if (chunk.runId !== expectedRunId) return null;
  if (typeof chunk.delta !== 'string' || chunk.delta === '') return null;
  return { text: chunk.delta, reasoning: chunk.channel === 'reasoning' };
}

/** Listens to the chat stream of one run: only that run's non-empty chunks reach the handler. */
export function listenChatStream(
  expectedRunId: string,
  onChunk: (chunk: AcceptedChunk) => void,
  listen: ListenFn = pageListen,
): () => void {
  return subscribe<ChatStreamChunk>(listen, BACKEND_EVENTS.chatStreamChunk, (payload) => {
    const accepted = acceptChatChunk(expectedRunId, payload ?? {});
    if (accepted) onChunk(accepted);
  });
}
