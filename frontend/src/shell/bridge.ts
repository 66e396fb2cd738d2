// The page side of the loopback shell: `invoke` runs a command or a shell
// operation by name, `listen` subscribes to a named event of the back end.
//
// One bridge serves the whole page. It owns one event stream, opened on the
// first subscription and shared by every listener; handlers of one event run
// in subscription order. The session cookie rides along with every request
// (same origin), so the page never sees the token. Single-threaded like the
// page itself: nothing here is safe to share with a worker.

import {
  EVENTS_PATH,
  INVOKE_PATH,
  decodeEventData,
  decodeInvokeReply,
  encodeInvokeBody,
  type InvokeArgs,
} from './transport';

export type { InvokeArgs } from './transport';

/** Runs a command; resolves with its value or rejects with the error text (a string, never an Error). */
export type InvokeFn = (cmd: string, args?: InvokeArgs) => Promise<unknown>;

/** What a handler receives: the event's name, the listener's id and the payload. */
export interface EventMessage<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;
export type UnlistenFn = () => void;

export interface Bridge {
  invoke: InvokeFn;
  /**
   * Subscribes `handler` to `event`. Resolves once the subscription is
   * registered with the shell and the event stream is open, so an event the
   * back end emits after that reaches the handler. The returned function
   * unsubscribes; calling it twice is harmless.
   */
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
}

/** The browser facilities the bridge needs; tests hand in fakes. */
export interface BridgeEnvironment {
  fetch: typeof fetch;
  openEventStream: (url: string) => EventStream;
}

/** The part of EventSource the bridge uses. */
export interface EventStream {
  readonly readyState: number;
  addEventListener(type: string, listener: (event: MessageEvent<string>) => void): void;
  removeEventListener(type: string, listener: (event: MessageEvent<string>) => void): void;
}

const STREAM_OPEN = 1;

interface Subscription {
  id: number;
  handler: EventHandler;
}

export function createBridge(env: BridgeEnvironment): Bridge {
  let stream: EventStream | null = null;
  let streamOpen: Promise<void> | null = null;
  const subscriptions = new Map<string, Subscription[]>();
  const streamListeners = new Map<string, (event: MessageEvent<string>) => void>();
  let nextHandlerId = 1;

  const invoke: InvokeFn = async (cmd, args = {}) => {
    let response: Response;
    try {
      response = await env.fetch(INVOKE_PATH, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: encodeInvokeBody(cmd, args),
      });
    } catch (error) {
      throw `Could not reach the studio: ${error instanceof Error ? error.message : String(error)}`;
    }
    const outcome = decodeInvokeReply(response.status, await response.text());
    if (!outcome.ok) throw outcome.error;
    return outcome.value;
  };

  function openStream(): Promise<void> {
    if (streamOpen) return streamOpen;
    const opened = env.openEventStream(EVENTS_PATH);
    stream = opened;
    streamOpen = new Promise<void>((resolve) => {
      if (opened.readyState === STREAM_OPEN) {
        resolve();
        return;
      }
      const onOpen = () => {
        opened.removeEventListener('open', onOpen);
        resolve();
      };
      opened.addEventListener('open', onOpen);
    });
    return streamOpen;
  }

  function deliver(event: string, data: string) {
    const payload = decodeEventData(data);
    for (const { id, handler } of [...(subscriptions.get(event) ?? [])]) {
      handler({ event, id, payload });
    }
  }

  function attach(event: string) {
    if (streamListeners.has(event) || !stream) return;
    const listener = (message: MessageEvent<string>) => deliver(event, message.data);
    streamListeners.set(event, listener);
    stream.addEventListener(event, listener);
  }

  function detach(event: string, subscription: Subscription) {
    const remaining = (subscriptions.get(event) ?? []).filter((entry) => entry !== subscription);
    if (remaining.length > 0) {
      subscriptions.set(event, remaining);
      return;
    }
    subscriptions.delete(event);
    const listener = streamListeners.get(event);
    if (listener && stream) stream.removeEventListener(event, listener);
    streamListeners.delete(event);
  }

  async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    const handlerId = nextHandlerId++;
    const opening = openStream();
    // Attached before the shell confirms, so nothing emitted in between is lost.
    const subscription: Subscription = { id: handlerId, handler: handler as EventHandler };
    subscriptions.set(event, [...(subscriptions.get(event) ?? []), subscription]);
    attach(event);
    try {
      const registered = await invoke('plugin:event|listen', {
        event,
        target: { kind: 'Any' },
        handler: handlerId,
      });
      if (typeof registered === 'number') subscription.id = registered;
      await opening;
    } catch (error) {
      detach(event, subscription);
      throw error;
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      detach(event, subscription);
      invoke('plugin:event|unlisten', { event, eventId: subscription.id }).catch((error: unknown) => {
        console.warn('[bridge] unlisten failed:', error);
      });
    };
  }

  return { invoke, listen };
}

let pageBridge: Bridge | null = null;

/** The page's one bridge over the real browser facilities, created on first use. */
export function getBridge(): Bridge {
  pageBridge ??= createBridge({
    fetch: (input, init) => globalThis.fetch(input, init),
    openEventStream: (url) => new EventSource(url, { withCredentials: true }),
  });
  return pageBridge;
}

/** Runs a command through the page's bridge. */
export const invoke: InvokeFn = (cmd, args) => getBridge().invoke(cmd, args);

/** Subscribes to an event through the page's bridge. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return getBridge().listen(event, handler);
}
