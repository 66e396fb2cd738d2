// Reading the studio's command table, the one list of command names shared
// with the back end. The page never types a command list of its own: what it
// may call, and the argument keys each command reads, come from this table
// (the page's build turns it into a module, see tools/commandTableModule.ts).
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

/** One payload argument of a row: `key:kind`, with a trailing `?` when it may be absent. */
export interface CommandArgument {
  key: string;
  kind: string;
  optional: boolean;
}

/** A row together with the kinds of its payload arguments. */
export interface CommandTableEntry extends CommandTableRow {
  args: CommandArgument[];
}

const ARMS: readonly string[] = ['sync', 'async', 'inline', 'declared', 'shell'];
const SUPPLIED_ARGUMENTS: readonly string[] = ['db', 'app'];

function payloadArguments(args: readonly string[]): CommandArgument[] {
  if (args.length === 1 && args[0] === '-') return [];
  return args.filter((arg) => !SUPPLIED_ARGUMENTS.includes(arg)).map((arg) => {
    const colon = arg.indexOf(':');
    const key = colon < 0 ? arg : arg.slice(0, colon);
    const kind = colon < 0 ? '' : arg.slice(colon + 1);
    const optional = kind.endsWith('?');
    return { key, kind: optional ? kind.slice(0, -1) : kind, optional };
  });
}

/** Parses the table's text with the argument kinds; throws with the line number on a row it cannot read. */
export function parseCommandEntries(text: string): CommandTableEntry[] {
  const rows: CommandTableEntry[] = [];
  text.split(/\r?\n/).forEach((line, index) => {
    const trimmed = line.trim();
    if (trimmed === '' || trimmed.startsWith('#')) return;
    const [name, arm, body, owner, grants, ...args] = trimmed.split(/[ \t]+/);
    if (!name || !arm || !body || !owner || !grants || args.length === 0 || !ARMS.includes(arm)) {
      throw new Error(`Command table line ${index + 1} is not a valid row: ${trimmed}`);
    }
    const payload = payloadArguments(args);
    rows.push({
      name,
      arm: arm as CommandArm,
      body,
      owner,
      grants: grants === '-' ? [] : grants.split(','),
      payloadKeys: payload.map((arg) => arg.key),
      args: payload,
    });
  });
  return rows;
}

/** Parses the table's text; throws with the line number on a row it cannot read. */
export function parseCommandTable(text: string): CommandTableRow[] {
  return parseCommandEntries(text).map(({ args: _args, ...row }) => row);
}

/** Application commands (not shell operations) that the main window may call. */
export function grantedCommands<Row extends CommandTableRow>(rows: readonly Row[]): Row[] {
  return rows.filter((row) => row.arm !== 'shell' && row.arm !== 'declared' && row.grants.length > 0);
}

/** Shell operations that the main window may call. */
export function grantedShellOperations<Row extends CommandTableRow>(rows: readonly Row[]): Row[] {
  return rows.filter((row) => row.arm === 'shell' && row.grants.length > 0);
}
