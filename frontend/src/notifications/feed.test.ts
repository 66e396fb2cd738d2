import { describe, expect, it } from 'vitest';
import { FEED_LIMIT, MAX_VISIBLE_TOASTS, makeToast, pushToastInto, removeByDedupeKey, showBannerIn, visibleToasts, type ToastClock } from './feed';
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
    // A success always leaves, even when its caller asked it to stay.
    [{ tone: 'success' as const, durationMs: 0 }, 'success', 4000],
    [{ tone: 'info' as const, durationMs: 0 }, 'info', 0],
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

describe('the toasts on screen', () => {
  const build = (inputs: Parameters<typeof makeToast>[0][]) => {
    const c = clock();
    return inputs.reduce<ToastRecord[]>((list, input) => pushToastInto(list, makeToast(input, c)), []);
  };
  const titles = (list: readonly ToastRecord[]) => list.map((toast) => toast.title);

  it('shows at most three, the newest, while the feed keeps them all', () => {
    const feed = build(['a', 'b', 'c', 'd', 'e'].map((title) => ({ title })));
    expect(MAX_VISIBLE_TOASTS).toBe(3);
    expect(titles(visibleToasts(feed, new Set()))).toEqual(['e', 'd', 'c']);
    expect(feed).toHaveLength(5);
  });

  it('shows one toast per stack key: a standing notice of running work, else the newest', () => {
    const chapter = 'chapter-run:p:c1';
    const feed = build([
      { title: 'old failure', tone: 'error', stackKey: chapter },
      { title: 'other chapter', stackKey: 'chapter-run:p:c2' },
      { title: 'Translating', dismissible: false, stackKey: chapter },
      { title: 'step 2 of 5', stackKey: chapter },
    ]);
    expect(titles(visibleToasts(feed, new Set()))).toEqual(['Translating', 'other chapter']);
    const ended = feed.filter((toast) => toast.title !== 'Translating');
    expect(titles(visibleToasts(ended, new Set()))).toEqual(['step 2 of 5', 'other chapter']);
    expect(titles(ended)).toContain('old failure');
  });

  it('leaves expired toasts out before choosing', () => {
    const feed = build([{ title: 'older', stackKey: 'k' }, { title: 'newer', stackKey: 'k' }]);
    expect(titles(visibleToasts(feed, new Set([feed[0]!.id])))).toEqual(['older']);
  });
});
