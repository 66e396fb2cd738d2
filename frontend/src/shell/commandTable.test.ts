import { describe, expect, it } from 'vitest';
import { CLIENT_METHODS } from './clientTable';
import { COMMAND_TABLE, PAGE_COMMANDS, PAGE_SHELL_OPERATIONS } from './commandList';
import { grantedCommands, grantedShellOperations, parseCommandEntries, parseCommandTable } from './commandTable';
import { commandsMissingFromTable } from './studioApi';

const FIXTURE = [
  '# comment line',
  '',
  'list_queue_jobs        sync      built  studio_commands  main-window-commands  db projectId:string',
  'get_path\tsync\tlater\tcommands\tmain-window-commands\tname:string',
  'ai_auto_extract        declared  -      provider         -                     -',
  'plugin:event|listen    shell     -      shell            core:default          -',
  'plugin:window|hide     shell     -      shell            -                     -',
  'recover_queue_jobs     sync      built  studio_commands  main-window-commands,main-window-commands  db projectId:string',
].join('\n');

describe('parseCommandTable', () => {
  const rows = parseCommandTable(FIXTURE);

  it('reads every row, skipping comments and blank lines', () => {
    expect(rows.map((row) => row.name)).toEqual([
      'list_queue_jobs', 'get_path', 'ai_auto_extract', 'plugin:event|listen', 'plugin:window|hide', 'recover_queue_jobs',
    ]);
    expect(rows[0]).toEqual({
      name: 'list_queue_jobs',
      arm: 'sync',
      body: 'built',
      owner: 'studio_commands',
      grants: ['main-window-commands'],
      payloadKeys: ['projectId'],
    });
    expect(rows[5]?.grants).toHaveLength(2);
  });

  it('splits granted commands from declared ones and shell operations', () => {
    expect(grantedCommands(rows).map((row) => row.name)).toEqual(['list_queue_jobs', 'get_path', 'recover_queue_jobs']);
    expect(grantedShellOperations(rows).map((row) => row.name)).toEqual(['plugin:event|listen']);
  });

  it('reads each payload argument with its kind and whether it may be absent', () => {
    const [entry] = parseCommandEntries(
      'bulk_transition_review_issues async later review main-window-commands db projectId:string issueIds:strings? job:record(QueueJob) app',
    );
    expect(entry?.args).toEqual([
      { key: 'projectId', kind: 'string', optional: false },
      { key: 'issueIds', kind: 'strings', optional: true },
      { key: 'job', kind: 'record(QueueJob)', optional: false },
    ]);
    expect(entry?.payloadKeys).toEqual(['projectId', 'issueIds', 'job']);
  });

  it.each([
    ['too few fields', 'get_path sync later commands'],
    ['an unknown arm', 'get_path sometimes later commands main-window-commands -'],
  ])('refuses %s with the line number', (_name, line) => {
    expect(() => parseCommandTable(`# header\n${line}`)).toThrow(/line 2/);
  });
});

describe('the shared command table', () => {
  it('grants every command the client calls', () => {
    expect(commandsMissingFromTable(PAGE_COMMANDS)).toEqual([]);
  });

  it('grants the shell operations the page uses', () => {
    for (const operation of [
      'plugin:event|listen', 'plugin:event|unlisten', 'plugin:window|minimize', 'plugin:window|toggle_maximize',
      'plugin:window|start_dragging', 'plugin:window|close', 'plugin:window|is_maximized',
    ]) {
      expect(PAGE_SHELL_OPERATIONS.has(operation), operation).toBe(true);
    }
  });

  it('keeps commands without a grant away from the page', () => {
    const ungranted = COMMAND_TABLE.filter((row) => row.arm !== 'shell' && row.grants.length === 0);
    expect(ungranted.length).toBeGreaterThan(0);
    for (const row of ungranted) expect(PAGE_COMMANDS.has(row.name)).toBe(false);
  });

  it('names each client method once', () => {
    const methods = CLIENT_METHODS.map((row) => row[1]);
    expect(new Set(methods).size).toBe(methods.length);
  });
});
