// Guarded access to the web view's two storages. Local storage holds the app
// preferences and the global provider settings; a failed write there reaches
// the caller. Session storage holds per-window choices; when it is missing or
// fails, reads give the fallback and writes do nothing.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function storageOf(name: 'localStorage' | 'sessionStorage'): KeyValueStore | null {
  try {
    const store = (globalThis as Record<string, unknown>)[name];
    return (store ?? null) as KeyValueStore | null;
  } catch {
    return null;
  }
}

let localOverride: KeyValueStore | null = null;
let sessionOverride: KeyValueStore | null | undefined;

/** For tests: replace the storages (null: session storage is unavailable). */
export function useStoragesForTests(local: KeyValueStore | null, session: KeyValueStore | null | undefined): void {
  localOverride = local;
  sessionOverride = session;
}

export function localStore(): KeyValueStore | null {
  return localOverride ?? storageOf('localStorage');
}

function sessionStore(): KeyValueStore | null {
  return sessionOverride === undefined ? storageOf('sessionStorage') : sessionOverride;
}

/** The text under a local key, or null when it is missing or local storage is unavailable. */
export function readLocal(key: string): string | null {
  try {
    return localStore()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes a local key; a failure of the storage reaches the caller. */
export function writeLocal(key: string, value: string): void {
  const store = localStore();
  if (!store) throw new Error('Local storage is not available.');
  store.setItem(key, value);
}

export function readSession(key: string): string | null {
  try {
    return sessionStore()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeSession(key: string, value: string): void {
  try {
    sessionStore()?.setItem(key, value);
  } catch {
    // Session choices are conveniences; losing one is harmless.
  }
}

export function removeSession(key: string): void {
  try {
    sessionStore()?.removeItem(key);
  } catch {
    // As above.
  }
}

/** A store kept in a map, for tests and for pages without storage. */
export function memoryStore(initial: Record<string, string> = {}): KeyValueStore & { entries(): Record<string, string> } {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => void map.set(key, String(value)),
    removeItem: (key) => void map.delete(key),
    entries: () => Object.fromEntries(map),
  };
}
