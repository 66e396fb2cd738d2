import { describe, expect, it } from 'vitest';
import { decodeEventData, decodeInvokeReply, encodeInvokeBody } from './transport';

describe('encodeInvokeBody', () => {
  it('sends the name and the arguments, leaving out undefined members', () => {
    expect(JSON.parse(encodeInvokeBody('list_queue_jobs', { projectId: 'p1', limit: undefined }))).toEqual({
      cmd: 'list_queue_jobs',
      args: { projectId: 'p1' },
    });
  });

  it('sends an empty argument object when none is given', () => {
    expect(encodeInvokeBody('init_app_database')).toBe('{"cmd":"init_app_database","args":{}}');
  });
});

describe('decodeInvokeReply', () => {
  it.each([
    ['a value', 200, '{"ok":true,"value":{"entries":[]}}', { ok: true, value: { entries: [] } }],
    ['a missing value as null', 200, '{"ok":true}', { ok: true, value: null }],
    ['a false value', 200, '{"ok":true,"value":false}', { ok: true, value: false }],
    ['an error text', 200, '{"ok":false,"error":"Command x not allowed by ACL"}', { ok: false, error: 'Command x not allowed by ACL' }],
    ['a refusal', 403, '{"ok":false,"error":"Forbidden host"}', { ok: false, error: 'Forbidden host' }],
    ['an unreadable body', 502, '<html>', { ok: false, error: 'The studio sent an unreadable reply (HTTP 502).' }],
    ['an envelope without error', 500, '{"ok":false}', { ok: false, error: 'The studio sent an unreadable reply (HTTP 500).' }],
  ])('reads %s', (_name, status, body, expected) => {
    expect(decodeInvokeReply(status, body)).toEqual(expected);
  });
});

describe('decodeEventData', () => {
  it.each([
    ['{"runId":"r1","delta":"a"}', { runId: 'r1', delta: 'a' }],
    ['42', 42],
    ['', null],
    ['not json', 'not json'],
  ])('reads %j', (data, expected) => {
    expect(decodeEventData(data)).toEqual(expected);
  });
});
