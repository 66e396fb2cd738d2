// The studio's command table as the page sees it. The page's build generates
// the table module from the shared table file (see vite.config.ts), so the
// names and argument keys here are the back end's own.

import { COMMAND_TABLE_ENTRIES, PAGE_COMMAND_KEYS } from '../../generated/commandTable';
import { grantedCommands, grantedShellOperations, type CommandTableEntry } from './commandTable';

export const COMMAND_TABLE: readonly CommandTableEntry[] = COMMAND_TABLE_ENTRIES;

/** Every application command the page may call, by name. */
export const PAGE_COMMANDS: ReadonlyMap<string, CommandTableEntry> = new Map(
  grantedCommands(COMMAND_TABLE).map((row) => [row.name, row]),
);

/** Every shell operation the page may call. */
export const PAGE_SHELL_OPERATIONS: ReadonlySet<string> = new Set(
  grantedShellOperations(COMMAND_TABLE).map((row) => row.name),
);

/** A command the page may call. */
export type PageCommand = keyof typeof PAGE_COMMAND_KEYS;

/** The payload keys a page command reads, in reading order. */
export type PageCommandKeys<Command extends PageCommand> = (typeof PAGE_COMMAND_KEYS)[Command];

export { PAGE_COMMAND_KEYS };
