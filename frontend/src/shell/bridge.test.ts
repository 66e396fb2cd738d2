import { describe, expect, it } from 'vitest';
import { createBridge, type EventStream } from './bridge';

class FakeStream implements EventStream {
  readyState = 0;
  private listeners = new Map<string, Set<(event: MessageEvent<string>) => void>>();
  addEventListener(type: string, listener: (event: MessageEvent<string>) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)?.add(listener);
  }
  removeEventListener(type: string, listener: (event: MessageEvent<string>) => void) {
    this.listeners.get(type)?.delete(listener);
  }
  open() {
    this.readyState = 1;
    this.fire('open', '');
  }
  fire(type: string, data: string) {
    for (const listener of [...(this.listeners.get(type) ?? [])]) listener({ data } as MessageEvent<string>);
  }
}

interface Sent {
  url: string;
  body: { cmd: string; args: Record<string, unknown> };
}

function setup(reply: (cmd: string) => { status: number; body: string }) {
  const sent: Sent[] = [];
  const stream = new FakeStream();
  const streams: string[] = [];
  const bridge = createBridge({
    fetch: async (url, init) => {
      const body = JSON.parse(String(init?.body)) as Sent['body'];
      sent.push({ url: String(url), body });
      const answer = reply(body.cmd);
      return { status: answer.status, text: async () => answer.body } as Response;
    },
    openEventStream: (url) => {
      streams.push(url);
      return stream;
    },
  });
  return { bridge, sent, stream, streams };
}

/** Lets every pending promise continuation run; the fakes answer without timers. */
async function settle() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

const ok = (value: unknown) => ({ status: 200, body: JSON.stringify({ ok: true, value }) });

describe('invoke', () => {
  it('posts the command to the invoke endpoint and resolves with its value', async () => {
    const { bridge, sent } = setup(() => ok({ busy: false }));
    await expect(bridge.invoke('get_backend_worker_status', {})).resolves.toEqual({ busy: false });
    expect(sent).toEqual([{ url: '/__shell/invoke', body: { cmd: 'get_backend_worker_status', args: {} } }]);
  });

  it('rejects with the error text as a plain string', async () => {
    const { bridge } = setup(() => ({ status: 200, body: '{"ok":false,"error":"Command nope not allowed by ACL"}' }));
    const failure = await bridge.invoke('nope').catch((error: unknown) => error);
    expect(failure).toBe('Command nope not allowed by ACL');
  });

  it('rejects with a readable text when the studio cannot be reached', async () => {
    const bridge = createBridge({
      fetch: async () => {
        throw new TypeError('Failed to fetch');
      },
      openEventStream: () => new FakeStream(),
    });
    await expect(bridge.invoke('x')).rejects.toBe('Could not reach the studio: Failed to fetch');
  });
});

describe('listen', () => {
  it('registers with the shell, waits for the stream and delivers payloads', async () => {
    const { bridge, sent, stream, streams } = setup((cmd) => ok(cmd === 'plugin:event|listen' ? 7 : null));
    const received: unknown[] = [];
    const pending = bridge.listen('chat-stream-chunk', (message) => received.push(message));
    let settled = false;
    void pending.then(() => (settled = true));
    await settle();
    expect(settled).toBe(false);
    stream.open();
    const unlisten = await pending;

    stream.fire('chat-stream-chunk', '{"runId":"r1","delta":"Hi"}');
    stream.fire('other-event', '{}');
    expect(received).toEqual([{ event: 'chat-stream-chunk', id: 7, payload: { runId: 'r1', delta: 'Hi' } }]);
    expect(streams).toEqual(['/__shell/events']);
    expect(sent[0]?.body).toEqual({
      cmd: 'plugin:event|listen',
      args: { event: 'chat-stream-chunk', target: { kind: 'Any' }, handler: 1 },
    });

    unlisten();
    unlisten();
    stream.fire('chat-stream-chunk', '{"runId":"r1","delta":"late"}');
    expect(received).toHaveLength(1);
    await settle();
    expect(sent.filter((s) => s.body.cmd === 'plugin:event|unlisten').map((s) => s.body.args)).toEqual([
      { event: 'chat-stream-chunk', eventId: 7 },
    ]);
  });

  it('shares one stream between listeners and keeps the others after one unlistens', async () => {
    const { bridge, stream, streams } = setup(() => ok(null));
    stream.open();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const undoFirst = await bridge.listen('e', (m) => first.push(m.payload));
    await bridge.listen('e', (m) => second.push(m.payload));
    undoFirst();
    stream.fire('e', '1');
    expect(first).toEqual([]);
    expect(second).toEqual([1]);
    expect(streams).toHaveLength(1);
  });

  it('leaves nothing behind when the shell refuses the subscription', async () => {
    const { bridge, stream } = setup(() => ({ status: 200, body: '{"ok":false,"error":"refused"}' }));
    stream.open();
    const received: unknown[] = [];
    await expect(bridge.listen('e', (m) => received.push(m))).rejects.toBe('refused');
    stream.fire('e', '1');
    expect(received).toEqual([]);
  });
});
