import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clearBackgroundNotices, syncBackgroundNotices } from './backgroundNotices';
import { channelAttentionClass } from './channels';
import type { AppNotification, ToastInput } from './model';
import { registerNotificationService } from './notificationService';
import { makeNotification } from './notifications';
import { NOT_MOUNTED, notify } from './notify';
import { pickPrimaryNotification, shouldShowNotification, toastFromNotification } from './toastMapping';
import { truncateAtWord } from './truncate';

const clock = { nowMs: () => 1_000_000, newId: () => 'n-1' };
const note = (input: Partial<AppNotification> & Pick<AppNotification, 'channel'>) =>
  makeNotification({ severity: 'info', summary: 'Something', ...input }, clock);

describe('toast mapping', () => {
  it.each<[Partial<AppNotification> & Pick<AppNotification, 'channel'>, Partial<ToastInput>]>([
    [{ channel: 'harness.blocked', severity: 'error', codes: ['H_A', 'H_B'] }, { title: 'Translation checks', message: 'Blocked — 2 blocking issues' }],
    [{ channel: 'harness.warning', severity: 'warning', codes: ['W1'] }, { message: 'Needs review — 1 warning' }],
    [{ channel: 'provider.error', severity: 'error', summary: 'Blocked — upstream declined the job' }, { title: 'Provider error', message: 'Blocked — upstream declined the job' }],
    [{ channel: 'production.error', severity: 'error', summary: 'HTTP 401 Unauthorized' }, { channel: 'provider.error', message: 'Blocked — Provider authentication failed — check API keys in Provider settings.' }],
    [{ channel: 'production.error', severity: 'error', summary: 'Disk full' }, { title: 'Production failed', message: 'Blocked — Disk full' }],
    [{ channel: 'production.progress', summary: 'Segment 2/5' }, { progress: 0, dismissible: false, durationMs: 0 }],
    [{ channel: 'project.session', summary: 'Opened' }, { durationMs: 8000, message: 'Opened' }],
  ])('%j becomes %j', (input, expected) => {
    expect(toastFromNotification(note(input))).toMatchObject(expected);
  });

  it('gives progress only to info severity and keys a toast by the notification id without a dedupe key', () => {
    expect(toastFromNotification(note({ channel: 'production.progress', severity: 'error' })).progress).toBeUndefined();
    expect(toastFromNotification(note({ channel: 'memory.status' })).dedupeKey).toBe('n-1');
  });

  it.each([
    ['harness.warning', 'warning', 'needs_review'],
    ['harness.warning', 'error', 'blocked'],
    ['production.result', 'success', 'ready'],
    ['production.result', 'warning', 'needs_review'],
    ['provider.error', 'info', 'blocked'],
  ] as const)('%s at %s is %s', (channel, severity, attention) => {
    expect(channelAttentionClass(channel, severity)).toBe(attention);
  });
});

describe('freshness', () => {
  const now = 1_000_000;
  it.each<[Partial<AppNotification> & Pick<AppNotification, 'channel'>, boolean]>([
    [{ channel: 'memory.status', ttlMs: 6000, createdAtMs: now - 7000 }, false],
    [{ channel: 'memory.status', ttlMs: 6000, createdAtMs: now - 5000 }, true],
    [{ channel: 'project.session', ttlMs: 0, createdAtMs: now - 9_000_000 }, true],
    [{ channel: 'project.session', ttlMs: 0, summary: '  ' }, false],
    [{ channel: 'batch.job', ttlMs: 0 }, false],
    [{ channel: 'custom.thing', severity: 'error', ttlMs: 6000, createdAtMs: now }, false],
  ])('%j shows: %s', (input, shown) => {
    expect(shouldShowNotification(note(input), now)).toBe(shown);
  });

  it('picks the primary banner by severity, then newest', () => {
    const warning = note({ id: 'w', channel: 'project.integrity', severity: 'warning', createdAtMs: 1 });
    const info = note({ id: 'i', channel: 'project.session', severity: 'info', createdAtMs: 999_000 });
    const chat = note({ id: 'c', channel: 'chat.info', severity: 'error' });
    expect(pickPrimaryNotification([info, warning, chat], 1_000_000)?.id).toBe('w');
  });
});

describe('truncateAtWord', () => {
  it.each([
    ['short text', 72, 'short text'],
    ['alpha beta gamma delta', 16, 'alpha beta…'],
    ['abcdefghijklmnopqrstuvwxyz', 10, 'abcdefghi…'],
    ['ab cdefghijklmnop', 10, 'ab cdefgh…'],
  ])('%s at %d is %s', (text, limit, out) => {
    expect(truncateAtWord(text, limit)).toBe(out);
  });
});

describe('the notify facade and background notices', () => {
  const pushed: ToastInput[] = [];
  const dismissed: string[] = [];
  let unregister = () => {};

  beforeEach(() => {
    pushed.length = 0;
    dismissed.length = 0;
  });
  afterEach(() => {
    clearBackgroundNotices();
    unregister();
  });

  const mount = () => {
    unregister = registerNotificationService({
      pushToast: (input) => (pushed.push(input), `t${pushed.length}`),
      dismissToast: () => undefined,
      dismissFeedByDedupeKey: (key) => void dismissed.push(key),
      clearFeed: () => undefined,
      retireToasts: () => undefined,
      showBanner: () => undefined,
      dismissBanner: () => undefined,
      clearBanners: () => undefined,
    });
  };

  it('fails before the provider is mounted, then sets the tone', () => {
    expect(() => notify.success('Saved')).toThrow(NOT_MOUNTED);
    mount();
    notify.warning('Careful', { title: 'T' });
    notify.toast('plain');
    expect(pushed).toEqual([{ title: 'T', tone: 'warning', message: 'Careful' }, { message: 'plain' }]);
  });

  it('pushes a job toast once per distinct progress text and removes it when the job ends', () => {
    mount();
    const job = { chapterId: 'c1', chapterTitle: 'Chapter One', task: 'translate' as const };
    syncBackgroundNotices({ projectId: 'p', translationJob: job, progressText: 'Segment 1/3' });
    syncBackgroundNotices({ projectId: 'p', translationJob: job, progressText: 'Segment 1/3' });
    syncBackgroundNotices({ projectId: 'p', translationJob: job, progressText: 'Segment 2/3' });
    expect(pushed.map((t) => t.message)).toEqual(['Segment 1/3', 'Segment 2/3']);
    expect(pushed[0]).toMatchObject({ title: 'Translating', dedupeKey: 'translation-job:p:c1:translate', dismissible: false });
    syncBackgroundNotices({ projectId: 'p', translationJob: null });
    expect(dismissed).toEqual(['translation-job:p:c1:translate']);
  });

  it('says the waiting sentence once, and keeps a cut progress text whole in the detail', () => {
    mount();
    const job = { chapterId: 'c8', chapterTitle: 'Chapter 8', task: 'translate' as const };
    syncBackgroundNotices({ projectId: 'p', translationJob: job });
    expect(pushed.at(-1)).toMatchObject({ message: 'Chapter 8 — switch modules; result when finished.' });
    expect(pushed.at(-1)?.detail).toBeUndefined();
    const long = 'Translate — segment 2 of 3, waiting for model, transient provider error — retry 2/4 in 1500ms.';
    syncBackgroundNotices({ projectId: 'p', translationJob: job, progressText: long });
    expect(pushed.at(-1)?.message).toBe(truncateAtWord(long, 72));
    expect(pushed.at(-1)?.detail).toBe(long);
  });

  it('raises no busy notice for the running job own method, and one for another method', () => {
    mount();
    const job = { chapterId: 'c1', chapterTitle: 'One', task: 'translate' as const };
    syncBackgroundNotices({ projectId: 'p', translationJob: job, backendWorkerStatus: { busy: true, method: 'ai_translate' } });
    expect(pushed.filter((t) => t.channel === 'worker.busy')).toHaveLength(0);
    syncBackgroundNotices({ projectId: 'p', translationJob: job, backendWorkerStatus: { busy: true, method: 'ai_summarize' } });
    const busy = pushed.find((t) => t.channel === 'worker.busy');
    expect(busy?.detail).toBe('Summary is running in the background — other AI tasks wait until it finishes. You can keep browsing the project.');
    syncBackgroundNotices({ projectId: 'p', backendWorkerStatus: { reachable: false } });
    expect(dismissed).toContain('worker:busy:ai_summarize');
    expect(pushed.at(-1)).toMatchObject({ channel: 'worker.unavailable', dedupeKey: 'worker:unavailable' });
  });
});
