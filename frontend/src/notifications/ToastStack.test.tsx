// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NotificationProvider, useNotifications } from './NotificationProvider';
import { TOAST_EXIT_MS } from './ToastStack';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Pusher() {
  const { pushToast, feed } = useNotifications();
  return (
    <>
      <button onClick={() => pushToast({ tone: 'success', message: 'Saved' })}>success</button>
      <button onClick={() => pushToast({ tone: 'error', message: 'Broken' })}>error</button>
      <output data-testid="feed">{feed.map((t) => t.message).join(',')}</output>
    </>
  );
}

describe('the toast stack', () => {
  it('lets a success toast leave the stack after 4 s but keeps it in the feed; an error stays', () => {
    vi.useFakeTimers();
    render(
      <NotificationProvider>
        <Pusher />
      </NotificationProvider>,
    );
    fireEvent.click(screen.getByText('success'));
    fireEvent.click(screen.getByText('error'));
    const stack = () => document.querySelectorAll('.notification-toast');
    expect(stack()).toHaveLength(2);
    act(() => vi.advanceTimersByTime(3999));
    expect(stack()).toHaveLength(2);
    act(() => vi.advanceTimersByTime(1));
    expect(document.querySelector('.notification-toast--success')?.className).toContain('notification-toast--exiting');
    act(() => vi.advanceTimersByTime(TOAST_EXIT_MS));
    expect([...stack()].map((t) => t.textContent)).toEqual([expect.stringContaining('Broken')]);
    expect(screen.getByTestId('feed').textContent).toBe('Broken,Saved');
    act(() => vi.advanceTimersByTime(600_000));
    expect(stack()).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss notification' }));
    expect(stack()).toHaveLength(0);
    expect(screen.getByTestId('feed').textContent).toBe('Saved');
  });
});
