import { describe, expect, it } from 'vitest';
import type { EventHandler, UnlistenFn } from './bridge';
import { acceptChatChunk, listenChatStream, subscribe, type ListenFn } from './backendEvents';

/** A listen whose subscriptions complete when the test says so. */
function controlledListen() {
  const handlers = new Map<string, EventHandler<unknown>>();
  const pending: (() => void)[] = [];
  let unlistened = 0;
  const listen: ListenFn = <T,>(event: string, handler: EventHandler<T>) =>
    new Promise<UnlistenFn>((resolve) => {
      handlers.set(event, handler as EventHandler<unknown>);
      pending.push(() => resolve(() => {
        unlistened += 1;
        handlers.delete(event);
      }));
    });
  const emit = (event: string, payload: unknown) => handlers.get(event)?.({ event, id: 1, payload });
  const completeAll = async () => {
    pending.splice(0).forEach((complete) => complete());
    await Promise.resolve();
    await Promise.resolve();
  };
  return { listen, emit, completeAll, unlistenedCount: () => unlistened };
}

describe('subscribe', () => {
  it('undoes a subscription that completes after the screen went away', async () => {
    const fake = controlledListen();
    const seen: unknown[] = [];
    const stop = subscribe(fake.listen, 'e', (payload) => seen.push(payload));
    stop();
    fake.emit('e', 'late');
    await fake.completeAll();
    expect(seen).toEqual([]);
    expect(fake.unlistenedCount()).toBe(1);
  });

  it('delivers payloads until stopped', async () => {
    const fake = controlledListen();
    const seen: unknown[] = [];
    const stop = subscribe(fake.listen, 'e', (payload) => seen.push(payload));
    await fake.completeAll();
    fake.emit('e', 1);
    stop();
    fake.emit('e', 2);
    expect(seen).toEqual([1]);
    expect(fake.unlistenedCount()).toBe(1);
  });
});

describe('chat stream chunks', () => {
  it.each([
    [{ runId: 'r1', delta: 'Hello' }, { text: 'Hello', reasoning: false }],
    [{ runId: 'r1', delta: 'thinking', channel: 'reasoning' }, { text: 'thinking', reasoning: true }],
    [{ runId: 'r1', delta: 'x', channel: 'reply' }, { text: 'x', reasoning: false }],
    [{ runId: 'r1', delta: '' }, null],
    [{ runId: 'r2', delta: 'other run' }, null],
    [{ delta: 'no run' }, null],
  ])('%j', (chunk, expected) => {
    expect(acceptChatChunk('r1', chunk)).toEqual(expected);
  });

  it('reaches the handler only for the expected run', async () => {
    const fake = controlledListen();
    const texts: string[] = [];
    listenChatStream('r1', (chunk) => texts.push(chunk.text), fake.listen);
    await fake.completeAll();
    fake.emit('chat-stream-chunk', { runId: 'r2', delta: 'no' });
    fake.emit('chat-stream-chunk', { runId: 'r1', delta: 'yes' });
    fake.emit('chat-stream-chunk', null);
    expect(texts).toEqual(['yes']);
  });
});
