import { describe, expect, it } from 'vitest';
import { CALLER_OBJECT, CLIENT_METHODS, type ClientRow, type SentKeys } from './clientTable';
import { PAGE_COMMANDS } from './commandList';
import { sentKeys } from './studioApi';

const ROWS = CLIENT_METHODS as readonly ClientRow[];

const OWN_KEYS = ROWS.flatMap((row): [string, SentKeys][] => {
  const keys = row[3];
  return keys === undefined || keys === CALLER_OBJECT ? [] : [[row[0], keys]];
});

describe('the client table against the command table', () => {
  it('sends, where a row names no keys, exactly the keys its command reads', () => {
    for (const row of ROWS.filter((r) => r[3] === undefined)) {
      expect(sentKeys(row), row[0]).toEqual(PAGE_COMMANDS.get(row[0])?.payloadKeys);
    }
  });

  it.each(OWN_KEYS)('%s sends other keys than its command reads only as its row explains', (command, keys) => {
    const args = PAGE_COMMANDS.get(command)?.args ?? [];
    const read = args.map((arg) => arg.key);
    const notRead = keys.notRead ?? [];
    const proposalReference = (key: string) =>
      key === 'storageRef' && read.includes('relativePath') && keys.sends.includes('relativePath');
    // Every key sent is read, or the row says why not.
    expect(keys.sends.filter((key) => !read.includes(key) && !notRead.includes(key) && !proposalReference(key))).toEqual([]);
    // An exception the command table no longer needs is stale.
    expect(notRead.filter((key) => read.includes(key) || !keys.sends.includes(key))).toEqual([]);
    // The page leaves out only what the command may go without.
    expect(args.filter((arg) => !arg.optional && !keys.sends.includes(arg.key)).map((arg) => arg.key)).toEqual([]);
    // A row that sends what its command reads names no keys of its own.
    expect(keys.sends).not.toEqual(read);
  });
});
