// Turns the studio's command table into a TypeScript module of the page, so
// the command names and argument keys the page uses are typed from the one
// table the back end is generated from. The module is written whenever Vite
// starts (build, dev server, Vitest) and rewritten only when its text changes.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, relative } from 'node:path';
import type { Plugin } from 'vite';
import { grantedCommands, parseCommandEntries } from '../src/shell/commandTable';

/** The module's text for the table's text; throws with the line number of a row it cannot read. */
export function renderCommandTableModule(tableText: string, parserImport: string): string {
  const entries = parseCommandEntries(tableText);
  const keys = grantedCommands(entries).map((row) => `  ${JSON.stringify(row.name)}: ${JSON.stringify(row.payloadKeys)},`);
  return [
    '// Generated from the studio\'s command table by tools/commandTableModule.ts; do not edit.',
    `import type { CommandTableEntry } from ${JSON.stringify(parserImport)};`,
    '',
    'export const COMMAND_TABLE_ENTRIES: readonly CommandTableEntry[] = [',
    ...entries.map((entry) => `  ${JSON.stringify(entry)},`),
    '];',
    '',
    '/** The payload keys of every application command granted to the page, in reading order. */',
    'export const PAGE_COMMAND_KEYS = {',
    ...keys,
    '} as const;',
    '',
  ].join('\n');
}

export interface CommandTableModuleOptions {
  /** The command table file. */
  table: string;
  /** The module to write. */
  output: string;
  /** The parser module, as the output imports it (without extension). */
  parser: string;
}

function generate({ table, output, parser }: CommandTableModuleOptions): void {
  let parserImport = relative(dirname(output), parser).split('\\').join('/');
  if (!parserImport.startsWith('.')) parserImport = `./${parserImport}`;
  const text = renderCommandTableModule(readFileSync(table, 'utf8'), parserImport);
  if (existsSync(output) && readFileSync(output, 'utf8') === text) return;
  mkdirSync(dirname(output), { recursive: true });
  writeFileSync(output, text);
}

/** The Vite plugin that keeps the generated module in step with the table. */
export function commandTableModule(options: CommandTableModuleOptions): Plugin {
  return {
    name: 'tal-mosk-command-table',
    config() {
      generate(options);
    },
    configureServer(server) {
      server.watcher.add(options.table);
      server.watcher.on('change', (file) => {
        if (file === options.table) generate(options);
      });
    },
  };
}
