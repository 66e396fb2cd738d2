// The studio's command table as the page sees it, read from the shared
// table file at build time.

import tableText from '../../../src/shell/commands/commands.tsv?raw';
import { grantedCommands, grantedShellOperations, parseCommandTable, type CommandTableRow } from './commandTable';

export const COMMAND_TABLE: readonly CommandTableRow[] = parseCommandTable(tableText);

/** Every application command the page may call, by name. */
export const PAGE_COMMANDS: ReadonlyMap<string, CommandTableRow> = new Map(
  grantedCommands(COMMAND_TABLE).map((row) => [row.name, row]),
);

/** Every shell operation the page may call. */
export const PAGE_SHELL_OPERATIONS: ReadonlySet<string> = new Set(
  grantedShellOperations(COMMAND_TABLE).map((row) => row.name),
);
