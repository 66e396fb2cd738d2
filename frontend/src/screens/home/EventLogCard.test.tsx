// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { EventHandler, UnlistenFn } from '../../shell/bridge';
import type { ListenFn } from '../../shell/backendEvents';
import { EventLogCard } from './EventLogCard';

afterEach(cleanup);

function fakeListen() {
  const handlers = new Map<string, EventHandler<unknown>>();
  const complete: (() => void)[] = [];
  const listen: ListenFn = <T,>(event: string, handler: EventHandler<T>) =>
    new Promise<UnlistenFn>((resolve) => {
      handlers.set(event, handler as EventHandler<unknown>);
      complete.push(() => resolve(() => handlers.delete(event)));
    });
  return {
    listen,
    completeAll: () => complete.splice(0).forEach((done) => done()),
    emit: (event: string, payload: unknown) => handlers.get(event)?.({ event, id: 1, payload }),
    handlers,
  };
}

describe('EventLogCard', () => {
  it('says when it listens, logs events newest first and lets go on unmount', async () => {
    const fake = fakeListen();
    const events = ['a-event', 'b-event'];
    const view = render(<EventLogCard events={events} listen={fake.listen} />);
    const card = screen.getByTestId('event-log');
    expect(card.getAttribute('data-listening')).toBe('false');
    await act(async () => fake.completeAll());
    expect(card.getAttribute('data-listening')).toBe('true');
    expect(card.textContent).toContain('No events received yet.');

    act(() => {
      fake.emit('a-event', { n: 1 });
      fake.emit('b-event', 'two');
    });
    expect([...card.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['b-event two', 'a-event {"n":1}']);

    view.unmount();
    expect(fake.handlers.size).toBe(0);
  });
});
