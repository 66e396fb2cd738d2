// The command client: one camelCase method per command the page calls, built
// from the client table, plus the controls of the page's own window and
// whether a desktop dialog can be shown.
//
// Methods take one object with the command's argument keys (the keys the
// command table gives it, or those its client row names) and return what
// their wrapper makes of the reply.

import { invoke as pageInvoke, type InvokeArgs, type InvokeFn } from './bridge';
import { CALLER_OBJECT, CLIENT_METHODS, type ClientRow, type SentKeys, type Wrapper } from './clientTable';
import { prepareArguments, reshapeResult } from './argumentPreparation';
import { createCommandWrappers, type CommandWrappers } from './wrappers';
import { createNativeDialogs, type NativeDialogs } from './nativeDialogs';
import { createWindowControls, type WindowControls } from './windowControls';
import { PAGE_COMMAND_KEYS, PAGE_COMMANDS, type PageCommand, type PageCommandKeys } from './commandList';

type Row = (typeof CLIENT_METHODS)[number];

type KeysOf<R> = R extends readonly [infer Command extends PageCommand, string, Wrapper]
  ? PageCommandKeys<Command>
  : R extends readonly [PageCommand, string, Wrapper, infer Keys]
    ? Keys extends SentKeys ? Keys['sends'] : typeof CALLER_OBJECT
    : never;

type MethodArgs<Keys> = Keys extends readonly []
  ? []
  : Keys extends readonly string[]
    ? [args?: { [Key in Keys[number]]?: unknown }]
    : [args?: InvokeArgs];

export type CommandMethods = {
  [R in Row as R[1]]: (...args: MethodArgs<KeysOf<R>>) => Promise<unknown>;
};

export type StudioApi = CommandMethods & WindowControls & NativeDialogs;

const WRAPPER_OF: Readonly<Record<Wrapper, keyof CommandWrappers>> = {
  E: 'invokeEnvelope',
  R: 'invokeRaw',
  O: 'invokeOkChecked',
  S: 'invokeSafe',
};

/** The keys a client row's method sends: its own list, or the keys its command reads. */
export function sentKeys(row: ClientRow): readonly string[] | typeof CALLER_OBJECT {
  const keys = row[3];
  if (keys === CALLER_OBJECT) return keys;
  return keys ? keys.sends : PAGE_COMMAND_KEYS[row[0]];
}

function methodFor(wrappers: CommandWrappers, row: ClientRow) {
  const [command, , wrapper] = row;
  const keys = sentKeys(row);
  const call = wrappers[WRAPPER_OF[wrapper]];
  return async (given: InvokeArgs = {}) => {
    const args = keys === CALLER_OBJECT ? given : prepareArguments(command, keys, given);
    return reshapeResult(command, await call(command, args));
  };
}

/** Client rows whose command the shared command table does not grant to the page. */
export function commandsMissingFromTable(granted: ReadonlyMap<string, unknown>): string[] {
  return (CLIENT_METHODS as readonly ClientRow[]).map((row) => row[0]).filter((name) => !granted.has(name));
}

/** A command client over the given invoke function. */
export function createStudioApi(invoke: InvokeFn): StudioApi {
  const wrappers = createCommandWrappers(invoke);
  const methods: Record<string, unknown> = {};
  for (const row of CLIENT_METHODS as readonly ClientRow[]) methods[row[1]] = methodFor(wrappers, row);
  return { ...(methods as CommandMethods), ...createWindowControls(invoke), ...createNativeDialogs(invoke) };
}

const missing = commandsMissingFromTable(PAGE_COMMANDS);
if (missing.length > 0) {
  // The shell would refuse these calls; say which ones before a screen finds out.
  console.error(`[studioApi] not granted by the command table: ${missing.join(', ')}`);
}

/** The page's command client, over the page's bridge. */
export const studioApi: StudioApi = createStudioApi(pageInvoke);
