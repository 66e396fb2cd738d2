import { describe, expect, it } from 'vitest';
import type { AppNotification } from '../../notifications/model';
import { BLOCKED_NOTICE, TRUNCATED_NOTICE, chatErrorNotice, chatInfoNotice, footerNotices, turnNotices, type TurnFacts } from './chatNotices';

let tick = 0;
const clock = { nowMs: () => ++tick, newId: () => `id-${tick}` };
const scope = { projectId: 'p1', threadId: 't1', runId: 'r9' };
const facts = (given: Partial<TurnFacts>): TurnFacts => ({ truncated: false, blocked: false, aborted: false, error: null, hasReply: true, ...given });
const brief = (list: AppNotification[]) => list.map((n) => [n.channel, n.severity, n.summary, n.dedupeKey, n.ttlMs, n.codes ?? []]);

describe('turn notices', () => {
  it.each([
    ['a plain answer leaves none', facts({}), []],
    ['a cut-off reply', facts({ truncated: true }), [['chat.info', 'warning', TRUNCATED_NOTICE, 'chat:thread:t1:truncated', 0, []]]],
    [
      'a blocked turn without texts says the reply was not saved',
      facts({ blocked: true }),
      [['chat.harness', 'error', BLOCKED_NOTICE, 'chat:thread:t1:harness:r9', 0, []]],
    ],
    [
      'a blocked turn names the first three response findings and the issue codes of both checks',
      facts({
        blocked: true,
        promptHarness: { issues: [{ code: 'P1', message: 'prompt' }] },
        responseHarness: { issues: [{ code: 'R1', message: 'one' }, 'two'], warnings: [{ code: 'W1', message: 'three' }, { message: 'four' }] },
      }),
      [['chat.harness', 'error', 'one | two | three', 'chat:thread:t1:harness:r9', 0, ['P1', 'R1']]],
    ],
    [
      'prompt issues block even when the back end did not say so',
      facts({ promptHarness: { issues: [{ code: 'P1', message: 'Prompt leaks a key' }] } }),
      [['chat.harness', 'error', 'Prompt leaks a key', 'chat:thread:t1:harness:r9', 0, ['P1']]],
    ],
    [
      'warnings alone are a warning that leaves after 8 s',
      facts({ promptHarness: { warnings: [{ code: 'PW', message: 'long prompt' }] }, responseHarness: { warnings: ['tone drift'] } }),
      [['chat.harness', 'warning', 'long prompt | tone drift', 'chat:thread:t1:harness-warn:r9', 8000, ['PW']]],
    ],
    [
      'a stopped turn is a warning on the error channel',
      facts({ aborted: true, stoppedSummary: 'Chat response stopped — partial reply saved to this thread.' }),
      [['chat.error', 'warning', 'Chat response stopped — partial reply saved to this thread.', 'chat:thread:t1:aborted:r9', 0, []]],
    ],
    [
      'a failed turn without a reply',
      facts({ error: 'Model crashed', hasReply: false }),
      [['chat.error', 'error', 'Model crashed', 'chat:thread:t1:error:r9', 0, []]],
    ],
    [
      'a failed turn the provider explained goes to the provider channel',
      facts({ error: 'boom', hasReply: false, providerFailure: { summary: 'Rate limit reached.', detail: '429' } }),
      [['provider.error', 'error', 'Rate limit reached.', 'chat:thread:t1:error:r9', 0, []]],
    ],
    ['a failed turn whose reply shows says nothing more', facts({ error: 'late failure', hasReply: true }), []],
    [
      'a turn the thread records as unanswered says it there only',
      facts({ blocked: true, recorded: true, error: 'The model sent back an empty answer.', hasReply: false, responseHarness: { issues: [{ code: 'chat.response.empty', message: 'x' }] } }),
      [],
    ],
    [
      'a blocked turn says its sentence and names a repeated code once',
      facts({
        blocked: true,
        error: 'Consult template requires fenced world proposal JSON.',
        responseHarness: { issues: [{ code: 'chat.response.required_world_json_missing', message: 'a' }, { code: 'chat.response.required_world_json_missing', message: 'a' }] },
      }),
      [['chat.harness', 'error', 'Consult template requires fenced world proposal JSON.', 'chat:thread:t1:harness:r9', 0, ['chat.response.required_world_json_missing']]],
    ],
    [
      'an answer given at the read limit says so where the writer looks',
      facts({ responseHarness: { warnings: [{ code: 'chat.consult.read_limit', message: 'The Assistant asked to read more than one turn allows.' }] } }),
      [
        ['chat.harness', 'warning', 'The Assistant asked to read more than one turn allows.', 'chat:thread:t1:harness-warn:r9', 8000, ['chat.consult.read_limit']],
        ['chat.info', 'warning', 'The Assistant asked to read more than one turn allows.', 'chat:thread:t1:read-limit:r9', 6000, []],
      ],
    ],
  ])('%s', (_name, given, expected) => {
    expect(brief(turnNotices(given, scope, clock))).toEqual(expected);
  });

  it('keys a turn without a thread project-wide, and a failed turn offers the provider settings', () => {
    const [n] = turnNotices(facts({ error: 'Model crashed', hasReply: false }), { projectId: 'p1', runId: 'r1' }, clock);
    expect(n?.dedupeKey).toBe('chat:global:error:r1');
    expect(n?.action).toEqual({ kind: 'open_providers' });
  });
});

describe('operation notices', () => {
  it.each([
    ['Attach at least one chapter before running /revise.', false],
    ['Provider readiness is still loading. Wait a moment and try again.', true],
    ['Missing API key for this profile.', true],
    ['Open Settings → Providers to add one.', true],
  ])('an error %j offers the provider settings: %s', (text, offers) => {
    const n = chatErrorNotice(text, scope, clock);
    expect([n.channel, n.severity, n.ttlMs, n.dedupeKey]).toEqual(['chat.error', 'error', 0, `chat:thread:t1:error:${text.slice(0, 48)}`]);
    expect(n.action?.kind === 'open_providers').toBe(offers);
  });

  it('a notice keeps its tone and the channel lifetime', () => {
    const n = chatInfoNotice('Retrieval attached chapters for this turn: One', 'success', scope, clock);
    expect([n.channel, n.severity, n.ttlMs, n.dedupeKey]).toEqual(['chat.info', 'success', 6000, 'chat:thread:t1:info:Retrieval attached chapters for this turn: One']);
  });
});

describe('footer selection', () => {
  const at = (n: AppNotification, createdAtMs: number): AppNotification => ({ ...n, createdAtMs });
  const other = { projectId: 'p1', threadId: 't2' };
  const list = [
    at(chatErrorNotice('older error', scope), 1),
    at(chatErrorNotice('newer error', scope), 5),
    at(chatErrorNotice('error of another thread', other), 9),
    at(chatInfoNotice('saved', 'success', scope), 6),
    at(turnNotices(facts({ truncated: true }), scope)[0]!, 2),
    at(turnNotices(facts({ promptHarness: { warnings: ['w'] } }), scope)[0]!, 7),
    at({ id: 'x', channel: 'production.error', severity: 'error', summary: 'not chat', ttlMs: 0, createdAtMs: 8 }, 8),
  ];

  it('picks the newest error, the cut-off notice and the newest other notice of the thread', () => {
    expect(footerNotices(list, 't1').map((n) => n.summary)).toEqual(['newer error', TRUNCATED_NOTICE, 'saved']);
  });

  it('a blocked check counts as the error; a project-wide notice belongs to every thread', () => {
    const blocked = at(turnNotices(facts({ blocked: true }), scope)[0]!, 10);
    const global = at(chatErrorNotice('no thread yet', { projectId: 'p1' }), 11);
    expect(footerNotices([...list, blocked], 't1')[0]?.summary).toBe(BLOCKED_NOTICE);
    expect(footerNotices([...list, blocked, global], 't1')[0]?.summary).toBe('no thread yet');
  });

  it('without an active thread every chat notice counts', () => {
    expect(footerNotices(list, undefined)[0]?.summary).toBe('error of another thread');
  });
});
