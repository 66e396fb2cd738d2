// The four ways a client method reads a command's reply (see clientTable.ts).
//
// Each wrapper takes the command name and an argument object (default empty)
// and runs it through the given invoke function, so tests drive them with a
// scripted invoke and the page with the bridge.

import type { InvokeArgs, InvokeFn } from './bridge';
import { REQUEST_FAILED, errorMessageOf, isEnvelopeOk } from './envelope';

/** The value every failure of wrapper S turns into. */
export interface SafeFailure {
  ok: false;
  error: string;
}

export interface CommandWrappers {
  /** The reply as it comes; a failed command rejects with the back end's text (a string). */
  invokeCommand(cmd: string, args?: InvokeArgs): Promise<unknown>;
  /** Throws the reply's own `error` when `success` is false, "Request failed." when the envelope is not ok. */
  invokeEnvelope(cmd: string, args?: InvokeArgs): Promise<unknown>;
  /** The reply or the rejection, unchanged. */
  invokeRaw(cmd: string, args?: InvokeArgs): Promise<unknown>;
  /** Throws an Error carrying the text of a reply with `ok` false, or of any rejection. */
  invokeOkChecked(cmd: string, args?: InvokeArgs): Promise<unknown>;
  /** As invokeOkChecked, but every failure becomes {ok: false, error}; never rejects. */
  invokeSafe(cmd: string, args?: InvokeArgs): Promise<unknown>;
}

function field(reply: unknown, key: string): unknown {
  return typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>)[key] : undefined;
}

function nonBlankText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

export function createCommandWrappers(invoke: InvokeFn): CommandWrappers {
  const invokeCommand = (cmd: string, args: InvokeArgs = {}) => invoke(cmd, args);

  const invokeEnvelope = async (cmd: string, args: InvokeArgs = {}) => {
    const reply = await invokeCommand(cmd, args);
    const error = field(reply, 'error');
    if (field(reply, 'success') === false && nonBlankText(error)) throw new Error(error);
    if (!isEnvelopeOk(reply)) throw new Error(REQUEST_FAILED);
    return reply;
  };

  const invokeOkChecked = async (cmd: string, args: InvokeArgs = {}) => {
    try {
      const reply = await invokeCommand(cmd, args);
      const error = field(reply, 'error');
      if (field(reply, 'ok') === false && nonBlankText(error)) throw new Error(error);
      return reply;
    } catch (failure) {
      throw failure instanceof Error ? failure : new Error(errorMessageOf(failure));
    }
  };

  const invokeSafe = async (cmd: string, args: InvokeArgs = {}): Promise<unknown> => {
    try {
      return await invokeOkChecked(cmd, args);
    } catch (failure) {
      const result: SafeFailure = { ok: false, error: errorMessageOf(failure) };
      return result;
    }
  };

  return { invokeCommand, invokeEnvelope, invokeRaw: invokeCommand, invokeOkChecked, invokeSafe };
}
