// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NotificationProvider, useNotifications } from './NotificationProvider';
import { notificationService } from './notificationService';
import { TOAST_EXIT_MS } from './ToastStack';
import { progressNotification } from './productionProgress';
import { showNotification } from './toastMapping';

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

describe('retired toasts', () => {
  it('leave the stack at once and stay in the feed; a toast pushed later shows', () => {
    render(
      <NotificationProvider>
        <Pusher />
      </NotificationProvider>,
    );
    act(() => {
      notificationService()!.pushToast({ tone: 'warning', channel: 'harness.warning', message: 'Heading' });
      notificationService()!.pushToast({ tone: 'error', message: 'Broken' });
    });
    const stack = () => [...document.querySelectorAll('.notification-toast__message')].map((t) => t.textContent);
    expect(stack()).toEqual(['Broken', 'Heading']);
    act(() => notificationService()!.retireToasts((toast) => toast.channel === 'harness.warning'));
    expect(stack()).toEqual(['Broken']);
    expect(screen.getByTestId('feed').textContent).toBe('Broken,Heading');
    act(() => void notificationService()!.pushToast({ tone: 'warning', channel: 'harness.warning', message: 'Again' }));
    expect(stack()).toEqual(['Again', 'Broken']);
  });
});

describe('progress toasts of a chapter run', () => {
  const step = (runId: string, extra: Record<string, unknown>) =>
    progressNotification({ runId, projectId: 'p1', chapterId: 'c1', task: 'translate', ...extra });

  it('replace one another per run, can be closed, and the finished run leaves like a success', () => {
    vi.useFakeTimers();
    render(<NotificationProvider><span /></NotificationProvider>);
    const toasts = () => [...document.querySelectorAll('.notification-toast')].map((t) => t.querySelector('.notification-toast__message')?.textContent);
    act(() => {
      for (let i = 0; i < 5; i += 1) showNotification(step('r1', { phase: 'segment', segmentIndex: i, segmentTotal: 5, status: 'running' }));
      showNotification(step('r2', { chapterId: 'c2', nodeId: 'plan_scope', status: 'running' }));
    });
    expect(toasts()).toEqual(['Translate — Planning chapter scope.', 'Translate — segment 5 of 5.']);
    fireEvent.click(screen.getAllByRole('button', { name: 'Dismiss notification' })[0]!);
    expect(toasts()).toEqual(['Translate — segment 5 of 5.']);
    act(() => showNotification(step('r1', { status: 'completed', step: 'proposal_persist' })));
    expect(toasts()).toEqual(['Translate completed — proposal saved.']);
    act(() => vi.advanceTimersByTime(4000 + TOAST_EXIT_MS));
    expect(toasts()).toEqual([]);
  });

  it('keeps a failed run until it is closed', () => {
    vi.useFakeTimers();
    render(<NotificationProvider><span /></NotificationProvider>);
    act(() => {
      showNotification(step('r3', { phase: 'segment', segmentIndex: 0, segmentTotal: 2, status: 'running' }));
      showNotification(step('r3', { status: 'failed' }));
    });
    act(() => vi.advanceTimersByTime(600_000));
    expect(document.querySelectorAll('.notification-toast')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss notification' }));
    expect(document.querySelectorAll('.notification-toast')).toHaveLength(0);
  });
});
