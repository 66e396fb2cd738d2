// Loading the three catalogs the back end serves. One loader per catalog:
// the first call starts the request and later calls share it; a result is
// kept for the page's lifetime; a failure is remembered as the catalog's last
// error and the next call tries again. Without the shell the built-in list
// is the result.

import { errorMessageOf, isEnvelopeOk } from '../shell/envelope';
import { isJsonObject } from '../shell/jsonObject';

export interface CatalogSpec<T> {
  /** "Locale pair", "Provider" or "Publishing": the start of every failure text. */
  name: string;
  /** The reply member holding the list. */
  member: string;
  /** What an empty list is called in its failure text ("entries", "profiles", "destinations"). */
  noun: string;
  builtin: readonly T[];
  fetch(): Promise<unknown>;
}

export interface CatalogLoader<T> {
  load(): Promise<readonly T[]>;
  /** The kept result, if any. */
  current(): readonly T[] | undefined;
  lastError(): string | null;
  /** For tests: forget the kept result and the last error. */
  reset(): void;
}

export function createCatalogLoader<T>(spec: CatalogSpec<T>, shellPresent: () => boolean = () => true): CatalogLoader<T> {
  let kept: readonly T[] | undefined;
  let inFlight: Promise<readonly T[]> | null = null;
  let error: string | null = null;

  async function request(): Promise<readonly T[]> {
    let reply: unknown;
    try {
      reply = await spec.fetch();
    } catch (thrown) {
      const message = errorMessageOf(thrown).trim();
      throw new Error(`${spec.name} catalog could not load from the desktop host${message ? `: ${message}` : '.'}`);
    }
    const list = isJsonObject(reply) ? reply[spec.member] : undefined;
    if (!isEnvelopeOk(reply) || !Array.isArray(list)) {
      throw new Error(`${spec.name} catalog response was invalid or unsuccessful.`);
    }
    if (list.length === 0) throw new Error(`${spec.name} catalog returned no ${spec.noun} from the desktop host.`);
    return list as T[];
  }

  return {
    load() {
      if (kept) return Promise.resolve(kept);
      if (!shellPresent()) {
        kept = spec.builtin;
        return Promise.resolve(kept);
      }
      inFlight ??= request().then(
        (list) => {
          kept = list;
          error = null;
          inFlight = null;
          return list;
        },
        (failure: unknown) => {
          error = errorMessageOf(failure);
          inFlight = null;
          throw failure;
        },
      );
      return inFlight;
    },
    current: () => kept,
    lastError: () => error,
    reset() {
      kept = undefined;
      inFlight = null;
      error = null;
    },
  };
}
