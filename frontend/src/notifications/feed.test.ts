import { describe, expect, it } from 'vitest';
import { FEED_LIMIT, makeToast, pushToastInto, removeByDedupeKey, showBannerIn, type ToastClock } from './feed';
import type { ToastRecord } from './model';

function clock(): ToastClock {
  let now = 5000;
  return { nowMs: () => now++, randomSuffix: () => 'abc123' };
}

describe('makeToast', () => {
  it.each([
    [{}, 'info', 5000],
    [{ tone: 'success' as const }, 'success', 4000],
    [{ tone: 'warning' as const }, 'warning', 8000],
    [{ tone: 'error' as const }, 'error', undefined],
    [{ tone: 'error' as const, durationMs: 100 }, 'error', 100],
  ])('%j', (input, tone, duration) => {
    const toast = makeToast(input, clock());
    expect(toast.id).toBe('toast-5000-abc123');
    expect(toast.tone).toBe(tone);
    expect(toast.durationMs).toBe(duration);
  });
});

describe('the feed', () => {
  it('keeps the 50 newest', () => {
    const c = clock();
    let list: ToastRecord[] = [];
    for (let i = 0; i < 51; i += 1) list = pushToastInto(list, makeToast({ title: `t${i}` }, c));
    expect(list).toHaveLength(FEED_LIMIT);
    expect(list[0]?.title).toBe('t50');
    expect(list.at(-1)?.title).toBe('t1');
  });

  it('replaces an older toast with the same dedupe key', () => {
    const c = clock();
    const older = makeToast({ title: 'old', dedupeKey: 'k' }, c);
    const other = makeToast({ title: 'other' }, c);
    const newer = makeToast({ title: 'new', dedupeKey: 'k' }, c);
    const list = pushToastInto(pushToastInto(pushToastInto([], older), other), newer);
    expect(list.map((t) => t.title)).toEqual(['new', 'other']);
    expect(removeByDedupeKey(list, 'k').map((t) => t.title)).toEqual(['other']);
  });
});

describe('banners', () => {
  it('replaces a banner with the same id and puts it last, filling the summary from the message', () => {
    let list = showBannerIn([], 'a', { title: 'A' });
    list = showBannerIn(list, 'b', { message: 'from message' });
    list = showBannerIn(list, 'a', { summary: 'again', tone: 'error', dismissible: false });
    expect(list.map((b) => [b.id, b.summary, b.tone, b.dismissible])).toEqual([
      ['b', 'from message', 'info', true],
      ['a', 'again', 'error', false],
    ]);
  });
});
