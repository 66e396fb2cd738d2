import { describe, expect, it, vi } from 'vitest';
import { registerNotificationService, type NotificationService } from '../notifications/notificationService';
import { confirmedErrorText, EGRESS_APPROVED, exceptionText, outcomeNotifications, retireChapterOutcomeNotices, unchangedRevisionMessage } from './productionOutcome';

const context = { projectId: 'p', chapterId: 'c1', chapterTitle: 'One', task: 'revise' as const };
const ID = '0123abcd-0123-4567-89ab-0123456789ab';

describe('outcome notifications', () => {
  it('warns about an unchanged revise and still reports the saved proposal', () => {
    const list = outcomeNotifications({ ok: true, compare: { draft: 'Same. ', revised: 'Same.', proposalRelativePath: 'r' } }, context, 1);
    expect(list.map((n) => [n.channel, n.severity, n.dedupeKey])).toEqual([
      ['harness.warning', 'warning', 'production:unchanged:c1:revise'],
      ['production.result', 'success', 'production:result:c1:revise'],
    ]);
    expect(list[0]?.summary).toBe(unchangedRevisionMessage({ ok: true, compare: { draft: 'a', revised: 'a' } }));
    expect(list[1]?.summary).toBe('Revision saved as chapter proposal for “One” — compare in the editor.');
  });

  it('gives a harness-blocked result an error note and a warning result', () => {
    const list = outcomeNotifications(
      { ok: true, harnessBlocked: true, guardrailNote: ' Too short. See Chapter checks for details.', compare: { draft: 'a', revised: 'b' } },
      { ...context, task: 'translate' },
      1,
    );
    expect(list.map((n) => [n.channel, n.severity, n.summary.slice(0, 10)])).toEqual([
      ['harness.blocked', 'error', 'Too short.'],
      ['production.result', 'warning', 'Translatio'],
    ]);
  });

  it('reports a failure once and a preflight cancel not at all', () => {
    expect(outcomeNotifications({ ok: false, error: ' Boom ' }, context, 1).map((n) => [n.channel, n.summary])).toEqual([['production.error', 'Boom']]);
    // Output the checks rejected does not send the writer to the provider settings.
    expect(outcomeNotifications({ ok: false, error: 'Translation looks incomplete.' }, context, 1)[0]?.action).toBeUndefined();
    expect(outcomeNotifications({ ok: false, preflight: { action: 'cancelled' }, memoryStatusMessages: ['m'] }, context, 1).map((n) => n.channel)).toEqual(['memory.status']);
  });
});

describe('retiring a chapter\'s outcome notices', () => {
  // Every notice a run of either task can leave about its proposal, for chapter c1, and one of another chapter.
  const left = (['translate', 'revise'] as const).flatMap((task) => [
    ...outcomeNotifications({ ok: true, guardrailNote: 'Heading.', compare: { draft: 'a', revised: 'a' } }, { ...context, task }, 1),
    ...outcomeNotifications({ ok: true, harnessBlocked: true, guardrailNote: 'Short.', compare: { draft: 'a', revised: 'b' } }, { ...context, task }, 1),
  ]);
  const keys = [...new Set(left.map((n) => n.dedupeKey))];

  it.each([
    ['a decided proposal takes back every one of them', false, keys],
    ['decided findings take back the checks\' notices only', true, keys.filter((key) => key?.startsWith('harness:'))],
  ])('%s', (_name, checksOnly, expected) => {
    const dismissed: string[] = [];
    const unregister = registerNotificationService({ dismissFeedByDedupeKey: (key: string) => void dismissed.push(key) } as unknown as NotificationService);
    try {
      retireChapterOutcomeNotices('c1', checksOnly);
      retireChapterOutcomeNotices('');
    } finally {
      unregister();
    }
    expect(dismissed).toEqual(expect.arrayContaining(expected as string[]));
    // Nothing of another chapter, and no failure (it is not about a proposal); the checks alone when asked.
    expect(dismissed.every((key) => key.endsWith(':c1:translate') || key.endsWith(':c1:revise'))).toBe(true);
    expect(dismissed.filter((key) => key.startsWith('production:error'))).toEqual([]);
    if (checksOnly) expect(dismissed.every((key) => key.startsWith('harness:'))).toBe(true);
  });
});

describe('exception text', () => {
  it.each([
    ['[{"path":["request","chapterId"],"message":"Required"},{"message":""}]', 'request.chapterId: Required input: invalid'],
    ['[1,2]', '[1,2]'],
    ['[not json', '[not json'],
    ['plain', 'plain'],
  ])('%s', (input, output) => expect(exceptionText(input)).toBe(output));
});

describe('egress confirmation', () => {
  it('records an approval only for a well-formed id the user confirmed', async () => {
    const api = { confirmSupervisorPending: vi.fn(async () => ({ success: true, result: { ok: true } })) };
    const yes = async () => true;
    expect(await confirmedErrorText(api as never, `Dispatch requires human confirmation (confirmId=${ID}).`, yes)).toBe(EGRESS_APPROVED);
    expect(api.confirmSupervisorPending).toHaveBeenCalledWith({ input: { confirmId: ID } });
    api.confirmSupervisorPending.mockClear();
    expect(await confirmedErrorText(api as never, 'requires_human_confirm confirmId=../../etc', yes)).toBe('requires_human_confirm confirmId=../../etc');
    expect(await confirmedErrorText(api as never, `requires human confirmation confirmId=${ID}`, async () => false)).toMatch(/^requires/);
    expect(api.confirmSupervisorPending).not.toHaveBeenCalled();
    expect(await confirmedErrorText(api as never, 'Other failure.', yes)).toBe('Other failure.');
  });
});
