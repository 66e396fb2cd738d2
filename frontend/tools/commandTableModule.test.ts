import { describe, expect, it } from 'vitest';
import { renderCommandTableModule } from './commandTableModule';

const TABLE = [
  '# comment',
  'list_queue_jobs      sync      built  batch_queue  main-window-commands  db projectId:string limit:u32?',
  'ai_auto_extract      declared  -      world_bible  -                     -',
  'get_unshown_thing    sync      later  projects     -                     name:string',
  'plugin:event|listen  shell     -      shell        core:default          -',
].join('\n');

describe('renderCommandTableModule', () => {
  const text = renderCommandTableModule(TABLE, '../src/shell/commandTable');

  it('types the keys of the granted application commands only', () => {
    const keys = text.slice(text.indexOf('export const PAGE_COMMAND_KEYS'));
    expect(keys).toContain('"list_queue_jobs": ["projectId","limit"],');
    for (const name of ['ai_auto_extract', 'get_unshown_thing', 'plugin:event|listen']) expect(keys).not.toContain(name);
  });

  it('keeps every row with its argument kinds', () => {
    expect(text).toContain('import type { CommandTableEntry } from "../src/shell/commandTable";');
    expect(text).toContain('"args":[{"key":"projectId","kind":"string","optional":false},{"key":"limit","kind":"u32","optional":true}]');
    expect(text.match(/^ {2}\{"name":/gm)).toHaveLength(4);
  });

  it('refuses a row it cannot read, with its line number', () => {
    expect(() => renderCommandTableModule('# x\nget_path sometimes later x y -', 'p')).toThrow(/line 2/);
  });
});
