// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { consultProgressLine, consultProgressNotification, type ConsultProgress } from '../../notifications/consultProgress';
import { makeNotification } from '../../notifications/notifications';
import { EMPTY_HUB, hubClearChat, hubDismiss, hubPublish, hubVisible, inferNotification } from '../../notifications/projectHub';
import { useProjectNotificationHub } from './useProjectNotificationHub';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const note = (dedupeKey: string, extra: Partial<Parameters<typeof makeNotification>[0]> = {}) =>
  makeNotification({ channel: 'production.result', severity: 'info', summary: dedupeKey, dedupeKey, projectId: 'p1', ...extra });

describe('project notification hub', () => {
  it('ignores another project and brings a dismissed key back when published again', () => {
    expect(hubPublish(EMPTY_HUB, [note('a', { projectId: 'other' })], 'p1')).toBe(EMPTY_HUB);
    let state = hubPublish(EMPTY_HUB, [note('a'), note('b')], 'p1');
    state = hubDismiss(state, 'a');
    expect(hubVisible(state).map((n) => n.dedupeKey)).toEqual(['b']);
    state = hubPublish(state, [note('a')], 'p1');
    expect(hubVisible(state).map((n) => n.dedupeKey).sort()).toEqual(['a', 'b']);
    expect(hubDismiss(state)).toBe(EMPTY_HUB);
  });

  it('clears one thread\'s chat notices or all of them', () => {
    const state = hubPublish(
      EMPTY_HUB,
      [note('chat:thread:t1:x', { channel: 'chat.error' }), note('chat:thread:t2:x', { channel: 'chat.error' }), note('keep')],
      'p1',
    );
    expect(hubVisible(hubClearChat(state, 't1')).map((n) => n.dedupeKey).sort()).toEqual(['chat:thread:t2:x', 'keep']);
    expect(hubVisible(hubClearChat(state)).map((n) => n.dedupeKey)).toEqual(['keep']);
  });

  it('expires a 6000 ms notification within two seconds of its age passing, and keeps a lasting one', () => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
    const { result } = renderHook(() => useProjectNotificationHub('p1'));
    act(() => result.current.publish([note('short', { ttlMs: 6000, createdAtMs: 0 }), note('lasting', { ttlMs: 0, createdAtMs: 0 })]));
    act(() => vi.advanceTimersByTime(6000));
    expect(result.current.notifications.map((n) => n.dedupeKey).sort()).toEqual(['lasting', 'short']);
    act(() => vi.advanceTimersByTime(2000));
    expect(result.current.notifications.map((n) => n.dedupeKey)).toEqual(['lasting']);
    act(() => vi.advanceTimersByTime(60_000));
    expect(result.current.notifications.map((n) => n.dedupeKey)).toEqual(['lasting']);
  });

  it.each([
    ['Restore failed: disk full', 'error', 'production.error', 0],
    ['Queued 3 chapter(s) for batch translate.', 'info', 'batch.job', 8000],
    ['Metadata saved.', 'success', 'production.result', 8000],
  ])('infers %j as %s on %s', (message, severity, channel, ttl) => {
    const inferred = inferNotification(message, 'p1')!;
    expect(inferred).toMatchObject({ severity, channel, dedupeKey: `inferred:p1:${message.slice(0, 64)}` });
    if (ttl) expect(inferred.ttlMs).toBe(ttl);
    expect(inferNotification('   ', 'p1')).toBeNull();
  });
});

describe('consult progress', () => {
  it.each<[ConsultProgress, string]>([
    [{ providerRound: 2, phase: 'provider_wait' }, 'Consult — round 2, waiting for model.'],
    [{ phase: 'provider_wait', step: 'provider_retry' }, 'Consult — retrying after transient error.'],
    [{ phase: 'tool_round', toolRound: 3, detail: ' chapter 4 ' }, 'Consult — reading project (tool round 3), chapter 4.'],
    [{ phase: 'node', nodeId: 'plan_turn' }, 'Consult — Planning turn.'],
    [{ phase: 'node', nodeId: 'mystery' }, 'Consult — Running consult step.'],
    [{}, 'Consult — Running consult pipeline.'],
    [{ status: 'failed', phase: 'provider_wait' }, 'Consult turn failed.'],
  ])('%j reads %j', (event, line) => {
    expect(consultProgressLine(event)).toBe(line);
  });

  it('keys and grades the notification, and keeps an event\'s own notification', () => {
    const made = consultProgressNotification({ runId: 'r', projectId: 'p1', phase: 'provider_wait', nodeId: 'n', providerRound: 1, status: 'running' });
    expect(made).toMatchObject({ channel: 'consult.progress', severity: 'info', dedupeKey: 'native-consult:r:provider_wait:n:1:running', ttlMs: 0, projectId: 'p1' });
    expect(consultProgressNotification({ status: 'completed' }).severity).toBe('success');
    const own = consultProgressNotification({ notification: { channel: 'chat.info', summary: 'Own text' } }, { nowMs: () => 42, newId: () => 'id' });
    expect(own).toMatchObject({ channel: 'chat.info', summary: 'Own text', createdAtMs: 42 });
  });
});
