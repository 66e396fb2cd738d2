// Reading the studio's command table, the one list of command names shared
// with the back end (src/shell/commands/commands.tsv). The page never types a command
// list of its own: what it may call is read from this table.
//
// A row is "name arm body owner grants args...", fields separated by runs of
// blanks or tabs; lines starting with "#" and blank lines are ignored.

export type CommandArm = 'sync' | 'async' | 'inline' | 'declared' | 'shell';

export interface CommandTableRow {
  name: string;
  arm: CommandArm;
  /** "built", "later", or "-" for declared and shell rows. */
  body: string;
  owner: string;
  /** The grants that allow the key; empty when no window may call it. */
  grants: string[];
  /** The payload keys the command reads, in order ("db" and "app" are not payload keys). */
  payloadKeys: string[];
}

const ARMS: readonly string[] = ['sync', 'async', 'inline', 'declared', 'shell'];
const SUPPLIED_ARGUMENTS: readonly string[] = ['db', 'app'];

function payloadKeysOf(args: readonly string[]): string[] {
  if (args.length === 1 && args[0] === '-') return [];
  return args.filter((arg) => !SUPPLIED_ARGUMENTS.includes(arg)).map((arg) => arg.split(':', 1)[0] as string);
}

/** Parses the table's text; throws with the line number on a row it cannot read. */
export function parseCommandTable(text: string): CommandTableRow[] {
  const rows: CommandTableRow[] = [];
  text.split(/\r?\n/).forEach((line, index) => {
    const trimmed = line.trim();
    if (trimmed === '' || trimmed.startsWith('#')) return;
    const [name, arm, body, owner, grants, ...args] = trimmed.split(/[ \t]+/);
    if (!name || !arm || !body || !owner || !grants || args.length === 0 || !ARMS.includes(arm)) {
      throw new Error(`Command table line ${index + 1} is not a valid row: ${trimmed}`);
    }
    rows.push({
      name,
      arm: arm as CommandArm,
      body,
      owner,
      grants: grants === '-' ? [] : grants.split(','),
      payloadKeys: payloadKeysOf(args),
    });
  });
  return rows;
}

/** Application commands (not shell operations) that the main window may call. */
export function grantedCommands(rows: readonly CommandTableRow[]): CommandTableRow[] {
  return rows.filter((row) => row.arm !== 'shell' && row.arm !== 'declared' && row.grants.length > 0);
}

/** Shell operations that the main window may call. */
export function grantedShellOperations(rows: readonly CommandTableRow[]): CommandTableRow[] {
  return rows.filter((row) => row.arm === 'shell' && row.grants.length > 0);
}
