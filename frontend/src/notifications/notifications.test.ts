import { describe, expect, it } from 'vitest';
import {
  compareNotifications,
  joinNotificationSummaries,
  makeNotification,
  mergeNotifications,
  projectOpenNotifications,
  type Clock,
} from './notifications';

function fixedClock(start = 1000): Clock {
  let now = start;
  let id = 0;
  return { nowMs: () => now++, newId: () => `n${++id}` };
}

describe('makeNotification', () => {
  it('trims texts, drops empty parts and fills the channel default', () => {
    const n = makeNotification({ channel: 'chat.info', severity: 'info', summary: '  Saved  ', detail: '   ', codes: [] }, fixedClock());
    expect(n).toEqual({ id: 'n1', channel: 'chat.info', severity: 'info', summary: 'Saved', ttlMs: 6000, createdAtMs: 1000 });
  });

  it.each([
    ['production.progress', 0],
    ['project.queue_recovery', 10000],
    ['production.result', 8000],
    ['some.other', 6000],
  ])('channel %s lives %i ms by default', (channel, ttl) => {
    expect(makeNotification({ channel, severity: 'info', summary: 's' }, fixedClock()).ttlMs).toBe(ttl);
  });

  it('keeps what the caller gives and copies the codes', () => {
    const codes = ['E1'];
    const n = makeNotification(
      { id: 'x', channel: 'preflight', severity: 'error', summary: 's', codes, ttlMs: 5, createdAtMs: 7, detail: ' d ' },
      fixedClock(),
    );
    codes.push('E2');
    expect(n).toMatchObject({ id: 'x', ttlMs: 5, createdAtMs: 7, detail: 'd', codes: ['E1'] });
  });
});

describe('ordering and merging', () => {
  const clock = fixedClock();
  const make = (severity: 'error' | 'warning' | 'info' | 'success', createdAtMs: number, extra = {}) =>
    makeNotification({ channel: 'c', severity, summary: `${severity}@${createdAtMs}`, createdAtMs, ...extra }, clock);

  it('sorts a warning created earlier above an info created later, and newer first within a severity', () => {
    const list = [make('info', 20), make('warning', 10), make('info', 30), make('error', 1)].sort(compareNotifications);
    expect(list.map((n) => n.summary)).toEqual(['error@1', 'warning@10', 'info@30', 'info@20']);
  });

  it('keeps only the later of two notifications with the same dedupe key', () => {
    const older = make('info', 1, { dedupeKey: 'k' });
    const newer = make('info', 2, { dedupeKey: 'k' });
    expect(mergeNotifications([older], [newer])).toEqual([newer]);
  });

  it('returns the existing list unchanged when every incoming one belongs to another project', () => {
    const existing = [make('info', 1, { projectId: 'a' })];
    expect(mergeNotifications(existing, [make('error', 2, { projectId: 'b' })], 'a')).toBe(existing);
  });

  it('keeps incoming notifications of no project when a project is given', () => {
    const general = make('warning', 3);
    expect(mergeNotifications([], [general, make('error', 4, { projectId: 'b' })], 'a')).toEqual([general]);
  });
});

describe('projectOpenNotifications', () => {
  it('raises every applicable notice in order', () => {
    const list = projectOpenNotifications(
      {
        projectId: 'p',
        integrityBlocked: true,
        recoveredQueueCount: 2,
        bibleScaffoldApplied: { style: true, world: true },
        glossaryMigration: { termsImported: 3, charactersImported: 1 },
        secretMigration: true,
      },
      fixedClock(),
    );
    expect(list.map((n) => [n.channel, n.severity, n.dedupeKey])).toEqual([
      ['project.integrity', 'warning', 'project:integrity:p'],
      ['project.queue_recovery', 'info', 'project:queue-recovery:p'],
      ['project.session', 'info', 'project:scaffold:p'],
      ['project.session', 'info', 'project:migration:p'],
      ['project.session', 'info', 'project:secret-migration:p'],
    ]);
    expect(list[0]?.action).toEqual({ kind: 'open_integrity' });
    expect(joinNotificationSummaries(list)).toBe(
      'Project opened with integrity findings. Publishing and export are blocked until fixed. ' +
        'Recovered 2 interrupted batch job(s). ' +
        'Applied bible scaffold to empty Style Bible and World Bible. ' +
        'Merged glossary and characters into World Bible (3 terms, 1 characters). ' +
        'Moved legacy provider API keys from settings.json to the OS keychain.',
    );
  });

  it('names only the bible that got a scaffold, and raises nothing for a clean open', () => {
    const list = projectOpenNotifications({ projectId: 'p', bibleScaffoldApplied: { world: true } }, fixedClock());
    expect(list.map((n) => n.summary)).toEqual(['Applied bible scaffold to empty World Bible.']);
    expect(projectOpenNotifications({ projectId: 'p', recoveredQueueCount: 0 }, fixedClock())).toEqual([]);
  });
});
